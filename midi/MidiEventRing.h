#pragma once
// A bounded ring of MIDI events between one producer and one consumer, for events copied out of
// JACK's process thread or handed into it: neither side ever allocates, locks or waits. Its
// memory is taken once, when the ring is made. An event that does not fit is lost and counted; the
// consumer then meets a loss record at the place in the stream where the loss happened, so that a
// SysEx message with a hole in it is not glued back together.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace updater {

class MidiEventRing {
  public:
    // `capacity` bytes are rounded up to a power of two (at least 64).
    explicit MidiEventRing(size_t capacity);
    MidiEventRing(const MidiEventRing&) = delete;
    MidiEventRing& operator=(const MidiEventRing&) = delete;

    size_t capacity() const { return capacity_; }
    // The longest event the ring can carry; the consumer's buffer needs this much room.
    size_t maxEvent() const { return capacity_ - 2 * kHeader; }

    // --- producer (one thread) ---
    // Copies one event in; false when it did not fit (or is empty or too long): it is counted
    // in lost() and a loss record goes in before the next event that fits.
    bool push(const uint8_t* data, size_t length);
    // Writes a pending loss record if there is room, so that the consumer learns of losses even
    // when no event follows them.
    void flushLoss();
    // Whether losses wait for room for their record (producer side).
    bool lossPending() const { return pendingLoss_ != 0; }
    // Whether push() would take an event of `length` bytes now. A producer that must not lose
    // anything asks first, and pushes only what fits.
    bool fits(size_t length) const;

    // --- consumer (one thread) ---
    enum class Pop { Empty, Event, Lost };
    // Takes the next record. Event: its bytes are copied to `out` (room for maxEvent() bytes)
    // and `count` is its length. Lost: `count` events were lost at this place in the stream.
    Pop pop(uint8_t* out, uint64_t& count);
    // What pop() would take next, without taking it: the kind, and in `count` the event's length
    // (room that pop() then needs in `out`) or the number of events lost.
    Pop peek(uint64_t& count) const;
    // Takes the next record without copying it.
    void drop();
    // Forgets everything in the ring and any pending loss. Only while no producer runs.
    void clear();

    // Events lost since the ring was made.
    uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

  private:
    static constexpr size_t kHeader = sizeof(uint32_t);
    static constexpr uint32_t kLossFlag = 0x80000000u;

    void put(uint64_t at, const void* data, size_t length);
    void get(uint64_t at, void* data, size_t length) const;

    const size_t capacity_;
    const std::unique_ptr<uint8_t[]> bytes_;
    alignas(64) std::atomic<uint64_t> head_{0}; // written by the producer
    alignas(64) std::atomic<uint64_t> tail_{0}; // written by the consumer
    alignas(64) uint64_t pendingLoss_ = 0;      // producer only
    std::atomic<uint64_t> lost_{0};
};

} // namespace updater
