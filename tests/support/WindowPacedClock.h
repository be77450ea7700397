#pragma once
// Virtual time shared by the window and the threads that work for it (an upload's session, a
// version query). A sleep on such a thread moves the time on and then waits until the window has
// processed its messages at the new time: what the thread reported before the sleep, and the
// window timers that fell due meanwhile, as they would have been in real time. Sleeps on the GUI
// thread only move the time. The test processes the window's messages (ProcessMessages,
// advance, waitForSessionEnd); before the windows go, pacing stops so that a thread still
// sleeping is not left waiting for a window that no longer processes anything.

#include "gui/kit/Clock.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class WindowPacedClock : public updater::ManualClock {
  public:
    void sleep(uint32_t ms) override {
        ManualClock::sleep(ms);
        if (std::this_thread::get_id() == gui_)
            return;
        uint64_t mine = 0;
        {
            std::lock_guard lock(mutex_);
            if (!pacing_)
                return;
            mine = ++asked_;
        }
        // Runs on the GUI thread after every report the thread posted before this sleep.
        QMetaObject::invokeMethod(
            &context_,
            [this, mine] {
                std::lock_guard lock(mutex_);
                seen_ = std::max(seen_, mine);
            },
            Qt::QueuedConnection);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ >= mine || !pacing_; });
    }

    // The end of a pass over the window's messages: the timers due now fire, then the sleeps
    // whose reports that pass handled go on.
    void afterProcessMessages() override {
        uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            seen = seen_;
        }
        ManualClock::afterProcessMessages();
        {
            std::lock_guard lock(mutex_);
            done_ = std::max(done_, seen);
        }
        changed_.notify_all();
    }

    // Whether sleeps wait for the window (on by default).
    void pace(bool on) {
        {
            std::lock_guard lock(mutex_);
            pacing_ = on;
        }
        changed_.notify_all();
    }

  private:
    const std::thread::id gui_ = std::this_thread::get_id();
    QObject context_; // queued calls to it are dropped with the clock
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t asked_ = 0;
    uint64_t seen_ = 0;
    uint64_t done_ = 0;
    bool pacing_ = true;
};
