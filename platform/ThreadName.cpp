#include "platform/ThreadName.h"

#ifdef __linux__
#include <pthread.h>

#include <cstring>
#endif

namespace updater {

void nameThisThread(const char* name) {
#ifdef __linux__
    // Linux refuses a name of 16 characters or more outright: cut it instead.
    char cut[16] = {};
    std::memcpy(cut, name, strnlen(name, sizeof cut - 1));
    pthread_setname_np(pthread_self(), cut);
#else
    (void)name;
#endif
}

} // namespace updater
