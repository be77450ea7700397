#include "amp/SysExReading.h"

namespace updater {

std::string sysExLogLine(const uint8_t* b, int size) {
    std::string line;
    if (b == nullptr || size <= 0)
        return line;
    static const char hex[] = "0123456789ABCDEF";
    line.assign(3 * static_cast<size_t>(size), ' ');
    for (int i = 0; i < size; ++i) {
        line[3 * static_cast<size_t>(i)] = hex[b[i] >> 4];
        line[3 * static_cast<size_t>(i) + 1] = hex[b[i] & 0x0F];
    }
    return line;
}

SysExReading readSysEx(const uint8_t* b, int size) {
    SysExReading r;
    if (b == nullptr || size <= 0)
        return r;
    r.logLine = sysExLogLine(b, size);
    // A message too short to hold a kind byte leaves the last kind as it was.
    if (size >= 7) {
        r.hasKind = true;
        r.kind = static_cast<int8_t>(b[6]);
    }
    // Only a Universal Non-Real-Time message long enough to carry the four version digits, and
    // whose four digits are '0' to '9', is read as an Identity Reply; any other leaves the
    // version as it was (and no byte of it ever reaches a terminal or a window as text).
    const auto isDigit = [b](int i) { return b[i] >= '0' && b[i] <= '9'; };
    if (size >= 16 && b[1] == 0x7E && isDigit(12) && isDigit(13) && isDigit(14) && isDigit(15)) {
        const auto digit = [b](int i) {
            return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b[i])) - 48);
        };
        r.reply = true;
        r.version = static_cast<int32_t>((digit(12) << 24) | (digit(13) << 16) | (digit(14) << 8) |
                                         digit(15));
        r.text = {char(b[12]), char(b[13]), '.', char(b[14]), char(b[15]), '\0'};
    } else if (size >= 16 && b[1] == 0x7E && b[3] == 0x06 && b[4] == 0x02) {
        r.malformedReply = true;
        r.malformedDigits = sysExLogLine(b + 12, 4);
        r.malformedDigits.pop_back(); // the blank after the last byte
    }
    return r;
}

} // namespace updater
