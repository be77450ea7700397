#pragma once
// The product names under which the amplifier's own USB MIDI port shows up: its usual name and
// the name some systems give the same port.

#include <string_view>

namespace updater {

inline constexpr std::string_view kAmpUsbPortNames[] = {"USB Audio Device", "KAVRO USB Interface"};

inline constexpr bool isAmpUsbPortName(std::string_view product) {
    for (const std::string_view name : kAmpUsbPortNames)
        if (product == name)
            return true;
    return false;
}

} // namespace updater
