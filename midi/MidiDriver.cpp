#include "midi/MidiDriver.h"

#include "midi/backends/rtmidi/RtMidiDriver.h"

#include <atomic>

namespace updater {

namespace {
std::atomic<MidiDriver*> installed{nullptr};

// Made on first use, so that a program (or test) that never touches MIDI never connects to a
// MIDI system.
MidiDriver& realDriver() {
    static RtMidiDriver driver;
    return driver;
}
} // namespace

MidiDriver& midiDriver() {
    MidiDriver* d = installed.load(std::memory_order_acquire);
    return d != nullptr ? *d : realDriver();
}

void installMidiDriver(MidiDriver* driver) {
    installed.store(driver, std::memory_order_release);
}

void setMidiServerWait(int ms) {
    static_cast<RtMidiDriver&>(realDriver()).setServerWait(ms);
}

} // namespace updater
