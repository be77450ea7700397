// A JACK server that goes away under open ports: sends fail at once instead of vanishing or
// hanging, closing works, and a server that starts again is found again. The test runs its own
// server (one process talks to one JACK server only), never the shared one of the test run.
#include "midi/MidiInComponent.h"
#include "midi/MidiOutComponent.h"
#include "midi/backends/rtmidi/RtMidiDriver.h"
#include "tests/midi/JackDriverTests.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/Slowdown.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace updater;

using namespace std::chrono_literals;

namespace {

// Named after the test run's own server, so that runs by several people on one machine (and a
// server left behind by a run that was killed) never meet under one name.
const std::string kServer = [] {
    const char* shared = std::getenv("JACK_DEFAULT_SERVER");
    return std::string(shared != nullptr && *shared != '\0' ? shared : "updater") + "-dying";
}();

// The server as a program of its own, started with fork and exec (see ChildProcess).
class Server {
  public:
    bool start() {
        return process_.start(testsupport::jackServerCommand("jackd", kServer)) &&
               jacktest::eventually(
                   [this] { return !process_.running() || jacktest::serverAnswers(); }, 10s) &&
               process_.running();
    }
    // Whether the server ended on its own once asked to (not killed).
    bool stop() { return process_.stop(10s) != 128 + SIGKILL; }
    std::string log() { return process_.error() + process_.output(); }

  private:
    ChildProcess process_;
};

// Another program's ports: an input named like the amplifier's and an output.
struct Peers {
    std::string client = "updater-midi-peer-" + std::to_string(::getpid());
    JackMidiPeer amp{client + "-in", "USB Audio Device", ""};
    JackMidiPeer source{client + "-out", "", "Amp Out"};
};

int indexOf(TMidiOut& out, RtMidiDriver& driver, const std::string& full) {
    return jacktest::indexOf(
        out, [&](int i) { return driver.outPortName(i); }, full, 10s);
}

} // namespace

TEST(MidiJackServerDeath, SendsFailAtOnceClosingWorksAndANewServerIsFound) {
    ::setenv("JACK_DEFAULT_SERVER", kServer.c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    Server server;
    ASSERT_TRUE(server.start()) << "jackd did not start: " << server.log();

    RtMidiDriver driver;
    installMidiDriver(&driver);
    std::vector<char> msg(1061, 0x11);
    msg.front() = char(0xF0);
    msg.back() = char(0xF7);
    {
        auto peers = std::make_unique<Peers>();
        TMidiOut out;
        TMidiIn in;
        ASSERT_TRUE(jacktest::openBoth(out, in, driver, peers->client + "-in:USB Audio Device",
                                       peers->client + "-out:Amp Out", 10s));
        out.SysEx(msg.data(), 1061);
        ASSERT_EQ(out.LastSendResult(), kMidiOk);

        ASSERT_TRUE(server.stop());
        const auto start = std::chrono::steady_clock::now();
        // Far more than RtMidi's ring could hold, so a send that waited for room would hang.
        for (int k = 0; k < 40; ++k) {
            out.SysEx(msg.data(), 1061);
            EXPECT_EQ(out.LastSendResult(), kMidiDeviceGone);
            out.Put3(char(0x90), 60, 100);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        out.SetUsing(false);
        EXPECT_EQ(out.FCloseResult, kMidiOk);
        in.SetUsing(false);
        EXPECT_EQ(in.FCloseResult, kMidiOk);
        out.Destroy();
        out.Init();
        EXPECT_EQ(out.NumDevs(), 0);
        EXPECT_EQ(driver.backend(), "none");
        // libjack crashes when a client of a dead server unregisters its ports: the peers of
        // the dead server are left behind (reachable), as the driver leaves its own.
        static auto* dead = new std::vector<std::unique_ptr<Peers>>();
        dead->push_back(std::move(peers));
    }

    // The same server name again: the driver connects to it on its own.
    ASSERT_TRUE(server.start()) << server.log();
    {
        Peers peers;
        TMidiOut out;
        const int o = indexOf(out, driver, peers.client + "-in:USB Audio Device");
        ASSERT_GE(o, 0);
        out.SetPort(o);
        out.SetUsing(true);
        ASSERT_EQ(out.FOpenResult, kMidiOk);
        out.SysEx(msg.data(), 1061);
        EXPECT_EQ(out.LastSendResult(), kMidiOk);
        out.SetUsing(false);
    }
    installMidiDriver(nullptr);
}
