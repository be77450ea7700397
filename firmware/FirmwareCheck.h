#pragma once
// Decoding and checking a firmware image's header, apart from files and windows, so that the
// same rules serve the reader and can be exercised on any bytes.

#include <cstdint>
#include <string>

namespace updater {

constexpr int kHeaderLength = 37;

// Decodes eight 4-bit digits, least significant first, combining the bytes as they stand.
uint32_t decodeDigits(const char* bytes);

struct FirmwareCheck {
    enum class Verdict {
        Valid,      // kind 1, or kind 2 with at least one packet and every packet inside the bytes
        Invalid,    // header test failed, unknown type, too short, no packets, impossible fields
        Incomplete, // the header promises more bytes than there are
    };
    Verdict verdict = Verdict::Invalid;
    int32_t kind = 0; // 0, 1 (type 22) or 2 (type 25)
    // Decoded from the header whatever the verdict (type 22 leaves the packet fields unset).
    bool hasPacketFields = false;
    int32_t packetCount = 0;
    int32_t packetSize = 0;
    bool hasVersion = false;
    uint32_t fileVersion = 0;
    uint32_t fileVersionRaw = 0;
    std::string versionText;
    int64_t sizeShown = 0;
    int encryption = 0;
    // Bytes the header describes (header plus every packet), for type 25.
    int64_t bytesNeeded = 0;
};

// Reads the image's first bytes. `length` is the number of bytes that really are in `bytes`;
// nothing at or past it is read.
FirmwareCheck checkFirmware(const char* bytes, int64_t length);

} // namespace updater
