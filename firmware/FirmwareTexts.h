#pragma once
// What the user is told when a firmware file cannot be used, the same words in the window and
// on the command line.

#include "firmware/FirmwareCheck.h"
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

// The first fault of a damaged file, with its place: the message (the header, or packet n counted
// from 1), the byte in it (counted from 1, F0 being byte 1) and the offset in the file (from 0),
// so that the user can tell a damaged copy apart and a hex editor finds the spot.
inline std::string fileDamagedText(const FirmwareFault& f) {
    static const char* const digits = "0123456789ABCDEF";
    const std::string value = std::string("0x") + digits[f.value >> 4] + digits[f.value & 0x0F];
    const std::string offset = "file offset " + std::to_string(f.offset);
    const bool header = f.packet == 0;
    const std::string message = header ? "the header" : "the packet";
    const std::string sizes =
        header ? std::string("the header is 37 bytes")
               : "the header gives packets of " + std::to_string(f.messageLength) + " bytes (" +
                     std::to_string(f.messageLength - kPacketOverhead) + " + 37)";
    std::string place, fault;
    switch (f.what) {
    case FirmwareFault::What::TrailingData:
        place = "after its last packet (packet " + std::to_string(f.packet) + ", " + offset + ")";
        fault = "the file goes on past the " + std::to_string(f.offset) +
                " bytes that the header describes.";
        break;
    case FirmwareFault::What::NotDataByte:
        fault = value + " is not a data byte; inside a message every byte must be below 0x80.";
        break;
    case FirmwareFault::What::NotDigit:
        fault = value + " is not a digit of the " +
                (f.byte <= 15   ? "packet count"
                 : f.byte <= 23 ? "packet size"
                                : "total size") +
                "; each of its eight bytes holds 0 to 15.";
        break;
    case FirmwareFault::What::EarlyEnd:
        fault = "F7 ends " + message + " after " + std::to_string(f.byte) + " bytes, but " + sizes +
                ".";
        break;
    case FirmwareFault::What::NoEnd:
        fault = value + " where " + message + " must end with F7; " + sizes + ".";
        break;
    case FirmwareFault::What::NoStart:
        fault = value + " where the packet must begin with F0.";
        break;
    case FirmwareFault::What::Universal:
        fault = "the packet begins F0 " + value.substr(2) +
                ", a universal MIDI message, not upload data for the amp.";
        break;
    case FirmwareFault::What::None:
        break;
    }
    if (place.empty())
        place = (header ? std::string("in the header") : "at packet " + std::to_string(f.packet)) +
                ", byte " + std::to_string(f.byte) + " (" + offset + ")";
    return "The firmware file is damaged " + place + ": " + fault +
           " A damaged file is never sent; use an undamaged copy of the file.";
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
