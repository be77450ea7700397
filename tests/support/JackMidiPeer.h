#pragma once
// Another program's MIDI ports on JACK, for tests and benchmarks: an input that hands on every
// event it receives as one message (the updater's driver and the virtual amplifier send each
// message whole, as one event), with the time of the cycle that brought it by the server's clock;
// and an output that sends whole messages, each as one event. The ports are registered before the
// client is activated and stay until it closes (JackTestClient); connections are made by full
// name once it runs. Neither process callback allocates, locks or waits: events cross to and from
// the process thread in preallocated rings, and a reader thread of the peer's own hands input on.
#include "tests/support/JackTestClient.h"
#include "tests/support/Slowdown.h"
#include "tools/virtual-amp/MessageRing.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

class JackMidiPeer {
  public:
    using Bytes = std::vector<uint8_t>;
    // Called on the peer's reader thread for each message received, with the microseconds of the
    // server's clock (jack_get_time()) at the cycle that brought it.
    using Handler = std::function<void(const Bytes&, jack_time_t)>;

    // A client named `client` with an input port named `inPort` and an output port named
    // `outPort`; an empty name makes no such port.
    JackMidiPeer(const std::string& client, const std::string& inPort, const std::string& outPort,
                 Handler onMessage = nullptr)
        : onMessage_(std::move(onMessage)), in_(inPort.empty() ? -1 : 0),
          out_(outPort.empty() ? -1 : in_ + 1),
          client_(client, ports(inPort, outPort), &JackMidiPeer::process, this) {}
    // Stops the reader; the client stops right after (it is the last member).
    ~JackMidiPeer() {
        readerQuit_.store(true, std::memory_order_release);
        readerWake_.release();
        reader_.join();
    }
    JackMidiPeer(const JackMidiPeer&) = delete;
    JackMidiPeer& operator=(const JackMidiPeer&) = delete;

    bool ok() const { return client_.ok(); }
    // Full names ("client:port") of the ports.
    const std::string& inName() const { return client_.portFullName(index(in_)); }
    const std::string& outName() const { return client_.portFullName(index(out_)); }

    // Connects the output to the input port `destination`, or the output port `source` to the
    // input (full names), and waits until the connection carries data.
    bool connectOutput(const std::string& destination) {
        return out_ >= 0 && client_.connect(outName(), destination, kConnectWait);
    }
    bool connectInput(const std::string& source) {
        return in_ >= 0 && client_.connect(source, inName(), kConnectWait);
    }

    // Queues one whole message for the output, waiting (sleeping) while the queue is full, as
    // long as the server takes what is queued; false when it was not queued.
    bool send(const Bytes& message) {
        if (out_ < 0 || !client_.ok() || message.empty() || message.size() > outQueue_.maxMessage())
            return false;
        const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
        while (!outQueue_.push(0, message.data(), message.size())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits until every message queued so far has gone out (or been refused).
    bool waitSent(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        uint64_t stamp = 0;
        std::size_t length = 0;
        while (outQueue_.peek(stamp, length)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Messages the output could not carry (longer than a whole port buffer).
    uint64_t refused() const { return refused_.load(std::memory_order_acquire); }
    // Events the input lost because its ring was full.
    uint64_t lost() const { return lost_.load(std::memory_order_acquire); }
    // Cycles the server reported lost (xruns) since the peer started.
    uint64_t xruns() const { return client_.xruns(); }

  private:
    static constexpr std::chrono::milliseconds kConnectWait =
        testsupport::slowed(std::chrono::milliseconds(5000));

    static std::vector<JackTestClient::Port> ports(const std::string& in, const std::string& out) {
        std::vector<JackTestClient::Port> all;
        if (!in.empty())
            all.push_back({in, JackPortIsInput});
        if (!out.empty())
            all.push_back({out, JackPortIsOutput});
        return all;
    }
    static std::size_t index(int port) { return port < 0 ? SIZE_MAX : std::size_t(port); }

    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackMidiPeer*>(arg);
        if (self->in_ >= 0)
            self->takeInput(jack_port_get_buffer(self->client_.port(self->in_), frames));
        if (self->out_ >= 0)
            self->giveOutput(jack_port_get_buffer(self->client_.port(self->out_), frames));
        return 0;
    }
    void takeInput(void* buffer) {
        const uint32_t count = jack_midi_get_event_count(buffer);
        if (count == 0)
            return;
        const jack_time_t now = jack_get_time();
        bool wrote = false;
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size == 0)
                continue;
            if (copyOutOfPortBuffer(ev, now))
                wrote = true;
            else
                lost_.fetch_add(1, std::memory_order_acq_rel);
        }
        if (wrote)
            readerWake_.release();
    }
    // The bytes of an event that another client's output wrote into this cycle's port buffer.
    // The server runs the writer's process callback before this one and orders the two through
    // futexes in shared memory, which ThreadSanitizer does not see (scripts/tsan.supp names this
    // function for that reason).
    bool copyOutOfPortBuffer(const jack_midi_event_t& ev, jack_time_t now) {
        return inQueue_.push(now, ev.buffer, ev.size);
    }
    // Whole messages, in order, as many as this cycle's buffer holds. Each is copied into the
    // port buffer by libjack (jack_midi_event_write), as another program's would be; the next
    // client in the graph reads it there (see copyOutOfPortBuffer).
    void giveOutput(void* buffer) {
        jack_midi_clear_buffer(buffer);
        bool wrote = false;
        uint64_t stamp = 0;
        std::size_t length = 0;
        while (outQueue_.peek(stamp, length)) {
            if (length > jack_midi_max_event_size(buffer)) {
                if (wrote)
                    break;        // the next cycle takes it whole
                outQueue_.drop(); // not even an empty buffer holds it
                refused_.fetch_add(1, std::memory_order_acq_rel);
                continue;
            }
            outQueue_.take(scratch_.data());
            jack_midi_event_write(buffer, 0, scratch_.data(), length);
            wrote = true;
        }
    }
    void read() {
        Bytes message;
        for (;;) {
            readerWake_.acquire();
            uint64_t stamp = 0;
            std::size_t length = 0;
            while (inQueue_.peek(stamp, length)) {
                message.resize(length);
                inQueue_.take(message.data());
                if (onMessage_)
                    onMessage_(message, jack_time_t(stamp));
            }
            if (readerQuit_.load(std::memory_order_acquire))
                return;
        }
    }

    const Handler onMessage_;
    const int in_;  // index of the input port, or -1
    const int out_; // index of the output port, or -1
    vamp::MessageRing inQueue_{1u << 20};
    vamp::MessageRing outQueue_{1u << 16};
    std::vector<uint8_t> scratch_ = std::vector<uint8_t>(outQueue_.maxMessage()); // process thread
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> lost_{0};
    std::counting_semaphore<> readerWake_{0};
    std::atomic<bool> readerQuit_{false};
    std::thread reader_{&JackMidiPeer::read, this};
    JackTestClient client_; // last: see JackTestClient
};
