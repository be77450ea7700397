#pragma once
// Stops a process as a hung one would be (SIGSTOP) and returns once the kernel shows it stopped:
// a signal takes effect a moment after it is sent, and whatever the process still did in that
// moment would be taken for work done while it hung.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

// True once /proc shows the process stopped ('T'), false when that did not happen in `limit`.
inline bool pauseProcess(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
        return false;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        // The state follows the command name, which is in parentheses and may hold anything.
        const size_t close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T')
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline void resumeProcess(pid_t pid) {
    if (pid > 0)
        ::kill(pid, SIGCONT);
}

} // namespace testsupport
