// The virtual amplifier as a program: started as a child process, reached over the real JACK
// server of the test run, driven from here as the updater drives it.
//
// On a busy machine the MIDI system loses data: JACK drops the MIDI data of a cycle that a client
// missed (an xrun), and cycles that the stalled server never ran carry none. What is judged here
// is what the amplifier reports of the data it got, so a test that fails while the MIDI system
// lost data is run again on a fresh amplifier, and says so on stderr; a failure with no data lost
// counts at once.

#include "AmpHarness.h"
#include "Amplifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <thread>

using namespace vamptest;
using vamp::Bytes;

namespace {

const Bytes kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

std::string sourceDir() {
    const char* env = std::getenv("UPDATER_SOURCE_DIR");
    return env && *env ? env : SOURCE_DIR;
}

// One try: an amplifier, a peer connected to it, and the failures seen so far.
class Attempt {
  public:
    Attempt(const TempDir& dir, const std::vector<std::string>& args, const std::string& name)
        : amp(dir, args, name) {
        std::string why;
        started_ = amp.ready(why) && peer.connect(amp, why);
        check(started_, "amplifier not reachable: " + why);
    }
    bool started() const { return started_; }

    bool check(bool ok, const std::string& what) {
        if (!ok)
            failures_ += what + "\n";
        return ok;
    }
    bool logHas(const std::string& text) {
        return check(amp.log().find(text) != std::string::npos, "log lacks: " + text);
    }
    // Waits for the lines in this order.
    void waitForLines(const std::vector<std::string>& lines, std::chrono::milliseconds each) {
        std::size_t from = 0;
        for (const auto& line : lines) {
            if (!check(amp.waitFor(line, each, from), "missing: " + line))
                return;
            from = amp.log().find(line, from) + line.size();
        }
    }
    void expectExit(int code) {
        const int got = amp.stop();
        check(got == code,
              "exit code " + std::to_string(got) + ", expected " + std::to_string(code));
    }

    // The version digits of the Identity Reply to one request; checks the reply's layout.
    std::string askVersion() {
        peer.send(kIdentityRequest);
        const auto reply = peer.receive(3s);
        if (!check(reply.has_value(), "no Identity Reply"))
            return "";
        const Bytes& r = *reply;
        const Bytes fixed = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x00, 0x1B};
        bool ok = r.size() == 17 && Bytes(r.begin(), r.begin() + 8) == fixed && r[16] == 0xF7;
        for (std::size_t i = 1; ok && i < 16; ++i)
            ok = r[i] < 0x80;
        if (!check(ok, "not a 17-byte Identity Reply: " + vamp::hexBytes(r.data(), r.size(), 32)))
            return "";
        return std::string{static_cast<char>(r[12]), static_cast<char>(r[13]), '.',
                           static_cast<char>(r[14]), static_cast<char>(r[15])};
    }
    void expectVersion(const std::string& expected) {
        const std::string got = askVersion();
        check(got == expected, "reply version '" + got + "', expected " + expected);
    }

    std::string failures() {
        const std::string all = failures_ + peer.errors();
        return all.empty() ? "" : all + "--- amplifier output ---\n" + amp.output();
    }

    Amp amp;
    Peer peer;

  private:
    bool started_ = false;
    std::string failures_;
};

class VirtualAmp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_JACK_SERVER_ANSWERS();
        loss = std::make_unique<JackLossWatch>();
        ASSERT_TRUE(loss->ok()) << "cannot watch the JACK server for lost cycles";
    }

    void run(const std::vector<std::string>& args, const std::string& name,
             const std::function<void(Attempt&)>& body) {
        std::string failures;
        std::string lost;
        for (int attempt = 1; attempt <= JackLossWatch::kAttempts; ++attempt) {
            const JackLossWatch::Mark mark = loss->mark();
            bool started = false;
            {
                Attempt a(dir, args, name);
                started = a.started();
                if (started)
                    body(a);
                failures = a.failures();
            }
            lost = loss->lostSince(mark);
            // An amplifier that did not come up (its start is tested on its own) or data lost by
            // the MIDI system earns another attempt; any other failure counts.
            if (failures.empty() || (started && lost.empty()) ||
                attempt == JackLossWatch::kAttempts)
                break;
            std::cerr << "attempt " << attempt << " failed "
                      << (started ? "while the MIDI system lost data (" + lost + ")"
                                  : std::string("before the amplifier was reachable"))
                      << "; trying again. It failed with:\n"
                      << failures << "\n";
        }
        EXPECT_EQ(failures, "") << (lost.empty() ? ""
                                                 : "(the MIDI system lost data in this "
                                                   "attempt too: " +
                                                       lost + ")");
    }

    TempDir dir;
    std::unique_ptr<JackLossWatch> loss;
};

// The sender's pacing of the packets.
enum class Pace {
    Wire,      // each packet starts when the previous one has left a 31,250-baud wire
    BackToBack // all at once
};

void sendPackets(Peer& peer, const std::vector<Bytes>& packets, Pace pace) {
    for (const auto& p : packets) {
        // Measured from the real send, so that a late wake-up never shortens the next gap.
        const auto sent = std::chrono::steady_clock::now();
        peer.send(p);
        if (pace == Pace::Wire)
            std::this_thread::sleep_until(sent + wireTime(p.size()));
    }
}

} // namespace

TEST_F(VirtualAmp, AnswersIdentityRequestsWithItsVersion) {
    run({"--version", "02.07"}, "KAVRO USB Interface", [](Attempt& a) {
        a.expectVersion("02.07");
        // A request for another device ID gets no answer; one for all devices does.
        a.peer.send({0xF0, 0x7E, 0x05, 0x06, 0x01, 0xF7});
        a.check(!a.peer.receive(300ms).has_value(), "a reply to a request for device 5");
        a.expectVersion("02.07");
        a.waitForLines(
            {"identity request -> reply, version 02.07", "identity request for device 5 ignored"},
            2s);
        a.expectExit(0);
        a.logHas("summary: version 02.07");
    });
}

TEST_F(VirtualAmp, StepsItsPresetOnProgramChangesOnChannelOne) {
    run({}, "USB Audio Device", [](Attempt& a) {
        a.expectVersion("01.04"); // the default version
        a.peer.send({0xC0, 0x02});
        a.waitForLines({"program change 2 -> preset 2"}, 2s);
        a.peer.send({0xC3, 0x05}); // channel 4: not the amplifier's
        a.waitForLines({"program change on channel 4 ignored"}, 2s);
        a.peer.send({0xC0, 0x03});
        a.waitForLines({"program change 3 -> preset 3"}, 2s);
        a.expectExit(0);
        a.waitForLines({"stopping on SIGTERM", "ports closed",
                        "preset 3; identity requests 1, program changes 2"},
                       1s);
    });
}

// The committed sample, sent as the updater sends it to a 5-pin interface: header, pause,
// packets paced like the wire. The wire check must not fault a correctly paced upload.
TEST_F(VirtualAmp, TakesTheVersionOfAValidUploadOfTheSample) {
    const std::string sample = readFile(sourceDir() + "/samples/demo-firmware.syx");
    ASSERT_EQ(sample.size(), 37u + 40u * 293u);
    const Upload up = splitImage(Bytes(sample.begin(), sample.end()));
    run({"--five-pin", "--min-pause", "200"}, "MIDI Interface", [&](Attempt& a) {
        a.expectVersion("01.04");
        a.peer.send(up.header);
        std::this_thread::sleep_for(250ms);
        sendPackets(a.peer, up.packets, Pace::Wire);
        a.waitForLines({"upload header: 40 packets of 256 bytes (293-byte messages), total "
                        "size 11757, version 03.01, not encrypted",
                        "upload valid: 40 of 40 packets, 11757 bytes"},
                       5s);
        a.expectVersion("03.01");
        a.expectExit(0);
        a.check(a.amp.log().find("FAULT") == std::string::npos, "a fault was reported");
        a.logHas("1 valid, 0 invalid, 0 incomplete");
    });
}

TEST_F(VirtualAmp, ReportsAnUnfinishedUploadAtExit) {
    const Upload up = splitImage(vamp::makeDemoImage(6, 64, {0, 3, 0, 1}, false));
    run({"--min-pause", "100"}, "USB Audio Device", [&](Attempt& a) {
        a.peer.send(up.header);
        std::this_thread::sleep_for(150ms);
        sendPackets(a.peer, {up.packets[0], up.packets[1]}, Pace::Wire);
        a.waitForLines({"packet 2 of 6: ok"}, 2s);
        a.expectExit(3);
        a.waitForLines({"ports closed", "upload incomplete: 2 of 6 packets (at exit)",
                        "0 valid, 0 invalid, 1 incomplete"},
                       1s);
    });
}

// ---- uploads that must be reported, one table ----

struct UploadCase {
    const char* name;
    std::vector<std::string> args;       // beyond the common ones
    std::function<void(Upload&)> change; // spoils the image
    std::chrono::milliseconds pause;     // after the header
    Pace pace;
    std::size_t packetsToSend;                       // of the image's 6
    std::function<void(Peer&, const Upload&)> after; // sends more, if anything
    std::vector<std::string> expected;               // log lines to wait for, in this order
    const char* versionAfter;
    int exitCode;
};

void PrintTo(const UploadCase& c, std::ostream* os) {
    *os << c.name;
}

class VirtualAmpUpload : public VirtualAmp, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(VirtualAmpUpload, IsReportedAsItWasReceived) {
    const UploadCase& c = GetParam();
    // 6 packets of 64 bytes: 101-byte messages of 32.3 ms on the wire.
    Upload up = splitImage(vamp::makeDemoImage(6, 64, {0, 3, 0, 1}, false));
    if (c.change)
        c.change(up);
    std::vector<std::string> args = {"--min-pause", "300", "--idle", "400"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run(args, "USB Audio Device", [&](Attempt& a) {
        a.peer.send(up.header);
        std::this_thread::sleep_for(c.pause);
        sendPackets(a.peer, {up.packets.begin(), up.packets.begin() + c.packetsToSend}, c.pace);
        if (c.after)
            c.after(a.peer, up);
        a.waitForLines(c.expected, 5s);
        a.expectVersion(c.versionAfter);
        a.expectExit(c.exitCode);
    });
}

const UploadCase kUploadCases[] = {
    {"AllPacketsFasterThanTheWireOnTheUsbPort",
     {},
     nullptr,
     350ms,
     Pace::BackToBack,
     6,
     nullptr,
     {"packet 6 of 6: ok", "upload valid: 6 of 6 packets"},
     "03.01",
     0},
    {"ByteAbove7FInsideAPacket",
     {},
     [](Upload& u) { u.packets[2][50] = 0x80; },
     350ms,
     Pace::Wire,
     6,
     nullptr,
     {"packet 3 of 6: FAULT: byte 0x80 at offset 50 is not a data byte",
      "upload invalid: 6 of 6 packets, 1 faulty; version stays 01.04"},
     "01.04",
     3},
    {"PacketOfTheWrongLength",
     {},
     [](Upload& u) { u.packets[1].erase(u.packets[1].begin() + 40); },
     350ms,
     Pace::Wire,
     6,
     nullptr,
     {"packet 2 of 6: FAULT: 100 bytes, expected 101", "upload invalid: 6 of 6 packets"},
     "01.04",
     3},
    {"TooFewPacketsThenNothing",
     {},
     nullptr,
     350ms,
     Pace::Wire,
     4,
     nullptr,
     {"packet 4 of 6: ok", "upload incomplete: 4 of 6 packets (nothing received for"},
     "01.04",
     3},
    {"FirstPacketTooSoonAfterTheHeader",
     {},
     nullptr,
     20ms,
     Pace::Wire,
     6,
     nullptr,
     {"packet 1 of 6: FAULT: came", "the amplifier needs a pause of at least 300.0 ms",
      "upload invalid: 6 of 6 packets, 1 faulty"},
     "01.04",
     3},
    {"FivePinPacketBeforeThePreviousLeftTheWire",
     {"--five-pin"},
     nullptr,
     350ms,
     Pace::BackToBack,
     6,
     nullptr,
     {"packet 2 of 6: FAULT: started", "which occupies a 31,250-baud wire for 32.3 ms",
      "upload invalid: 6 of 6 packets, 5 faulty"},
     "01.04",
     3},
    {"OnePacketTooMany",
     {},
     nullptr,
     350ms,
     Pace::Wire,
     6,
     [](Peer& p, const Upload& u) {
         std::this_thread::sleep_for(50ms);
         p.send(u.packets[5]);
     },
     {"upload valid: 6 of 6 packets",
      "FAULT: upload data (SysEx of 101 bytes) with no upload in progress"},
     "03.01",
     3},
    {"NewHeaderInTheMiddle",
     {},
     nullptr,
     350ms,
     Pace::Wire,
     2,
     [](Peer& p, const Upload& u) {
         p.send(u.header);
         std::this_thread::sleep_for(350ms);
         sendPackets(p, u.packets, Pace::Wire);
     },
     {"upload incomplete: 2 of 6 packets (a new header arrived)", "upload valid: 6 of 6"},
     "03.01",
     3},
    // A header whose byte 36 is not F7 leaves the SysEx open; the MIDI system delivers it with
    // the first packet, and the upload is still taken.
    {"HeaderNotEndedByF7",
     {},
     [](Upload& u) { u.header[36] = 0x00; },
     350ms,
     Pace::Wire,
     6,
     nullptr,
     {"note: header byte 36 is 0x00, not F7", "packet 1 of 6: pause after the header not measured",
      "upload valid: 6 of 6 packets"},
     "03.01",
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, VirtualAmpUpload, ::testing::ValuesIn(kUploadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the program's edges ----

TEST(VirtualAmpProgram, ExitCodesForHelpBadOptionsAndNoMidiSystem) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exitCode;
        const char* output;
    } cases[] = {
        {{"--help"}, {}, 0, "Exit codes:"},
        {{"--version", "3.1"}, {}, 1, "--version takes four decimal digits"},
        {{"--frobnicate"}, {}, 1, "unknown option '--frobnicate'"},
        {{"--api", "jack"},
         {{"JACK_DEFAULT_SERVER", "vamp-test-no-such-server"}, {"JACK_NO_START_SERVER", "1"}},
         2,
         "no JACK server answers (server 'vamp-test-no-such-server')"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {VIRTUAL_AMP_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string out = dir.file("out.txt");
        ChildProcess p(argv, out, c.env);
        EXPECT_EQ(p.wait(10s), c.exitCode) << c.args[0];
        EXPECT_NE(readFile(out).find(c.output), std::string::npos) << readFile(out);
    }
}

TEST(SampleFirmware, GeneratorReproducesTheCommittedSample) {
    TempDir dir;
    const std::string made = dir.file("demo-firmware.syx");
    ChildProcess p({MAKE_SAMPLE_FIRMWARE_PATH, made}, dir.file("out.txt"));
    ASSERT_EQ(p.wait(10s), 0) << readFile(dir.file("out.txt"));
    const std::string committed = readFile(sourceDir() + "/samples/demo-firmware.syx");
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(readFile(made) == committed)
        << "samples/demo-firmware.syx differs from what make-sample-firmware writes";
}
