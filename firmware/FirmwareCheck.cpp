#include "firmware/FirmwareCheck.h"

namespace updater {

uint32_t decodeDigits(const char* bytes) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (4 * i);
    return value;
}

std::string versionText(uint32_t digits) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift == 8)
            text += '.';
        text += static_cast<char>(((digits >> shift) & 0x0F) + 0x30);
    }
    return text;
}

FirmwareFields FirmwareCheck::over(FirmwareFields before) const {
    if (hasPacketFields) {
        before.packetCount = packetCount;
        before.packetSize = packetSize;
        before.fileVersionRaw = fileVersionRaw;
    }
    if (hasVersion)
        before.fileVersion = fileVersion;
    return before;
}

FirmwareCheck checkFirmware(const char* bytes, int64_t length) {
    FirmwareCheck c;
    // Too short for the header: nothing past the end may be decoded.
    if (!bytes || length < kHeaderLength)
        return c;
    const auto at = [bytes](int i) { return static_cast<uint8_t>(bytes[i]); };
    const uint32_t maker = (uint32_t(at(1)) << 16) | (uint32_t(at(2)) << 8) | at(3);
    const uint8_t type = at(6);

    if (type == 22) {
        c.kind = 1;
        c.hasVersion = true;
        c.fileVersion = 1;
        c.versionText = "Old  ";
        c.encryption = at(15) & 0x0F;
        c.sizeShown = length;
    } else if (type == 25) {
        c.kind = 2;
        const uint8_t d[4] = {uint8_t(at(31) & 0x0F), uint8_t(at(32) & 0x0F),
                              uint8_t(at(33) & 0x0F), uint8_t(at(34) & 0x0F)};
        c.hasVersion = true;
        c.fileVersion =
            (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
        c.fileVersionRaw =
            (uint32_t(at(31)) << 24) | (uint32_t(at(32)) << 16) | (uint32_t(at(33)) << 8) | at(34);
        c.versionText = versionText(c.fileVersion);
        c.encryption = at(35) & 0x0F;
        c.hasPacketFields = true;
        c.packetCount = static_cast<int32_t>(decodeDigits(bytes + 7));
        c.packetSize = static_cast<int32_t>(decodeDigits(bytes + 15));
        c.sizeShown = static_cast<int32_t>(decodeDigits(bytes + 23));
    }

    if (at(0) != 0xF0 || maker != 0x1B || at(4) != 0x12 || c.kind == 0) {
        c.kind = 0;
        return c;
    }
    if (c.kind == 2) {
        // Each packet is packetSize + 37 bytes after the header; a negative field can
        // only come from a damaged header, and a header announcing no packet has nothing to
        // upload (the amplifier refuses it).
        if (c.packetCount <= 0 || c.packetSize < 0) {
            c.kind = 0;
            return c;
        }
        c.bytesNeeded =
            kHeaderLength + int64_t(c.packetCount) * (int64_t(c.packetSize) + kPacketOverhead);
        if (c.bytesNeeded > length) {
            c.kind = 0;
            c.verdict = FirmwareCheck::Verdict::Incomplete;
            return c;
        }
    }
    c.verdict = FirmwareCheck::Verdict::Valid;
    return c;
}

} // namespace updater
