#pragma once
// Loading a firmware file's bytes into a caller's buffer, in standard C++ apart from the system's
// file calls, so that the window and a command-line program read files the same way.
// Only a regular file is read: a FIFO, device, socket or folder is refused before a byte is read,
// and nothing can wait for a writer. A file larger than the buffer is refused before a byte is
// stored.

#include <cstdint>
#include <string>

namespace updater {

enum class FileProblem { None, NotFound, NotReadable, NotRegularFile, TooLarge, ReadFailed };

struct FileLoad {
    FileProblem problem = FileProblem::None;
    // Bytes read into the buffer; for TooLarge, the file's size.
    int64_t size = 0;
};

FileLoad loadFirmwareFile(const std::string& path, char* buffer, int64_t capacity);

} // namespace updater
