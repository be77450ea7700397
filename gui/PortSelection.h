#pragma once
// Which MIDI ports the user picked in the Midi menu, and whether they opened.

#include <QString>

namespace updater {

struct PortSelection {
    int midiOutPortIndex = -1;
    int midiInPortIndex = -1;
    bool midiOutReady = false;
    bool midiInReady = false;

    // Back to the state at program start: no port picked.
    void reset();
};

// The Midi menu's caption for a device name: the name shown as it is, with no character of it
// taken as an access key.
QString menuCaption(const QString& deviceName);

} // namespace updater
