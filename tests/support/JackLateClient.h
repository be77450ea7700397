#pragma once
// A JACK program of someone else's that misses the server's deadline when told to: its process
// callback sleeps past the end of the cycle once, and the server reports that cycle lost (an
// xrun) to every active client, as a busy or badly written program does on a user's machine.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class JackLateClient {
  public:
    explicit JackLateClient(const std::string& name) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr)
            return;
        jack_set_process_callback(client_, &JackLateClient::process, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~JackLateClient() {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    JackLateClient(const JackLateClient&) = delete;
    JackLateClient& operator=(const JackLateClient&) = delete;

    bool ok() const { return client_ != nullptr; }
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

    jack_client_t* client_ = nullptr;
    std::atomic<int> lateMs_{0};
    std::atomic<int> late_{0};
};
