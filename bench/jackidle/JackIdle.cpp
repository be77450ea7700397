// An idle JACK program at its cheapest: one active client with one MIDI input port and an empty
// process callback. Prints "ready" once the client is active, and runs until SIGTERM or SIGINT.
#include <jack/jack.h>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <signal.h>

namespace {
int process(jack_nframes_t, void*) {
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
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "jackidle: no JACK server answers (status 0x%x)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    jack_set_process_callback(client, process, nullptr);
    if (jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0) == nullptr ||
        jack_activate(client) != 0) {
        std::fprintf(stderr, "jackidle: the port could not be made or the client not activated\n");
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
