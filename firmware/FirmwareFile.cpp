#include "firmware/FirmwareFile.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#else
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace updater {

#ifdef _WIN32
namespace {
FileProblem openProblem(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return FileProblem::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return FileProblem::NotReadable;
    default:
        return FileProblem::ReadFailed;
    }
}
} // namespace

FileLoad loadFirmwareFile(const std::string& path, char* buffer, int64_t capacity) {
    if (path.empty())
        return {FileProblem::NotFound, 0};
    // The name is in the system's code page, as the command line and the file dialog give it;
    // the wide name reaches files whose names that code page cannot spell.
    std::wstring wide;
    try {
        wide = std::filesystem::path(path).wstring();
    } catch (const std::exception&) {
        return {FileProblem::NotFound, 0};
    }
    // A device name (NUL, CON, COM1, also with a folder or an extension before or after it)
    // resolves to the device namespace: it is refused without being opened, since opening a
    // console or a port can wait or take its input.
    const DWORD fullLength = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (fullLength != 0) {
        std::wstring full(fullLength, L'\0');
        const DWORD n = GetFullPathNameW(wide.c_str(), fullLength, full.data(), nullptr);
        if (n != 0 && n < fullLength && full.compare(0, 4, L"\\\\.\\") == 0)
            return {FileProblem::NotRegularFile, 0};
    }
    // A folder cannot be opened as a file (access denied): it is told apart first, so that it
    // is reported as what it is.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {FileProblem::NotRegularFile, 0};
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {openProblem(GetLastError()), 0};
    const std::unique_ptr<void, decltype(&CloseHandle)> guard(h, &CloseHandle);

    // The kind is read from the open handle: a device name (NUL, CON, COM1) or a pipe is
    // refused before a byte is read, and nothing can be swapped in after the check.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
        return {FileProblem::NotRegularFile, 0};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {FileProblem::NotRegularFile, 0};
    const int64_t size =
        static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    if (size > capacity)
        return {FileProblem::TooLarge, size};

    // Read to the end of the file. A file that changed size since its size was read is refused
    // rather than cut short: once `size` bytes are in, one more byte is asked for and must not
    // exist.
    int64_t got = 0;
    char extra;
    for (;;) {
        const bool full = got == size;
        DWORD n = 0;
        const DWORD want = full ? 1 : static_cast<DWORD>(std::min<int64_t>(size - got, 1 << 20));
        if (!ReadFile(h, full ? &extra : buffer + got, want, &n, nullptr))
            return {FileProblem::ReadFailed, got};
        if (n == 0 && full)
            return {FileProblem::None, got};
        if (n == 0 || full)
            return {FileProblem::ReadFailed, got};
        got += n;
    }
}
#else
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

    // Read to the end of the file. A file that changed size since fstat is refused rather than
    // cut short: the end must come exactly after `size` bytes, so once they are in, one more
    // byte is asked for and must not exist.
    int64_t got = 0;
    char extra;
    for (;;) {
        const bool full = got == size;
        const ssize_t n = full ? ::read(fd, &extra, 1)
                               : ::read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && full)
            return {FileProblem::None, got};
        if (n <= 0 || full)
            return {FileProblem::ReadFailed, got};
        got += n;
    }
}
#endif

} // namespace updater
