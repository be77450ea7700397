#pragma once
// The JACK client of a test's own program (a sender, a recorder, a client that runs late): opened
// on the server of the test run, never starting one, with at most one MIDI port, and activated
// at once; deactivated and closed when this object ends. It counts the cycles the server reports
// lost. Make it the last member of the class whose `process` it runs: members end in reverse
// order, so the client stops before the members `process` uses are gone, and starts after they
// exist.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>

class JackTestClient {
  public:
    // A port named `portName` (none when empty) with `flags` (JackPortIsInput or
    // JackPortIsOutput); each cycle runs `process(frames, arg)`.
    JackTestClient(const std::string& name, const std::string& portName, unsigned long flags,
                   JackProcessCallback process, void* arg) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr)
            return;
        if (!portName.empty())
            port_ = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if ((!portName.empty() && port_ == nullptr) ||
            jack_set_process_callback(client_, process, arg) != 0 ||
            jack_set_xrun_callback(client_, &JackTestClient::xrun, this) != 0 ||
            jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            port_ = nullptr;
            return;
        }
        if (port_ != nullptr)
            fullName_ = jack_port_name(port_);
    }
    ~JackTestClient() {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    bool ok() const { return client_ != nullptr; }
    jack_port_t* port() const { return port_; }
    const std::string& portFullName() const { return fullName_; }
    // Cycles the server reported late or lost (xruns) since the client started.
    uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }

  private:
    static int xrun(void* arg) {
        static_cast<JackTestClient*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    std::atomic<uint64_t> xruns_{0};
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::string fullName_;
};
