#pragma once
// What the updater takes from one received SysEx message, apart from threads and windows: the
// hex log line, the kind byte, and for an Identity Reply the four version digits. Reads only the
// `size` bytes received.

#include <array>
#include <cstdint>
#include <string>

namespace updater {

struct SysExReading {
    std::string logLine;  // two upper-case hex digits and a blank per byte
    bool hasKind = false; // the message is long enough to hold a kind byte (byte 6)
    int32_t kind = 0;     // byte 6 as a signed 8-bit value
    bool reply = false;   // Universal Non-Real-Time (byte 1 is 7E), long enough for a version,
                          // and its four version bytes are the digits '0' to '9'
    // An Identity Reply (Universal Non-Real-Time, General Information, Identity Reply) long
    // enough for a version whose version bytes are not all digits: a malformed reply, never a
    // version. `malformedDigits` holds those four bytes as hex, the only form in which they are
    // ever shown.
    bool malformedReply = false;
    std::string malformedDigits;
    int32_t version = -1;       // one digit value per byte, first digit most significant
    std::array<char, 6> text{}; // digit, digit, point, digit, digit, NUL
};

SysExReading readSysEx(const uint8_t* bytes, int size);
// The log line alone: two upper-case hex digits and a blank per byte.
std::string sysExLogLine(const uint8_t* bytes, int size);

} // namespace updater
