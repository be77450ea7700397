/*
 * Turns incoming MIDI bytes into driver-style callbacks on a thread of its own. Bytes are cut into
 * whole messages, time-stamped and queued under mutex_; run() takes them out one by one and passes
 * short ones on packed in an integer, SysEx ones copied into lent buffers. Input is queued only
 * between start() and stop(), and a buffer must go through prepare() before addBuffer(). stop(),
 * reset() and close() change the shared flags and wake the delivery thread, which checks them
 * again whenever it has the lock back.
 */
#include "midi/MidiInputPort.h"

#include "platform/ThreadName.h"

#include <algorithm>
#include <cstring>

namespace updater {

MidiInputPort::MidiInputPort(MidiHandle handle, MidiInProc callback, uintptr_t instance)
    : handle_(handle), callback_(callback), instance_(instance) {
    partial_.reserve(kMaxMessageBytes); // never grown in the back end's (real-time) thread
    // Held until threadId_ is set: run() takes the same mutex before its first callback, so no
    // handler can reach the comparisons with threadId_ too early.
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
}

MidiInputPort::~MidiInputPort() {
    if (thread_.joinable() && std::this_thread::get_id() != threadId_)
        close();
    if (thread_.joinable())
        thread_.detach(); // only reached when destroyed from its own callback
}

uint32_t MidiInputPort::stampNow() const {
    using namespace std::chrono;
    // Milliseconds since start(), cut to 32 bits, so the stamp wraps to 0 after about 49.7 days.
    // Callers hold mutex_, which guards startedAt_.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now() - startedAt_).count());
}

bool MidiInputPort::receive(const uint8_t* data, size_t length) {
    return enqueue(Kind::Message, data, length);
}

bool MidiInputPort::receiveError(const uint8_t* data, size_t length) {
    return enqueue(Kind::Error, data, length);
}

void MidiInputPort::endPartial(bool complete) {
    // After an overflow the message was already handed on and counted, so only the state is
    // cleared. With no message in progress the call changes nothing.
    if (inSysEx_ && !overflow_) {
        if (complete)
            receive(partial_.data(), partial_.size());
        else
            dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    partial_.clear();
    inSysEx_ = false;
    overflow_ = false;
}

void MidiInputPort::receiveLost(uint64_t count) {
    dropped_.fetch_add(count, std::memory_order_relaxed);
    endPartial(false);
}

void MidiInputPort::receiveStream(const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0)
        return;
    size_t i = 0;
    while (i < length) {
        const uint8_t b = data[i];
        // Tested before the SysEx branch, because these bytes may fall between the data bytes of a
        // message and must not end it.
        if (b >= 0xF8) { // real-time: a message of its own, also inside a SysEx message
            if (b != 0xF8 && b != 0xFE) // timing clock and active sensing stay out
                receive(&data[i], 1);
            ++i;
            continue;
        }
        if (inSysEx_ && (b < 0x80 || b == 0xF7)) {
            if (!overflow_) {
                partial_.push_back(b);
                // The F7 test lets a message of exactly 256,000 bytes through as complete. With
                // any other byte in that place, the first 256,000 bytes go on without an F7 and
                // the message counts as one drop.
                if (b != 0xF7 && partial_.size() == kMaxMessageBytes) {
                    // As much as can be used: handed on now, the rest skipped and counted.
                    receive(partial_.data(), partial_.size());
                    dropped_.fetch_add(1, std::memory_order_relaxed);
                    partial_.clear();
                    overflow_ = true;
                }
            }
            ++i;
            if (b == 0xF7)
                endPartial(true);
            continue;
        }
        if (b == 0xF0) {
            endPartial(false); // an unfinished message ends where the next one starts
            inSysEx_ = true;
            partial_.push_back(b);
            ++i;
            continue;
        }
        endPartial(false);
        if (b < 0x80) {
            // Data outside any message (JACK and RtMidi never use running status).
            dropped_.fetch_add(1, std::memory_order_relaxed);
            // The whole run of stray bytes in this event counts as one drop, not one per byte.
            while (i < length && data[i] < 0x80)
                ++i;
            continue;
        }
        // A short message: its status byte and the data bytes after it.
        size_t end = i + 1;
        // The length is not checked against the status byte: 90 3C 40 goes on as three bytes,
        // while 90 3C 40 3E 40 goes on as five and is dropped later by deliver().
        while (end < length && data[end] < 0x80)
            ++end;
        if (b != 0xF1) // nor does time code
            receive(&data[i], end - i);
        i = end;
    }
}

bool MidiInputPort::enqueue(Kind kind, const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0)
        return false;
    std::unique_lock lock(mutex_);
    // Refused input is not added to dropped_ here, unlike a full queue.
    if (!started_ || quit_)
        return false;
    // Either bound can be the one that stops input: 16 messages of 256,000 bytes (4,096,000) fit
    // in 4,194,304 bytes, a 17th does not, however few messages that is.
    if (queue_.size() >= kMaxQueuedMessages || queuedBytes_ + length > kMaxQueuedBytes) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Stamped on arrival, so time spent in the queue or waiting for a buffer does not shift it.
    queue_.push_back(Item{kind, std::vector<uint8_t>(data, data + length), stampNow()});
    queuedBytes_ += length;
    wake_.notify_all();
    return true;
}

// Called with mutex_ held. An empty queue may be what waitUntilDelivered() waits for, hence the
// notification.
void MidiInputPort::discardQueue() {
    dropped_.fetch_add(queue_.size(), std::memory_order_relaxed);
    queue_.clear();
    queuedBytes_ = 0;
    done_.notify_all();
}

MidiResult MidiInputPort::start() {
    std::unique_lock lock(mutex_);
    if (quit_)
        return kMidiInvalidHandle;
    // Starting again while running keeps the time base; only a start after stop() or reset()
    // counts from zero.
    if (!started_)
        startedAt_ = std::chrono::steady_clock::now();
    started_ = true;
    return kMidiOk;
}

MidiResult MidiInputPort::stop() {
    std::unique_lock lock(mutex_);
    if (quit_)
        return kMidiInvalidHandle;
    started_ = false;
    discardQueue();
    // Ends a wait in takeBuffer() at once. Lent buffers stay lent, unlike after reset().
    wake_.notify_all();
    return kMidiOk;
}

MidiResult MidiInputPort::reset() {
    std::unique_lock lock(mutex_);
    if (quit_)
        return kMidiInvalidHandle;
    started_ = false;
    discardQueue();
    if (std::this_thread::get_id() == threadId_) {
        // Called by a handler: the delivery thread is this one, so return the buffers here.
        returnLent(lock);
        return kMidiOk;
    }
    // Tickets let several resets share one pass: with 1 and 2 both waiting, the delivery thread
    // sets resetDone_ to 2 and both return.
    const uint64_t ticket = ++resetRequested_;
    wake_.notify_all();
    done_.wait(lock, [&] { return resetDone_ >= ticket; });
    return kMidiOk;
}

MidiResult MidiInputPort::close() {
    {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == threadId_)
            return kMidiError;
        if (quit_ && !thread_.joinable())
            return kMidiInvalidHandle;
        quit_ = true;
        started_ = false;
        discardQueue();
        wake_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    std::unique_lock lock(mutex_);
    // The thread has ended, so nothing else fills these buffers. They lose only the queued mark:
    // no MHDR_DONE and no callback.
    for (MidiHeader* h : lent_)
        h->dwFlags &= ~MHDR_INQUEUE;
    lent_.clear();
    return kMidiOk;
}

MidiResult MidiInputPort::prepare(MidiHeader* header) {
    if (header == nullptr || header->lpData == nullptr || header->dwBufferLength == 0)
        return kMidiInvalidParam;
    std::unique_lock lock(mutex_);
    if (quit_)
        return kMidiInvalidHandle;
    header->dwFlags |= MHDR_PREPARED;
    return kMidiOk;
}

MidiResult MidiInputPort::unprepare(MidiHeader* header) {
    if (header == nullptr)
        return kMidiInvalidParam;
    std::unique_lock lock(mutex_);
    if (quit_)
        return kMidiInvalidHandle;
    // The delivery thread may still write into a queued buffer.
    if (header->dwFlags & MHDR_INQUEUE)
        return kMidiStillBusy;
    header->dwFlags &= ~MHDR_PREPARED;
    return kMidiOk;
}

MidiResult MidiInputPort::addBuffer(MidiHeader* header) {
    if (header == nullptr || header->lpData == nullptr || header->dwBufferLength == 0)
        return kMidiInvalidParam;
    std::unique_lock lock(mutex_);
    if (quit_)
        return kMidiInvalidHandle;
    if (!(header->dwFlags & MHDR_PREPARED))
        return kMidiInvalidParam;
    if (header->dwFlags & MHDR_INQUEUE)
        return kMidiStillBusy;
    header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    header->dwBytesRecorded = 0;
    // Only the pointer is kept, so the header and its data must stay valid until the buffer is
    // returned or close() is done. Buffers are used in the order they were lent.
    lent_.push_back(header);
    wake_.notify_all();
    return kMidiOk;
}

bool MidiInputPort::waitUntilDelivered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // busy_ covers the message already taken off the queue whose callback has not returned.
    return done_.wait_for(lock, timeout, [&] { return queue_.empty() && !busy_; });
}

size_t MidiInputPort::lentCount() const {
    std::unique_lock lock(mutex_);
    return lent_.size();
}

void MidiInputPort::call(uint32_t message, uintptr_t p1, uintptr_t p2,
                         std::unique_lock<std::mutex>& lock) {
    if (callback_ == nullptr)
        return;
    // Handlers may call back into this port, which locks mutex_. Any guarded state may therefore
    // have changed by the time this returns, and callers must not rely on what they read before.
    lock.unlock();
    callback_(handle_, message, instance_, p1, p2);
    lock.lock();
}

void MidiInputPort::returnLent(std::unique_lock<std::mutex>& lock) {
    // Only the buffers lent now: a handler that gives a buffer back meanwhile keeps it lent.
    std::deque<MidiHeader*> back;
    back.swap(lent_);
    for (MidiHeader* h : back) {
        h->dwBytesRecorded = 0;
        // The flags are set before the callback, so the handler can unprepare or lend the buffer
        // again straight away.
        h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        call(MIM_LONGDATA, reinterpret_cast<uintptr_t>(h), stampNow(), lock);
    }
}

MidiHeader* MidiInputPort::takeBuffer(std::unique_lock<std::mutex>& lock) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBufferWaitMs);
    wake_.wait_until(lock, deadline, [&] { return !lent_.empty() || interrupted(); });
    // After a stop or reset even an available buffer is left in lent_, where returnLent() can
    // still find it.
    if (lent_.empty() || interrupted())
        return nullptr;
    MidiHeader* h = lent_.front();
    lent_.pop_front();
    return h;
}

// Each piece takes a fresh buffer and waits for it separately: 40,000 bytes into 16,000-byte
// buffers arrive as 16,000, 16,000 and 8,000, all with the same stamp. If a buffer is missing, the
// rest is lost as one drop, but pieces already delivered stand.
void MidiInputPort::deliverLong(const Item& item, uint32_t message,
                                std::unique_lock<std::mutex>& lock) {
    size_t offset = 0;
    while (offset < item.bytes.size()) {
        MidiHeader* h = takeBuffer(lock);
        if (h == nullptr) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const size_t n = std::min<size_t>(item.bytes.size() - offset, h->dwBufferLength);
        std::memcpy(h->lpData, item.bytes.data() + offset, n);
        offset += n;
        h->dwBytesRecorded = static_cast<uint32_t>(n);
        h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        call(message, reinterpret_cast<uintptr_t>(h), item.stamp, lock);
    }
}

void MidiInputPort::deliver(const Item& item, std::unique_lock<std::mutex>& lock) {
    const std::vector<uint8_t>& b = item.bytes;
    // There is always a first byte, since enqueue() refuses empty messages.
    if (b[0] == 0xF0) {
        deliverLong(item, item.kind == Kind::Error ? MIM_LONGERROR : MIM_LONGDATA, lock);
        return;
    }
    if (b.size() > 3 || b[0] < 0x80) {
        // Not one short message (JACK and RtMidi deliver whole messages, never running
        // status): nothing to report it as.
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The status byte goes lowest: 90 3C 40 becomes 0x00403C90, and missing data bytes stay zero.
    uint32_t packed = 0;
    for (size_t i = 0; i < b.size(); ++i)
        packed |= uint32_t{b[i]} << (8 * i);
    call(item.kind == Kind::Error ? MIM_ERROR : MIM_DATA, packed, item.stamp, lock);
}

void MidiInputPort::run() {
    nameThisThread("midi in port");
    std::unique_lock lock(mutex_);
    call(MIM_OPEN, 0, 0, lock);
    for (;;) {
        wake_.wait(lock, [&] {
            return quit_ || resetDone_ < resetRequested_ || (started_ && !queue_.empty());
        });
        // Served before quit_, so a reset() already waiting gets its buffers returned and is
        // released even when the port is closing.
        if (resetDone_ < resetRequested_) {
            // Read before returnLent(), which unlocks around callbacks: a reset requested
            // meanwhile gets a higher number and another pass.
            const uint64_t ticket = resetRequested_;
            returnLent(lock);
            resetDone_ = ticket;
            done_.notify_all();
            continue;
        }
        if (quit_)
            break;
        // Moved out because the lock is released during delivery, when stop() or reset() may clear
        // the queue.
        Item item = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= item.bytes.size();
        busy_ = true;
        deliver(item, lock);
        busy_ = false;
        done_.notify_all();
    }
    resetDone_ = resetRequested_;
    done_.notify_all();
    call(MIM_CLOSE, 0, 0, lock);
}

} // namespace updater
