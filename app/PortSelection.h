#pragma once
// Which MIDI ports the user picked in the Midi menu, and whether they opened.

extern int midiOutPortIndex;
extern int midiInPortIndex;
extern bool midiOutReady;
extern bool midiInReady;

void resetPortSelection();
