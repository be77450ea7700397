/*
 * Gives waits one replaceable clock, looked up through an atomic pointer so that any thread may
 * ask for it. The free functions forward to that clock, and VirtualClock adds to its tick instead
 * of blocking.
 */
#include "platform/ClockCore.h"

#include <chrono>
#include <thread>

namespace updater {

namespace {
RealClock& realClock() {
    static RealClock clock;
    return clock;
}
std::atomic<Clock*> installed{nullptr};
} // namespace

Clock& currentClock() {
    Clock* clock = installed.load(std::memory_order_acquire);
    return clock ? *clock : realClock();
}

void installClock(Clock* clock) {
    // The release pairs with the acquire in currentClock(). The pointer is not owned, so the clock
    // must outlive its use.
    installed.store(clock, std::memory_order_release);
}

uint32_t GetTickCount() {
    return currentClock().tickCount();
}

void Sleep(uint32_t ms) {
    currentClock().sleep(ms);
}

void SleepUntil(uint32_t deadline) {
    Clock& clock = currentClock();
    // The signed difference survives the wrap: deadline 0x10 at tick 0xFFFFFFF0 leaves 32 ms,
    // while a deadline 5 ms past gives -5 and no sleep.
    const auto left = static_cast<int32_t>(deadline - clock.tickCount());
    if (left > 0)
        clock.sleep(static_cast<uint32_t>(left));
}

uint32_t RealClock::tickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void VirtualClock::sleep(uint32_t ms) {
    std::lock_guard lock(mutex_);
    tick_ += ms;
    slept_ += ms;
    sleeps_.push_back(ms);
}

uint64_t VirtualClock::sleptMs() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

std::vector<uint32_t> VirtualClock::sleeps() const {
    // Returns a copy, so the caller can walk it without the lock.
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void VirtualClock::clearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
}

} // namespace updater
