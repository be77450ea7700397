#pragma once
// A firmware file read and checked as Open Firmware does, for the command line.

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

struct FirmwareInput {
    bool readable = false; // the file could be read and its header checked
    std::string refusal;   // the window's message when the file cannot be used
    int32_t kind = 0;      // 0 (refused), 1 (old kind, not uploadable) or 2
    int32_t packetCount = 0;
    int32_t packetSize = 0;
    uint32_t fileVersion = 0;    // one digit value per byte
    uint32_t fileVersionRaw = 0; // the header's four version bytes as they are
    std::string versionText;     // as the window shows it, e.g. "03.01"
    int64_t sizeShown = 0;
    int encryption = 0;
    std::vector<char> bytes; // the whole file
};

FirmwareInput readFirmwareInput(const std::string& path);

} // namespace updater
