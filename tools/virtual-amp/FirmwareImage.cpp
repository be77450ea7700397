/*
 * Translates between numbers and the fixed byte layout of the upload messages, and builds a
 * complete demo image in that layout. The functions keep no state between calls. decodeHeader
 * reads back what makeHeader writes, both relying on the same digit coding, and makeDemoImage
 * starts from makeHeader's message and appends one frame for each packet. Input that cannot be
 * read is reported through an empty optional, not an exception.
 */
#include "FirmwareImage.h"

namespace vamp {

// The mask keeps each digit to one character from '0' to '?': the digits 0,12,0,4 give "0<.04".
std::string versionText(const Version& v) {
    std::string s;
    s += static_cast<char>('0' + (v[0] & 0x0F));
    s += static_cast<char>('0' + (v[1] & 0x0F));
    s += '.';
    s += static_cast<char>('0' + (v[2] & 0x0F));
    s += static_cast<char>('0' + (v[3] & 0x0F));
    return s;
}

std::optional<Version> parseVersion(const std::string& text) {
    // The exact length makes the fixed positions below valid, and means "3.1" is refused while
    // "03.01" gives 0,3,0,1.
    if (text.size() != 5 || text[2] != '.')
        return std::nullopt;
    Version v{};
    const int pos[4] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i) {
        const char c = text[static_cast<std::size_t>(pos[i])];
        if (c < '0' || c > '9')
            return std::nullopt;
        v[static_cast<std::size_t>(i)] = static_cast<uint8_t>(c - '0');
    }
    return v;
}

std::optional<uint32_t> parseDecimal(const std::string& text, uint32_t max) {
    // Nine digits reach at most 999,999,999, which fits in 32 bits. Leading zeros count towards
    // the nine, and signs or spaces are refused in the loop.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Four bits per byte keep every byte below 80, as SysEx data must be. 293 is hex 125 and becomes
// 05 02 01 followed by five zeros.
void encodeDigits(uint32_t value, uint8_t* out) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>((value >> (4 * i)) & 0x0F);
}

std::optional<uint32_t> decodeDigits(const uint8_t* in) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        // A larger byte is refused rather than masked, because its upper bits would spill into the
        // next digit's place.
        if (in[i] > 0x0F)
            return std::nullopt;
        value |= static_cast<uint32_t>(in[i]) << (4 * i);
    }
    return value;
}

bool hasMakerSignature(const uint8_t* msg, std::size_t size) {
    return size >= 5 && msg[0] == 0xF0 && msg[1] == 0x00 && msg[2] == 0x00 && msg[3] == 0x1B &&
           msg[4] == 0x12;
}

HeaderResult decodeHeader(const uint8_t* msg) {
    Header h;
    h.type = msg[6];
    // The type is checked before the fields are decoded, so an old header is reported as old and
    // not as having bad digits.
    if (h.type != kTypeCurrent) {
        if (h.type == kTypeOld)
            return {std::nullopt, "header of type 22 (old format): this amplifier takes type 25"};
        return {std::nullopt, "header of unknown type " + std::to_string(h.type)};
    }
    // Each entry points into h, so the loop below fills the header directly. The fields are eight
    // bytes each and adjoin: 7, 15, 23, and then the version at 31.
    const struct {
        std::size_t offset;
        uint32_t* field;
        const char* name;
    } fields[] = {{7, &h.packetCount, "packet count"},
                  {15, &h.packetSize, "packet size"},
                  {23, &h.totalSize, "total size"}};
    for (const auto& f : fields) {
        const auto value = decodeDigits(msg + f.offset);
        if (!value)
            return {std::nullopt, std::string("header ") + f.name +
                                      " has a byte that is not a "
                                      "4-bit digit"};
        *f.field = *value;
    }
    // Unlike the numbers above, the version and encryption bytes are masked, so stray upper bits
    // do not cause a refusal.
    for (std::size_t i = 0; i < 4; ++i)
        h.version[i] = msg[31 + i] & 0x0F;
    h.encryption = msg[35] & 0x0F;
    h.endsWithF7 = msg[36] == 0xF7;
    // An upload is completed by its last packet, and a count of zero would have none. A payload
    // size of zero is accepted.
    if (h.packetCount == 0)
        return {std::nullopt, "header announces no packets"};
    return {h, ""};
}

namespace {

// The layout that the header and the demo packets share: F0, manufacturer 00 00 1B, 0x12,
// byte 6 the kind, three numbers as eight 4-bit digits at 7, 15 and 23, the version digits at
// 31-34, and F7 at the end.
Bytes makeFrame(std::size_t length, uint8_t kind, uint32_t at7, uint32_t at15, uint32_t at23,
                const Version& version) {
    // Zero filling supplies the bytes not set below, including byte 35, which the callers fill in.
    // The length must be at least 36 so that the final F7 does not overwrite a version digit.
    Bytes m(length, 0);
    m[0] = 0xF0;
    m[3] = 0x1B;
    m[4] = 0x12;
    m[6] = kind;
    encodeDigits(at7, &m[7]);
    encodeDigits(at15, &m[15]);
    encodeDigits(at23, &m[23]);
    for (std::size_t i = 0; i < 4; ++i)
        m[31 + i] = version[i] & 0x0F;
    // Every message is a complete SysEx message of its own, so every MIDI system passes it on
    // as soon as it is sent.
    m.back() = 0xF7;
    return m;
}

} // namespace

Bytes makeHeader(uint32_t packetCount, uint32_t packetSize, const Version& version,
                 bool encrypted) {
    // For 4 packets of 128 bytes this is 37 + 4 * 165 = 697. The header field holds 32 bits, so
    // the arguments must keep the total within that.
    const uint64_t total =
        kHeaderLength + static_cast<uint64_t>(packetCount) * (packetSize + kPacketOverhead);
    Bytes h = makeFrame(kHeaderLength, kTypeCurrent, packetCount, packetSize,
                        static_cast<uint32_t>(total), version);
    h[35] = encrypted ? 1 : 0;
    return h;
}

Bytes makeDemoImage(uint32_t packetCount, uint32_t packetSize, const Version& version,
                    bool encrypted) {
    // encrypted only sets the header's flag; the payload written below is the same either way.
    Bytes image = makeHeader(packetCount, packetSize, version, encrypted);
    static const char notice[] = "VIRTUAL AMP DEMO FIRMWARE - FOR THE SIMULATOR ONLY, "
                                 "NOT FOR ANY REAL AMPLIFIER. ";
    // Declared outside the packet loop so that the sequence runs on from packet to packet. The
    // start value must not be zero, since xorshift would then produce only zeros.
    uint32_t state = 0x2545F491u; // xorshift32: the same bytes on every machine
    for (uint32_t p = 0; p < packetCount; ++p) {
        Bytes packet = makeFrame(packetSize + kPacketOverhead, kKindDemoPacket, p, packetSize,
                                 p * packetSize, version);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < packetSize; ++i) {
            // The position in the whole payload, not in this packet, so a notice longer than one
            // packet continues in the next. The - 1 below leaves out the string's terminating
            // zero.
            const uint32_t offset = p * packetSize + i;
            uint8_t b;
            if (offset < sizeof notice - 1) {
                b = static_cast<uint8_t>(notice[offset]);
            } else {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // Seven bits only, because handlePacket reports any byte of 80 or above inside a
                // packet as a fault.
                b = static_cast<uint8_t>(state & 0x7F);
            }
            packet[36 + i] = b;
            sum += b;
        }
        // Kept to seven bits for the same reason: a sum of 200 is stored as 72.
        packet[35] = static_cast<uint8_t>(sum & 0x7F);
        // Messages are joined without separators, so packet p, counted from 0, starts at 37 + p *
        // (packetSize + 37); with 128 payload bytes, packet 2 starts at 367.
        image.insert(image.end(), packet.begin(), packet.end());
    }
    return image;
}

} // namespace vamp
