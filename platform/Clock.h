#pragma once
// One clock for every wait and every window timer, so that tests can run a whole upload with
// its long closing shows in virtual time while the real program waits in real time.

#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

class QTimer;
class TTimer;

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32 like the system tick counter.
    virtual uint32_t tickCount() = 0;
    // Blocks the calling thread; window messages are not processed meanwhile.
    virtual void sleep(uint32_t ms) = 0;
    // A timer was enabled, or its interval changed while enabled: its full interval starts anew.
    virtual void armTimer(TTimer* timer) = 0;
    virtual void disarmTimer(TTimer* timer) = 0;
    // Runs after queued window messages were dispatched by ProcessMessages().
    virtual void afterProcessMessages() {}
};

// The installed clock; the real one unless a test installed another.
Clock& currentClock();
// Installs a clock (tests); nullptr goes back to the real clock. Timers must be re-armed by
// their owners, so install the clock before the windows are created.
void installClock(Clock* clock);

uint32_t GetTickCount();
void Sleep(uint32_t ms);
// Dispatches every pending window message (painting, input, timers, queued calls) and returns.
void ProcessMessages();

class RealClock : public Clock {
  public:
    uint32_t tickCount() override;
    void sleep(uint32_t ms) override;
    void armTimer(TTimer* timer) override;
    void disarmTimer(TTimer* timer) override;
};

// Virtual time for tests: Sleep advances time at once; due timers fire when messages are
// processed (or when the test advances time), each at most once per pass, as window timers do.
class ManualClock : public Clock {
  public:
    explicit ManualClock(uint32_t startTick = 0) : tick_(startTick) {}
    uint32_t tickCount() override { return static_cast<uint32_t>(tick_); }
    void sleep(uint32_t ms) override;
    void armTimer(TTimer* timer) override;
    void disarmTimer(TTimer* timer) override;
    void afterProcessMessages() override;

    // Moves time forward in steps of at most one millisecond... of the next due timer, firing
    // every timer that falls due on the way, with messages processed after each.
    void advance(uint32_t ms);
    uint64_t now() const { return tick_; }
    // Total virtual time spent in Sleep, and each call's length.
    uint64_t sleptMs() const { return slept_; }
    const std::vector<uint32_t>& sleeps() const { return sleeps_; }
    void clearSleeps() { sleeps_.clear(); }

  private:
    void fireDue();
    uint64_t tick_;
    uint64_t slept_ = 0;
    std::vector<uint32_t> sleeps_;
    std::vector<TTimer*> armed_;
    bool firing_ = false;
};

// A window timer: fires OnTimer every Interval milliseconds while Enabled, on the GUI thread,
// only while window messages are processed.
class TTimer : public QObject {
    Q_OBJECT
  public:
    explicit TTimer(QObject* owner, bool enabled = true, uint32_t interval = 1000);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    uint32_t Interval() const { return interval_; }
    void SetInterval(uint32_t ms);

    std::function<void()> OnTimer;

    // Used by the clocks.
    void fire();
    QTimer* qtTimer();
    uint64_t dueAt = 0;

  private:
    bool enabled_;
    uint32_t interval_;
    QTimer* qt_ = nullptr;
};
