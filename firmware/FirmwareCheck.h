#pragma once
// Decoding and checking a firmware image's header, apart from files and windows, so that the
// same rules serve the reader and can be exercised on any bytes.

#include <cstdint>
#include <string>

namespace updater {

// The header message's length, and the bytes every packet message carries beside its payload.
constexpr int kHeaderLength = 37;
constexpr int kPacketOverhead = 37;
// The most bytes a firmware file may hold.
constexpr int64_t kMaxFirmwareBytes = 1048576;

// Decodes eight 4-bit digits, least significant first, combining the bytes as they stand.
uint32_t decodeDigits(const char* bytes);

// The header fields that the upload and the version checks work from.
struct FirmwareFields {
    int32_t packetCount = 0;
    int32_t packetSize = 0;
    uint32_t fileVersion = 0;    // the four version digits, one per byte
    uint32_t fileVersionRaw = 0; // the header's four version bytes as they stand
};

struct FirmwareCheck : FirmwareFields {
    enum class Verdict {
        Valid,      // kind 1, or kind 2 with at least one packet and every packet inside the bytes
        Invalid,    // header test failed, unknown type, too short, no packets, impossible fields
        Incomplete, // the header promises more bytes than there are
    };
    Verdict verdict = Verdict::Invalid;
    int32_t kind = 0; // 0, 1 (type 22) or 2 (type 25)
    // The fields are decoded from the header whatever the verdict: type 25 sets them all,
    // type 22 only fileVersion (1), an unknown type none.
    bool hasPacketFields = false;
    bool hasVersion = false;
    std::string versionText;
    int64_t sizeShown = 0;
    int encryption = 0;
    // Bytes the header describes (header plus every packet), for type 25.
    int64_t bytesNeeded = 0;

    // `before` with the fields that this header decodes put in, the others kept: what a reader
    // that keeps one set of fields over its reads holds after reading this header.
    FirmwareFields over(FirmwareFields before) const;
};

// A version of four digits, one per byte with the first most significant, as it is shown:
// "03.01". Each digit is the byte's low 4 bits plus '0' (10 to 15 give ':' to '?').
std::string versionText(uint32_t digits);

// Reads the image's first bytes. `length` is the number of bytes that really are in `bytes`;
// nothing at or past it is read.
FirmwareCheck checkFirmware(const char* bytes, int64_t length);

} // namespace updater
