#include "midi/backends/jack/BoundedWorker.h"

#include "platform/ThreadName.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace updater {

struct BoundedWorker::Shared {
    std::mutex mutex;
    std::condition_variable wake; // the worker: a call was queued, or the owner left
    std::condition_variable done; // callers: a call ended
    std::deque<std::function<void()>> queue;
    uint64_t queued = 0;   // calls queued so far
    uint64_t finished = 0; // calls ended so far, in order
    uint64_t stuckAt = 0;  // the call (by its number) that went past its bound; 0: none
    bool ownerGone = false;
    bool started = false;
    std::string name;

    void loop() {
        nameThisThread(name.c_str());
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return !queue.empty() || ownerGone; });
            if (queue.empty())
                return; // the owner left and nothing is left to do
            std::function<void()> call = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            try {
                call();
            } catch (...) {
                // A call reports through what it captured; nothing escapes the worker.
            }
            call = nullptr; // what the call captured ends here, outside the lock
            lock.lock();
            ++finished;
            if (stuckAt != 0 && finished >= stuckAt)
                stuckAt = 0;
            done.notify_all();
        }
    }

    // Queues a call; its number, or 0 when no thread could be started. Called with the lock.
    uint64_t queueLocked(std::function<void()> call) {
        if (!started) {
            try {
                std::thread([self = selfRef.lock()] { self->loop(); }).detach();
            } catch (const std::exception&) {
                return 0;
            }
            started = true;
        }
        queue.push_back(std::move(call));
        wake.notify_one();
        return ++queued;
    }

    std::weak_ptr<Shared> selfRef;
};

BoundedWorker::BoundedWorker(const char* threadName) : shared_(std::make_shared<Shared>()) {
    shared_->name = threadName;
    shared_->selfRef = shared_;
}

BoundedWorker::~BoundedWorker() {
    std::lock_guard lock(shared_->mutex);
    shared_->ownerGone = true;
    shared_->wake.notify_one();
}

bool BoundedWorker::run(const std::function<void()>& call, std::chrono::milliseconds bound) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stuckAt != 0)
        return false;
    const uint64_t ticket = shared_->queueLocked(call);
    if (ticket == 0)
        return false;
    if (shared_->done.wait_for(lock, bound, [&] { return shared_->finished >= ticket; }))
        return true;
    shared_->stuckAt = ticket;
    return false;
}

bool BoundedWorker::post(std::function<void()> call) {
    std::lock_guard lock(shared_->mutex);
    return shared_->queueLocked(std::move(call)) != 0;
}

bool BoundedWorker::stuck() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->stuckAt != 0;
}

} // namespace updater
