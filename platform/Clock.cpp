/*
 * Sends waits, tick reads and window timers to whichever clock is installed. A TTimer holds its
 * enabled state and interval and hands itself to the current clock, which either starts the QTimer
 * behind it or records a due time on the virtual time line. With the real clock Qt's event loop
 * calls fire(); with the manual one ProcessMessages() ends in fireDue(), which calls it.
 */
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
RealClock& realClock() {
    static RealClock clock;
    return clock;
}
Clock* installed = nullptr;
} // namespace

Clock& currentClock() {
    return installed ? *installed : realClock();
}

void installClock(Clock* clock) {
    installed = clock;
}

uint32_t GetTickCount() {
    return currentClock().tickCount();
}

void Sleep(uint32_t ms) {
    currentClock().sleep(ms);
}

void ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    currentClock().afterProcessMessages();
}

uint32_t RealClock::tickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void RealClock::sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void RealClock::armTimer(TTimer* timer) {
    QTimer* t = timer->qtTimer();
    // Calling start() on a running QTimer restarts it, so a changed interval counts in full from
    // now.
    t->start(static_cast<int>(std::max<uint32_t>(timer->Interval(), 1)));
}

void RealClock::disarmTimer(TTimer* timer) {
    timer->qtTimer()->stop();
}

void ManualClock::sleep(uint32_t ms) {
    tick_ += ms;
    slept_ += ms;
    sleeps_.push_back(ms);
}

void ManualClock::armTimer(TTimer* timer) {
    timer->dueAt = tick_ + std::max<uint32_t>(timer->Interval(), 1);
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
    // Handlers may arm, stop or destroy timers, which changes armed_, so the loop runs over a
    // snapshot.
    std::vector<TTimer*> due;
    for (TTimer* t : armed_)
        if (t->dueAt <= tick_)
            due.push_back(t);
    for (TTimer* t : due) {
        // A handler run before may have stopped or destroyed this timer.
        if (std::find(armed_.begin(), armed_.end(), t) == armed_.end())
            continue;
        // The next due time counts from now, so missed periods are not made up: a 1000 ms timer
        // due at 1000 but reached at 3500 fires once and is next due at 4500. It is set before the
        // handler runs, so a new interval set there wins.
        t->dueAt = tick_ + std::max<uint32_t>(t->Interval(), 1);
        // Lowered during the handler so that a handler which processes messages itself still lets
        // other due timers fire.
        firing_ = false;
        t->fire();
        firing_ = true;
    }
    firing_ = false;
}

void ManualClock::advance(uint32_t ms) {
    const uint64_t end = tick_ + ms;
    for (;;) {
        uint64_t next = end;
        // An overdue timer counts as due now, so time never steps back here. From tick 0 with a
        // 100 ms timer, advance(250) stops at 100, 200 and 250.
        for (TTimer* t : armed_)
            next = std::min(next, std::max(t->dueAt, tick_));
        tick_ = next;
        ProcessMessages();
        // A handler that sleeps can carry the tick past the end, hence not a test for equality.
        if (tick_ >= end)
            break;
    }
}

TTimer::TTimer(QObject* owner, bool enabled, uint32_t interval)
    : QObject(owner), enabled_(false), interval_(interval) {
    // enabled_ starts false because SetEnabled() returns early when nothing changes; otherwise an
    // enabled timer would not be armed.
    SetEnabled(enabled);
}

TTimer::~TTimer() {
    currentClock().disarmTimer(this);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_ && interval_ > 0)
        currentClock().armTimer(this);
    else
        currentClock().disarmTimer(this);
}

void TTimer::SetInterval(uint32_t ms) {
    if (ms == interval_)
        return;
    interval_ = ms;
    if (enabled_) {
        if (interval_ > 0)
            currentClock().armTimer(this);
        else
            currentClock().disarmTimer(this);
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
