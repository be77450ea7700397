#pragma once
// The scripted driver with the amplifier's own logic behind its output: every long message that
// goes out is handed to the amplifier at the clock's time and recorded with that time, and the
// amplifier's replies come back through the driver's input. A send can be held at a gate to
// play a port that is slow to take a message.

#include "Amplifier.h"
#include "tests/support/FakeMidiDriver.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

using namespace updater;

struct SentMessage {
    uint64_t at; // clock tick when the send began
    std::vector<uint8_t> bytes;
};

class AmpDriver : public FakeMidiDriver {
  public:
    explicit AmpDriver(vamp::AmpSettings settings = {});

    // Counts long messages from 0 again (a new session).
    void startRun();
    // Long message n (0 = the first sent since startRun) waits in the driver until release(n).
    void hold(size_t n);
    void release(size_t n);
    // Waits (real time, bounded) until message n has entered the driver; false on time-out.
    bool waitEntered(size_t n);
    // Stops answering Identity Requests (an amplifier that is off).
    void setSilent(bool silent);
    // The amplifier's next `n` replies are lost on the way back (a link that drops them).
    void loseReplies(size_t n);

    std::vector<SentMessage> sent() const;
    std::vector<std::string> ampLines() const;
    // The amplifier's report of the last upload ("upload valid: ...", "upload invalid: ..." or
    // "upload incomplete: ..."); an upload still running is reported incomplete first.
    std::string uploadReport();

    MidiResult outLongMsg(MidiHandle handle, const uint8_t* data, size_t length) override;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    vamp::Amplifier amp_;
    std::vector<SentMessage> sent_;
    std::vector<std::string> lines_;
    std::vector<size_t> held_;
    size_t entered_ = 0;
    bool silent_ = false;
    size_t repliesToLose_ = 0;
};
