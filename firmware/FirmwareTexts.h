#pragma once
// What the user is told when a firmware file cannot be used, the same words in the window and
// on the command line.

#include "firmware/FirmwareFile.h"

#include <cstdint>
#include <string>

namespace updater {

inline constexpr const char* kFileOpsText =
    "Can't perform one of the following file operations: Open, Seek, Read, Close.";
inline constexpr const char* kInvalidFileText = "Not a valid KAVRO code file";
inline constexpr const char* kFileErrorCaption = "File Error";

inline std::string fileTooLargeText(int64_t size, int64_t capacity) {
    return "The firmware file is too large: it holds " + std::to_string(size) +
           " bytes, and a firmware file holds at most " + std::to_string(capacity) + " bytes.";
}

inline std::string fileIncompleteText(int64_t needed, int64_t size) {
    return "The firmware file is incomplete: its header describes " + std::to_string(needed) +
           " bytes, but the file holds only " + std::to_string(size) + " bytes.";
}

// Which file could not be opened or read, and why, in the user's words.
inline std::string fileProblemText(const std::string& path, FileProblem problem) {
    if (path.empty())
        return "No file name was given.";
    const std::string named = "\"" + path + "\"";
    switch (problem) {
    case FileProblem::NotFound:
        return named + " was not found.";
    case FileProblem::NotReadable:
        return named + " cannot be read: this user may not read it.";
    case FileProblem::NotRegularFile:
        return named + " is not a regular file (it is a folder, a device, a pipe or a socket).";
    case FileProblem::ReadFailed:
        return named + " could not be read to its end; it may have changed while it was read.";
    case FileProblem::TooLarge:
    case FileProblem::None:
        break;
    }
    return named + " could not be read.";
}

} // namespace updater
