#pragma once
// One open MIDI input as a driver keeps it: the messages that arrived, the receive buffers the
// component lent, and the driver's delivery thread that fills those buffers and calls the
// component's callback. Both drivers use it, so the real and the scripted driver deliver input
// the same way.
//
// The back end (RtMidi's callback, the JACK back end's reader thread, or a test) only copies each
// whole message into a bounded queue; it never runs a handler. It is never JACK's process
// thread: this queue allocates and locks. The delivery thread
// then raises MIM_DATA for short messages and MIM_LONGDATA for SysEx, one buffer per piece of at
// most the buffer's length. No lock is held while the callback runs.

#include "midi/MidiDriver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace updater {

class MidiInputPort {
  public:
    // Bounds of the queue between the back end and the delivery thread.
    static constexpr size_t kMaxQueuedBytes = size_t{4} << 20;
    static constexpr size_t kMaxQueuedMessages = 4096;
    // How long a SysEx message waits for a lent buffer before it is dropped (and counted).
    static constexpr int kBufferWaitMs = 200;
    // Longest SysEx message kept: what a receiving component can hold at once (16 buffers of
    // 16,000 bytes). Bytes beyond it are dropped and the message counted in dropped().
    static constexpr size_t kMaxMessageBytes = size_t{16} * 16000;

    MidiInputPort(MidiHandle handle, MidiInProc callback, uintptr_t instance);
    ~MidiInputPort();
    MidiInputPort(const MidiInputPort&) = delete;
    MidiInputPort& operator=(const MidiInputPort&) = delete;

    // Back end side, any thread: one whole message as received (a short message of 1 to 3
    // bytes, or a SysEx message starting with F0). Returns false when it was not queued: input
    // not started, or the queue full (counted in dropped()).
    bool receive(const uint8_t* data, size_t length);
    // A message the device found invalid: returned in a buffer through MIM_LONGERROR when it
    // starts with F0, otherwise reported through MIM_ERROR.
    bool receiveError(const uint8_t* data, size_t length);
    // Back end side, one thread only: one event of a byte stream in which a SysEx message may
    // span several events (F0 in the first, F7 in the last) or never end. Whole messages go on
    // to receive(); a SysEx message is kept up to kMaxMessageBytes, handed on when it ends or
    // reaches that length, and anything beyond is dropped and counted. A status byte other than
    // a real-time one ends an unfinished SysEx message (dropped and counted), so the message it
    // starts, e.g. a genuine reply after a broken stream, is still read. Timing clock, time
    // code and active sensing are not passed on.
    void receiveStream(const uint8_t* data, size_t length);
    // Same thread as receiveStream(): `count` events of the stream were lost before they got
    // here. They are counted, and a SysEx message in progress is broken by them (dropped and
    // counted), so its rest is not taken for a whole message.
    void receiveLost(uint64_t count);

    MidiResult start();
    // Stops delivery; messages still queued are discarded (and counted).
    MidiResult stop();
    // Stops input and returns every lent buffer through MIM_LONGDATA with no bytes recorded;
    // returns after that and after any callback in progress has returned.
    MidiResult reset();
    // Ends the delivery thread (MIM_CLOSE is its last callback) and forgets the lent buffers.
    // No callback runs after it returns. Refused when called from inside a callback.
    MidiResult close();

    MidiResult prepare(MidiHeader* header);
    MidiResult unprepare(MidiHeader* header);
    MidiResult addBuffer(MidiHeader* header);

    // Waits until everything queued so far has been delivered (tests).
    bool waitUntilDelivered(std::chrono::milliseconds timeout);
    // Messages (or the rest of a message) that were lost: queue full, no buffer in time, input
    // stopped or reset before they were delivered, or not a MIDI message at all.
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    size_t lentCount() const;

  private:
    enum class Kind { Message, Error };
    struct Item {
        Kind kind;
        std::vector<uint8_t> bytes;
        uint32_t stamp;
    };

    bool enqueue(Kind kind, const uint8_t* data, size_t length);
    void endPartial(bool complete);
    void run();
    void deliver(const Item& item, std::unique_lock<std::mutex>& lock);
    void deliverLong(const Item& item, uint32_t message, std::unique_lock<std::mutex>& lock);
    MidiHeader* takeBuffer(std::unique_lock<std::mutex>& lock);
    void returnLent(std::unique_lock<std::mutex>& lock);
    void discardQueue();
    void call(uint32_t message, uintptr_t p1, uintptr_t p2, std::unique_lock<std::mutex>& lock);
    bool interrupted() const { return quit_ || resetDone_ < resetRequested_ || !started_; }
    uint32_t stampNow() const;

    const MidiHandle handle_;
    const MidiInProc callback_;
    const uintptr_t instance_;

    mutable std::mutex mutex_;
    std::condition_variable wake_; // the delivery thread: work, a reset, a buffer, quit
    std::condition_variable done_; // waiters: a reset done, the queue delivered
    std::deque<Item> queue_;
    size_t queuedBytes_ = 0;
    std::deque<MidiHeader*> lent_;
    bool started_ = false;
    bool quit_ = false;
    bool busy_ = false;
    uint64_t resetRequested_ = 0;
    uint64_t resetDone_ = 0;
    std::chrono::steady_clock::time_point startedAt_;
    std::atomic<uint64_t> dropped_{0};
    // The SysEx message receiveStream() is assembling; touched only by the back end's thread.
    std::vector<uint8_t> partial_;
    bool inSysEx_ = false;
    bool overflow_ = false; // the message reached kMaxMessageBytes: its rest is skipped
    std::thread thread_;
    std::thread::id threadId_;
};

} // namespace updater
