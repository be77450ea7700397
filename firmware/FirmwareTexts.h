#pragma once
// What the user is told when a firmware file cannot be used, the same words in the window and
// on the command line.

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

} // namespace updater
