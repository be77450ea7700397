#pragma once
// A small libjack client of the real driver's own, one per JACK server session. RtMidi hides its
// JACK clients, so this one tells the driver what RtMidi cannot:
//   - whether the server still runs (a dead server makes sends fail instead of vanishing, and
//     RtMidi would spin forever on a ring buffer that nobody drains);
//   - the server's period, the largest MIDI event it can carry, and a count of process cycles
//     (a few cycles after a write, RtMidi's ring has been emptied);
//   - whether a port still exists and is still connected to ours;
//   - what our output ports really put out: a monitor input port connected to an output counts
//     the bytes of every event that left it, so a send is known to be out, or known dropped;
//   - the input itself: an input port connected to a device hands every event it receives to a
//     MidiInputPort, which keeps a SysEx message only up to the length the program can use
//     (RtMidi's JACK input would gather an unterminated one without limit).
// The names of its ports start with the driver's own client prefix, so they are never listed as
// devices.

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class MidiInputPort;

class JackWatch {
  public:
    static constexpr int kMonitorSlots = 16;

    // Connects to the running server (never starts one). nullptr when no server answers.
    static std::shared_ptr<JackWatch> connect(const std::string& clientName);
    JackWatch(const JackWatch&) = delete;
    JackWatch& operator=(const JackWatch&) = delete;

    bool alive() const { return alive_.load(std::memory_order_acquire); }
    double periodMs() const { return periodMs_; }
    // Largest MIDI event (bytes) that one port buffer can carry in one cycle.
    size_t maxMidiEvent() const { return maxMidiEvent_; }
    uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }

    bool portExists(const std::string& name);
    // Whether the two ports (full names) are connected to each other.
    bool connected(const std::string& a, const std::string& b);
    // The server applies a new connection at the start of a cycle: waits (sleeping) until the
    // two ports are seen connected, at most `timeoutMs`.
    bool waitConnected(const std::string& a, const std::string& b, int timeoutMs);

    // Sleeps until `count` more process cycles have run (at most `timeoutMs`): a connection the
    // server has made carries data only from a later cycle on.
    bool waitCycles(uint64_t count, int timeoutMs);

    // Connects a monitor to the output port `source` (full name); returns its slot, or -1.
    int addMonitor(const std::string& source);
    // Bytes of all events seen leaving the monitored output so far.
    uint64_t monitoredBytes(int slot) const;
    std::string monitorName(int slot);
    void removeMonitor(int slot);

    // Connects a new input port of ours to the output port `source` (full name); every event
    // that arrives goes to `sink->receiveStream()` on JACK's process thread. Returns the slot, or
    // -1. The port's full name is monitorName(slot).
    int addInput(const std::string& source, MidiInputPort* sink);
    // Disconnects the sink: once this returns, it is never called again.
    void removeInput(int slot);

  private:
    JackWatch() = default;
    ~JackWatch() = default;
    // The shared pointer's deleter: closes the client, or keeps the object while a dead
    // server's client may still call into it.
    static void release(JackWatch* w);
    static int process(jack_nframes_t frames, void* arg);
    static void shutdown(void* arg);

    struct Slot {
        std::atomic<jack_port_t*> port{nullptr};
        std::atomic<uint64_t> bytes{0};
        std::atomic<bool> input{false};
        // Held by the process thread while it hands events to the sink; it only tries the lock,
        // so while a sink is being removed that cycle's events for it are skipped, not waited
        // for. The pointer itself is atomic, as libjack's thread reads it.
        std::mutex sinkMutex;
        std::atomic<MidiInputPort*> sink{nullptr};
        bool used = false;
        std::string name;
    };

    int addPort(const std::string& source, MidiInputPort* sink);
    void removePort(int slot);

    jack_client_t* client_ = nullptr;
    std::atomic<bool> alive_{false};
    std::atomic<uint64_t> cycles_{0};
    double periodMs_ = 0;
    size_t maxMidiEvent_ = 0;
    std::mutex mutex_; // calls on the client from outside its process thread
    std::array<Slot, kMonitorSlots> slots_;
    int nextMonitor_ = 0;
};
