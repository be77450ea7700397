// The JACK output that the driver's own client writes in its process callback: whole messages in
// the order they were sent, however many come in one period and however full a period's buffer
// gets, refusals counted instead of lost; and one JACK client for the whole program, active only
// while it has a port.
#include "midi/JackWatch.h"
#include "midi/MidiDriver.h"
#include "midi/RtMidiDriver.h"
#include "tests/support/ChildProcess.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace updater;

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 5;
#else
constexpr int kSlowdown = 1;
#endif
constexpr std::chrono::milliseconds kWait = 5s * kSlowdown;

std::string uniqueName(const std::string& stem) {
    static int serial = 0;
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

Bytes sysEx(size_t length, uint8_t seed) {
    Bytes v(length);
    for (size_t i = 0; i < length; ++i)
        v[i] = static_cast<uint8_t>((i * 7 + seed) & 0x7F);
    v.front() = 0xF0;
    v.back() = 0xF7;
    return v;
}

// Another program's JACK input: records every event with the number of the process cycle that
// brought it, and the cycles the server reported lost.
class JackRecorder {
  public:
    struct Event {
        uint64_t cycle;
        Bytes bytes;
    };

    explicit JackRecorder(const std::string& client) {
        jack_status_t status{};
        client_ = jack_client_open(client.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr)
            return;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackRecorder::process, this);
        jack_set_xrun_callback(client_, &JackRecorder::xrun, this);
        if (port_ == nullptr || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            return;
        }
        fullName_ = jack_port_name(port_);
    }
    ~JackRecorder() {
        if (client_ != nullptr) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool ok() const { return client_ != nullptr; }
    const std::string& fullName() const { return fullName_; }
    uint64_t xruns() const { return xruns_.load(std::memory_order_acquire); }
    bool waitFor(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] { return events_.size() >= n; });
    }
    std::vector<Event> take() {
        std::lock_guard lock(mutex_);
        std::vector<Event> all;
        all.swap(events_);
        return all;
    }

  private:
    // A test's recorder may lock: only the program under test must not.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackRecorder*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        const uint64_t cycle = ++self->cycle_;
        std::lock_guard lock(self->mutex_);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) == 0)
                self->events_.push_back(Event{cycle, Bytes(ev.buffer, ev.buffer + ev.size)});
        }
        if (count != 0)
            self->cv_.notify_all();
        return 0;
    }
    static int xrun(void* arg) {
        static_cast<JackRecorder*>(arg)->xruns_.fetch_add(1, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::string fullName_;
    uint64_t cycle_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::atomic<uint64_t> xruns_{0};
};

std::vector<Bytes> bytesOf(const std::vector<JackRecorder::Event>& events) {
    std::vector<Bytes> all;
    for (const auto& e : events)
        all.push_back(e.bytes);
    return all;
}

class JackOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        ASSERT_TRUE(server != nullptr && *server)
            << "JACK_DEFAULT_SERVER is not set: run these tests through scripts/test.sh, or "
               "start a server with scripts/jack.sh (jack_server_start NAME LOG) first";
    }
};

// Opens an output of the watch to `destination` and waits until the connection carries data.
int openOutput(JackWatch& watch, const std::string& destination) {
    const int slot = watch.addOutput(destination);
    if (slot < 0 || !watch.waitConnected(watch.portName(slot), destination, 5000 * kSlowdown) ||
        !watch.waitCycles(4, 5000 * kSlowdown))
        return -1;
    return slot;
}

} // namespace

// Messages are queued back to back, faster than one period: the process callback writes them
// in the order queued, each whole, as many per cycle as the port buffer holds. One that fills
// most of the buffer takes the next cycle for itself; one that no empty buffer holds is refused
// and counted, and the messages after it still go out.
TEST_F(JackOutput, QueuedMessagesGoOutWholeInOrderAndNeverShareAnOverfullCycle) {
    auto watch = JackWatch::connect(uniqueName("KavroUpdater-test-w"));
    ASSERT_TRUE(watch) << "no JACK server answers";
    const size_t big = watch->maxMidiEvent() * 3 / 5; // two never fit one buffer
    ASSERT_GT(big, 1000u);

    Bytes tooBig = sysEx(watch->maxMidiEvent() + 100, 1);
    struct Case {
        const char* what;
        std::vector<Bytes> messages; // queued back to back
        std::vector<bool> refused;   // per message: whether JACK cannot carry it at all
    };
    std::vector<Case> cases;
    {
        Case many{"200 short messages and SysEx in one period", {}, {}};
        for (int i = 0; i < 200; ++i) {
            const auto n = static_cast<uint8_t>(i & 0x7F);
            many.messages.push_back(i % 50 == 49 ? sysEx(10 + i % 7, n)
                                    : i % 3 == 0 ? Bytes{0x90, n, 0x40}
                                    : i % 3 == 1 ? Bytes{0xC1, n}
                                                 : Bytes{0xF8});
        }
        cases.push_back(many);
    }
    cases.push_back({"large messages with small ones behind them",
                     {sysEx(big, 2), Bytes{0xC0, 1}, sysEx(big, 3), sysEx(big, 4), Bytes{0xC0, 2},
                      sysEx(watch->maxMidiEvent(), 5), Bytes{0xB0, 7, 100}},
                     {}});
    cases.push_back({"a message no port buffer holds, between two others",
                     {Bytes{0xC0, 3}, tooBig, sysEx(40, 6)},
                     {false, true, false}});

    JackRecorder recorder(uniqueName("recorder"));
    ASSERT_TRUE(recorder.ok());
    const int slot = openOutput(*watch, recorder.fullName());
    ASSERT_GE(slot, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> expected;
        uint64_t refusals = 0;
        for (size_t i = 0; i < c.messages.size(); ++i) {
            const bool refused = i < c.refused.size() && c.refused[i];
            refusals += refused ? 1 : 0;
            if (!refused)
                expected.push_back(c.messages[i]);
        }
        // A run during which the server lost cycles (its events with them) is tried again.
        for (int attempt = 1;; ++attempt) {
            const uint64_t xruns = recorder.xruns();
            const uint64_t taken0 = watch->outputTaken(slot);
            const uint64_t refused0 = watch->outputRefused(slot);
            uint64_t ticket = 0;
            for (const Bytes& m : c.messages) {
                ticket = watch->queueOutput(slot, m.data(), m.size());
                ASSERT_NE(ticket, 0u) << "the queue had no room";
            }
            EXPECT_TRUE(eventually([&] { return watch->outputTaken(slot) >= ticket; }));
            EXPECT_EQ(watch->outputTaken(slot) - taken0, c.messages.size());
            EXPECT_EQ(watch->outputRefused(slot) - refused0, refusals);
            recorder.waitFor(expected.size());
            std::this_thread::sleep_for(50ms); // room for anything more to arrive
            const auto got = recorder.take();
            if (bytesOf(got) != expected && recorder.xruns() != xruns && attempt < 3)
                continue;
            EXPECT_EQ(bytesOf(got), expected);
            // Later messages never left in earlier cycles; no cycle carried two large ones (they
            // do not fit one buffer together, so the second waited, whole, for the next cycle);
            // the period of the small ones held many of them.
            std::map<uint64_t, size_t> perCycle, largePerCycle;
            for (size_t k = 0; k < got.size(); ++k) {
                if (k > 0) {
                    EXPECT_GE(got[k].cycle, got[k - 1].cycle) << "message " << k;
                }
                ++perCycle[got[k].cycle];
                if (got[k].bytes.size() >= big) {
                    EXPECT_EQ(++largePerCycle[got[k].cycle], 1u) << "message " << k;
                }
            }
            if (c.messages.size() > 100) {
                EXPECT_LT(perCycle.size(), got.size() / 4)
                    << "the messages were not written many to a cycle";
            }
            break;
        }
    }
    watch->removeOutput(slot, 1000);
}

// The output and the input open together are ports of one JACK client of the program; with
// neither open, no client of the program is woken by the server at all. The peers run as other
// processes, so that every thread of this one that wakes is the driver's.
TEST_F(JackOutput, OpenPortsShareOneClientAndAnIdleDriverIsNeverWoken) {
    ChildProcess dump, seq;
    const std::string dumpClient = uniqueName("dump"), seqClient = uniqueName("seq");
    ASSERT_TRUE(dump.start({"jack_midi_dump", dumpClient})) << dump.error();
    // One note a second (48000 frames at 48 kHz): input that seldom wakes the reader.
    ASSERT_TRUE(seq.start({"jack_midiseq", seqClient, "48000", "0", "60", "24000"})) << seq.error();

    RtMidiDriver driver;
    auto indexIn = [&](bool output, const std::string& full) {
        int found = -1;
        eventually([&] {
            const int n = output ? driver.outCount() : driver.inCount();
            for (int i = 0; i < n; ++i)
                if ((output ? driver.outPortName(i) : driver.inPortName(i)) == full)
                    found = i;
            return found >= 0;
        });
        return found;
    };
    const int o = indexIn(true, dumpClient + ":input");
    const int i = indexIn(false, seqClient + ":out");
    ASSERT_GE(o, 0) << dump.output();
    ASSERT_GE(i, 0) << seq.output();

    // Voluntary context switches of all threads of this process: each is a sleep, and so one
    // wake-up.
    auto wakeUps = [] {
        uint64_t total = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream status(task.path() / "status");
            std::string key;
            while (status >> key) {
                uint64_t value = 0;
                if (key == "voluntary_ctxt_switches:" && status >> value)
                    total += value;
                status.ignore(1 << 16, '\n');
            }
        }
        return total;
    };
    // An inactive client of the test's own (never woken by cycles): it reads the port list and
    // the server's frame time, which counts the cycles really run, catch-up cycles after a
    // stall included.
    jack_client_t* probe =
        jack_client_open(uniqueName("probe").c_str(), JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> closeProbe(probe, jack_client_close);
    auto wakeUpsPerCycle = [&] {
        const jack_nframes_t f0 = jack_frame_time(probe);
        const uint64_t w0 = wakeUps();
        std::this_thread::sleep_for(1s);
        const uint64_t w1 = wakeUps();
        const double cycles = static_cast<double>(jack_frame_time(probe) - f0) /
                              static_cast<double>(jack_get_buffer_size(probe));
        return static_cast<double>(w1 - w0) / std::max(cycles, 1.0);
    };
    // The clients of this process that have ports, by the prefix the driver names them with.
    const std::string ours =
        std::string(RtMidiDriver::kClientPrefix) + "-" + std::to_string(::getpid()) + "-";
    auto ourClients = [&] {
        std::set<std::string> clients;
        const char** names = jack_get_ports(probe, nullptr, nullptr, 0);
        for (const char** n = names; n != nullptr && *n != nullptr; ++n) {
            const std::string name = *n;
            if (name.rfind(ours, 0) == 0)
                clients.insert(name.substr(0, name.find(':')));
        }
        jack_free(static_cast<void*>(names));
        return clients;
    };

    MidiHandle out = 0, in = 0;
    ASSERT_EQ(driver.outOpen(&out, o), kMidiOk);
    ASSERT_EQ(driver.inOpen(
                  &in, i, [](MidiHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}, 0),
              kMidiOk);
    const Bytes hello = sysEx(64, 9);
    EXPECT_EQ(driver.outLongMsg(out, hello.data(), hello.size()), kMidiOk);
    const std::set<std::string> clients = ourClients();
    EXPECT_EQ(clients.size(), 1u) << "clients: " << testing::PrintToString(clients);
    // One client: woken once a cycle, not once per port.
    EXPECT_LT(wakeUpsPerCycle(), 1.5) << "wake-ups per cycle with both ports open";

    EXPECT_EQ(driver.outClose(out), kMidiOk);
    EXPECT_EQ(driver.inClose(in), kMidiOk);
    EXPECT_TRUE(ourClients().empty());
    EXPECT_LT(wakeUpsPerCycle(), 0.1) << "wake-ups per cycle with no port open";
    dump.stop();
    seq.stop();
}
