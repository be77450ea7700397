// A JACK server that stops answering (a stopped process, or a client of its graph that hangs
// it): every wait on it has a bound. Sends fail with the stalled system named, the device lists
// answer at once, closing works, the program that asked nothing yet is not held, and the driver
// is back once the server answers again. The test runs its own server (SIGSTOP would stall
// every other test of the run on the shared one).
#include "midi/MidiInComponent.h"
#include "midi/MidiOutComponent.h"
#include "midi/backends/rtmidi/RtMidiDriver.h"
#include "tests/midi/JackDriverTests.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessPause.h"
#include "tests/support/Slowdown.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace updater;
using namespace std::chrono_literals;
using testsupport::slowed;
using namespace jacktest;

namespace {

const std::string kServer = [] {
    const char* shared = std::getenv("JACK_DEFAULT_SERVER");
    return std::string(shared != nullptr && *shared != '\0' ? shared : "updater") + "-stalled";
}();

template <class F> std::chrono::milliseconds timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// The private server; stopped with SIGSTOP and woken with SIGCONT, as a hung process would be.
class StallingServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("JACK_DEFAULT_SERVER", kServer.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        ASSERT_TRUE(
            server_.start(testsupport::jackServerCommand("jackd", kServer)) &&
            eventually([this] { return !server_.running() || serverAnswers(); }, slowed(10s)) &&
            server_.running())
            << "jackd did not start: " << server_.error() << server_.output();
    }
    void TearDown() override {
        resume();
        server_.stop(10s);
    }
    // Returns once the server is stopped; a cycle its driver had begun ends in the clients
    // before they wait for the next, so nothing sent afterwards can ride on it.
    void stall() {
        stopped_ = true;
        ASSERT_TRUE(testsupport::pauseProcess(server_.pid(), slowed(10s)));
        std::this_thread::sleep_for(slowed(50ms));
    }
    void resume() {
        if (stopped_)
            testsupport::resumeProcess(server_.pid());
        stopped_ = false;
    }

    ChildProcess server_;
    bool stopped_ = false;
};

} // namespace

TEST_F(StallingServer, OpenPortsFailWithinBoundsNamingTheServerAndTheDriverComesBack) {
    RtMidiDriver driver;
    driver.setServerWait(500);
    installMidiDriver(&driver);
    std::vector<char> msg(301, 0x11);
    msg.front() = char(0xF0);
    msg.back() = char(0xF7);
    {
        JackPeers peers("stall");
        ASSERT_TRUE(peers.ok());
        TMidiOut out;
        TMidiIn in;
        ASSERT_TRUE(openBoth(out, in, driver, peers.ampPort(), peers.sourcePort(), slowed(10s)));
        out.SysEx(msg.data(), static_cast<int>(msg.size()));
        ASSERT_EQ(out.LastSendResult(), kMidiOk);
        EXPECT_EQ(driver.problem(), "");

        ASSERT_NO_FATAL_FAILURE(stall());
        // The send waits for cycles that never come, then fails; the server is named.
        EXPECT_LT(timed([&] { out.SysEx(msg.data(), static_cast<int>(msg.size())); }), slowed(5s));
        EXPECT_NE(out.LastSendResult(), kMidiOk);
        EXPECT_NE(driver.problem().find("\"" + kServer + "\""), std::string::npos)
            << driver.problem();
        // Looking at the devices again waits for a new connection once, at most its bound,
        // then not at all.
        EXPECT_LT(timed([&] { driver.outCount(); }), slowed(3s));
        EXPECT_LT(timed([&] {
                      for (int k = 0; k < 20; ++k)
                          driver.deviceListSignature();
                  }),
                  slowed(1s));
        EXPECT_NE(driver.problem(), "");
        // Closing never waits on the server.
        EXPECT_LT(timed([&] {
                      out.SetUsing(false);
                      in.SetUsing(false);
                  }),
                  slowed(2s));
        resume();
    }
    // Once the server answers, the driver connects again on its own and sends.
    JackPeers peers("stall-again");
    ASSERT_TRUE(peers.ok());
    TMidiOut out;
    const int o = indexOf(
        out, [&](int i) { return driver.outPortName(i); }, peers.ampPort(), slowed(15s));
    ASSERT_GE(o, 0);
    out.SetPort(o);
    out.SetUsing(true);
    ASSERT_EQ(out.FOpenResult, kMidiOk);
    out.SysEx(msg.data(), static_cast<int>(msg.size()));
    EXPECT_EQ(out.LastSendResult(), kMidiOk);
    EXPECT_EQ(driver.problem(), "");
    out.SetUsing(false);
    installMidiDriver(nullptr);
}

TEST_F(StallingServer, ACommandEndsWithExit3NamingTheServer) {
    JackPeers peers("stall-cli");
    ASSERT_TRUE(peers.ok());
    ASSERT_NO_FATAL_FAILURE(stall());
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{UPDATER_CLI_PATH, "ports"}},
        {{UPDATER_CLI_PATH, "version", "--out", "USB Audio Device", "--in", "Amp Out"}},
        {{UPDATER_CLI_PATH, "upload", SOURCE_DIR "/samples/demo-firmware.syx", "--out",
          "USB Audio Device"}},
    };
    for (const Case& c : cases) {
        ChildProcess cli;
        ASSERT_TRUE(cli.start(c.args)) << cli.error();
        const std::optional<int> status = cli.wait(slowed(10s));
        ASSERT_TRUE(status.has_value()) << c.args[1] << " still runs after 10 s";
        EXPECT_EQ(*status, 3) << c.args[1] << ": " << cli.output();
        EXPECT_NE(cli.output().find("\"" + kServer + "\" has stopped or hangs"), std::string::npos)
            << c.args[1] << ": " << cli.output();
    }
    resume();
}
