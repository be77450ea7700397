#pragma once
// One clock for every wait and every window timer, so that tests can run a whole upload with
// its long closing shows in virtual time while the real program waits in real time.

#include "platform/ClockCore.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

class QTimer;

namespace updater {

class TTimer;

// A clock that also runs the window timers itself (virtual time). When the installed clock is
// not one, the timers run on the toolkit's own timers in real time.
class TimerClock {
  public:
    virtual ~TimerClock() = default;
    // A timer was enabled, or its interval changed while enabled: its full interval starts anew.
    virtual void armTimer(TTimer* timer) = 0;
    virtual void disarmTimer(TTimer* timer) = 0;
    // Runs after queued window messages were dispatched by ProcessMessages().
    virtual void afterProcessMessages() {}
};

// Dispatches every pending window message (painting, input, timers, queued calls) and returns.
void ProcessMessages();

// Virtual time for tests: Sleep advances time at once; due timers fire when messages are
// processed (or when the test advances time), each at most once per pass, as window timers do.
class ManualClock : public VirtualClock, public TimerClock {
  public:
    explicit ManualClock(uint32_t startTick = 0) : VirtualClock(startTick) {}
    void armTimer(TTimer* timer) override;
    void disarmTimer(TTimer* timer) override;
    void afterProcessMessages() override;

    // Moves time forward in steps of at most one millisecond... of the next due timer, firing
    // every timer that falls due on the way, with messages processed after each.
    void advance(uint32_t ms);

  private:
    void fireDue();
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

} // namespace updater
