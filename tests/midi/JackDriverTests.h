#pragma once
// What the driver's JACK tests share: two ports of other programs to open, a wait for a
// condition, a look for a server, and a device found by its full name in a port's list.
#include "midi/MidiInComponent.h"
#include "midi/MidiOutComponent.h"
#include "midi/backends/rtmidi/RtMidiDriver.h"
#include "tests/support/JackTestClient.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace jacktest {

// Whether `done` came true within `timeout`, looked at every 10 ms.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether the server that JACK_DEFAULT_SERVER names answers a client now.
inline bool serverAnswers() {
    jack_set_error_function([](const char*) {}); // "no server" is an answer here, not news
    jack_client_t* c = jack_client_open("updater-test-probe", JackNoStartServer, nullptr);
    if (c == nullptr)
        return false;
    jack_client_close(c);
    return true;
}

// The index under which a port component (TMidiOut, TMidiIn) lists the device whose full name
// `full(i)` gives as `wanted`, its list taken again until it appears; -1 when it did not.
template <class Port>
int indexOf(Port& port, const std::function<std::string(int)>& full, const std::string& wanted,
            std::chrono::milliseconds timeout) {
    int found = -1;
    eventually(
        [&] {
            port.Destroy();
            port.Init();
            for (int i = 0; i < port.NumDevs(); ++i)
                if (full(i) == wanted)
                    found = i;
            return found >= 0;
        },
        timeout);
    return found;
}

// Opens `out` on the device whose full name is `outFull` and `in` on `inFull`, as the driver
// lists them; says which one failed.
inline ::testing::AssertionResult openBoth(updater::TMidiOut& out, updater::TMidiIn& in,
                                           updater::RtMidiDriver& driver,
                                           const std::string& outFull, const std::string& inFull,
                                           std::chrono::milliseconds timeout) {
    const int o = indexOf(
        out, [&](int i) { return driver.outPortName(i); }, outFull, timeout);
    const int i = indexOf(
        in, [&](int k) { return driver.inPortName(k); }, inFull, timeout);
    if (o < 0 || i < 0)
        return ::testing::AssertionFailure() << (o < 0 ? outFull : inFull) << " is not listed";
    out.SetPort(o);
    out.SetUsing(true);
    in.SetPort(i);
    in.SetUsing(true);
    if (out.FOpenResult != updater::kMidiOk || in.FOpenResult != updater::kMidiOk)
        return ::testing::AssertionFailure()
               << "open results: out " << out.FOpenResult << ", in " << in.FOpenResult;
    return ::testing::AssertionSuccess();
}

// Two ports of other programs for the driver to open: an input named "USB Audio Device" (the
// driver's outputs send to it) and an output named "Amp Out" (the driver's inputs listen to it),
// each the one port of a JACK client that registers it before it becomes active.

struct JackPeers {
    static int listen(jack_nframes_t, void*) { return 0; }
    // An output's buffer is the client's to clear every cycle, or its readers see old events.
    static int quiet(jack_nframes_t frames, void* arg) {
        jack_midi_clear_buffer(
            jack_port_get_buffer(static_cast<JackTestClient*>(arg)->port(), frames));
        return 0;
    }

    explicit JackPeers(const std::string& tag)
        : client("updater-" + tag + "-" + std::to_string(::getpid())),
          amp(client + "-in", "USB Audio Device", JackPortIsInput, listen, nullptr),
          source(client + "-out", "Amp Out", JackPortIsOutput, quiet, &source) {}

    bool ok() const { return amp.ok() && source.ok(); }
    std::string ampPort() const { return client + "-in:USB Audio Device"; }
    std::string sourcePort() const { return client + "-out:Amp Out"; }

    std::string client;
    JackTestClient amp;
    JackTestClient source;
};

} // namespace jacktest
