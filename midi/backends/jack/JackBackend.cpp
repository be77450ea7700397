#include "midi/backends/jack/JackBackend.h"

#include "midi/MidiEventRing.h"
#include "midi/MidiInputPort.h"
#include "platform/ThreadName.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace updater {

namespace {
// libjack prints its complaints (no server, a refused connection) to the terminal by default;
// the driver turns every failure into a result code instead.
void quiet(const char*) {}

// Room that a JACK MIDI buffer needs besides the event's bytes (buffer and event headers).
constexpr size_t kMidiBufferOverhead = 64;

// A port's ring holds this many of the server's MIDI port buffers (a full buffer is the most
// one cycle can bring or take), and at least kMinRingBytes: room for the reader thread to be
// late by many periods before anything is lost, and for many short messages queued at once.
constexpr size_t kRingBuffers = 16;
constexpr size_t kMinRingBytes = size_t{1} << 20;

// How long a connection to a port that exists is tried (see addPort).
constexpr std::chrono::milliseconds kConnectRetry{500};
} // namespace

JackBackend::JackBackend() : requests_("jack requests") {}

JackBackend::~JackBackend() {
    if (reader_.joinable()) {
        readerQuit_.store(true, std::memory_order_release);
        readerWake_.release();
        reader_.join();
    }
}

int JackBackend::requestTimeoutMs() {
    // Longer than libjack's own waits inside a request: an activation or deactivation waits up
    // to ten client time-outs (5 s by default) for the server's graph to change, which a busy
    // server takes long to do; a build with ThreadSanitizer runs libjack's threads several times
    // slower. A server that stops answering is seen sooner by the sends (no cycle in a second)
    // and by a new connection (the driver's server wait).
#if defined(__SANITIZE_THREAD__)
    return 30000;
#else
    return 8000;
#endif
}

std::shared_ptr<JackBackend> JackBackend::start(const std::string& clientName) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    std::shared_ptr<JackBackend> w(new JackBackend(), &JackBackend::release);
    JackBackend* raw = w.get();
    // The object outlives the call: release() keeps a watch whose connection is still being made.
    if (!w->requests_.post([raw, clientName] { raw->openClient(clientName); })) {
        std::lock_guard lock(w->stateMutex_);
        w->state_ = State::Failed; // no thread for the requests
    }
    return w;
}

std::shared_ptr<JackBackend> JackBackend::connect(const std::string& clientName, int timeoutMs) {
    std::shared_ptr<JackBackend> w = start(clientName);
    return w && w->waitOpen(timeoutMs) == State::Open ? w : nullptr;
}

void JackBackend::openClient(const std::string& clientName) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (client != nullptr) {
        const jack_nframes_t rate = jack_get_sample_rate(client);
        const jack_nframes_t frames = jack_get_buffer_size(client);
        periodMs_ = rate > 0 ? 1000.0 * frames / rate : 0;
        const size_t midiBuffer = jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE);
        maxMidiEvent_ = midiBuffer > kMidiBufferOverhead ? midiBuffer - kMidiBufferOverhead : 0;
        jack_on_shutdown(client, &JackBackend::shutdown, this);
        jack_set_process_callback(client, &JackBackend::process, this);
        jack_set_xrun_callback(client, &JackBackend::xrun, this);
        // Called in each thread libjack starts for this client: the one that runs its cycles
        // and the one that hears the server's notices.
        jack_set_thread_init_callback(
            client, [](void*) { nameThisThread("jack client"); }, nullptr);
        // Not activated yet: an inactive client can read the port list and hears the server's
        // shutdown, but is not woken every period.
    }
    std::lock_guard lock(stateMutex_);
    client_ = client;
    state_ = client != nullptr ? State::Open : State::Failed;
    alive_.store(client != nullptr, std::memory_order_release);
    opened_.notify_all();
}

JackBackend::State JackBackend::waitOpen(int timeoutMs) {
    std::unique_lock lock(stateMutex_);
    opened_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return state_ != State::Opening; });
    return state_;
}

JackBackend::State JackBackend::state() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

// Watches whose client cannot be closed now stay here, reachable, until the process ends.
void JackBackend::keep(JackBackend* w) {
    static std::mutex mutex;
    static auto* kept = new std::vector<JackBackend*>();
    std::lock_guard lock(mutex);
    kept->push_back(w);
}

void JackBackend::release(JackBackend* w) {
    const State state = w->state();
    if (state == State::Opening || w->stalled() || w->requests_.stuck()) {
        // A request still waits on a server that stopped answering, with this object: it stays,
        // and the client is closed after that request, whenever the server answers again.
        keep(w);
        w->requests_.post([w] {
            if (w->client_ != nullptr && w->alive_.load(std::memory_order_acquire)) {
                jack_deactivate(w->client_);
                jack_client_close(w->client_);
                w->client_ = nullptr;
            }
        });
        return;
    }
    if (w->client_ != nullptr && !w->alive_.load(std::memory_order_acquire)) {
        // The server died: libjack may crash closing the client, and its threads may still call
        // process() or shutdown() with this object, so it stays (reachable) until the process
        // ends.
        keep(w);
        return;
    }
    if (w->client_ != nullptr) {
        // Closing the client ends its threads: no callback runs with this object afterwards.
        const bool closed = w->requests_.run(
            [w] {
                if (w->active())
                    jack_deactivate(w->client_);
                jack_client_close(w->client_);
            },
            std::chrono::milliseconds(requestTimeoutMs()));
        if (!closed) {
            keep(w); // the server stopped answering while the client closed: it stays
            return;
        }
    }
    delete w;
}

// JACK's real-time thread: no allocation, no lock, no wait. Input events go into the slot's
// ring; the reader thread is woken once per cycle that wrote into one. Outputs write what their
// senders queued.
int JackBackend::process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackBackend*>(arg);
    bool wrote = false;
    for (Slot& s : self->slots_) {
        jack_port_t* port = s.port.load(std::memory_order_acquire);
        if (port == nullptr)
            continue;
        void* buffer = jack_port_get_buffer(port, frames);
        if (buffer == nullptr)
            continue;
        if (!s.input.load(std::memory_order_acquire)) {
            writeOutput(s, buffer);
            continue;
        }
        MidiEventRing& ring = *s.ring;
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) == 0)
                ring.push(ev.buffer, ev.size);
        }
        ring.flushLoss();
        wrote = wrote || count != 0;
    }
    if (wrote)
        self->readerWake_.release();
    self->cycles_.fetch_add(1, std::memory_order_release);
    return 0;
}

// Writes the queued messages, oldest first, each whole as one event, until one does not fit this
// cycle's buffer: it and the ones after it wait for the next cycle. One that does not fit even
// the empty buffer never will: it is taken and counted as refused, so its sender learns of it.
void JackBackend::writeOutput(Slot& s, void* buffer) {
    jack_midi_clear_buffer(buffer);
    MidiEventRing& ring = *s.ring;
    bool empty = true;
    for (;;) {
        uint64_t length = 0;
        const MidiEventRing::Pop next = ring.peek(length);
        if (next == MidiEventRing::Pop::Empty)
            break;
        if (next == MidiEventRing::Pop::Lost) {
            ring.drop(); // never queued: the sender asks for room first
            continue;
        }
        jack_midi_data_t* at = jack_midi_max_event_size(buffer) >= length
                                   ? jack_midi_event_reserve(buffer, 0, static_cast<size_t>(length))
                                   : nullptr;
        if (at == nullptr) {
            if (!empty)
                break;
            ring.drop();
            s.refused.fetch_add(1, std::memory_order_release);
        } else {
            ring.pop(at, length);
            empty = false;
        }
        s.taken.fetch_add(1, std::memory_order_release);
    }
}

void JackBackend::readInput() {
    nameThisThread("midi input");
    // Grows below to the longest event of a slot it serves: a slot's ring is looked at only under
    // the slot's sink lock, as other threads make rings for new ports while this one runs.
    std::vector<uint8_t> event(kMinRingBytes);
    for (;;) {
        readerWake_.acquire();
        if (readerQuit_.load(std::memory_order_acquire))
            return;
        for (Slot& s : slots_) {
            std::lock_guard lock(s.sinkMutex);
            if (s.sink == nullptr || !s.ring)
                continue;
            if (s.ring->maxEvent() > event.size())
                event.resize(s.ring->maxEvent());
            uint64_t n = 0;
            for (;;) {
                const MidiEventRing::Pop got = s.ring->pop(event.data(), n);
                if (got == MidiEventRing::Pop::Empty)
                    break;
                if (got == MidiEventRing::Pop::Event)
                    s.sink->receiveStream(event.data(), static_cast<size_t>(n));
                else
                    s.sink->receiveLost(n);
            }
        }
    }
}

void JackBackend::shutdown(void* arg) {
    static_cast<JackBackend*>(arg)->alive_.store(false, std::memory_order_release);
}

int JackBackend::xrun(void* arg) {
    // The server tells every active client when a cycle was lost, not whose data it cost.
    static_cast<JackBackend*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

std::vector<std::string> JackBackend::midiPorts(bool inputs) {
    if (!alive())
        return {};
    return request<std::vector<std::string>>([this, inputs] {
               std::vector<std::string> result;
               const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                                   inputs ? JackPortIsInput : JackPortIsOutput);
               for (const char** n = names; n != nullptr && *n != nullptr; ++n)
                   result.emplace_back(*n);
               jack_free(static_cast<void*>(names));
               return result;
           })
        .value_or(std::vector<std::string>{});
}

std::vector<std::string> JackBackend::ownPorts() {
    if (!alive())
        return {};
    return request<std::vector<std::string>>([this] {
               std::vector<std::string> result;
               for (jack_port_t* port : ports_)
                   result.emplace_back(jack_port_name(port));
               return result;
           })
        .value_or(std::vector<std::string>{});
}

bool JackBackend::portExists(const std::string& name) {
    return alive() && request<bool>([this, name] {
                          return jack_port_by_name(client_, name.c_str()) != nullptr;
                      }).value_or(false);
}

std::vector<std::string> JackBackend::connectionsOf(const std::string& port,
                                                    const std::string& ignoredPrefix) {
    if (!alive())
        return {};
    return request<std::vector<std::string>>([this, port, ignoredPrefix] {
               std::vector<std::string> result;
               jack_port_t* p = jack_port_by_name(client_, port.c_str());
               if (p == nullptr)
                   return result;
               const char** names = jack_port_get_all_connections(client_, p);
               for (const char** n = names; n != nullptr && *n != nullptr; ++n)
                   if (std::string_view(*n).substr(0, ignoredPrefix.size()) != ignoredPrefix)
                       result.emplace_back(*n);
               jack_free(static_cast<void*>(names));
               return result;
           })
        .value_or(std::vector<std::string>{});
}

bool JackBackend::connected(const std::string& a, const std::string& b) {
    if (!alive())
        return false;
    return request<bool>([this, a, b] {
               jack_port_t* port = jack_port_by_name(client_, a.c_str());
               if (port == nullptr)
                   return false;
               // Asked of any port, ours or another program's.
               const char** names = jack_port_get_all_connections(client_, port);
               bool found = false;
               for (const char** n = names; n != nullptr && *n != nullptr; ++n)
                   found = found || b == *n;
               jack_free(static_cast<void*>(names));
               return found;
           })
        .value_or(false);
}

bool JackBackend::waitConnected(const std::string& a, const std::string& b, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (connected(a, b))
            return true;
        if (!alive() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool JackBackend::waitCycles(uint64_t count, int timeoutMs) {
    if (!active())
        return false; // no cycles run for an inactive client
    const uint64_t target = cycles() + count;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (cycles() < target) {
        if (!alive() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int JackBackend::addOutput(const std::string& destination) {
    return addPort(destination, true, nullptr);
}

int JackBackend::addInput(const std::string& source, MidiInputPort* sink) {
    return sink == nullptr ? -1 : addPort(source, false, sink);
}

int JackBackend::addPort(const std::string& peer, bool output, MidiInputPort* sink) {
    if (!alive())
        return -1;
    return request<int>([this, peer, output, sink] { return addPortNow(peer, output, sink); })
        .value_or(-1);
}

bool JackBackend::registerPort(bool output) {
    const std::string name = (output ? "out-" : "in-") + std::to_string(nextPort_++);
    jack_port_t* port = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           output ? JackPortIsOutput : JackPortIsInput, 0);
    if (port == nullptr)
        return false;
    try {
        ports_.push_back(port);
    } catch (const std::exception&) {
        jack_port_unregister(client_, port);
        return false;
    }
    return true;
}

jack_port_t* JackBackend::freePort(bool output) {
    const auto spare = [&](bool out) -> jack_port_t* {
        for (jack_port_t* port : ports_) {
            if (((jack_port_flags(port) & JackPortIsOutput) != 0) != out)
                continue;
            bool taken = false;
            for (const Slot& s : slots_)
                taken = taken || (s.used && s.registered == port);
            if (!taken)
                return port;
        }
        return nullptr;
    };
    if (jack_port_t* port = spare(output))
        return port;
    // The set of ports changes only while the client is inactive. The first time, a port of
    // each direction is registered: a program that sends usually listens too.
    if (active())
        deactivate();
    if (!registerPort(output))
        return nullptr;
    if (ports_.size() == 1)
        registerPort(!output);
    return spare(output);
}

bool JackBackend::deactivate() {
    // What the outputs queued goes out first: a deactivated client's messages are lost.
    const auto deadline = std::chrono::steady_clock::now() + kConnectRetry;
    for (const Slot& s : slots_)
        while (s.port.load(std::memory_order_acquire) != nullptr && !s.input.load() &&
               s.taken.load(std::memory_order_acquire) < s.queued.load(std::memory_order_relaxed) &&
               alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // libjack takes the client out of the graph before it asks the server, so a deactivation the
    // server did not confirm in time has happened all the same: the client hears no notice now.
    const bool confirmed = jack_deactivate(client_) == 0;
    active_.store(false, std::memory_order_release);
    return confirmed;
}

bool JackBackend::activate() {
    if (active())
        return true;
    if (jack_activate(client_) != 0)
        return false;
    active_.store(true, std::memory_order_release);
    // A deactivation dropped the connections of the ports in use.
    for (const Slot& s : slots_)
        if (s.used)
            connectSlot(s, false);
    return true;
}

bool JackBackend::connectSlot(const Slot& s, bool retry) {
    const bool output = !s.input.load(std::memory_order_relaxed);
    const char* own = s.name.c_str();
    // A program's port is listed before the program is active, and the server connects only
    // ports of active programs: while the port is there, the connection is tried again for a
    // moment.
    const auto deadline = std::chrono::steady_clock::now() + kConnectRetry;
    while (jack_connect(client_, output ? own : s.peer.c_str(), output ? s.peer.c_str() : own) !=
           0) {
        if (!retry || !alive_.load(std::memory_order_acquire) ||
            std::chrono::steady_clock::now() >= deadline ||
            jack_port_by_name(client_, s.peer.c_str()) == nullptr)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int JackBackend::addPortNow(const std::string& peer, bool output, MidiInputPort* sink) {
    if (!alive_.load(std::memory_order_acquire))
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = slots_[static_cast<size_t>(i)];
        if (s.used)
            continue;
        try {
            if (!s.ring)
                s.ring = std::make_unique<MidiEventRing>(
                    std::max(kMinRingBytes, kRingBuffers * (maxMidiEvent_ + 64)));
            if (!output && !reader_.joinable())
                reader_ = std::thread([this] { readInput(); });
        } catch (const std::exception&) {
            return -1; // no memory or no thread
        }
        jack_port_t* port = freePort(output);
        if (port == nullptr || !activate())
            return -1;
        s.registered = port;
        s.name = jack_port_name(port);
        s.peer = peer;
        s.input.store(!output, std::memory_order_release);
        if (!connectSlot(s, true))
            return -1;
        s.used = true;
        s.queued.store(0, std::memory_order_relaxed);
        s.taken.store(0, std::memory_order_relaxed);
        s.refused.store(0, std::memory_order_relaxed);
        {
            std::lock_guard sinkLock(s.sinkMutex);
            s.ring->clear(); // neither side runs: the slot's port is not published
            s.sink = sink;
        }
        s.port.store(port, std::memory_order_release);
        return i;
    }
    return -1;
}

uint64_t JackBackend::queueOutput(int slot, const uint8_t* data, size_t length) {
    if (slot < 0 || slot >= kSlots || data == nullptr)
        return 0;
    Slot& s = slots_[static_cast<size_t>(slot)];
    if (!s.ring || !s.ring->fits(length) || !s.ring->push(data, length))
        return 0;
    return s.queued.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint64_t JackBackend::outputTaken(int slot) const {
    if (slot < 0 || slot >= kSlots)
        return 0;
    return slots_[static_cast<size_t>(slot)].taken.load(std::memory_order_acquire);
}

uint64_t JackBackend::outputRefused(int slot) const {
    if (slot < 0 || slot >= kSlots)
        return 0;
    return slots_[static_cast<size_t>(slot)].refused.load(std::memory_order_acquire);
}

std::string JackBackend::portName(int slot) {
    if (slot < 0 || slot >= kSlots)
        return "";
    return request<std::string>([this, slot] { return slots_[static_cast<size_t>(slot)].name; })
        .value_or("");
}

void JackBackend::removeOutput(int slot, int timeoutMs) {
    if (slot < 0 || slot >= kSlots)
        return;
    // What was queued (short messages are not waited for by their senders) goes out first.
    const Slot& s = slots_[static_cast<size_t>(slot)];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (alive() && active() && s.port.load(std::memory_order_acquire) != nullptr &&
           s.taken.load(std::memory_order_acquire) < s.queued.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    removePort(slot);
}

void JackBackend::removeInput(int slot) {
    removePort(slot);
}

void JackBackend::removePort(int slot) {
    if (slot < 0 || slot >= kSlots)
        return;
    Slot& s = slots_[static_cast<size_t>(slot)];
    jack_port_t* port = s.port.exchange(nullptr, std::memory_order_acq_rel);
    {
        // Waits for the reader thread while it hands events to the sink; it sees none later.
        std::lock_guard sinkLock(s.sinkMutex);
        s.sink = nullptr;
    }
    if (port == nullptr)
        return;
    // A stalled server's client is left as it is: the slot is not used again.
    request<bool>([this, slot] {
        removePortNow(slot);
        return true;
    });
}

void JackBackend::removePortNow(int slot) {
    Slot& s = slots_[static_cast<size_t>(slot)];
    // Let a process cycle that may still hold the port (and use its ring) end first.
    if (alive_.load(std::memory_order_acquire))
        waitCycles(2, 200);
    s.used = false;
    if (!alive_.load(std::memory_order_acquire))
        return;
    bool any = false;
    for (const Slot& other : slots_)
        any = any || other.used;
    if (any) {
        // The port stays registered, for the next open of its direction.
        jack_port_disconnect(client_, s.registered);
        return;
    }
    // No port left: stop being woken every period, then let the ports go.
    if (active())
        deactivate();
    for (jack_port_t* p : ports_)
        jack_port_unregister(client_, p);
    ports_.clear();
    for (Slot& other : slots_)
        other.registered = nullptr;
}

} // namespace updater
