#pragma once
// The pace of a MIDI cable: 31,250 bits a second and ten bits a byte (start, eight data bits,
// stop), so 3125 bytes a second, 0.32 ms a byte.

#include <cstdint>

namespace updater {

inline constexpr int kCableBytesPerSecond = 3125;
inline constexpr double kCableMsPerByte = 1000.0 / kCableBytesPerSecond;

// The time `bytes` take on the cable, in whole milliseconds (rounded down).
constexpr uint64_t cableMs(int64_t bytes) {
    return bytes > 0 ? uint64_t(bytes) * 1000 / kCableBytesPerSecond : 0;
}

} // namespace updater
