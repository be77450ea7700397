// The driver's JACK ports opened and closed many times while another program changes the graph
// all the while (clients that come and go with their ports, connections made and broken): libjack
// tells every active client of each change on a thread of its own, which walks the client's list
// of ports, so the driver may change its ports only while its client is inactive. Run under the
// address and thread sanitizers too; over the shared server of the test run.
#include "midi/MidiInComponent.h"
#include "midi/MidiOutComponent.h"
#include "midi/backends/jack/JackBackend.h"
#include "midi/backends/rtmidi/RtMidiDriver.h"
#include "tests/midi/JackDriverTests.h"
#include "tests/support/Slowdown.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace updater;
using namespace std::chrono_literals;
using testsupport::slowed;
using namespace jacktest;

namespace {

const int kConnectMs = static_cast<int>(slowed(std::chrono::milliseconds(2000)).count());

// Changes the graph in a loop until it ends: a new client with a port (registered before it is
// activated) that connects to a peer and goes again, and the peers connected and disconnected.
class GraphChurn {
  public:
    explicit GraphChurn(const JackPeers& peers) : peers_(peers) {
        thread_ = std::thread([this] { run(); });
    }
    ~GraphChurn() {
        stop_.store(true);
        thread_.join();
    }
    uint64_t changes() const { return changes_.load(); }

  private:
    static int idle(jack_nframes_t, void*) { return 0; }

    void run() {
        const std::string name = "updater-churn-" + std::to_string(::getpid());
        while (!stop_.load()) {
            jack_client_t* c = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
            if (c == nullptr) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            jack_port_t* p =
                jack_port_register(c, "churn", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            jack_set_process_callback(c, idle, nullptr);
            if (p != nullptr && jack_activate(c) == 0) {
                jack_connect(c, jack_port_name(p), peers_.ampPort().c_str());
                jack_connect(c, peers_.sourcePort().c_str(), peers_.ampPort().c_str());
                jack_disconnect(c, jack_port_name(p), peers_.ampPort().c_str());
                jack_disconnect(c, peers_.sourcePort().c_str(), peers_.ampPort().c_str());
                jack_deactivate(c);
            }
            jack_client_close(c);
            changes_.fetch_add(1);
        }
    }

    const JackPeers& peers_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> changes_{0};
    std::thread thread_;
};

} // namespace

TEST(JackPortChurn, PortsOpenAndCloseWhileTheGraphChanges) {
    JackPeers peers("churn-peer");
    ASSERT_TRUE(peers.ok());
    RtMidiDriver driver;
    installMidiDriver(&driver);
    std::vector<char> msg(101, 0x22);
    msg.front() = char(0xF0);
    msg.back() = char(0xF7);
    {
        GraphChurn churn(peers);
        TMidiOut out;
        TMidiIn in;
        const int o = indexOf(
            out, [&](int i) { return driver.outPortName(i); }, peers.ampPort(), slowed(10s));
        const int i = indexOf(
            in, [&](int k) { return driver.inPortName(k); }, peers.sourcePort(), slowed(10s));
        ASSERT_GE(o, 0);
        ASSERT_GE(i, 0);
        const auto until = std::chrono::steady_clock::now() + slowed(8s);
        int rounds = 0;
        while (std::chrono::steady_clock::now() < until || rounds < 20) {
            out.SetPort(o);
            out.SetUsing(true);
            ASSERT_EQ(out.FOpenResult, kMidiOk) << "round " << rounds;
            in.SetPort(i);
            in.SetUsing(true);
            ASSERT_EQ(in.FOpenResult, kMidiOk) << "round " << rounds;
            // A second output to the same device at once: the driver's client needs a port more.
            MidiHandle second = 0;
            ASSERT_EQ(driver.outOpen(&second, o), kMidiOk) << "round " << rounds;
            out.SysEx(msg.data(), static_cast<int>(msg.size()));
            EXPECT_EQ(out.LastSendResult(), kMidiOk) << "round " << rounds;
            EXPECT_EQ(
                driver.outLongMsg(second, reinterpret_cast<const uint8_t*>(msg.data()), msg.size()),
                kMidiOk)
                << "round " << rounds;
            EXPECT_EQ(driver.outClose(second), kMidiOk);
            in.SetUsing(false);
            out.SetUsing(false);
            ++rounds;
        }
        EXPECT_GT(churn.changes(), 0u);
        std::printf("%d rounds of opening and closing beside %llu changes of the graph\n", rounds,
                    static_cast<unsigned long long>(churn.changes()));
    }
    installMidiDriver(nullptr);
}

// The ports behind the rule: one of each direction registered before the first activation, a
// closed port kept (disconnected) for the next open, a second port of one direction registered
// only with the client inactive, and none left once the last one closes.
TEST(JackPortChurn, TheClientsPortsChangeOnlyWhenNeeded) {
    JackPeers peers("ports-peer");
    ASSERT_TRUE(peers.ok());
    std::shared_ptr<JackBackend> watch =
        JackBackend::connect("updater-ports-" + std::to_string(::getpid()), 5000);
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(watch->ownPorts().empty());
    EXPECT_FALSE(watch->active());

    const int out1 = watch->addOutput(peers.ampPort());
    ASSERT_GE(out1, 0);
    EXPECT_TRUE(watch->active());
    EXPECT_EQ(watch->ownPorts().size(), 2u); // the output and a spare input
    EXPECT_TRUE(watch->waitConnected(peers.ampPort(), watch->portName(out1), kConnectMs));

    const int out2 = watch->addOutput(peers.ampPort());
    ASSERT_GE(out2, 0);
    EXPECT_EQ(watch->ownPorts().size(), 3u);
    // The first output was connected again after the deactivation that the new port took.
    EXPECT_TRUE(watch->waitConnected(peers.ampPort(), watch->portName(out1), kConnectMs));
    EXPECT_TRUE(watch->waitConnected(peers.ampPort(), watch->portName(out2), kConnectMs));

    watch->removeOutput(out2, 1000);
    EXPECT_EQ(watch->ownPorts().size(), 3u); // kept, disconnected
    EXPECT_TRUE(watch->active());
    const int out3 = watch->addOutput(peers.ampPort());
    ASSERT_GE(out3, 0);
    EXPECT_EQ(watch->ownPorts().size(), 3u); // the kept port, no new one
    watch->removeOutput(out3, 1000);
    watch->removeOutput(out1, 1000);
    EXPECT_FALSE(watch->active());
    EXPECT_TRUE(watch->ownPorts().empty());
}
