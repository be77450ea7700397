#include "midi/MidiDriver.h"

#include "midi/backends/rtmidi/RtMidiDriver.h"

#include <atomic>
#include <cstring>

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

std::string cutProductName(const std::string& name) {
    if (name.size() <= kMaxProductName)
        return name;
    size_t n = kMaxProductName;
    // Step back over continuation bytes so that no character is cut in half.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return name.substr(0, n);
}

void copyProductName(char (&field)[32], const std::string& name) {
    const std::string cut = cutProductName(name);
    std::memcpy(field, cut.data(), cut.size());
    field[cut.size()] = '\0';
}

} // namespace updater
