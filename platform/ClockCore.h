#pragma once
// The clock that every wait of the engine goes through: a tick count and a sleep, in real time
// for the programs and in virtual time for tests. Standard C++ only, so that the MIDI drivers,
// the upload and the command-line program build without the window toolkit; the window timers
// that run on the same clock are in gui/kit/Clock.h.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace updater {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick counter.
    virtual uint32_t tickCount() = 0;
    // Blocks the calling thread; window messages are not processed meanwhile.
    virtual void sleep(uint32_t ms) = 0;
};

// The installed clock; the real one unless a test installed another.
Clock& currentClock();
// Installs a clock (tests); nullptr goes back to the real clock. Window timers must be
// re-armed by their owners, so install the clock before the windows are created.
void installClock(Clock* clock);

uint32_t GetTickCount();
void Sleep(uint32_t ms);

// Sleeps until the tick count reaches `deadline` (at once when it has passed), so that a wait
// that started late still ends on time. Deadlines up to 2^31 ms ahead, across the wrap.
void SleepUntil(uint32_t deadline);

class RealClock : public Clock {
  public:
    uint32_t tickCount() override;
    void sleep(uint32_t ms) override;
};

// Virtual time: a sleep advances time at once and is recorded. Safe to sleep on one thread
// while another reads the time.
class VirtualClock : public Clock {
  public:
    explicit VirtualClock(uint32_t startTick = 0) : tick_(startTick) {}
    uint32_t tickCount() override { return static_cast<uint32_t>(tick_.load()); }
    void sleep(uint32_t ms) override;

    uint64_t now() const { return tick_.load(); }
    // Total virtual time spent in Sleep, and each call's length.
    uint64_t sleptMs() const;
    std::vector<uint32_t> sleeps() const;
    void clearSleeps();

  protected:
    std::atomic<uint64_t> tick_;

  private:
    mutable std::mutex mutex_;
    uint64_t slept_ = 0;
    std::vector<uint32_t> sleeps_;
};

} // namespace updater
