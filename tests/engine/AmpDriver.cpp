/*
 * Runs each outgoing message through a hold gate, the scripted driver and the amplifier model,
 * then feeds the replies back as incoming SysEx. One mutex guards the gate, the counters, the
 * amplifier and both logs, and it is let go around calls into the base driver. The logs grow
 * across runs: startRun resets only the message count, so holds stay too.
 */
#include "AmpDriver.h"

#include "platform/ClockCore.h"

#include <algorithm>
#include <chrono>

using namespace updater;

namespace {
vamp::TimePoint clockTime(uint64_t ms) {
    return vamp::TimePoint{} + std::chrono::milliseconds(ms);
}
} // namespace

AmpDriver::AmpDriver(vamp::AmpSettings settings) : amp_(settings) {}

void AmpDriver::startRun() {
    std::lock_guard lock(mutex_);
    entered_ = 0;
}

void AmpDriver::hold(size_t n) {
    std::lock_guard lock(mutex_);
    held_.push_back(n);
}

void AmpDriver::release(size_t n) {
    {
        std::lock_guard lock(mutex_);
        // Drops every copy of n, so one release undoes repeated holds.
        held_.erase(std::remove(held_.begin(), held_.end(), n), held_.end());
    }
    changed_.notify_all();
}

bool AmpDriver::waitEntered(size_t n) {
    std::unique_lock lock(mutex_);
    // entered_ is a count: message 0 is in once it reaches 1.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ > n; });
}

void AmpDriver::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void AmpDriver::loseReplies(size_t n) {
    std::lock_guard lock(mutex_);
    repliesToLose_ = n;
}

std::vector<SentMessage> AmpDriver::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> AmpDriver::ampLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string AmpDriver::uploadReport() {
    std::lock_guard lock(mutex_);
    vamp::Reaction r;
    amp_.finish(r);
    lines_.insert(lines_.end(), r.lines.begin(), r.lines.end());
    // Newest line first, so an earlier upload's verdict cannot win.
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
        for (const char* end : {"upload valid", "upload invalid", "upload incomplete"})
            if (line->rfind(end, 0) == 0)
                return *line;
    return "";
}

MidiResult AmpDriver::outLongMsg(MidiHandle handle, const uint8_t* data, size_t length) {
    // Read before the gate, so time spent held does not shift the recorded time.
    const uint64_t at = GetTickCount();
    std::vector<uint8_t> bytes(data, data + length);
    {
        std::unique_lock lock(mutex_);
        const size_t n = entered_++;
        changed_.notify_all();
        // Waiting frees the mutex, which lets release() in.
        changed_.wait(lock,
                      [&] { return std::find(held_.begin(), held_.end(), n) == held_.end(); });
    }
    const MidiResult result = FakeMidiDriver::outLongMsg(handle, data, length);
    // A refused message has used up its number but is neither recorded nor given to the amplifier.
    if (result != kMidiOk)
        return result;
    vamp::Reaction reaction;
    {
        std::lock_guard lock(mutex_);
        sent_.push_back({at, bytes});
        amp_.receive(bytes, clockTime(at), reaction);
        lines_.insert(lines_.end(), reaction.lines.begin(), reaction.lines.end());
        if (silent_)
            reaction.replies.clear();
        // A loss count left over carries on to later messages: 3 to lose and one reply leaves 2.
        for (; repliesToLose_ > 0 && !reaction.replies.empty(); --repliesToLose_)
            reaction.replies.erase(reaction.replies.begin());
    }
    for (const vamp::Bytes& reply : reaction.replies)
        injectSysEx(reply);
    return result;
}
