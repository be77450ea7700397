// Faults over real MIDI, each in a process of its own with a private JACK server that the test
// may stop: the server dying during an upload or while the ports are only open, a flood of SysEx
// faster than it is handled, and a device that answers with garbage or half a reply. In every
// case: no crash, no hang, the user told in the program's words, the window back at rest, and
// never "Firmware Sent!" unless every byte went out.

#include "AmpHarness.h"
#include "JackWindows.h"
#include "gui/AmpIdentity.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/UploadState.h"
#include "gui/kit/Clock.h"
#include "gui/wizard/AppWindows.h"
#include "tests/support/ProcessPause.h"
#include "tests/support/Slowdown.h"
#include "tests/support/UiRecorder.h"

#include <QAction>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace updater;

using namespace vamptest;
using Clk = std::chrono::steady_clock;

namespace {
// Named after the test run's own server, so that two runs on one machine (two checkouts, or a
// sanitizer run beside the plain one) never start servers of one name.
const std::string kServerName = [] {
    const char* shared = std::getenv("JACK_DEFAULT_SERVER");
    return std::string(shared != nullptr && *shared != '\0' ? shared : "updater") + "-fault";
}();
const char* const kServer = kServerName.c_str();
const QString kSample = QString(SOURCE_DIR) + "/samples/demo-firmware.syx";

class FaultsOverJack : public ::testing::Test {
  protected:
    void SetUp() override {
        // The real driver connects to the server named here when it is first used.
        setenv("JACK_DEFAULT_SERVER", kServer, 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // A server of that name left running by someone else would be the one the updater uses,
        // and stopping ours would then stop nothing.
        std::string which;
        ASSERT_FALSE(jackServerAnswers(which))
            << "a JACK server named '" << which << "' already runs";
        server = std::make_unique<ChildProcess>(
            testsupport::jackServerCommand(QStandardPaths::findExecutable("jackd").toStdString(),
                                           kServer),
            tmp.file("jackd.log"));
        const auto end = Clk::now() + 10s;
        while (!jackServerAnswers(which)) {
            ASSERT_LT(Clk::now(), end) << "the private JACK server did not start";
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(server->running()) << "the server that answers is not the test's own";
    }

    void TearDown() override {
        clock.pace(false);
        destroyForms();
        setSettingsPathOverride(QString());
        installClock(nullptr);
        amp.reset();
        if (server) {
            testsupport::resumeProcess(server->pid()); // a failed check may leave it stopped
            server->stop(SIGTERM);
        }
    }

    void startAmp() {
        amp = std::make_unique<Amp>(tmp, std::vector<std::string>{"--min-pause", "0"},
                                    "USB Audio Device");
        std::string why;
        ASSERT_TRUE(amp->ready(why)) << why;
    }

    void startWindows() {
        installClock(&clock);
        installMidiDriver(nullptr);
        setSettingsPathOverride(dir.filePath("updater.INI"));
        resetProcessState();
        createForms();
        mainWindow->wizardTimer->SetEnabled(false);
        mainWindow->show();
    }

    void expectAtRest() {
        EXPECT_FALSE(mainWindow->uploadState.uploadRunning);
        EXPECT_FALSE(mainWindow->CGauge1->isVisible());
        EXPECT_FALSE(mainWindow->Label1->isVisible());
        EXPECT_FALSE(mainWindow->Label3->isVisible());
        EXPECT_TRUE(mainWindow->UploadCode1->isEnabled());
        for (const auto& b : ui.boxes)
            EXPECT_FALSE(b.text.startsWith("Firmware Sent!")) << b.text;
    }

    TempDir tmp;
    QTemporaryDir dir;
    WindowPacedClock clock;
    UiRecorder ui;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<Amp> amp;
};

// A JACK peer of the test's own that the updater lists as an input device.
struct Source {
    JackMidiPeer out;
    explicit Source(const std::string& name) : out("fault source", "", name) {}
    bool ok() const { return out.ok(); }
    void send(const std::vector<unsigned char>& m) { EXPECT_TRUE(out.send(m)); }
};
} // namespace

TEST_F(FaultsOverJack, ServerStopsDuringAnUpload) {
    startAmp();
    startWindows();
    ASSERT_TRUE(pickPorts("USB Audio Device", ""));
    mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(kSample);
    ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    ASSERT_EQ(mainWindow->loadedFirmware.packetCount, 40);
    // Window time is virtual, MIDI real: the server is stopped from the chase (on the GUI
    // thread, while a packet is on its way) once the amplifier has taken three packets, and the
    // GUI thread returns only when the server has gone, so no later packet can leave before.
    Clk::time_point stoppedAt{};
    bool goneBeforeNextPacket = false;
    TTimer stop(nullptr, true, 1);
    stop.OnTimer = [&] {
        if (amp->log().find("packet 3 of 40") == std::string::npos)
            return;
        stop.SetEnabled(false);
        server->stop(SIGTERM);
        stoppedAt = Clk::now();
        std::string which;
        goneBeforeNextPacket = !server->running() && !jackServerAnswers(which);
    };
    mainWindow->UploadCode1->trigger();
    waitForSessionEnd();
    ASSERT_NE(stoppedAt, Clk::time_point{}) << "the upload ended before the server was stopped\n"
                                            << amp->log();
    EXPECT_TRUE(goneBeforeNextPacket);
    EXPECT_LT(Clk::now() - stoppedAt, 5s);
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Failed);
    ASSERT_FALSE(ui.boxes.empty());
    const QString told = ui.boxes.back().text;
    const auto m = QRegularExpression("^The firmware upload failed: the MIDI port stopped taking "
                                      "data after (\\d+) of 40 packets\\.")
                       .match(told);
    ASSERT_TRUE(m.hasMatch()) << told;
    // Every packet the updater counted as sent really reached the amplifier.
    const int counted = m.captured(1).toInt();
    const std::string log = amp->log();
    int received = 0;
    for (size_t at = log.find(" of 40: ok"); at != std::string::npos;
         at = log.find(" of 40: ok", at + 1))
        ++received;
    EXPECT_GE(received, 3);
    EXPECT_LE(counted, received) << log;
    EXPECT_LT(counted, 40);
    EXPECT_EQ(log.find("upload valid"), std::string::npos) << log;
    expectAtRest();
}

TEST_F(FaultsOverJack, ServerStopsWhileThePortsAreOnlyOpen) {
    startAmp();
    startWindows();
    ASSERT_TRUE(pickPorts("USB Audio Device", "USB Audio Device"));
    server->stop(SIGTERM);
    amp.reset();
    mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(kSample);
    const auto t0 = Clk::now();
    mainWindow->UploadCode1->trigger();
    waitForSessionEnd();
    EXPECT_LT(Clk::now() - t0, 5s);
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Failed);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_TRUE(ui.boxes.back().text.startsWith("The firmware upload failed"));
    expectAtRest();
    // The menus still work: a re-check lists what is there now, and closing saves.
    mainWindow->ReCheckforMididevices1->trigger();
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady);
    mainWindow->close();
}

// The server hangs (stopped, as a hung server or a client that holds up its graph would leave
// it) while the window is open with its ports chosen: an upload and a re-check each end within
// their bounds with a box that names the stalled server, and once the server answers again the
// menus list its devices without the user doing anything.
TEST_F(FaultsOverJack, ServerHangsWhileTheWindowIsOpen) {
    startAmp();
    setMidiServerWait(1000); // as the windowed program sets it
    startWindows();
    ASSERT_TRUE(pickPorts("USB Audio Device", "USB Audio Device"));
    mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(kSample);
    ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    ASSERT_TRUE(testsupport::pauseProcess(server->pid(), testsupport::slowed(10s)));
    const QString named = QString::fromStdString("\"" + kServerName + "\" has stopped or hangs");

    auto t0 = Clk::now();
    mainWindow->UploadCode1->trigger();
    waitForSessionEnd();
    EXPECT_LT(Clk::now() - t0, testsupport::slowed(10s));
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Failed);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_TRUE(ui.boxes.back().text.startsWith("The firmware upload failed"))
        << ui.boxes.back().text.toStdString();
    EXPECT_TRUE(ui.boxes.back().text.contains(named)) << ui.boxes.back().text.toStdString();
    expectAtRest();

    const size_t boxes = ui.boxes.size();
    t0 = Clk::now();
    mainWindow->ReCheckforMididevices1->trigger();
    EXPECT_LT(Clk::now() - t0, testsupport::slowed(5s));
    ASSERT_EQ(ui.boxes.size(), boxes + 1);
    EXPECT_EQ(ui.boxes.back().caption, "MIDI Error");
    EXPECT_TRUE(ui.boxes.back().text.contains(named)) << ui.boxes.back().text.toStdString();
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady);

    // The window's once-a-second look at the devices fills the menus when the server is back.
    testsupport::resumeProcess(server->pid());
    EXPECT_TRUE(pumpUntil(
        [&] {
            clock.advance(1000);
            for (int i = 0; i < mainWindow->MidiOut1->NumDevs(); ++i)
                if (QString(mainWindow->MidiOut1->ProductName(i)) == "USB Audio Device")
                    return true;
            return false;
        },
        15s));
    EXPECT_TRUE(pickPorts("USB Audio Device", "USB Audio Device"));
}

// The window opens at once while the server hangs, with empty menus that list the devices as
// soon as the server answers.
TEST_F(FaultsOverJack, WindowOpensAtOnceWhileTheServerHangs) {
    startAmp();
    ASSERT_TRUE(testsupport::pauseProcess(server->pid(), testsupport::slowed(10s)));
    setMidiServerWait(1000);
    const auto t0 = Clk::now();
    startWindows();
    ProcessMessages();
    EXPECT_LT(Clk::now() - t0, testsupport::slowed(3s));
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_EQ(mainWindow->MidiOut1->NumDevs(), 0);
    testsupport::resumeProcess(server->pid());
    EXPECT_TRUE(pumpUntil(
        [&] {
            clock.advance(1000);
            return mainWindow->MidiOut1->NumDevs() > 0;
        },
        15s));
    EXPECT_TRUE(pickPorts("USB Audio Device", "USB Audio Device"));
}

TEST_F(FaultsOverJack, SysExFloodFasterThanItIsHandled) {
    Source flood("Flood Source");
    ASSERT_TRUE(flood.ok());
    startWindows();
    ASSERT_TRUE(pickPorts("", "Flood Source"));
    std::vector<unsigned char> msg(200, 0x11);
    msg.front() = 0xF0;
    msg.back() = 0xF7;
    const auto t0 = Clk::now();
    for (int i = 0; i < 3000; ++i)
        flood.send(msg); // as fast as JACK takes them, while the window is not looking
    ProcessMessages();
    EXPECT_LT(Clk::now() - t0, 10s);
    EXPECT_LE(mainWindow->Memo1->LineCount(), 25) << "the log stays trimmed";
    // Input still works afterwards: a genuine reply is read.
    std::vector<unsigned char> reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x00, 0x1B, 0x01,
                                        0x00, 0x02, 0x00, '0',  '2',  '0',  '7',  0xF7};
    EXPECT_TRUE(pumpUntil([&] {
        flood.send(reply);
        std::this_thread::sleep_for(20ms);
        return ampIdentity.ampVersionString() == "02.07";
    }));
    ProcessMessages();
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(1), "Version 02.07");
}

TEST_F(FaultsOverJack, GarbageAndHalfRepliesChangeNothing) {
    Source device("Odd Device");
    ASSERT_TRUE(device.ok());
    startWindows();
    ASSERT_TRUE(pickPorts("", "Odd Device"));
    const std::vector<std::vector<unsigned char>> odd = {
        {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0xF7},                   // half a reply
        {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x00, 0x1B, 0x01, 0xF7}, // cut before the digits
        {0xF0, 0x7E, 0xF7},
        {0xF0, 0x01, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E,
         0x7E, 0x7E, 0xF7}, // not universal
        {0xF0, 0xF7},
        {0x90, 0x40, 0x7F}, // a note, not SysEx
    };
    for (const auto& m : odd)
        device.send(m);
    // Each SysEx leaves one log line; wait for all five.
    const int before = mainWindow->Memo1->LineCount();
    EXPECT_TRUE(pumpUntil([&] { return mainWindow->Memo1->LineCount() >= before + 5; }));
    EXPECT_EQ(ampIdentity.ampVersion.load(), -1);
    EXPECT_TRUE(mainWindow->StatusBar2->PanelText(1).isEmpty());
    EXPECT_TRUE(ui.boxes.empty());
}
