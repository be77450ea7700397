#pragma once
// Plays a checked firmware image to the virtual amplifier the way an upload sends it: the
// header's 37 bytes, a pause of two seconds, then packetCount slices of packetSize + 37 bytes,
// each one message, at the pace of the wire. What the amplifier's own validation makes of it
// tells whether the check let through a file that an amplifier refuses.

#include "Amplifier.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace amp_replay {

struct Outcome {
    bool valid = false; // the amplifier took the whole upload, with no fault
    std::string log;    // its first lines, to tell why not
};

inline Outcome playUpload(const uint8_t* bytes, int64_t packetCount, int64_t packetSize) {
    using namespace std::chrono_literals;
    vamp::Amplifier amp{vamp::AmpSettings{}};
    Outcome o;
    bool sawValid = false;
    // The lines are looked at and dropped as they come, so that a long image costs no memory.
    const auto take = [&](vamp::Reaction& r) {
        for (const std::string& line : r.lines) {
            if (line.rfind("upload valid", 0) == 0)
                sawValid = true;
            if (o.log.size() < 4000)
                o.log += line + "\n";
        }
        r.lines.clear();
    };
    vamp::Reaction r;
    vamp::TimePoint t{};
    amp.receive(vamp::Bytes(bytes, bytes + 37), t, r);
    take(r);
    t += 2000ms;
    const int64_t length = packetSize + 37;
    const uint8_t* at = bytes + 37;
    for (int64_t i = 0; i < packetCount; ++i, at += length) {
        amp.receive(vamp::Bytes(at, at + length), t, r);
        take(r);
        t += vamp::kWireTimePerByte * length + 1ms;
    }
    amp.finish(r);
    take(r);
    o.valid = sawValid && amp.exitCode() == 0;
    return o;
}

} // namespace amp_replay
