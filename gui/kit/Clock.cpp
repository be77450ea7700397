/*
 * Runs the window timers on the installed clock if that is a TimerClock, otherwise on the
 * toolkit's timers in real time. A TTimer hands each start and stop to the clock that timerClock()
 * finds, which later calls its fire(). ManualClock fires its due timers at the end of
 * ProcessMessages(), so it has to be the installed clock. Install it before timers start and keep
 * it until they are gone: one clock does not disarm a timer armed on another.
 */
#include "gui/kit/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace updater {

namespace {
// The window timers in real time, on the toolkit's timers.
class ToolkitTimers : public TimerClock {
  public:
    void armTimer(TTimer* timer) override {
        QTimer* t = timer->qtTimer();
        t->start(static_cast<int>(std::max<uint32_t>(timer->Interval(), 1)));
    }
    void disarmTimer(TTimer* timer) override { timer->qtTimer()->stop(); }
};

TimerClock& timerClock() {
    static ToolkitTimers toolkit;
    auto* own = dynamic_cast<TimerClock*>(&currentClock());
    return own ? *own : toolkit;
}
} // namespace

void ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    timerClock().afterProcessMessages();
}

void ManualClock::armTimer(TTimer* timer) {
    timer->dueAt = now() + std::max<uint32_t>(timer->Interval(), 1);
    if (std::find(armed_.begin(), armed_.end(), timer) == armed_.end())
        armed_.push_back(timer);
}

void ManualClock::disarmTimer(TTimer* timer) {
    armed_.erase(std::remove(armed_.begin(), armed_.end(), timer), armed_.end());
}

void ManualClock::afterProcessMessages() {
    fireDue();
}

void ManualClock::fireDue() {
    if (firing_)
        return;
    firing_ = true;
    std::vector<TTimer*> due;
    for (TTimer* t : armed_)
        if (t->dueAt <= now())
            due.push_back(t);
    for (TTimer* t : due) {
        // A handler run before may have stopped or destroyed this timer.
        if (std::find(armed_.begin(), armed_.end(), t) == armed_.end())
            continue;
        t->dueAt = now() + std::max<uint32_t>(t->Interval(), 1);
        // Cleared while the handler runs, so that a handler which processes messages still lets
        // other timers fire. This timer already has its next due time and stays quiet until then.
        firing_ = false;
        t->fire();
        firing_ = true;
    }
    firing_ = false;
}

void ManualClock::advance(uint32_t ms) {
    const uint64_t end = now() + ms;
    for (;;) {
        uint64_t next = end;
        // An overdue timer counts as due now, so time never runs back. With a 30 ms timer armed at
        // 0, advance(100) stops at 30, 60, 90 and 100.
        for (TTimer* t : armed_)
            next = std::min(next, std::max(t->dueAt, now()));
        tick_ = next;
        ProcessMessages();
        if (now() >= end)
            break;
    }
}

TTimer::TTimer(QObject* owner, bool enabled, uint32_t interval)
    : QObject(owner), enabled_(false), interval_(interval) {
    // enabled_ starts false so that this call sees a change and arms the timer.
    SetEnabled(enabled);
}

TTimer::~TTimer() {
    timerClock().disarmTimer(this);
}

// An interval of 0 keeps the timer still even while Enabled() is true; SetInterval() with another
// value then starts it.
void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_ && interval_ > 0)
        timerClock().armTimer(this);
    else
        timerClock().disarmTimer(this);
}

void TTimer::SetInterval(uint32_t ms) {
    if (ms == interval_)
        return;
    interval_ = ms;
    if (enabled_) {
        if (interval_ > 0)
            timerClock().armTimer(this);
        else
            timerClock().disarmTimer(this);
    }
}

void TTimer::fire() {
    if (enabled_ && OnTimer)
        OnTimer();
}

QTimer* TTimer::qtTimer() {
    if (!qt_) {
        qt_ = new QTimer(this);
        connect(qt_, &QTimer::timeout, this, [this] { fire(); });
    }
    return qt_;
}

} // namespace updater
