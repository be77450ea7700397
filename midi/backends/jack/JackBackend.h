#pragma once
// The real driver's own libjack client, one per JACK server session: all of the program's JACK
// ports are its ports, so an open output and input wake the program once per period, not once
// per port. It gives the driver:
//   - whether the server still runs (a dead server makes sends fail instead of vanishing);
//   - the server's period, the largest MIDI event it can carry, and a count of process cycles;
//   - whether a port still exists and is still connected to ours;
//   - the output: an output port connected to a device takes whole messages from a preallocated
//     queue; the process thread writes each as one event, in order, as many as this cycle's
//     buffer takes (the rest wait for the next cycle, never split), and counts each one taken,
//     so that a sender knows exactly when its message is out, or that JACK refused it;
//   - the input itself: an input port connected to a device copies every event it receives
//     into a preallocated ring (JACK's process thread never allocates, locks or waits); a reader
//     thread hands them on to a MidiInputPort, which keeps a SysEx message only up to the
//     length the program can use (RtMidi's JACK input would gather an unterminated one without
//     limit);
//   - the device lists, read from the server's port list.
// The client is active only while it has a port: an idle program is not woken every period.
// The names of its ports start with the driver's own client prefix, so they are never listed as
// devices.
//
// libjack's thread that hears the server's notices walks the client's list of ports without a
// lock while the client is active, so the set of ports changes only while the client is
// inactive: the first port opened registers one port of each direction before the activation,
// a closed port stays registered (disconnected) for the next open of its direction, and only a
// second port of one direction at once takes a deactivation (the other ports are connected
// again after it). When the last port closes, the client is deactivated before its ports go.
//
// Every call that asks the server something runs on the JACK back end's own request thread and is
// waited for at most a bound: a server that stops or hangs (a stopped process, a client of the
// graph that hangs it) makes the watch "stalled" (no longer alive) instead of holding the caller.
#include "midi/backends/jack/BoundedWorker.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace updater {

class MidiEventRing;
class MidiInputPort;

class JackBackend {
  public:
    static constexpr int kSlots = 16;

    // Starts connecting to the running server (never starts one) on the JACK back end's request
    // thread and returns at once; waitOpen() tells how it went. nullptr only when no thread could
    // be had.
    static std::shared_ptr<JackBackend> start(const std::string& clientName);
    // Connects and waits for the answer at most `timeoutMs`: nullptr when no server answered
    // in time (see start() for a connection that may answer later).
    static std::shared_ptr<JackBackend> connect(const std::string& clientName, int timeoutMs);
    static std::shared_ptr<JackBackend> connect(const std::string& clientName) {
        return connect(clientName, requestTimeoutMs());
    }
    JackBackend(const JackBackend&) = delete;
    JackBackend& operator=(const JackBackend&) = delete;

    enum class State { Opening, Open, Failed };
    // Waits at most `timeoutMs` while the connection is being made; its state then.
    State waitOpen(int timeoutMs);
    State state() const;

    // Connected, the server still runs and has answered every request in time.
    bool alive() const {
        return alive_.load(std::memory_order_acquire) && !stalled_.load(std::memory_order_acquire);
    }
    // A request to the server, or the server's cycles, stopped for longer than their bound (the
    // server is stopped or hangs); the watch is of no further use.
    bool stalled() const { return stalled_.load(std::memory_order_acquire); }
    // Declares the watch stalled: its server ran no cycle for far longer than a period.
    void markStalled() { stalled_.store(true, std::memory_order_release); }
    // How long a request to the server is waited for.
    static int requestTimeoutMs();
    double periodMs() const { return periodMs_; }
    // Largest MIDI event (bytes) that one port buffer can carry in one cycle.
    size_t maxMidiEvent() const { return maxMidiEvent_; }
    uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }
    // Cycles the server reported lost (xruns) while this client was active.
    uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }

    // Full names of the MIDI ports of other programs that take input (`inputs`) or give output.
    std::vector<std::string> midiPorts(bool inputs);
    // Whether the client runs process cycles now (it does while it has a port).
    bool active() const { return active_.load(std::memory_order_acquire); }
    // Full names of the client's own registered ports (tests: the ports in use and the spares).
    std::vector<std::string> ownPorts();

    bool portExists(const std::string& name);
    // Full names of the ports connected to `port` (full name; any program's port), but those
    // whose full names start with `ignoredPrefix`.
    std::vector<std::string> connectionsOf(const std::string& port,
                                           const std::string& ignoredPrefix);
    // Whether the two ports (full names) are connected to each other.
    bool connected(const std::string& a, const std::string& b);
    // The server applies a new connection at the start of a cycle: waits (sleeping) until the
    // two ports are seen connected, at most `timeoutMs`.
    bool waitConnected(const std::string& a, const std::string& b, int timeoutMs);

    // Sleeps until `count` more process cycles have run (at most `timeoutMs`): a connection the
    // server has made carries data only from a later cycle on.
    bool waitCycles(uint64_t count, int timeoutMs);

    // Connects a new output port of ours to the input port `destination` (full name); returns
    // its slot, or -1. The port's full name is portName(slot).
    int addOutput(const std::string& destination);
    // Queues one whole message (one sender thread per output at a time). Returns its ticket:
    // the message is out once outputTaken() reaches it. 0 when the queue has no room now (or the
    // message is empty or longer than the queue holds): nothing was queued.
    uint64_t queueOutput(int slot, const uint8_t* data, size_t length);
    // Messages of the output taken out of its queue so far, in order: written into a cycle's
    // buffer, or refused because not even an empty buffer holds them.
    uint64_t outputTaken(int slot) const;
    // Of those, the messages refused.
    uint64_t outputRefused(int slot) const;
    // Waits (at most `timeoutMs`) until the queue is empty, then disconnects the output.
    void removeOutput(int slot, int timeoutMs);

    // Connects a new input port of ours to the output port `source` (full name); every event
    // that arrives goes to `sink->receiveStream()` on the JACK back end's reader thread, and events
    // lost on the way (the ring full) to `sink->receiveLost()`. Returns the slot, or -1. The port's
    // full name is portName(slot).
    int addInput(const std::string& source, MidiInputPort* sink);
    // Disconnects the sink: once this returns, it is never called again.
    void removeInput(int slot);

    // Full name of the port of a slot.
    std::string portName(int slot);

  private:
    JackBackend();
    ~JackBackend();
    // The shared pointer's deleter: closes the client, or keeps the object while a dead or
    // stalled server's client may still call into it (or a request still runs with it).
    static void release(JackBackend* w);
    static void keep(JackBackend* w);
    static int process(jack_nframes_t frames, void* arg);
    static void shutdown(void* arg);
    static int xrun(void* arg);

    struct Slot {
        std::atomic<jack_port_t*> port{nullptr};
        std::atomic<bool> input{false};
        // Made when the slot is first used and kept. An input's: the process thread writes
        // events into it, the reader thread takes them out. An output's: the sender writes
        // messages into it, the process thread takes them out. Set before `port` is published.
        std::unique_ptr<MidiEventRing> ring;
        // An output's counts: messages queued (sender), taken and refused (process thread).
        std::atomic<uint64_t> queued{0};
        std::atomic<uint64_t> taken{0};
        std::atomic<uint64_t> refused{0};
        // Held by the reader thread while it hands events to the sink, and by removeInput() while
        // it takes the sink away. Never touched by the process thread.
        std::mutex sinkMutex;
        MidiInputPort* sink = nullptr;
        // The rest is the request thread's: the registered port the slot uses, and its peer.
        jack_port_t* registered = nullptr;
        bool used = false;
        std::string name;
        std::string peer;
    };

    // Runs `call` on the request thread within the bound; a call that does not end in time
    // makes the watch stalled.
    template <class R> std::optional<R> request(std::function<R()> call) {
        if (stalled())
            return std::nullopt;
        std::optional<R> r =
            requests_.get<R>(std::move(call), std::chrono::milliseconds(requestTimeoutMs()));
        if (!r)
            markStalled();
        return r;
    }
    void openClient(const std::string& clientName);
    int addPort(const std::string& peer, bool output, MidiInputPort* sink);
    // The request thread's side of addPort() and removePort().
    int addPortNow(const std::string& peer, bool output, MidiInputPort* sink);
    void removePortNow(int slot);
    // A registered port of the direction that no slot uses, registering one when there is none
    // (with the client inactive for it); nullptr when JACK refuses.
    jack_port_t* freePort(bool output);
    bool registerPort(bool output);
    bool deactivate();
    // Activates the client and connects the ports in use to their peers again.
    bool activate();
    bool connectSlot(const Slot& s, bool retry);
    static void writeOutput(Slot& s, void* buffer);
    void removePort(int slot);
    void readInput();

    jack_client_t* client_ = nullptr;
    mutable std::mutex stateMutex_;
    std::condition_variable opened_;
    State state_ = State::Opening;
    std::atomic<bool> alive_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> active_{false};
    // The reader thread: woken by the process thread after it wrote into a ring (a semaphore's
    // release neither locks nor allocates).
    std::counting_semaphore<> readerWake_{0};
    std::atomic<bool> readerQuit_{false};
    std::thread reader_;
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> xruns_{0};
    double periodMs_ = 0;
    size_t maxMidiEvent_ = 0;
    std::array<Slot, kSlots> slots_;
    // Registered ports (the request thread's): all of them, for the deactivations.
    std::vector<jack_port_t*> ports_;
    int nextPort_ = 0;
    BoundedWorker requests_;
};

} // namespace updater
