#pragma once
// The names under which the amplifier's own USB MIDI port shows up: its usual name and the name
// some systems give the same port, alone or within a listed name that tells two ports of the
// same name apart ("client:USB Audio Device" on JACK, "USB Audio Device:port" on the ALSA
// sequencer, where the client is the USB device, and such a name numbered " #2").

#include <string_view>

namespace updater {

inline constexpr std::string_view kAmpUsbPortNames[] = {"USB Audio Device", "KAVRO USB Interface"};

inline constexpr bool isAmpUsbPortName(std::string_view listed) {
    // A numbered name is the same port's name.
    if (const size_t hash = listed.rfind(" #");
        hash != std::string_view::npos && hash + 2 < listed.size() &&
        listed.find_first_not_of("0123456789", hash + 2) == std::string_view::npos)
        listed = listed.substr(0, hash);
    for (const std::string_view name : kAmpUsbPortNames) {
        if (listed == name)
            return true;
        // The client's name before the port's, or the port's after the client's.
        if (listed.size() > name.size() &&
            ((listed.substr(0, name.size()) == name && listed[name.size()] == ':') ||
             (listed.substr(listed.size() - name.size()) == name &&
              listed[listed.size() - name.size() - 1] == ':')))
            return true;
    }
    return false;
}

} // namespace updater
