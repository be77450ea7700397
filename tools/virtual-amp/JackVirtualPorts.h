#pragma once
// The virtual amplifier's MIDI ports on JACK: two clients, "CLIENT in" with one input port and
// "CLIENT out" with one output port, both ports named like the amplifier's port. Each port is
// registered before its client is activated and stays until the client closes: libjack's
// notification thread walks an active client's port list without a lock (whenever the server
// tells of latency changes, which any new connection in the graph brings), so a port added to or
// removed from an active client can crash the program.
//
// Neither process callback allocates, locks or waits. The input's copies every event it receives,
// stamped with the time of its cycle, into a preallocated ring; a reader thread joins a SysEx
// message that came in pieces and hands each whole message on. The output's takes whole messages
// from another ring and writes each as one event, as many as the cycle's port buffer holds (the
// rest go out in the next cycle, never split).

#include "Amplifier.h"
#include "MessageRing.h"

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>

namespace vamp {

class JackVirtualPorts {
  public:
    // Called on the reader thread: one whole message and the time it arrived.
    using MessageHandler = std::function<void(TimePoint, const Bytes&)>;
    // Called on the reader thread: `count` messages were lost before they could be handed on
    // (the input ring was full, or a SysEx message grew past kMaxMessage).
    using LossHandler = std::function<void(uint64_t count)>;

    // The longest message handed on; a longer SysEx message is dropped and counted as lost.
    static constexpr std::size_t kMaxMessage = 1u << 20;

    JackVirtualPorts() = default;
    ~JackVirtualPorts() { close(); }
    JackVirtualPorts(const JackVirtualPorts&) = delete;
    JackVirtualPorts& operator=(const JackVirtualPorts&) = delete;

    // Opens and activates both clients on the running server (never starting one). False, with
    // the reason in `error`, when either cannot be opened; nothing stays open then.
    bool open(const std::string& client, const std::string& port, MessageHandler onMessage,
              LossHandler onLoss, std::string& error);
    // Queues one whole message for the output. Waits (sleeping) while the queue is full, at most
    // a second; false, with the reason in `error`, when it cannot go out.
    bool send(const Bytes& message, std::string& error);
    // Cycles the server reported lost (xruns) since the ports opened: JACK drops the MIDI data
    // of such a cycle.
    uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }
    // Messages the output could not carry (longer than a whole port buffer).
    uint64_t refused() const { return refused_.load(std::memory_order_acquire); }
    // Deactivates and closes both clients and ends the reader thread; no handler is called
    // after it returns. A client of a server that has gone is left alone (libjack may crash
    // closing it); the program is about to end then.
    void close();

  private:
    struct Client {
        jack_client_t* client = nullptr;
        jack_port_t* port = nullptr;
        bool active = false;
    };

    bool openClient(Client& c, const std::string& name, const std::string& port,
                    unsigned long flags, JackProcessCallback process, std::string& error);
    void closeClient(Client& c);
    static int processInput(jack_nframes_t frames, void* arg);
    static int processOutput(jack_nframes_t frames, void* arg);
    static int onXrun(void* arg);
    static void onShutdown(void* arg);
    void readInput();

    MessageHandler onMessage_;
    LossHandler onLoss_;
    // Input: events (stamped with their cycle's steady-clock time) from the process thread to the
    // reader; a message of no bytes carries, in its stamp, the number of events lost at that
    // place in the stream because the ring was full.
    MessageRing inputRing_{1u << 20};
    uint64_t pendingLoss_ = 0; // process thread only
    // Output: whole messages from send() to the process thread.
    MessageRing outputRing_{1u << 16};
    std::counting_semaphore<> readerWake_{0};
    std::atomic<bool> readerQuit_{false};
    std::thread reader_;
    std::atomic<uint64_t> xruns_{0};
    std::atomic<uint64_t> refused_{0};
    std::atomic<bool> serverGone_{false};
    Client in_;
    Client out_;
};

} // namespace vamp
