#pragma once
// A JACK program of someone else's that misses the server's deadline when told to: its process
// callback sleeps past the end of the cycle once, and the server reports that cycle lost (an
// xrun) to every active client, as a busy or badly written program does on a user's machine.
#include "tests/support/JackTestClient.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class JackLateClient {
  public:
    explicit JackLateClient(const std::string& name)
        : client_(name, "", 0, &JackLateClient::process, this) {}

    bool ok() const { return client_.ok(); }
    // Its next cycle takes `ms` milliseconds (several periods).
    void lateOnce(int ms) { lateMs_.store(ms, std::memory_order_release); }
    // Cycles that have taken the time asked so far.
    int lateCycles() const { return late_.load(std::memory_order_acquire); }

  private:
    static int process(jack_nframes_t, void* arg) {
        auto* self = static_cast<JackLateClient*>(arg);
        if (const int ms = self->lateMs_.exchange(0, std::memory_order_acq_rel); ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            self->late_.fetch_add(1, std::memory_order_acq_rel);
        }
        return 0;
    }

    std::atomic<int> lateMs_{0};
    std::atomic<int> late_{0};
    JackTestClient client_; // last: see JackTestClient
};
