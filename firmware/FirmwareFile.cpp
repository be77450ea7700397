#include "firmware/FirmwareFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

FileProblem openProblem(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FileProblem::NotFound;
    case EACCES:
    case EPERM:
        return FileProblem::NotReadable;
    case ENXIO: // a socket, or a device with nothing behind it
    case EISDIR:
        return FileProblem::NotRegularFile;
    default:
        return FileProblem::ReadFailed;
    }
}
} // namespace

FileLoad loadFirmwareFile(const std::string& path, char* buffer, int64_t capacity) {
    if (path.empty())
        return {FileProblem::NotFound, 0};
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting for one. The
    // kind of file is then read from the open descriptor itself, so nothing can be swapped in
    // between the check and the read.
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {openProblem(errno), 0};
    const Descriptor guard{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {FileProblem::ReadFailed, 0};
    if (!S_ISREG(st.st_mode))
        return {FileProblem::NotRegularFile, 0};
    const int64_t size = st.st_size;
    if (size > capacity)
        return {FileProblem::TooLarge, size};

    // Read to the end. A file that grew since fstat is refused rather than cut short: the byte
    // after `size` must not exist.
    int64_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {FileProblem::ReadFailed, got};
        got += n;
    }
    char extra;
    ssize_t n;
    do
        n = ::read(fd, &extra, 1);
    while (n < 0 && errno == EINTR);
    if (n != 0)
        return {FileProblem::ReadFailed, got};
    return {FileProblem::None, got};
}
