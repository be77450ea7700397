#pragma once
// Helpers for driving the real windows over real MIDI: picking ports by their names and waiting
// in real time, with message processing, for what the MIDI thread hands to the window.

#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/kit/Clock.h"
#include "tests/support/SessionWait.h"
#include "tests/support/Slowdown.h"
#include "tests/support/WindowPacedClock.h"

#include <QAction>

#include <chrono>
#include <thread>

using namespace updater;

// Picks the named devices in the Midi menus (an empty name leaves that menu alone); true when
// every named port opened.
inline bool pickPorts(const QString& outName, const QString& inName) {
    for (int i = 0; i < mainWindow->MidiOut1->NumDevs(); ++i)
        if (!outName.isEmpty() && QString(mainWindow->MidiOut1->ProductName(i)) == outName)
            mainWindow->outItem(i + 1)->trigger();
    for (int i = 0; i < mainWindow->MidiIn1->NumDevs(); ++i)
        if (!inName.isEmpty() && QString(mainWindow->MidiIn1->ProductName(i)) == inName)
            mainWindow->inItem(i + 1)->trigger();
    return (outName.isEmpty() || mainWindow->portSelection.midiOutReady) &&
           (inName.isEmpty() || mainWindow->portSelection.midiInReady);
}

// Processes window messages until `done` holds or `limit` of real time has passed.
template <typename F>
bool pumpUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + testsupport::slowed(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
