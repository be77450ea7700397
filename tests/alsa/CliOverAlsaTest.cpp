// updater-cli as a user runs it on a Linux desktop, over the ALSA sequencer against the virtual
// amplifier (virtual-amp --api alsa): the ports it lists, the version it reads, an upload the
// amplifier checks and confirms, an amplifier that vanishes mid-upload, and none at all.
#include "AlsaPeers.h"
#include "tests/support/ChildProcess.h"
#include "tools/virtual-amp/FirmwareImage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kPort = "USB Audio Device";

std::string readFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class CliOverAlsa : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("cli-alsa-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        amp.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // The virtual amplifier on the ALSA sequencer, its log in a file of the test's own.
    void startAmp(std::vector<std::string> args = {}) {
        ampLog = dir / ("amp-" + std::to_string(++amps) + ".log");
        std::vector<std::string> argv = {VIRTUAL_AMP_PATH, "--api",        "alsa", "--name", kPort,
                                         "--log",          ampLog.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        amp = std::make_unique<ChildProcess>();
        ASSERT_TRUE(amp->start(argv)) << amp->error();
        ASSERT_TRUE(ampSays("virtual-amp ready", 30s)) << readFile(ampLog) << amp->output();
    }
    bool ampSays(const std::string& needle, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readFile(ampLog).find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !amp->running())
                return readFile(ampLog).find(needle) != std::string::npos;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    struct Run {
        int exit;
        std::string output;
    };
    // Runs updater-cli to its end (at most `limit`, a bound against a hang, not a pace).
    Run cli(std::vector<std::string> args, std::chrono::milliseconds limit = 180s) {
        ChildProcess p;
        args.insert(args.begin(), UPDATER_CLI_PATH);
        if (!p.start(args))
            return {-1, p.error()};
        const std::optional<int> status = p.wait(limit);
        const int exit = status ? *status : p.stop();
        std::string out;
        while (auto line = p.readLine(100ms))
            out += *line + "\n";
        return {status ? exit : -1, out + p.output()};
    }

    std::string image(const std::string& name, uint32_t packets, uint32_t size,
                      vamp::Version version) {
        const fs::path path = dir / name;
        const vamp::Bytes bytes = vamp::makeDemoImage(packets, size, version, false);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }

    fs::path dir;
    fs::path ampLog;
    int amps = 0;
    std::unique_ptr<ChildProcess> amp;
};

TEST_F(CliOverAlsa, PortsVersionAndAConfirmedUploadOfTheSampleFirmware) {
    // An emulated machine may stall for seconds: the amplifier waits long before it calls an
    // upload incomplete.
    startAmp({"--version", "02.07", "--idle", "30000"});
    const Run ports = cli({"ports"});
    ASSERT_EQ(ports.exit, 0) << ports.output;
    EXPECT_NE(ports.output.find("Out\n"), std::string::npos) << ports.output;
    // Both lists name the amplifier's port once, by its client's name.
    const size_t in = ports.output.find("In\n");
    ASSERT_NE(in, std::string::npos) << ports.output;
    EXPECT_NE(ports.output.substr(0, in).find("\n" + kPort + "\n"), std::string::npos)
        << ports.output;
    EXPECT_NE(ports.output.substr(in).find("\n" + kPort + "\n"), std::string::npos) << ports.output;

    const Run version = cli({"version", "--out", kPort, "--in", kPort});
    ASSERT_EQ(version.exit, 0) << version.output << readFile(ampLog);
    EXPECT_EQ(version.output, "02.07\n");
    EXPECT_TRUE(ampSays("identity request -> reply")) << readFile(ampLog);

    const std::string sample = std::string(SOURCE_DIR) + "/samples/demo-firmware.syx";
    const Run up = cli(
        {"upload", sample, "--out", kPort, "--in", kPort, "--confirm", "--confirm-timeout", "60"});
    ASSERT_EQ(up.exit, 0) << up.output << readFile(ampLog);
    EXPECT_TRUE(ampSays("upload valid")) << readFile(ampLog);
    EXPECT_NE(up.output.find("Firmware Sent!"), std::string::npos) << up.output;
    EXPECT_NE(up.output.find("Success, new code rev is confirmed."), std::string::npos)
        << up.output;
    EXPECT_EQ(readFile(ampLog).find("FAULT"), std::string::npos) << readFile(ampLog);
}

// The amplifier's program is killed: its clients and ports vanish mid-upload, as a pulled USB
// cable takes the card's. The upload stops with exit 4 and says so; it does not claim success.
TEST_F(CliOverAlsa, AnAmplifierKilledMidUploadEndsWithExit4) {
    startAmp();
    const std::string file = image("long.syx", 200, 1024, {0, 3, 0, 1});
    ChildProcess up;
    ASSERT_TRUE(up.start({UPDATER_CLI_PATH, "upload", file, "--out", kPort}));
    ASSERT_TRUE(ampSays("packet 3 of 200", 60s)) << readFile(ampLog) << up.output();
    ::kill(amp->pid(), SIGKILL);
    const std::optional<int> status = up.wait(60s);
    std::string out;
    while (auto line = up.readLine(100ms))
        out += *line + "\n";
    out += up.output();
    ASSERT_TRUE(status.has_value()) << "still running a minute after the amplifier died\n" << out;
    EXPECT_EQ(*status, 4) << out;
    EXPECT_NE(out.find("The firmware upload failed: the MIDI port stopped taking data after"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Firmware Sent!"), std::string::npos) << out;
}

// Another program subscribed to write to the amplifier's input: the upload is refused with exit 3
// and the writer named, before the header goes out.
TEST_F(CliOverAlsa, AnotherWriterToTheAmplifierRefusesTheUpload) {
    startAmp();
    alsatest::SeqPeer keys("Keys");
    ASSERT_TRUE(keys.ok());
    // The amplifier's input: the port of a client of its name that takes writes.
    int client = -1;
    int port = -1;
    {
        snd_seq_t* seq = nullptr;
        ASSERT_GE(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
        snd_seq_client_info_t* c = nullptr;
        snd_seq_port_info_t* p = nullptr;
        snd_seq_client_info_alloca(&c);
        snd_seq_port_info_alloca(&p);
        snd_seq_client_info_set_client(c, -1);
        while (client < 0 && snd_seq_query_next_client(seq, c) >= 0) {
            if (kPort != snd_seq_client_info_get_name(c))
                continue;
            snd_seq_port_info_set_client(p, snd_seq_client_info_get_client(c));
            snd_seq_port_info_set_port(p, -1);
            while (snd_seq_query_next_port(seq, p) >= 0)
                if ((snd_seq_port_info_get_capability(p) & SND_SEQ_PORT_CAP_SUBS_WRITE) != 0) {
                    client = snd_seq_port_info_get_client(p);
                    port = snd_seq_port_info_get_port(p);
                }
        }
        snd_seq_close(seq);
    }
    ASSERT_GE(client, 0) << "the amplifier's input is not on the sequencer";
    ASSERT_EQ(keys.connectTo(client, port), 0);
    const Run up = cli({"upload", image("small.syx", 4, 64, {0, 3, 0, 1}), "--out", kPort});
    EXPECT_EQ(up.exit, 3) << up.output;
    EXPECT_NE(up.output.find("Another program already sends to the amp through this MIDI Out "
                             "port: \"Keys:port " +
                             std::to_string(keys.client()) + ":" + std::to_string(keys.port()) +
                             "\""),
              std::string::npos)
        << up.output;
    EXPECT_EQ(readFile(ampLog).find("upload header"), std::string::npos) << readFile(ampLog);
}

TEST_F(CliOverAlsa, NoAmplifierIsExit3ForEveryCommandThatNeedsIt) {
    const std::string file = image("small.syx", 4, 64, {0, 3, 0, 1});
    const std::vector<std::string> commands[] = {
        {"version", "--out", kPort, "--in", kPort},
        {"upload", file, "--out", kPort},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        const Run r = cli(args);
        EXPECT_EQ(r.exit, 3) << r.output;
        EXPECT_NE(r.output.find("No MIDI Out port is named \"" + kPort + "\""), std::string::npos)
            << r.output;
    }
}

} // namespace
