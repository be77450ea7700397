#pragma once
// The amplifier's two closing shows after it has received new firmware, as the updater imitates
// them: each pass lights the 12 lamps of every ring in turn, clockwise while the amplifier
// verifies the image and anticlockwise while it programs itself. The lamps' own shows and the
// upload's closing phase keep to the same step times.

#include <cstdint>

namespace updater {

inline constexpr uint32_t kVerifyStepMs = 65;
inline constexpr uint32_t kProgramStepMs = 12;

} // namespace updater
