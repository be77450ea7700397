// midi_tap: an independent JACK client that sees what arrives at a MIDI input port. It finds
// every port that feeds the watched port (polling, so it also catches a port opened later),
// connects that port to its own input as well, and time-stamps each message with the server's
// clock (microseconds) in the cycle that delivers it. The clock, not the count of frames, since
// a loaded machine loses cycles and a frame count then runs slow. On SIGINT or SIGTERM it prints
// every message and a summary:
//
//   # rate 48000 period 256
//   <microseconds> <bytes>                   one line per message, in arrival order
//   # summary: header ... packets N gap mean X ms max Y ms ... xruns Z
//
// A message of 37 bytes is an upload's header; longer SysEx messages are its packets. The gap is
// the time from one packet's arrival to the next one's. Prints figures; never fails on one.
//
// Usage: midi_tap --watch "client:port" [--ready FILE]
//   --ready FILE   created once the tap is connected to a feeder of the watched port

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Arrival {
    jack_time_t usecs;
    uint32_t bytes;
};

// Room for the longest upload the benchmark sends, and then some; the process callback never
// allocates.
constexpr std::size_t kCapacity = 1 << 16;
Arrival arrivals[kCapacity];
std::atomic<std::size_t> arrivalCount{0};
std::atomic<std::size_t> droppedCount{0};
std::atomic<unsigned> xrunCount{0};
jack_port_t* input = nullptr;
volatile std::sig_atomic_t stopRequested = 0;

int process(jack_nframes_t frames, void*) {
    void* buffer = jack_port_get_buffer(input, frames);
    const jack_time_t now = jack_get_time();
    const uint32_t n = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buffer, i) != 0)
            continue;
        const std::size_t at = arrivalCount.load(std::memory_order_relaxed);
        if (at >= kCapacity) {
            droppedCount.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        arrivals[at] = {now, uint32_t(ev.size)};
        arrivalCount.store(at + 1, std::memory_order_release);
    }
    return 0;
}

int onXrun(void*) {
    xrunCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void onSignal(int) {
    stopRequested = 1;
}

// Connects every port that feeds `watched` (other than this tap) to the tap's input; true when
// at least one is connected.
bool connectFeeders(jack_client_t* client, const char* watched) {
    jack_port_t* port = jack_port_by_name(client, watched);
    if (!port)
        return false;
    const char** feeders = jack_port_get_all_connections(client, port);
    if (!feeders)
        return false;
    bool any = false;
    const char* own = jack_port_name(input);
    for (const char** f = feeders; *f; ++f) {
        if (jack_port_connected_to(input, *f)) {
            any = true;
            continue;
        }
        const int rc = jack_connect(client, *f, own);
        any = any || rc == 0 || rc == EEXIST;
    }
    jack_free(feeders);
    return any;
}

} // namespace

int main(int argc, char** argv) {
    std::string watched, readyPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--watch")
            watched = argv[i + 1];
        else if (arg == "--ready")
            readyPath = argv[i + 1];
    }
    if (watched.empty()) {
        std::fprintf(stderr, "usage: midi_tap --watch \"client:port\" [--ready FILE]\n");
        return 1;
    }
    jack_status_t status{};
    jack_client_t* client = jack_client_open("bench-tap", JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "midi_tap: no JACK server answers (status 0x%x)\n", unsigned(status));
        return 2;
    }
    input = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!input || jack_set_process_callback(client, process, nullptr) != 0 ||
        jack_set_xrun_callback(client, onXrun, nullptr) != 0 || jack_activate(client) != 0) {
        std::fprintf(stderr, "midi_tap: could not set up the JACK client\n");
        jack_client_close(client);
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    bool connected = false;
    while (!stopRequested) {
        // A feeder may come and go (the updater closes its port after an upload); keep looking.
        if (connectFeeders(client, watched.c_str()) && !connected) {
            connected = true;
            if (!readyPath.empty())
                if (std::FILE* f = std::fopen(readyPath.c_str(), "w"))
                    std::fclose(f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const jack_nframes_t rate = jack_get_sample_rate(client);
    const jack_nframes_t period = jack_get_buffer_size(client);
    jack_deactivate(client);

    const std::size_t n = arrivalCount.load(std::memory_order_acquire);
    std::printf("# rate %u period %u\n", unsigned(rate), unsigned(period));
    for (std::size_t i = 0; i < n; ++i)
        std::printf("%llu %u\n", static_cast<unsigned long long>(arrivals[i].usecs),
                    unsigned(arrivals[i].bytes));

    // The last header, and the packets that follow it.
    std::size_t header = n;
    for (std::size_t i = 0; i < n; ++i)
        if (arrivals[i].bytes == 37)
            header = i;
    const double msPerFrame = 1000.0 / double(rate);
    double pause = -1, sum = 0, longest = 0;
    std::size_t packets = 0;
    for (std::size_t i = header + 1; header < n && i < n; ++i) {
        if (arrivals[i].bytes <= 37)
            break;
        const double since = double(arrivals[i].usecs - arrivals[i - 1].usecs) / 1000.0;
        if (packets == 0)
            pause = since;
        else {
            sum += since;
            longest = std::max(longest, since);
        }
        ++packets;
    }
    const double mean = packets > 1 ? sum / double(packets - 1) : 0.0;
    std::printf("# summary: header %s, pause to first packet %.1f ms, packets %zu, "
                "gap mean %.2f ms max %.2f ms, period %.2f ms, xruns %u, dropped %zu\n",
                header < n ? "seen" : "not seen", pause, packets, mean, longest,
                double(period) * msPerFrame, xrunCount.load(), droppedCount.load());
    jack_client_close(client);
    return 0;
}
