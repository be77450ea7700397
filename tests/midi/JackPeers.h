#pragma once
// Two ports of other programs for the driver's tests to open: an input named "USB Audio Device"
// (the driver's outputs send to it) and an output named "Amp Out" (the driver's inputs listen to
// it), each the one port of a JACK client that registers it before it becomes active.
#include "tests/support/JackTestClient.h"

#include <jack/midiport.h>

#include <string>
#include <unistd.h>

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
