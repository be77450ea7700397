// The worker that runs calls which may block on another process: no caller waits past its
// bound, a call stuck past it makes later calls fail at once (never a thread per call), and
// the worker comes back when the stuck call ends; a call that ends after its caller gave up
// writes nothing the caller owned.
#include "midi/backends/jack/BoundedWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace updater;
using namespace std::chrono_literals;

namespace {

// A call's way to block until the test lets it go, as a request to a stopped server does.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(BoundedWorker, RunsCallsInOrderAndGivesTheirResults) {
    BoundedWorker worker("test worker");
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(worker.run([&order, i] { order.push_back(i); }, 10s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(worker.get<int>([] { return 42; }, 10s), 42);
    EXPECT_FALSE(worker.stuck());
}

TEST(BoundedWorker, AStuckCallHoldsNoCallerAndTheWorkerComesBack) {
    auto gate = std::make_shared<Gate>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    BoundedWorker worker("test worker");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.get<int>(
        [gate, ran] {
            gate->wait();
            ran->fetch_add(1);
            return 1;
        },
        100ms));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(worker.stuck());

    // While stuck, a call fails at once and is not run.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(worker.run([ran] { ran->fetch_add(100); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - again, 50ms);

    gate->release();
    ASSERT_TRUE(eventually([&] { return !worker.stuck(); }));
    EXPECT_EQ(ran->load(), 1);
    EXPECT_EQ(worker.get<int>([] { return 7; }, 10s), 7);
}

TEST(BoundedWorker, ADroppedWorkerLetsItsStuckCallAndThePostedOnesFinishLater) {
    auto gate = std::make_shared<Gate>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        BoundedWorker worker("test worker");
        EXPECT_FALSE(worker.run([gate] { gate->wait(); }, 10ms));
        EXPECT_TRUE(worker.post([ran] { ran->fetch_add(1); }));
    } // the worker goes, its call still stuck: this does not wait for it

    EXPECT_EQ(ran->load(), 0);
    gate->release();
    EXPECT_TRUE(eventually([&] { return ran->load() == 1; }));
}
