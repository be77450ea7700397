#pragma once
// A bounded ring of byte messages, each with a 64-bit stamp (an arrival time, a count), between
// one producer thread and one consumer thread: for MIDI data that leaves or enters JACK's process
// thread, where neither side may allocate, lock or wait. Its memory is taken once, when the ring
// is made; a message that does not fit is refused, never cut.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vamp {

class MessageRing {
  public:
    // Bytes each message takes beyond its own length.
    static constexpr std::size_t kHeader = 2 * sizeof(uint64_t);

    // `capacity` bytes, rounded up to a power of two (at least 64).
    explicit MessageRing(std::size_t capacity)
        : capacity_(std::bit_ceil(std::max<std::size_t>(capacity, 64))),
          bytes_(std::make_unique<uint8_t[]>(capacity_)) {}
    MessageRing(const MessageRing&) = delete;
    MessageRing& operator=(const MessageRing&) = delete;

    // The longest message an empty ring takes.
    std::size_t maxMessage() const { return capacity_ - kHeader; }

    // --- producer (one thread) ---
    // Whether a message of `length` bytes fits now.
    bool fits(std::size_t length) const {
        const uint64_t used =
            head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire);
        return length <= maxMessage() && kHeader + length <= capacity_ - used;
    }
    // Copies the message in; false (nothing written) when it does not fit now.
    bool push(uint64_t stamp, const uint8_t* data, std::size_t length) {
        if (!fits(length))
            return false;
        const uint64_t at = head_.load(std::memory_order_relaxed);
        const uint64_t header[2] = {stamp, length};
        put(at, header, kHeader);
        if (length != 0)
            put(at + kHeader, data, length);
        head_.store(at + kHeader + length, std::memory_order_release);
        return true;
    }

    // --- consumer (one thread) ---
    // The next message's stamp and length, without taking it; false when the ring is empty.
    bool peek(uint64_t& stamp, std::size_t& length) const {
        const uint64_t at = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == at)
            return false;
        uint64_t header[2];
        get(at, header, kHeader);
        stamp = header[0];
        length = static_cast<std::size_t>(header[1]);
        return true;
    }
    // Copies the next message's bytes to `out` (room for the length peek() gave) and takes it.
    void take(uint8_t* out) {
        uint64_t stamp = 0;
        std::size_t length = 0;
        if (!peek(stamp, length))
            return;
        const uint64_t at = tail_.load(std::memory_order_relaxed);
        if (length != 0)
            get(at + kHeader, out, length);
        tail_.store(at + kHeader + length, std::memory_order_release);
    }
    // Takes the next message without copying it.
    void drop() {
        uint64_t stamp = 0;
        std::size_t length = 0;
        if (peek(stamp, length))
            tail_.store(tail_.load(std::memory_order_relaxed) + kHeader + length,
                        std::memory_order_release);
    }

  private:
    void put(uint64_t at, const void* data, std::size_t length) {
        const std::size_t from = static_cast<std::size_t>(at & (capacity_ - 1));
        const std::size_t first = std::min(length, capacity_ - from);
        std::memcpy(bytes_.get() + from, data, first);
        std::memcpy(bytes_.get(), static_cast<const uint8_t*>(data) + first, length - first);
    }
    void get(uint64_t at, void* data, std::size_t length) const {
        const std::size_t from = static_cast<std::size_t>(at & (capacity_ - 1));
        const std::size_t first = std::min(length, capacity_ - from);
        std::memcpy(data, bytes_.get() + from, first);
        std::memcpy(static_cast<uint8_t*>(data) + first, bytes_.get(), length - first);
    }

    const std::size_t capacity_;
    const std::unique_ptr<uint8_t[]> bytes_;
    alignas(64) std::atomic<uint64_t> head_{0}; // written by the producer
    alignas(64) std::atomic<uint64_t> tail_{0}; // written by the consumer
};

} // namespace vamp
