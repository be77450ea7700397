#pragma once
// Tells whether the MIDI system lost data while a test ran, so that a test judging what a peer
// received can tell "the MIDI system lost it" from a wrong result. Two signs, over a stretch
// between mark() and lostSince():
//   - cycles the JACK server reported lost (xruns): a client that had not finished its cycle in
//     time, whose MIDI data in and out of that cycle is gone; every active client is told;
//   - cycles that never ran: the server's count of frames falls behind the wall clock when the
//     server itself stalls on a busy machine (its driver starts again from "now", and the cycles
//     in between, with the MIDI data they would have carried, never happen).
// Its client is active but has no process callback, so it takes no part in the cycles it watches.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>

class JackLossWatch {
  public:
    // Attempts at a check that fails while the MIDI system lost data: a machine loaded by two
    // busy loops loses data in most stretches of a few seconds, and an attempt that lost none
    // settles the check at once.
    static constexpr int kAttempts = 5;

    // More cycles than this missing from a stretch count as a stall: the server's frame clock is
    // read between cycles, and its estimate of the current frame may be off by about one.
    static constexpr int64_t kStallCycles = 3;

    JackLossWatch() {
        jack_status_t status{};
        client_ = jack_client_open("test-loss-watch", JackNoStartServer, &status);
        if (client_ == nullptr)
            return;
        if (jack_set_xrun_callback(client_, &JackLossWatch::xrun, this) != 0 ||
            jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            return;
        }
        rate_ = jack_get_sample_rate(client_);
        period_ = jack_get_buffer_size(client_);
    }
    ~JackLossWatch() {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    JackLossWatch(const JackLossWatch&) = delete;
    JackLossWatch& operator=(const JackLossWatch&) = delete;

    // False when the watch could not start: it would then see no loss at all.
    bool ok() const { return client_ != nullptr && rate_ != 0 && period_ != 0; }

    struct Mark {
        uint64_t xruns = 0;
        jack_nframes_t frames = 0;
        jack_time_t usecs = 0;
    };
    Mark mark() const {
        Mark m;
        m.xruns = xruns_.load(std::memory_order_acquire);
        if (ok()) {
            m.frames = jack_frame_time(client_);
            m.usecs = jack_get_time();
        }
        return m;
    }

    // What the MIDI system lost since `since`, in words ("3 xrun(s)", "a stall of 508 cycles");
    // empty when nothing was lost.
    std::string lostSince(const Mark& since) const {
        const Mark now = mark();
        std::string lost;
        if (now.xruns != since.xruns)
            lost = std::to_string(now.xruns - since.xruns) + " xrun(s)";
        const int64_t missing = missingCycles(since, now);
        if (missing > kStallCycles)
            lost += (lost.empty() ? "" : " and ") + std::string("a stall of ") +
                    std::to_string(missing) + " cycles";
        return lost;
    }

  private:
    // Cycles that the wall clock says should have run between the two marks and did not.
    int64_t missingCycles(const Mark& a, const Mark& b) const {
        if (!ok() || b.usecs <= a.usecs)
            return 0;
        const double expected = double(b.usecs - a.usecs) * rate_ / 1e6;
        const double ran = double(jack_nframes_t(b.frames - a.frames)); // wraps like the server's
        return int64_t((expected - ran) / period_);
    }
    static int xrun(void* arg) {
        static_cast<JackLossWatch*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    std::atomic<uint64_t> xruns_{0};
    jack_client_t* client_ = nullptr;
    jack_nframes_t rate_ = 0;
    jack_nframes_t period_ = 0;
};
