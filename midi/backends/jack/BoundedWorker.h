#pragma once
// Runs calls that may block for as long as another process lets them (requests to a MIDI
// server that has stopped or hangs) on a thread of its own, in order, and waits for each at most
// a bound. A call not done in time goes on in the background, and the worker is then stuck:
// every later call fails at once, without waiting, until the stuck one has ended. A caller is
// never held longer than its bound, and a server that stalls costs one thread, never one per
// call.
//
// The thread is detached and shares the queue with its callers: a worker that is dropped while
// a call is stuck lets that call (and the calls queued after it) finish whenever the server
// answers, and never makes the program wait for it at exit.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace updater {

class BoundedWorker {
  public:
    // `threadName` names the worker's thread (at most 15 characters are kept).
    explicit BoundedWorker(const char* threadName);
    // Lets queued calls finish in the background; returns at once.
    ~BoundedWorker();
    BoundedWorker(const BoundedWorker&) = delete;
    BoundedWorker& operator=(const BoundedWorker&) = delete;

    // Runs `call` on the worker and waits for it at most `bound`. True when it ran to its end
    // within the bound; false when it did not (it still runs later, and the worker is stuck
    // until it ends), when the worker is stuck, or when no thread could be had.
    bool run(const std::function<void()>& call, std::chrono::milliseconds bound);
    // Queues `call` behind the others and returns at once: it runs whenever the worker gets to
    // it, even after this object is gone. False when no thread could be had.
    bool post(std::function<void()> call);
    // Runs `call` as run() does and gives its result; nothing when it did not end in time. The
    // result is kept in a place of its own, so a call that ends after its caller gave up writes
    // nothing the caller owned.
    template <class R>
    std::optional<R> get(std::function<R()> call, std::chrono::milliseconds bound) {
        auto result = std::make_shared<std::optional<R>>();
        if (!run([result, call = std::move(call)] { *result = call(); }, bound))
            return std::nullopt;
        return std::move(*result);
    }
    // Whether a call is still running past its bound.
    bool stuck() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace updater
