// updater-cli as a user runs it, over JACK against the virtual amplifier: what it prints, its
// exit codes and what the amplifier received.

#include "AmpHarness.h"
#include "tests/firmware/DamagedFiles.h"
#include "tests/support/JackLateClient.h"
#include "tests/support/JackLossWatch.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/Slowdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vamptest;

namespace {

const std::string kPort = "USB Audio Device";

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class CliOverJack : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_JACK_SERVER_ANSWERS(); }

    void startAmp(std::vector<std::string> args = {}) {
        ampArgs = args;
        amp = std::make_unique<Amp>(tmp, std::move(args), kPort);
        std::string why;
        ASSERT_TRUE(amp->ready(why)) << why;
    }

    std::string image(const std::string& name, uint32_t packets, uint32_t size,
                      vamp::Version version = {0, 3, 0, 1}) {
        const std::string path = tmp.file(name);
        writeFile(path, vamp::makeDemoImage(packets, size, version, false));
        return path;
    }

    // Starts updater-cli with these arguments; its output goes to a file of its own.
    std::unique_ptr<ChildProcess> cli(std::vector<std::string> args,
                                      const std::map<std::string, std::string>& env = {}) {
        outPath = tmp.file("cli-" + std::to_string(++runs) + ".out");
        args.insert(args.begin(), UPDATER_CLI_PATH);
        return std::make_unique<ChildProcess>(args, outPath, env);
    }
    std::string output() const { return readFile(outPath); }
    // Waits until the program's output holds `needle`.
    bool outputShows(const std::string& needle, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + testsupport::slowed(timeout);
        while (std::chrono::steady_clock::now() < until) {
            if (output().find(needle) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Starts updater-cli with these arguments and waits until the amplifier's log shows `needle`
    // (a packet taken). A header that the MIDI system lost leaves the amplifier no upload to
    // count packets of: when the line does not come while data was lost, the program is ended
    // and started again on a fresh amplifier, and said on stderr; without a loss that counts at
    // once. The running program, or nullptr (the failure recorded).
    std::unique_ptr<ChildProcess> uploadUntil(const std::vector<std::string>& args,
                                              const std::string& needle) {
        JackLossWatch loss;
        if (!loss.ok()) {
            ADD_FAILURE() << "cannot watch the JACK server for lost cycles";
            return nullptr;
        }
        for (int attempt = 1;; ++attempt) {
            const JackLossWatch::Mark before = loss.mark();
            auto up = cli(args);
            if (amp->waitFor(needle, 15s))
                return up;
            const std::string lost = loss.lostSince(before);
            if (lost.empty() || attempt == JackLossWatch::kAttempts) {
                ADD_FAILURE() << "the amplifier never logged '" << needle << "'"
                              << (lost.empty() ? "" : " (the MIDI system lost " + lost + ")")
                              << "\n"
                              << amp->log() << output();
                return nullptr;
            }
            std::cerr << "upload attempt " << attempt << ": no '" << needle
                      << "' while the MIDI system lost data (" << lost << "); trying again\n"
                      << amp->log() << "\n";
            up->stop(SIGKILL);
            amp->stop();
            amp = std::make_unique<Amp>(tmp, ampArgs, kPort);
            std::string why;
            if (!amp->ready(why)) {
                ADD_FAILURE() << why;
                return nullptr;
            }
        }
    }

    void TearDown() override {
        if (amp)
            amp->stop();
    }

    TempDir tmp;
    std::unique_ptr<Amp> amp;
    std::vector<std::string> ampArgs;
    std::string outPath;
    int runs = 0;
};

TEST_F(CliOverJack, PortsAndVersionNameTheAmplifier) {
    startAmp({"--version", "02.07"});
    auto ports = cli({"ports"});
    ASSERT_EQ(ports->wait(10s), 0) << output();
    const std::string listed = output();
    EXPECT_NE(listed.find("Out\n" + kPort + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("In\n" + kPort + "\n"), std::string::npos) << listed;

    // The same list as `amidi -l` gives it, and one direction alone without headings, or both
    // as JSON, for scripts.
    auto listed2 = cli({"-l"});
    ASSERT_EQ(listed2->wait(10s), 0) << output();
    EXPECT_EQ(output(), listed);
    const struct {
        std::vector<std::string> args;
        std::string starts; // the output begins so
    } forms[] = {
        {{"ports", "--out"}, kPort + "\n"},
        {{"ports", "-i"}, kPort + "\n"},
        {{"ports", "--json"}, "{\"out\": [\"" + kPort + "\""},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.args.back());
        auto run = cli(f.args);
        ASSERT_EQ(run->wait(10s), 0) << output();
        const std::string got = output();
        EXPECT_EQ(got.rfind(f.starts, 0), 0u) << got;
        EXPECT_EQ(got.find("Out\n"), std::string::npos) << got;
        EXPECT_EQ(got.find("In\n"), std::string::npos) << got;
    }
    EXPECT_NE(output().find("\"in\": [\"" + kPort + "\""), std::string::npos) << output();

    // The amplifier's port named once for both directions, or each with its short option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"version", "--out", kPort, "--in", kPort},
          std::vector<std::string>{"version", "-p", kPort},
          std::vector<std::string>{"version", "-o", kPort, "-i", kPort}}) {
        auto version = cli(args);
        ASSERT_EQ(version->wait(10s), 0) << output();
        EXPECT_EQ(output(), "02.07\n");
    }
    EXPECT_TRUE(amp->waitFor("identity request -> reply")) << amp->log();

    // A port nobody has: exit 3 with the reason, nothing waited for.
    auto missing = cli({"version", "--out", "No Such Port", "--in", kPort});
    EXPECT_EQ(missing->wait(10s), 3) << output();
    EXPECT_NE(output().find("No MIDI Out port is named \"No Such Port\""), std::string::npos)
        << output();
}

TEST_F(CliOverJack, WholeUploadIsValidAtTheAmplifierAndConfirmed) {
    startAmp(); // it runs 01.04: the file is newer
    const std::string file = image("small.syx", 4, 64, {0, 1, 0, 9});
    // What the amplifier received is judged: an upload during which the MIDI system lost data is
    // tried again, and said; a failure with no data lost counts at once.
    JackLossWatch loss;
    ASSERT_TRUE(loss.ok());
    int rc = -1;
    bool valid = false;
    std::chrono::steady_clock::duration took{};
    for (int attempt = 1; attempt <= JackLossWatch::kAttempts; ++attempt) {
        const JackLossWatch::Mark before = loss.mark();
        const std::size_t mark = amp->mark();
        const auto t0 = std::chrono::steady_clock::now();
        auto up = cli({"upload", file, "--out", kPort, "--in", kPort, "--confirm",
                       "--confirm-timeout", "20"});
        rc = up->wait(60s);
        took = std::chrono::steady_clock::now() - t0;
        valid = amp->waitFor("upload valid: 4 of 4 packets", 5s, mark);
        const std::string lost = loss.lostSince(before);
        if ((rc == 0 && valid) || lost.empty() || attempt == JackLossWatch::kAttempts)
            break;
        std::cerr << "upload attempt " << attempt << " failed (exit " << rc
                  << ") while the MIDI system lost data (" << lost << "); trying again\n"
                  << output() << amp->log().substr(mark) << "\n";
    }
    ASSERT_EQ(rc, 0) << output() << amp->log();
    EXPECT_TRUE(valid) << amp->log();
    const std::string said = output();
    EXPECT_NE(said.find("packet 4 of 4, 100%"), std::string::npos) << said;
    EXPECT_NE(said.find("Firmware Sent! IMPORTANT: Wait for all LED movement to stop on amp."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Success, new code rev is confirmed. Rock On! The amplifier runs 01.09."),
              std::string::npos)
        << said;
    // The pause and the closing phase of the amplifier's USB port (19 x 12 x 65 ms +
    // 12 x 12 x 12 ms) are waited in real time, as the window waits them.
    EXPECT_GE(took, 2000ms + 16548ms);
}

// Another program misses the server's deadline while the packets go out: the server loses that
// cycle, and with it maybe a packet, while every send went through. The amplifier acknowledges
// nothing, so the end says so beside the success and tells how to check.
TEST_F(CliOverJack, ACycleLostMidUploadIsWarnedOfBesideTheSuccess) {
    startAmp();
    JackLateClient late("cli-test-late-" + std::to_string(::getpid()));
    ASSERT_TRUE(late.ok());
    const std::string file = image("lossy.syx", 40, 256);
    auto up = uploadUntil({"upload", file, "--out", kPort}, "packet 5 of 40");
    ASSERT_TRUE(up);
    // Far longer than a period, so that the server sees it late even on a busy machine, where
    // the server's own cycles may come late by tens of milliseconds.
    late.lateOnce(200);
    EXPECT_EQ(up->wait(60s), 0) << output();
    EXPECT_EQ(late.lateCycles(), 1);
    const std::string said = output();
    EXPECT_NE(said.find("Firmware Sent!"), std::string::npos) << said;
    EXPECT_NE(said.find("Warning: the MIDI system lost"), std::string::npos) << said;
    EXPECT_NE(said.find("repeat the upload."), std::string::npos) << said;
}

TEST_F(CliOverJack, AmplifierKilledMidUploadEndsWithExit4) {
    startAmp();
    const std::string file = image("long.syx", 200, 1024);
    auto up = uploadUntil({"upload", file, "--out", kPort}, "packet 3 of 200");
    ASSERT_TRUE(up);
    amp->kill();
    const auto killed = std::chrono::steady_clock::now();
    const int rc = up->wait(10s);
    const auto took = std::chrono::steady_clock::now() - killed;
    EXPECT_EQ(rc, 4) << output();
    EXPECT_LT(took, testsupport::slowed(5s));
    EXPECT_NE(output().find("The firmware upload failed: the MIDI port stopped taking data after"),
              std::string::npos)
        << output();
    EXPECT_EQ(output().find("Firmware Sent!"), std::string::npos) << output();
}

// Ctrl-C, the system asking programs to end and a closed terminal all stop the upload the safe
// way: after the packet in flight, with the message and exit 5.
TEST_F(CliOverJack, InterruptStopsAfterThePacketInFlightWithExit5) {
    const std::string file = image("long.syx", 200, 1024);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        startAmp({"--idle", "3000"}); // longer than the pause after the header
        auto up = uploadUntil({"upload", file, "--out", kPort}, "packet 3 of 200");
        ASSERT_TRUE(up);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(up->stop(signal, 10s), 5) << output();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, testsupport::slowed(2s));
        EXPECT_NE(output().find("User terminated code upload."), std::string::npos) << output();
        EXPECT_EQ(output().find("Firmware Sent!"), std::string::npos) << output();
        EXPECT_TRUE(amp->waitFor("upload incomplete", 5s)) << amp->log();
    }
}

// Stopping the wait for the confirmation is a stop, not a version the amplifier denied.
TEST_F(CliOverJack, InterruptWhileWaitingForTheConfirmationEndsWithExit5) {
    startAmp();
    // The reply never comes: the In port is a program that says nothing.
    JackMidiPeer silent("cli-silent-" + std::to_string(::getpid()), "", "Silent Source");
    ASSERT_TRUE(silent.ok());
    const std::string file = image("confirm.syx", 4, 64, {0, 0, 0, 9});
    auto up = cli({"upload", file, "--out", kPort, "--in", "Silent Source", "--confirm",
                   "--confirm-timeout", "600"});
    ASSERT_TRUE(outputShows("Waiting up to 600 s", 60s)) << output();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(up->stop(SIGINT, 10s), 5) << output();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, testsupport::slowed(3s));
    EXPECT_NE(output().find("Stopped before the amplifier confirmed its new version"),
              std::string::npos)
        << output();
    EXPECT_EQ(output().find("Fail, code rev is wrong"), std::string::npos) << output();
}

TEST_F(CliOverJack, RefusedFilesOpenNoPortAndSendNothing) {
    startAmp();
    Bytes old = vamp::makeDemoImage(2, 64, {0, 3, 0, 1}, false);
    old[6] = vamp::kTypeOld;
    Bytes cut = vamp::makeDemoImage(3, 64, {0, 3, 0, 1}, false);
    cut.pop_back();
    writeFile(tmp.file("old.syx"), old);
    writeFile(tmp.file("cut.syx"), cut);
    writeFile(tmp.file("text.syx"), Bytes{'h', 'e', 'l', 'l', 'o'});
    struct Case {
        std::string file;
        std::string says;
    } cases[] = {
        {tmp.file("old.syx"), "This firmware file is of an old kind that cannot be uploaded."},
        {tmp.file("cut.syx"),
         "The firmware file is incomplete: its header describes " + std::to_string(cut.size() + 1) +
             " bytes, but the file holds only " + std::to_string(cut.size()) + " bytes."},
        {tmp.file("text.syx"), "Not a valid KAVRO code file"},
        {tmp.file("missing.syx"),
         "Can't perform one of the following file operations: Open, Seek, Read, Close.\n\n\"" +
             tmp.file("missing.syx") + "\" was not found. (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // With no MIDI system to reach, any use of a port would end in exit 3 instead.
        auto up = cli({"upload", c.file, "--out", kPort},
                      {{"JACK_DEFAULT_SERVER", "updater-cli-test-no-such-server"},
                       {"JACK_NO_START_SERVER", "1"}});
        EXPECT_EQ(up->wait(10s), 2) << output();
        EXPECT_NE(output().find(c.says), std::string::npos) << output();
    }

    // A file above 09.09 for an amplifier that reports its version: refused after the Identity
    // Request, before the header.
    auto gated =
        cli({"upload", image("new.syx", 2, 64, {1, 0, 0, 0}), "--out", kPort, "--in", kPort});
    EXPECT_EQ(gated->wait(15s), 2) << output();
    EXPECT_NE(output().find("Firmware version 10.00 cannot be sent to an amp that reports its "
                            "version (the amp runs 01.04). Nothing was sent."),
              std::string::npos)
        << output();
    const std::string log = amp->log();
    EXPECT_EQ(log.find("upload header"), std::string::npos) << log;
}

// With no MIDI system at all, `ports` says which systems it looked for and how to start one, and
// exits 3: an empty list is not mistaken for "no amplifier attached".
TEST_F(CliOverJack, PortsWithNoMidiSystemSaySoAndExit3) {
    auto ports = cli({"ports"}, {{"JACK_DEFAULT_SERVER", "updater-cli-test-no-such-server"},
                                 {"JACK_NO_START_SERVER", "1"}});
    EXPECT_EQ(ports->wait(10s), 3) << output();
    EXPECT_NE(output().find("No MIDI system runs: neither the ALSA sequencer nor the JACK server "
                            "\"updater-cli-test-no-such-server\" was found."),
              std::string::npos)
        << output();
}

// Each damaged file is refused by both commands with its first fault and its place, exit 2,
// before a port is opened: the amplifier, listening on the same server, receives nothing.
TEST_F(CliOverJack, DamagedFilesAreRefusedByCheckAndUploadAndNothingReachesTheAmplifier) {
    startAmp();
    const std::size_t mark = amp->mark();
    int n = 0;
    for (const damaged_files::Case& c : damaged_files::cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.file("damaged-" + std::to_string(++n) + ".syx");
        writeFile(path, c.bytes);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"check", path},
              std::vector<std::string>{"upload", path, "--out", kPort, "--in", kPort}}) {
            SCOPED_TRACE(args[0]);
            auto run = cli(args);
            EXPECT_EQ(run->wait(10s), 2) << output();
            EXPECT_NE(output().find(c.says), std::string::npos) << output();
            EXPECT_EQ(output().find("Firmware Sent!"), std::string::npos) << output();
        }
    }
    // The amplifier logs every message it receives: a version query now shows that the log
    // since the refusals holds that query alone.
    auto version = cli({"version", "--out", kPort, "--in", kPort});
    ASSERT_EQ(version->wait(10s), 0) << output();
    ASSERT_TRUE(amp->waitFor("identity request -> reply", 5s, mark)) << amp->log();
    const std::string since = amp->log().substr(mark);
    EXPECT_EQ(since.find("upload"), std::string::npos) << since;
    EXPECT_EQ(since.find("FAULT"), std::string::npos) << since;
    EXPECT_EQ(since.find("ignored"), std::string::npos) << since;
    EXPECT_EQ(since.find("identity request"), since.rfind("identity request"))
        << "one query, the one above\n"
        << since;
}

} // namespace

namespace {

// The lines of one section ("Out" or "In") of `updater-cli ports`.
std::vector<std::string> section(const std::string& listed, const std::string& title) {
    std::vector<std::string> lines;
    std::istringstream in(listed);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "Out" || line == "In")
            inside = line == title;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// Two clients with a port "USB Audio Device", two long names alike in their first 31 bytes, and
// a name that is not UTF-8: each is listed under a name of its own, never empty, and a name picks
// exactly the port it names; a name that fits several ports, or none, opens nothing.
TEST_F(CliOverJack, PortsAreListedAndPickedByWholeUniqueNames) {
    startAmp();
    Amp twin(tmp, {}, kPort);
    Amp long1(tmp, {}, "Guitar Amp Interface Port Number 1");
    Amp long2(tmp, {}, "Guitar Amp Interface Port Number 2");
    for (Amp* a : {&twin, &long1, &long2}) {
        std::string why;
        ASSERT_TRUE(a->ready(why)) << why;
    }
    // JACK takes any bytes in a port's name.
    JackMidiPeer odd("cli-test-odd-" + std::to_string(::getpid()), "Odd\xFF\xFE", "");
    ASSERT_TRUE(odd.ok());

    auto ports = cli({"ports"});
    ASSERT_EQ(ports->wait(10s), 0) << output();
    const std::string listed = output();
    const std::string ampIn = amp->client() + " in:" + kPort;
    const std::string twinIn = twin.client() + " in:" + kPort;
    const std::vector<std::string> outs = section(listed, "Out");
    const std::vector<std::string> ins = section(listed, "In");
    EXPECT_TRUE(has(outs, ampIn)) << listed;
    EXPECT_TRUE(has(outs, twinIn)) << listed;
    EXPECT_TRUE(has(ins, amp->client() + " out:" + kPort)) << listed;
    EXPECT_FALSE(has(outs, kPort)) << listed;
    EXPECT_TRUE(has(outs, long1.name())) << listed;
    EXPECT_TRUE(has(outs, long2.name())) << listed;
    EXPECT_TRUE(has(outs, "Odd\xEF\xBF\xBD\xEF\xBF\xBD")) << listed;
    for (const std::vector<std::string>* lines : {&outs, &ins}) {
        EXPECT_FALSE(has(*lines, "")) << listed;
        EXPECT_EQ(std::set<std::string>(lines->begin(), lines->end()).size(), lines->size())
            << listed;
    }

    const std::string file = image("one.syx", 2, 64);
    std::vector<Amp*> all = {amp.get(), &twin, &long1, &long2};
    // The upload goes to the port named and to no other: its header arrives there and nowhere
    // else (the run is stopped once it has).
    const auto headerOnlyAt = [&](const std::string& name, std::size_t target) {
        SCOPED_TRACE(name);
        std::vector<std::size_t> marks;
        for (Amp* a : all)
            marks.push_back(a->mark());
        auto up = cli({"upload", file, "--out", name});
        EXPECT_TRUE(all[target]->waitFor("upload header", 15s, marks[target]))
            << output() << all[target]->log();
        EXPECT_EQ(up->stop(SIGINT, 30s), 5) << output();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i != target) {
                EXPECT_EQ(all[i]->log().find("upload header", marks[i]), std::string::npos)
                    << all[i]->log();
            }
        }
    };
    headerOnlyAt(long2.name(), 3);
    headerOnlyAt(twinIn, 1);

    // Refused with exit 3 before anything is sent: the shared name, an empty one, a name cut
    // where the listing used to cut it.
    const struct {
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {{"upload", file, "--out", kPort},
         "The name \"USB Audio Device\" fits more than one MIDI Out port; nothing was opened. "
         "Give one of these whole names:"},
        {{"upload", file, "--out", ""}, "No MIDI Out port was named"},
        {{"upload", file, "--out", ampIn, "--in", ""}, "No MIDI In port was named"},
        {{"upload", file, "--out", "Guitar Amp Interface Port Numbe"},
         "No MIDI Out port is named \"Guitar Amp Interface Port Numbe\""},
        {{"version", "--out", ampIn, "--in", kPort}, "fits more than one MIDI In port"},
    };
    std::vector<std::size_t> marks;
    for (Amp* a : all)
        marks.push_back(a->mark());
    for (const auto& r : refused) {
        SCOPED_TRACE(r.says);
        auto run = cli(r.args);
        EXPECT_EQ(run->wait(10s), 3) << output();
        EXPECT_NE(output().find(r.says), std::string::npos) << output();
    }
    EXPECT_NE(output().find(amp->client() + " out:" + kPort), std::string::npos) << output();
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i]->log().find("upload header", marks[i]), std::string::npos)
            << all[i]->log();
}

// Another program already connected to the amplifier's input (a keyboard's output, another
// updater's upload): the upload does not start, the writer is named, exit 3, nothing sent.
TEST_F(CliOverJack, AnotherWriterToTheAmplifierRefusesTheUpload) {
    startAmp();
    const std::string ampIn = amp->client() + " in:" + kPort;
    const std::string file = image("two.syx", 40, 256);
    {
        JackMidiPeer keys("cli-test-keys-" + std::to_string(::getpid()), "", "keys out");
        ASSERT_TRUE(keys.ok());
        ASSERT_TRUE(keys.connectOutput(ampIn));
        const std::size_t mark = amp->mark();
        auto up = cli({"upload", file, "--out", kPort});
        EXPECT_EQ(up->wait(10s), 3) << output();
        EXPECT_NE(output().find("Another program already sends to the amp through this MIDI Out "
                                "port: \"" +
                                keys.outName() + "\""),
                  std::string::npos)
            << output();
        EXPECT_NE(output().find("Nothing was sent."), std::string::npos) << output();
        EXPECT_EQ(amp->log().find("upload header", mark), std::string::npos) << amp->log();
    }

    // A second updater while the first one's upload runs.
    auto first = uploadUntil({"upload", file, "--out", kPort}, "packet 2 of 40");
    ASSERT_TRUE(first);
    const std::string firstOutput = outPath;
    auto second = cli({"upload", file, "--out", kPort});
    EXPECT_EQ(second->wait(10s), 3) << output();
    EXPECT_NE(output().find("Another program already sends to the amp through this MIDI Out "
                            "port: \"KavroUpdater-" +
                            std::to_string(first->pid()) + "-"),
              std::string::npos)
        << output();
    EXPECT_EQ(first->stop(SIGINT, 30s), 5) << readFile(firstOutput);
    EXPECT_EQ(amp->log().find("upload header", amp->log().find("upload header") + 1),
              std::string::npos)
        << "one header only\n"
        << amp->log();
}

// A file older than the version the amplifier runs is refused before the header, in the shared
// words, unless the user allows it; allowed, the upload starts.
TEST_F(CliOverJack, AnOlderFileIsRefusedUnlessAllowed) {
    startAmp({"--version", "03.02"});
    const std::string file = image("older.syx", 40, 256, {0, 3, 0, 1});
    const std::size_t mark = amp->mark();
    auto refused = cli({"upload", file, "-p", kPort});
    EXPECT_EQ(refused->wait(15s), 2) << output();
    EXPECT_NE(output().find("The amp runs 03.02, the file is 03.01, an older version. Sending it "
                            "puts the amp back to the older firmware."),
              std::string::npos)
        << output();
    EXPECT_TRUE(amp->waitFor("identity request -> reply", 5s, mark)) << amp->log();
    EXPECT_EQ(amp->log().find("upload header", mark), std::string::npos) << amp->log();

    auto allowed = uploadUntil({"upload", file, "-p", kPort, "--allow-older"}, "upload header");
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->stop(SIGINT, 30s), 5) << output();
    EXPECT_NE(output().find("The amplifier runs 03.02; the file is 03.01."), std::string::npos)
        << output();
}

// The amplifier ran the file's version before the upload: the version it reports afterwards
// proves nothing, so --confirm never says confirmed, and says why (exit 6).
TEST_F(CliOverJack, ConfirmAfterTheSameVersionCannotProveTheUpload) {
    startAmp({"--version", "03.01"});
    const std::string file = image("same.syx", 4, 64, {0, 3, 0, 1});
    auto up = cli({"upload", file, "-p", kPort, "-c", "-t", "20"});
    EXPECT_EQ(up->wait(60s), 6) << output();
    const std::string said = output();
    EXPECT_NE(said.find("Firmware Sent!"), std::string::npos) << said;
    EXPECT_NE(said.find("The amp already ran version 03.01 before this upload, so its version "
                        "cannot prove that this upload went through. Look at the LOW ring"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("confirmed. Rock On!"), std::string::npos) << said;
}

// An Identity Reply whose version bytes are not digits (terminal control bytes among them) is
// a malformed reply: named with its bytes in hex, exit 3, nothing sent, and not one byte of it
// reaches the output raw. Four zero digits are a version like any other.
TEST_F(CliOverJack, MalformedVersionDigitsAreRefusedAndNeverPrintedRaw) {
    const Bytes request = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    std::array<uint8_t, 4> digits{};
    std::mutex digitsMutex;
    std::atomic<JackMidiPeer*> self{nullptr};
    std::atomic<int> headers{0};
    JackMidiPeer odd("cli-test-odd-amp-" + std::to_string(::getpid()), "Odd Amp In", "Odd Amp Out",
                     [&](const Bytes& m, jack_time_t) {
                         if (m.size() > 7 && m[6] == 0x19)
                             ++headers; // anything the updater's upload would begin with
                         if (m != request || !self.load())
                             return;
                         Bytes reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x00, 0x1B, 0x01,
                                        0x00, 0x02, 0x00, 0,    0,    0,    0,    0xF7};
                         {
                             std::lock_guard lock(digitsMutex);
                             std::copy(digits.begin(), digits.end(), reply.begin() + 12);
                         }
                         self.load()->send(reply);
                     });
    ASSERT_TRUE(odd.ok());
    self.store(&odd);
    const std::string file = image("odd.syx", 2, 64);
    const struct {
        std::array<uint8_t, 4> digits;
        std::vector<std::string> args;
        int exit;
        std::string says;
    } cases[] = {
        {{0x1B, ':', 0x7F, '0'},
         {"version", "-o", "Odd Amp In", "-i", "Odd Amp Out"},
         3,
         "The amplifier's reply to the version request is malformed: its version bytes (1B 3A "
         "7F 30) are not the digits 0 to 9, so its version is unknown."},
        {{'0', '3', '0', '/'},
         {"upload", file, "-o", "Odd Amp In", "-i", "Odd Amp Out"},
         3,
         "its version bytes (30 33 30 2F) are not the digits 0 to 9, so its version is unknown. "
         "Nothing was sent."},
        {{'0', '0', '0', '0'}, {"version", "-o", "Odd Amp In", "-i", "Odd Amp Out"}, 0, "00.00\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        {
            std::lock_guard lock(digitsMutex);
            digits = c.digits;
        }
        auto run = cli(c.args);
        EXPECT_EQ(run->wait(15s), c.exit) << output();
        const std::string said = output();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        for (const uint8_t raw : c.digits) {
            if (raw < 0x20 || raw == 0x7F) { // the terminal control bytes
                EXPECT_EQ(said.find(char(raw)), std::string::npos) << said;
            }
        }
    }
    EXPECT_EQ(headers.load(), 0);
}

// What a user meets first: -V, a mistyped subcommand, help that reads as text, a missing file
// named with the system's reason.
TEST_F(CliOverJack, CommandLineHabits) {
    const std::string missing = tmp.file("no-such.syx");
    const struct {
        std::vector<std::string> args;
        int exit;
        std::vector<std::string> says;
        std::vector<std::string> never;
    } cases[] = {
        {{"-V"}, 0, {"updater-cli " UPDATER_VERSION "\n"}, {"subcommand"}},
        {{"--version"}, 0, {"updater-cli " UPDATER_VERSION "\n"}, {"subcommand"}},
        {{"bogus"}, 1, {"unknown subcommand \"bogus\"", "ports, check, version or upload"}, {}},
        {{"-v", "bogus", "x"}, 1, {"unknown subcommand \"bogus\""}, {}},
        {{}, 1, {"a subcommand is required"}, {}},
        // The exit codes once, at the top; no parser syntax anywhere.
        {{"--help"},
         0,
         {"Exit codes:", "  6  the version is not confirmed", "-V,--version"},
         {"UINT", "TEXT", "REQUIRED"}},
        {{"upload", "--help"},
         0,
         {"-t,--confirm-timeout SECONDS", "-p,--port NAME", "--allow-older",
          "Exit codes: see updater-cli --help."},
         {"UINT", "TEXT", "in [1 - 3600]", "REQUIRED", "  6  "}},
        {{"upload", "f.syx", "-o", "x", "-t", "0"}, 1, {"--confirm-timeout"}, {}},
        {{"upload", "f.syx", "-o", "x", "-c"}, 1, {"--confirm needs the MIDI In port"}, {}},
        {{"check", missing},
         2,
         {"Can't perform one of the following file operations",
          "\"" + missing + "\" was not found. (No such file or directory)"},
         {}},
        {{"check", tmp.file("")},
         2,
         {"is not a regular file (it is a folder, a device, a pipe or a socket).\n"},
         {"()"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        auto run = cli(c.args, {{"JACK_DEFAULT_SERVER", "updater-cli-test-no-such-server"},
                                {"JACK_NO_START_SERVER", "1"}});
        EXPECT_EQ(run->wait(10s), c.exit) << output();
        const std::string said = output();
        for (const std::string& s : c.says)
            EXPECT_NE(said.find(s), std::string::npos) << s << "\n" << said;
        for (const std::string& s : c.never)
            EXPECT_EQ(said.find(s), std::string::npos) << s << "\n" << said;
        EXPECT_EQ(said.find("Exit codes:"), said.rfind("Exit codes:")) << said;
    }
}

namespace {

// Runs updater-cli on a terminal of its own (a pseudo-terminal) and collects all it writes there
// until it ends; its exit code, or -1 when it did not end within `timeout` (it is killed then).
// `watch` sees the screen so far after each read, with the program's process id.
int runOnTerminal(const std::vector<std::string>& args, std::string& screen,
                  std::chrono::milliseconds timeout,
                  const std::function<void(const std::string&, pid_t)>& watch = {}) {
    std::vector<std::string> all = args;
    all.insert(all.begin(), UPDATER_CLI_PATH);
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + testsupport::slowed(timeout);
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break; // the program closed the terminal: it ended
            screen.append(buffer, static_cast<size_t>(n));
            if (watch)
                watch(screen, pid);
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// On a terminal the closing wait's line counts down to 0:00, rewritten in place once a second.
TEST_F(CliOverJack, TheClosingWaitCountsDownOnATerminal) {
    startAmp();
    const std::string file = image("count.syx", 2, 64, {0, 1, 0, 9});
    std::string screen;
    ASSERT_EQ(runOnTerminal({"upload", file, "-o", kPort}, screen, 60s), 0) << screen;
    const std::string prefix = "\r\033[Kall packets sent; the amplifier programs itself (";
    std::vector<std::string> shown;
    for (size_t at = screen.find(prefix); at != std::string::npos; at = screen.find(prefix, at + 1))
        shown.push_back(screen.substr(at + prefix.size(), 4));
    // 16.5 s on the amplifier's USB port: 0:17 down to 0:01 or 0:00, each second once.
    ASSERT_GE(shown.size(), 15u) << screen;
    EXPECT_EQ(shown.front(), "0:17") << screen;
    EXPECT_TRUE(shown.back() == "0:01" || shown.back() == "0:00") << screen;
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i], shown[i - 1]) << screen;
    EXPECT_NE(screen.find("Firmware Sent!"), std::string::npos) << screen;
}

// SIGTERM (a shutdown) to an upload on a terminal: stopped after the packet in flight, the
// progress line closed before the message, exit 5.
TEST_F(CliOverJack, SigtermOnATerminalClosesTheProgressLineBeforeTheMessage) {
    startAmp({"--idle", "3000"});
    const std::string file = image("term.syx", 200, 1024, {0, 1, 0, 9});
    std::string screen;
    bool sent = false;
    const int rc = runOnTerminal({"upload", file, "-o", kPort}, screen, 60s,
                                 [&](const std::string& s, pid_t pid) {
                                     if (!sent && s.find("packet 3 of 200") != std::string::npos) {
                                         ::kill(pid, SIGTERM);
                                         sent = true;
                                     }
                                 });
    ASSERT_TRUE(sent) << screen;
    EXPECT_EQ(rc, 5) << screen;
    const size_t message = screen.find("User terminated code upload.");
    ASSERT_NE(message, std::string::npos) << screen;
    const size_t lastLine = screen.rfind("\r\033[K", message);
    ASSERT_NE(lastLine, std::string::npos) << screen;
    EXPECT_NE(screen.substr(lastLine, message - lastLine).find('\n'), std::string::npos)
        << "the message begins a line of its own\n"
        << screen;
    EXPECT_EQ(screen.find("Firmware Sent!"), std::string::npos) << screen;
}
