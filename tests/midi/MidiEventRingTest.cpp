// The ring between JACK's process thread and the input's reader: events come out whole and in
// order across the wrap, a full ring loses events without waiting and says where, and the
// producer side never allocates.
#include "midi/MidiEventRing.h"
#include "midi/MidiInputPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

using namespace updater;

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {
// Allocations made by the thread that set `counting`.
thread_local bool counting = false;
// Counts per thread like the flag, so allocations made at the same time by other threads stay out
// of the figure.
thread_local size_t allocations = 0;
} // namespace

// Replaces the global allocator for the whole test program, which is why vectors and other library
// containers are counted too, not just explicit new expressions.
void* operator new(size_t n) {
    if (counting)
        ++allocations;
    // malloc(0) may return null, which would be taken for exhausted memory here, so a request for
    // zero bytes becomes one byte.
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form has to be replaced along with the plain one: memory from the malloc above must go
// back through free whichever form the compiler calls.
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {
// Builds a repeatable pattern in steps of 7, kept below 0x80: length 3 and seed 1 give 1, 8, 15.
// Neighbouring seeds give different bytes, so swapped or shifted events show up in a comparison.
Bytes event(size_t length, uint8_t seed) {
    Bytes v(length);
    for (size_t i = 0; i < length; ++i)
        v[i] = static_cast<uint8_t>((seed + i * 7) & 0x7F);
    return v;
}

// The meaning of count follows kind: the length for an Event, the number of lost events for Lost.
// Only an Event leaves anything in bytes.
struct Popped {
    MidiEventRing::Pop kind;
    Bytes bytes;
    uint64_t count;
};

// pop() is given no buffer size, so the buffer must have room for the longest event before the
// call and is cut to the real length afterwards.
Popped popOne(MidiEventRing& ring) {
    Bytes out(ring.maxEvent());
    uint64_t n = 0;
    const MidiEventRing::Pop kind = ring.pop(out.data(), n);
    if (kind == MidiEventRing::Pop::Event)
        out.resize(static_cast<size_t>(n));
    else
        out.clear();
    return {kind, out, n};
}
} // namespace

TEST(MidiEventRing, EventsComeOutWholeAndInOrderAcrossTheWrap) {
    MidiEventRing ring(64);
    ASSERT_EQ(ring.capacity(), 64u);
    // Lengths that make records straddle the end of the ring many times over.
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 1 to 23. With four bytes of header each, the two events take at most 27
        // + 7 = 34 of the 64 bytes, so neither push may fail.
        const Bytes a = event(1 + static_cast<size_t>(round % 23), static_cast<uint8_t>(round));
        const Bytes b = event(3, static_cast<uint8_t>(round + 1));
        ASSERT_TRUE(ring.push(a.data(), a.size())) << round;
        ASSERT_TRUE(ring.push(b.data(), b.size())) << round;
        const Popped pa = popOne(ring);
        const Popped pb = popOne(ring);
        ASSERT_EQ(pa.kind, MidiEventRing::Pop::Event);
        EXPECT_EQ(pa.bytes, a) << round;
        ASSERT_EQ(pb.kind, MidiEventRing::Pop::Event);
        EXPECT_EQ(pb.bytes, b) << round;
        // Each round drains the ring, so the next one starts at a different offset instead of
        // adding to a backlog.
        EXPECT_EQ(popOne(ring).kind, MidiEventRing::Pop::Empty);
    }
    EXPECT_EQ(ring.lost(), 0u);
}

TEST(MidiEventRing, AFullRingLosesEventsAndMarksWhereInTheStream) {
    MidiEventRing ring(64);
    const Bytes big = event(24, 1); // 28 bytes with its header: two fit, the third does not
    ASSERT_TRUE(ring.push(big.data(), big.size()));
    ASSERT_TRUE(ring.push(big.data(), big.size()));
    EXPECT_FALSE(ring.push(big.data(), big.size()));
    EXPECT_FALSE(ring.push(big.data(), big.size()));
    EXPECT_EQ(ring.lost(), 2u);
    // The two that fit come out, then room: the next event goes in behind a loss record.
    EXPECT_EQ(popOne(ring).kind, MidiEventRing::Pop::Event);
    EXPECT_EQ(popOne(ring).kind, MidiEventRing::Pop::Event);
    const Bytes after = event(5, 9);
    ASSERT_TRUE(ring.push(after.data(), after.size()));
    const Popped loss = popOne(ring);
    ASSERT_EQ(loss.kind, MidiEventRing::Pop::Lost);
    // Both refused pushes are merged into a single record that carries their sum.
    EXPECT_EQ(loss.count, 2u);
    const Popped next = popOne(ring);
    ASSERT_EQ(next.kind, MidiEventRing::Pop::Event);
    EXPECT_EQ(next.bytes, after);
}

TEST(MidiEventRing, ALossWithNothingAfterItIsReportedOnceThereIsRoom) {
    MidiEventRing ring(64);
    const Bytes big = event(56, 2); // fills the ring
    ASSERT_TRUE(ring.push(big.data(), big.size()));
    // The big event takes 60 bytes with its header and leaves 4, too few even for one byte of data
    // plus a header.
    EXPECT_FALSE(ring.push(big.data(), 1));
    ring.flushLoss(); // no room for the record yet
    EXPECT_EQ(popOne(ring).kind, MidiEventRing::Pop::Event);
    ring.flushLoss();
    const Popped loss = popOne(ring);
    ASSERT_EQ(loss.kind, MidiEventRing::Pop::Lost);
    EXPECT_EQ(loss.count, 1u);
    // Two flushes were made for one loss, and still just one record may come out.
    EXPECT_EQ(popOne(ring).kind, MidiEventRing::Pop::Empty);
}

TEST(MidiEventRing, EmptyAndOverlongEventsAreRefusedAndCounted) {
    MidiEventRing ring(64);
    const Bytes tooLong = event(ring.maxEvent() + 1, 3);
    EXPECT_FALSE(ring.push(tooLong.data(), tooLong.size()));
    EXPECT_FALSE(ring.push(tooLong.data(), 0));
    EXPECT_FALSE(ring.push(nullptr, 3));
    EXPECT_EQ(ring.lost(), 3u);
    // The three refusals above are still pending and go in ahead of the next event, so the longest
    // one that fits is four bytes below maxEvent().
    const Bytes longest = event(ring.maxEvent() - sizeof(uint32_t), 4);
    EXPECT_TRUE(ring.push(longest.data(), longest.size())) << "fits behind the loss record";
}

TEST(MidiEventRing, TheProducerNeverAllocatesEvenWhenFull) {
    MidiEventRing ring(1024);
    const Bytes e = event(100, 5);
    // Counting starts after the ring and the event have allocated their own storage, and stops
    // before the EXPECT macros, which may allocate.
    counting = true;
    allocations = 0;
    // At 104 bytes a record, nine events fit into 1024 bytes and the other 41 take the refusal
    // path.
    for (int i = 0; i < 50; ++i) // fills and overflows
        ring.push(e.data(), e.size());
    ring.flushLoss();
    const size_t made = allocations;
    counting = false;
    EXPECT_EQ(made, 0u);
    EXPECT_GT(ring.lost(), 0u);
}

TEST(MidiEventRing, AProducerAndAConsumerThreadAgreeOnEveryByteAndEveryLoss) {
    MidiEventRing ring(4096);
    constexpr int kEvents = 200000;
    std::atomic<bool> done{false};
    // Plain variables are enough: the consumer alone writes them, and the main thread reads them
    // after join().
    uint64_t received = 0, lostSeen = 0;
    bool intact = true;
    std::thread consumer([&] {
        Bytes out(ring.maxEvent());
        // A negative value means that any serial is accepted, as at the start and after a loss,
        // when the size of the gap is not worked out.
        int expectSeed = -1;
        for (;;) {
            uint64_t n = 0;
            const MidiEventRing::Pop kind = ring.pop(out.data(), n);
            if (kind == MidiEventRing::Pop::Empty) {
                if (done.load(std::memory_order_acquire) &&
                    ring.pop(out.data(), n) == MidiEventRing::Pop::Empty)
                    break;
                std::this_thread::yield();
                continue;
            }
            if (kind == MidiEventRing::Pop::Lost) {
                lostSeen += n;
                expectSeed = -1;
                continue;
            }
            // Each event carries its own serial in its first two bytes and a length from it.
            const int serial = out[0] | (out[1] << 7);
            // The flag stays false after the first mismatch. Serial 130, for example, must come
            // with 2 + 130 % 61 = 10 bytes.
            intact = intact && n == 2 + static_cast<uint64_t>(serial % 61) &&
                     (expectSeed < 0 || serial == expectSeed);
            for (size_t i = 2; i < n; ++i)
                intact = intact && out[i] == static_cast<uint8_t>((serial + i) & 0x7F);
            expectSeed = (serial + 1) % 16384;
            ++received;
        }
    });
    // The longest event is 2 + 60 = 62 bytes.
    Bytes e(64);
    for (int k = 0; k < kEvents; ++k) {
        const int serial = k % 16384;
        const size_t length = 2 + static_cast<size_t>(serial % 61);
        // Fourteen bits of serial are split into two 7-bit halves: 300 becomes 44 and 2, which the
        // consumer joins again as 44 + 2 * 128. Hence the wrap at 16384.
        e[0] = static_cast<uint8_t>(serial & 0x7F);
        e[1] = static_cast<uint8_t>(serial >> 7);
        for (size_t i = 2; i < length; ++i)
            e[i] = static_cast<uint8_t>((serial + i) & 0x7F);
        // The result is ignored on purpose, since a refused event is counted by the ring and
        // reaches the consumer as part of a loss record.
        ring.push(e.data(), length);
        if (k % 64 == 0)
            std::this_thread::yield(); // some events get through, some are lost
    }
    // As the process thread does each cycle: the last losses are reported once there is room.
    for (ring.flushLoss(); ring.lossPending(); ring.flushLoss())
        std::this_thread::yield();
    done.store(true, std::memory_order_release);
    consumer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(received + ring.lost(), static_cast<uint64_t>(kEvents));
    // Holds only because the pending loss was flushed before the consumer was told to finish.
    EXPECT_EQ(lostSeen, ring.lost());
}

namespace {
// Collects what the port hands over. The callback and the test take the same mutex, as delivery
// may run on another thread.
struct Delivered {
    std::mutex m;
    std::vector<Bytes> messages;
    static void callback(MidiHandle, uint32_t msg, uintptr_t self, uintptr_t p1, uintptr_t) {
        auto* d = reinterpret_cast<Delivered*>(self);
        std::lock_guard lock(d->m);
        if (msg == MIM_LONGDATA) {
            auto* h = reinterpret_cast<MidiHeader*>(p1);
            d->messages.emplace_back(h->lpData, h->lpData + h->dwBytesRecorded);
        } else if (msg == MIM_DATA) {
            // A short message arrives packed with its status in the lowest byte: 0x05C0 becomes C0
            // 05. Two bytes are kept, enough for the program change used below.
            d->messages.push_back({static_cast<uint8_t>(p1), static_cast<uint8_t>(p1 >> 8)});
        }
    }
};
} // namespace

TEST(MidiInputPort, ALossInsideASysExBreaksItAndTheMessageAfterIsStillRead) {
    Delivered log;
    MidiInputPort port(1, &Delivered::callback, reinterpret_cast<uintptr_t>(&log));
    std::vector<char> area(100);
    MidiHeader h{area.data(), 100, 0, 0};
    ASSERT_EQ(port.start(), kMidiOk);
    ASSERT_EQ(port.prepare(&h), kMidiOk);
    ASSERT_EQ(port.addBuffer(&h), kMidiOk);
    const Bytes head = {0xF0, 0x7E, 0x01};
    const Bytes tail = {0x02, 0x03, 0xF7}; // would close the broken message
    const Bytes program = {0xC0, 0x05};
    port.receiveStream(head.data(), head.size());
    // The loss is reported between the two halves, so the port must give up the open SysEx instead
    // of joining F0 7E 01 with 02 03 F7.
    port.receiveLost(2);
    port.receiveStream(tail.data(), tail.size());
    port.receiveStream(program.data(), program.size());
    ASSERT_TRUE(port.waitUntilDelivered(5s));
    std::lock_guard lock(log.m);
    ASSERT_FALSE(log.messages.empty());
    for (const Bytes& m : log.messages)
        EXPECT_NE(m.front(), 0xF0) << "the broken SysEx was glued together";
    // Being last and complete, the program change shows that the stray tail did not swallow the
    // message behind it.
    EXPECT_EQ(log.messages.back(), program);
    EXPECT_GE(port.dropped(), 3u); // the two lost events and the broken message at least
}
