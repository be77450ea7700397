#pragma once
// The firmware image as the virtual amplifier understands it: the 37-byte header message that
// announces an upload, and the demo image that the sample generator writes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vamp {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kHeaderLength = 37;
// A data packet message is the payload size plus this many bytes of framing.
constexpr std::size_t kPacketOverhead = 37;
constexpr uint8_t kTypeOld = 0x16;     // 22: the old file type, not accepted by this amplifier
constexpr uint8_t kTypeCurrent = 0x19; // 25: the uploadable type
// Byte 6 of every data packet of the demo image (byte 6 is the message kind in the maker's
// SysEx format).
constexpr uint8_t kKindDemoPacket = 0x1A;

// Four version digits, 0..15 each, written "d0d1.d2d3".
using Version = std::array<uint8_t, 4>;

// "03.01"; digits above 9 show as the characters after '9' (":" to "?"), as the updater does.
std::string versionText(const Version& v);
// Parses "DD.DD" with decimal digits; nullopt for anything else.
std::optional<Version> parseVersion(const std::string& text);

// A decimal number of at most nine digits, not above max; nullopt for anything else. Used by
// the option parsing of both programs.
std::optional<uint32_t> parseDecimal(const std::string& text, uint32_t max);

// Eight 4-bit digits, least significant first, into eight bytes.
void encodeDigits(uint32_t value, uint8_t* out);
// The reverse; nullopt when a byte is not a 4-bit digit (0..15).
std::optional<uint32_t> decodeDigits(const uint8_t* in);

// True when the message begins like a header or data message of the maker's format:
// F0, manufacturer 00 00 1B, then 0x12.
bool hasMakerSignature(const uint8_t* msg, std::size_t size);

// What an upload header announces.
struct Header {
    uint8_t type = 0;
    uint32_t packetCount = 0;
    uint32_t packetSize = 0;
    uint32_t totalSize = 0;
    Version version{};
    uint8_t encryption = 0; // low 4 bits of byte 35; 1 means encrypted
    bool endsWithF7 = false;
};

// Decodes a 37-byte header message of type 25 (or reports why it cannot). The caller has
// checked the maker's signature and the length.
struct HeaderResult {
    std::optional<Header> header;
    std::string error; // empty when header is set
};
HeaderResult decodeHeader(const uint8_t* msg);

// Builds the header message for an image of packetCount packets of packetSize payload bytes.
Bytes makeHeader(uint32_t packetCount, uint32_t packetSize, const Version& version, bool encrypted);

// The demo image: the header, then packetCount packets laid out as
//   0 F0 | 1-3 00 00 1B | 4 12 | 5 00 | 6 1A (demo data packet)
//   7-14 packet number, 15-22 payload size, 23-30 payload offset (eight 4-bit digits each)
//   31-34 version digits | 35 checksum: sum of the payload bytes, low 7 bits
//   36 .. 36+packetSize-1 payload, 7-bit bytes | last F7
// so every packet is packetSize + 37 bytes. The payload is made up: a notice that the image
// is for the virtual amplifier only, then deterministic pseudo-random data bytes.
Bytes makeDemoImage(uint32_t packetCount, uint32_t packetSize, const Version& version,
                    bool encrypted);

} // namespace vamp
