#pragma once
// The names under which the MIDI ports of one direction are listed, shown and matched: each one
// whole, never empty, valid UTF-8 that a terminal or a menu shows as it reads, and unique among
// the ports of its direction, so that a name picks exactly one port.

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// One port as the MIDI system names it, from the plainest name to the most exact.
struct PortIdentity {
    std::string own;       // the name a user knows the port by (on JACK the port's own name,
                           // on the ALSA sequencer the client's: a USB device's card name)
    std::string qualified; // the client's and the port's names, "client:port"
    std::string full;      // the system's own name of the port, unique among its ports
};

// The listed name of each port, in the same order: its own name where no other port of the list
// shows the same; "client:port" where that is needed; the system's full name where even that is
// shared; and where the full name collides too (names that differ only in bytes that cannot be
// shown), the name followed by " #2", " #3"... in list order.
std::vector<std::string> listedPortNames(const std::vector<PortIdentity>& ports);

// A name from outside (the MIDI system) as it may be shown: bytes that are not valid UTF-8, and
// control characters (which would end a line or drive a terminal), each become U+FFFD.
std::string displayableName(std::string_view raw);

} // namespace updater
