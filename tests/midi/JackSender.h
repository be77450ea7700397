#pragma once
// A JACK program of someone else's that sends raw events: any bytes, one event each, as many per
// process cycle as its port buffer takes (at most `perCycle`). Unlike an RtMidi output it can put
// out pieces of a SysEx message that never ends, and floods at the server's full pace.
#include "tests/support/JackTestClient.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class JackSender {
  public:
    JackSender(const std::string& client, const std::string& portName, size_t perCycle = 64)
        : perCycle_(perCycle),
          client_(client, portName, JackPortIsOutput, &JackSender::process, this) {}

    bool ok() const { return client_.ok(); }
    // Cycles the server reported late or lost (xruns) since the sender started. In such a cycle
    // events that left this port may never reach the ports it is connected to: the server, not
    // the receiving program, lost them.
    uint64_t xruns() const { return client_.xruns(); }
    const std::string& fullName() const { return client_.portFullName(); }

    // Sends the event `times` times in a row (held once, however often it goes out).
    void send(std::vector<uint8_t> event, size_t times = 1) {
        std::lock_guard lock(mutex_);
        if (times > 0)
            queue_.push_back(Queued{std::move(event), times});
    }
    // Waits until every event sent so far has gone out.
    bool waitSent(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return true;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackSender*>(arg);
        void* buffer = jack_port_get_buffer(self->client_.port(), frames);
        jack_midi_clear_buffer(buffer);
        std::unique_lock lock(self->mutex_, std::try_to_lock);
        if (!lock.owns_lock())
            return 0;
        for (size_t n = 0; n < self->perCycle_ && !self->queue_.empty(); ++n) {
            Queued& q = self->queue_.front();
            if (jack_midi_event_write(buffer, 0, q.bytes.data(), q.bytes.size()) != 0)
                break; // the buffer is full: the rest goes in the next cycle
            if (--q.times == 0)
                self->queue_.pop_front();
        }
        return 0;
    }

    struct Queued {
        std::vector<uint8_t> bytes;
        size_t times;
    };

    const size_t perCycle_;
    std::mutex mutex_;
    std::deque<Queued> queue_;
    JackTestClient client_; // last: see JackTestClient
};
