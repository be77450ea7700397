#include "firmware/FirmwareCheck.h"

#include <algorithm>

namespace updater {

namespace {
// Checks the message of `messageLength` bytes that starts at `start` (packet 0: the header), as
// far as the image's `length` bytes reach into it. False, with `fault` set, at its first fault.
bool checkMessage(const uint8_t* b, int64_t length, int64_t start, int64_t messageLength,
                  int32_t packet, FirmwareFault& fault) {
    using What = FirmwareFault::What;
    const auto found = [&](What what, int64_t i) {
        fault = {what, packet, i + 1, start + i, b[start + i], messageLength};
        return false;
    };
    const int64_t present = std::min(messageLength, length - start);
    for (int64_t i = 0; i < present; ++i) {
        const uint8_t v = b[start + i];
        if (i == 0) {
            if (v != 0xF0)
                return found(What::NoStart, i);
        } else if (i == messageLength - 1) {
            if (v != 0xF7)
                return found(What::NoEnd, i);
        } else if (v == 0xF7) {
            return found(What::EarlyEnd, i);
        } else if (v >= 0x80) {
            return found(What::NotDataByte, i);
        } else if (packet == 0 && i >= 7 && i < 31 && v > 0x0F) {
            // Packet count, packet size and total size: eight 4-bit digits each.
            return found(What::NotDigit, i);
        } else if (packet > 0 && i == 1 && (v == 0x7E || v == 0x7F)) {
            // A receiver takes F0 7E and F0 7F for universal messages, never for upload data.
            return found(What::Universal, i);
        }
    }
    return true;
}
} // namespace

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
        const int64_t packetLength = int64_t(c.packetSize) + kPacketOverhead;
        c.bytesNeeded = kHeaderLength + int64_t(c.packetCount) * packetLength;
        // Every message is checked as far as the bytes reach, in file order, so that the first
        // fault is the one named. Each packet starts inside the bytes, so the loop ends there.
        const auto* b = reinterpret_cast<const uint8_t*>(bytes);
        bool sound = checkMessage(b, length, 0, kHeaderLength, 0, c.fault);
        int64_t start = kHeaderLength;
        for (int64_t p = 1; sound && p <= c.packetCount && start < length; ++p) {
            sound = checkMessage(b, length, start, packetLength, static_cast<int32_t>(p), c.fault);
            start += packetLength;
        }
        if (sound && c.bytesNeeded < length) {
            c.fault = {FirmwareFault::What::TrailingData,
                       c.packetCount,
                       0,
                       c.bytesNeeded,
                       b[c.bytesNeeded],
                       packetLength};
            sound = false;
        }
        if (!sound) {
            c.kind = 0;
            c.verdict = FirmwareCheck::Verdict::Damaged;
            return c;
        }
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
