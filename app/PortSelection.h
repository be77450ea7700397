#pragma once
// Which MIDI ports the user picked in the Midi menu, and whether they opened.

#include <QString>

extern int midiOutPortIndex;
extern int midiInPortIndex;
extern bool midiOutReady;
extern bool midiInReady;

void resetPortSelection();

// The Midi menu's caption for a device name: the name shown as it is, with no character of it
// taken as an access key.
QString menuCaption(const QString& deviceName);
