// An idle JACK program at its cheapest. Without arguments after the name: one active client with
// one MIDI input port and an empty process callback. With two port names (a peer's MIDI input
// and a peer's MIDI output): an output port connected to the first and an input port connected
// from the second, and the least a correct MIDI client does each cycle (clear the output's
// buffer, count the input's events) — what any program with both ports open to the same peer
// costs. Prints "ready" once connected, and runs until SIGTERM or SIGINT.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <signal.h>

namespace {
jack_port_t* outPort = nullptr;
jack_port_t* inPort = nullptr;
std::atomic<unsigned long> events{0};

int process(jack_nframes_t frames, void*) {
    if (outPort != nullptr)
        jack_midi_clear_buffer(jack_port_get_buffer(outPort, frames));
    if (inPort != nullptr)
        events.fetch_add(jack_midi_get_event_count(jack_port_get_buffer(inPort, frames)),
                         std::memory_order_relaxed);
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    // Blocked before libjack starts its threads, so that they inherit the mask and the main
    // thread alone takes the signal, sleeping in sigwait() until then.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const char* name = argc > 1 ? argv[1] : "bench-jackidle";
    const bool connected = argc > 3;
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "jackidle: no JACK server answers (status 0x%x)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    jack_port_t* in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_port_t* out =
        connected ? jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0)
                  : nullptr;
    if (in == nullptr || (connected && out == nullptr)) {
        std::fprintf(stderr, "jackidle: the ports could not be made\n");
        jack_client_close(client);
        return 1;
    }
    if (connected) {
        inPort = in;
        outPort = out;
    }
    jack_set_process_callback(client, process, nullptr);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "jackidle: the client could not be activated\n");
        jack_client_close(client);
        return 1;
    }
    if (connected && (jack_connect(client, jack_port_name(out), argv[2]) != 0 ||
                      jack_connect(client, argv[3], jack_port_name(in)) != 0)) {
        std::fprintf(stderr, "jackidle: could not connect to %s and %s\n", argv[2], argv[3]);
        jack_deactivate(client);
        jack_client_close(client);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
