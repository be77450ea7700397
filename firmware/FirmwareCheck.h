#pragma once
// Decoding a firmware image's header and checking the whole image, apart from files and windows,
// so that the same rules serve the reader and can be exercised on any bytes.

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

// The first fault of a damaged type-25 image, in file order: where it lies and what it is.
struct FirmwareFault {
    enum class What {
        None,
        NotDataByte,  // a byte of 0x80 or more inside a message, other than an early F7
        NotDigit,     // a byte of a header number that is not a 4-bit digit (0 to 15)
        EarlyEnd,     // F7 before the message's last byte
        NoEnd,        // the message's last byte is not F7
        NoStart,      // a packet's first byte is not F0
        Universal,    // a packet that begins F0 7E or F0 7F: a universal message, not upload data
        TrailingData, // bytes after the last packet
    };
    What what = What::None;
    int32_t packet = 0;        // 0: the header; 1 to packetCount: that packet
    int64_t byte = 0;          // 1-based place in that message (TrailingData: none)
    int64_t offset = 0;        // 0-based place in the file
    uint8_t value = 0;         // the byte found there
    int64_t messageLength = 0; // the length of that message: 37, or packetSize + 37
};

struct FirmwareCheck : FirmwareFields {
    enum class Verdict {
        Valid,      // kind 1, or kind 2 whose every message is whole and framed, nothing after
        Invalid,    // header test failed, unknown type, too short, no packets, impossible fields
        Incomplete, // the header promises more bytes than there are, and those there are sound
        Damaged,    // a kind-2 image with a fault at a place (see fault)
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
    // The first fault, for Damaged.
    FirmwareFault fault;

    // `before` with the fields that this header decodes put in, the others kept: what a reader
    // that keeps one set of fields over its reads holds after reading this header.
    FirmwareFields over(FirmwareFields before) const;
};

// A version of four digits, one per byte with the first most significant, as it is shown:
// "03.01". Each digit is the byte's low 4 bits plus '0' (10 to 15 give ':' to '?').
std::string versionText(uint32_t digits);

// Checks the image. A type-22 image is only described (its header's first bytes); a type-25 image
// is checked whole, since it is sent as it stands: the header and every packet one message each,
// F0 first, F7 last and only data bytes (below 0x80) between, the header's numbers of 4-bit
// digits, every packet of the header's size, as many as it says and nothing after them. The
// first fault in file order is the verdict. `length` is the number of bytes that really are in
// `bytes`; nothing at or past it is read.
FirmwareCheck checkFirmware(const char* bytes, int64_t length);

} // namespace updater
