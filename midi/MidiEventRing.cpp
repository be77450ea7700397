/*
 * Carries length-prefixed records from a producer thread to a consumer thread through a byte
 * array, with no locks. Both positions only grow: the producer advances head_ and the consumer
 * tail_, so their difference is the bytes in use. Each side copies first and then moves its own
 * position with a release store, which the other side loads with acquire. Refused events gather in
 * pendingLoss_ until a loss record can be written among the events.
 */
#include "midi/MidiEventRing.h"

#include <algorithm>
#include <cstring>

namespace updater {

namespace {
// The size must be a power of two, because put() and get() mask positions with capacity_ - 1; 100
// becomes 128.
size_t roundUp(size_t n) {
    size_t c = 64;
    while (c < n)
        c <<= 1;
    return c;
}
} // namespace

MidiEventRing::MidiEventRing(size_t capacity)
    : capacity_(roundUp(capacity)), bytes_(new uint8_t[capacity_]) {}

void MidiEventRing::put(uint64_t at, const void* data, size_t length) {
    const size_t start = static_cast<size_t>(at & (capacity_ - 1));
    // A record may wrap, even inside its header: with capacity 64 and position 62, two bytes go to
    // the end and two to the start.
    const size_t first = std::min(length, capacity_ - start);
    std::memcpy(bytes_.get() + start, data, first);
    std::memcpy(bytes_.get(), static_cast<const uint8_t*>(data) + first, length - first);
}

void MidiEventRing::get(uint64_t at, void* data, size_t length) const {
    const size_t start = static_cast<size_t>(at & (capacity_ - 1));
    const size_t first = std::min(length, capacity_ - start);
    std::memcpy(data, bytes_.get() + start, first);
    std::memcpy(static_cast<uint8_t*>(data) + first, bytes_.get(), length - first);
}

bool MidiEventRing::push(const uint8_t* data, size_t length) {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    const uint64_t room = capacity_ - (head - tail_.load(std::memory_order_acquire));
    // A pending loss needs its own header too. maxEvent() leaves room for both: in an empty
    // 64-byte ring, 4 + 4 + 56 fits exactly.
    const size_t need = kHeader + length + (pendingLoss_ != 0 ? kHeader : 0);
    if (data == nullptr || length == 0 || length > maxEvent() || need > room) {
        ++pendingLoss_;
        lost_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    uint64_t at = head;
    if (pendingLoss_ != 0) {
        // The count is capped at 0x7FFFFFFF so that it never spills into the flag bit.
        const uint32_t mark =
            kLossFlag | static_cast<uint32_t>(std::min<uint64_t>(pendingLoss_, kLossFlag - 1));
        put(at, &mark, kHeader);
        at += kHeader;
        pendingLoss_ = 0;
    }
    const uint32_t header = static_cast<uint32_t>(length);
    put(at, &header, kHeader);
    put(at + kHeader, data, length);
    // One store publishes the loss record and the event together, so the consumer never sees the
    // mark without the event behind it.
    head_.store(at + kHeader + length, std::memory_order_release);
    return true;
}

bool MidiEventRing::fits(size_t length) const {
    const uint64_t room =
        capacity_ - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
    // A true answer holds until the producer's next write, since the consumer can only add room.
    return length != 0 && length <= maxEvent() &&
           kHeader + length + (pendingLoss_ != 0 ? kHeader : 0) <= room;
}

void MidiEventRing::flushLoss() {
    if (pendingLoss_ == 0)
        return;
    const uint64_t head = head_.load(std::memory_order_relaxed);
    if (capacity_ - (head - tail_.load(std::memory_order_acquire)) < kHeader)
        return;
    const uint32_t mark =
        kLossFlag | static_cast<uint32_t>(std::min<uint64_t>(pendingLoss_, kLossFlag - 1));
    put(head, &mark, kHeader);
    pendingLoss_ = 0;
    head_.store(head + kHeader, std::memory_order_release);
}

MidiEventRing::Pop MidiEventRing::pop(uint8_t* out, uint64_t& count) {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail)
        return Pop::Empty;
    uint32_t header = 0;
    get(tail, &header, kHeader);
    if (header & kLossFlag) {
        count = header & ~kLossFlag;
        tail_.store(tail + kHeader, std::memory_order_release);
        return Pop::Lost;
    }
    count = header;
    get(tail + kHeader, out, header);
    // Moved only after the copy, as the producer may overwrite these bytes from here on.
    tail_.store(tail + kHeader + header, std::memory_order_release);
    return Pop::Event;
}

MidiEventRing::Pop MidiEventRing::peek(uint64_t& count) const {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail)
        return Pop::Empty;
    uint32_t header = 0;
    get(tail, &header, kHeader);
    count = header & ~kLossFlag;
    return (header & kLossFlag) ? Pop::Lost : Pop::Event;
}

void MidiEventRing::drop() {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == tail)
        return;
    uint32_t header = 0;
    get(tail, &header, kHeader);
    // A loss record has no payload; its low bits count events, not bytes to skip.
    const uint64_t length = (header & kLossFlag) ? 0 : header;
    tail_.store(tail + kHeader + length, std::memory_order_release);
}

void MidiEventRing::clear() {
    tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release);
    pendingLoss_ = 0;
}

} // namespace updater
