#pragma once
// The JACK client of a test's own program (a sender, a recorder, a peer, a client that runs
// late): opened on the server of the test run, never starting one, with its MIDI ports registered
// before it is activated, which it is at once; deactivated and closed when this object ends. Its
// ports never change while it is active: libjack's notification thread walks an active client's
// port list without a lock, and a port added or removed meanwhile can crash the program. It
// counts its process cycles and the cycles the server reports lost. Make it the last member of
// the class whose `process` it runs: members end in reverse order, so the client stops before the
// members `process` uses are gone, and starts after they exist.
#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class JackTestClient {
  public:
    struct Port {
        std::string name;
        unsigned long flags; // JackPortIsInput or JackPortIsOutput
    };

    // MIDI ports `ports`; each cycle runs `process(frames, arg)`.
    JackTestClient(const std::string& name, const std::vector<Port>& ports,
                   JackProcessCallback process, void* arg)
        : process_(process), arg_(arg) {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr)
            return;
        bool ok = true;
        for (const Port& p : ports) {
            jack_port_t* port =
                jack_port_register(client_, p.name.c_str(), JACK_DEFAULT_MIDI_TYPE, p.flags, 0);
            ok = ok && port != nullptr;
            ports_.push_back(port);
            fullNames_.push_back(port != nullptr ? jack_port_name(port) : "");
        }
        jack_on_shutdown(client_, &JackTestClient::shutdown, this);
        if (!ok || jack_set_process_callback(client_, &JackTestClient::cycle, this) != 0 ||
            jack_set_xrun_callback(client_, &JackTestClient::xrun, this) != 0 ||
            jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            ports_.clear();
            fullNames_.clear();
        }
    }
    // One port named `portName` (none when empty) with `flags`.
    JackTestClient(const std::string& name, const std::string& portName, unsigned long flags,
                   JackProcessCallback process, void* arg)
        : JackTestClient(name,
                         portName.empty() ? std::vector<Port>{}
                                          : std::vector<Port>{Port{portName, flags}},
                         process, arg) {}
    ~JackTestClient() {
        // A client of a server that has gone is left alone: libjack may crash closing it.
        if (client_ != nullptr && !gone_.load(std::memory_order_acquire)) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    bool ok() const { return client_ != nullptr; }
    jack_client_t* client() const { return client_; }
    jack_port_t* port(std::size_t i = 0) const { return i < ports_.size() ? ports_[i] : nullptr; }
    const std::string& portFullName(std::size_t i = 0) const {
        static const std::string none;
        return i < fullNames_.size() ? fullNames_[i] : none;
    }
    // Cycles the server reported late or lost (xruns) since the client started.
    uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }
    // Process cycles this client has run.
    uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }

    // Connects the port `from` to the port `to` (full names) and waits, at most `timeout`,
    // until the connection carries data: the server applies a new connection when a later
    // cycle starts, and what a port puts out before then goes nowhere. True once the graph that
    // the cycles run shows the connection and two cycles of this client have run since.
    bool connect(const std::string& from, const std::string& to,
                 std::chrono::milliseconds timeout) {
        if (client_ == nullptr)
            return false;
        const int made = jack_connect(client_, from.c_str(), to.c_str());
        if (made != 0 && made != EEXIST)
            return false;
        jack_port_t* mine = jack_port_by_name(client_, from.c_str());
        const bool fromIsMine = mine != nullptr && jack_port_is_mine(client_, mine);
        if (!fromIsMine)
            mine = jack_port_by_name(client_, to.c_str());
        if (mine == nullptr)
            return false;
        const std::string& other = fromIsMine ? to : from;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // jack_port_connected_to() reads the graph the cycles run (after a pending change).
        while (jack_port_connected_to(mine, other.c_str()) != 1) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const uint64_t seen = cycles();
        while (cycles() < seen + 2) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

  private:
    static int cycle(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackTestClient*>(arg);
        const int result = self->process_ != nullptr ? self->process_(frames, self->arg_) : 0;
        self->cycles_.fetch_add(1, std::memory_order_acq_rel);
        return result;
    }
    static int xrun(void* arg) {
        static_cast<JackTestClient*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }
    static void shutdown(void* arg) {
        static_cast<JackTestClient*>(arg)->gone_.store(true, std::memory_order_release);
    }

    const JackProcessCallback process_;
    void* const arg_;
    std::atomic<uint64_t> xruns_{0};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<bool> gone_{false};
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<std::string> fullNames_;
};
