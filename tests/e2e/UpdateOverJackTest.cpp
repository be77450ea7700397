// The whole update over real MIDI: the updater's windows with its real MIDI driver on the JACK
// server of the test run, and the virtual amplifier as the program it is on the other end.
// Window time is virtual (the chase and the closing shows take no real time); MIDI is real.

#include "AmpHarness.h"
#include "JackWindows.h"
#include "gui/AmpIdentity.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/UploadState.h"
#include "gui/kit/Clock.h"
#include "gui/wizard/AppWindows.h"
#include "gui/wizard/MidiTestDialog.h"
#include "gui/wizard/ReconnectDialog.h"
#include "tests/support/FirmwareImage.h"
#include "tests/support/Slowdown.h"
#include "tests/support/UiRecorder.h"
#include "upload/UploadSession.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

using namespace updater;

using namespace vamptest;
using Clk = std::chrono::steady_clock;

namespace {
const QString kSample = QString(SOURCE_DIR) + "/samples/demo-firmware.syx";

class UpdateOverJack : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_JACK_SERVER_ANSWERS();
        amp = std::make_unique<Amp>(tmp, std::vector<std::string>{"--min-pause", "0"},
                                    "USB Audio Device");
        std::string why;
        ASSERT_TRUE(amp->ready(why)) << why;

        installClock(&clock);
        installMidiDriver(nullptr); // the real driver
        setSettingsPathOverride(dir.filePath("updater.INI"));
        resetProcessState();
        createForms();
        mainWindow->wizardTimer->SetEnabled(false);
        mainWindow->show();
        ASSERT_TRUE(pickPorts("USB Audio Device", "USB Audio Device"))
            << "the amplifier's ports are not in the Midi menus";
    }

    void TearDown() override {
        clock.pace(false);
        destroyForms();
        setSettingsPathOverride(QString());
        installClock(nullptr);
        if (amp)
            amp->stop();
    }

    void loadSample() {
        mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(kSample);
        ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2) << "the sample firmware must load";
    }

    TempDir tmp;
    QTemporaryDir dir;
    WindowPacedClock clock;
    UiRecorder ui;
    std::unique_ptr<Amp> amp;
};
} // namespace

TEST_F(UpdateOverJack, LinkTestShowsTheAmplifiersVersion) {
    // Each press sends the Identity Request and steps the preset. On an overloaded machine the
    // MIDI system can lose whole cycles and the messages in them; only a press during which it
    // lost data is pressed again, as a user would, and said on stderr.
    JackLossWatch loss;
    ASSERT_TRUE(loss.ok());
    int presses = 0;
    ui.onModal = [&](QWidget* form) {
        ASSERT_EQ(form, midiTestDialog);
        for (int attempt = 1; attempt <= JackLossWatch::kAttempts; ++attempt) {
            const JackLossWatch::Mark before = loss.mark();
            const std::size_t mark = amp->mark();
            midiTestDialog->onTestPress(Qt::LeftButton, 10, 10);
            midiTestDialog->onTestRelease(Qt::LeftButton, 10, 10);
            ++presses;
            const std::string preset = "-> preset " + std::to_string(presses % 4);
            const bool shown = pumpUntil(
                [&] {
                    return midiTestDialog->Label2->isVisibleTo(midiTestDialog) &&
                           mainWindow->StatusBar2->PanelText(1) == "Version 01.04";
                },
                3s);
            const bool arrived =
                amp->waitFor("identity request", 3s, mark) && amp->waitFor(preset, 3s, mark);
            if (shown && arrived)
                return;
            const std::string lost = loss.lostSince(before);
            if (lost.empty() || attempt == JackLossWatch::kAttempts) {
                ADD_FAILURE() << "press " << presses << ": version shown " << shown
                              << ", request and preset change arrived " << arrived << "\n"
                              << amp->log();
                return;
            }
            std::cerr << "press " << presses << " of the link test lost while the MIDI system "
                      << "lost data (" << lost << "); pressing again\n";
        }
    };
    mainWindow->TestMidiConnection1->trigger();
    EXPECT_EQ(midiTestDialog->Label2->text(), "Connected, current code version is 01.04");
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(1), "Version 01.04");
    EXPECT_EQ(ampIdentity.ampVersion.load(), 0x00010004);
}

TEST_F(UpdateOverJack, WholeUploadArrivesValidAndTheNewVersionIsConfirmed) {
    loadSample();
    // On an overloaded machine the MIDI system can lose whole cycles (xruns, or a stalled
    // server), and with them data; the updater then rightly reports a failed upload. Only such
    // a loss earns a retry, said on stderr. A lost cycle can also swallow a packet after it has
    // left the updater's port: nothing comes back from the amplifier during an upload, so the
    // updater cannot see that loss, and only the amplifier's verdict tells.
    JackLossWatch loss;
    ASSERT_TRUE(loss.ok());
    bool valid = false;
    std::string lost;
    for (int attempt = 1; attempt <= JackLossWatch::kAttempts; ++attempt) {
        const JackLossWatch::Mark before = loss.mark();
        const std::size_t mark = amp->mark();
        ui.clear();
        mainWindow->UploadCode1->trigger();
        waitForSessionEnd();
        valid = mainWindow->uploadState.lastUploadOutcome == UploadOutcome::Sent &&
                amp->waitFor("upload valid", 5s, mark);
        lost = loss.lostSince(before);
        if (valid || lost.empty() || attempt == JackLossWatch::kAttempts)
            break;
        std::cerr << "upload attempt " << attempt << " failed while the MIDI system lost data ("
                  << lost << "); trying again\n";
        // The amplifier gives up on the broken upload before it takes a new header.
        amp->waitFor("upload incomplete", 10s, mark);
        ASSERT_TRUE(pickPorts("USB Audio Device", "USB Audio Device"));
    }
    ASSERT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent)
        << (ui.boxes.empty() ? QString() : ui.boxes.back().text) << "\n"
        << amp->log();
    // The end; before it a warning when the server lost cycles while the packets went out.
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_TRUE(ui.boxes.back().text.startsWith("Firmware Sent!"));
    if (lost.empty()) {
        EXPECT_EQ(ui.boxes.size(), 1u) << "no cycle lost, no warning";
    }
    EXPECT_LE(ui.boxes.size(), 2u);
    if (ui.boxes.size() == 2) {
        EXPECT_TRUE(ui.boxes[0].text.startsWith("Warning: the MIDI system lost"));
    }
    EXPECT_TRUE(valid) << amp->log();
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady)
        << "the ports are deselected after the upload";

    // The reconnect sequence: on its last showing the devices are chosen again and OK asks the
    // amplifier its version, which must now be the file's.
    int shows = 0;
    ui.onModal = [&](QWidget* form) {
        ASSERT_EQ(form, reconnectDialog);
        if (++shows < 3) {
            reconnectDialog->onOkRelease(Qt::LeftButton, 5, 5);
            return;
        }
        reconnectDialog->fillOutList();
        reconnectDialog->fillInList();
        // The user picks the amplifier in both lists.
        for (QComboBox* list : {reconnectDialog->ComboBox1, reconnectDialog->ComboBox2}) {
            const int i = list->findText("USB Audio Device");
            ASSERT_GE(i, 0);
            list->setCurrentIndex(i);
            emit list->activated(i);
        }
        ASSERT_TRUE(mainWindow->portSelection.midiOutReady &&
                    mainWindow->portSelection.midiInReady);
        // "Try again", the box says when no reply came: a reply that the MIDI system lost earns
        // another OK, said on stderr; no reply with no data lost counts at once.
        for (int press = 1; press <= JackLossWatch::kAttempts; ++press) {
            const JackLossWatch::Mark before = loss.mark();
            const std::size_t boxes = ui.boxes.size();
            reconnectDialog->onOkRelease(Qt::LeftButton, 5, 5);
            waitForSessionEnd();
            const bool noReply =
                ui.boxes.size() > boxes && ui.boxes.back().text.startsWith("An Error occurred");
            const std::string lostNow = loss.lostSince(before);
            if (!noReply || lostNow.empty() || press == JackLossWatch::kAttempts)
                break;
            std::cerr << "no reply to the version check while the MIDI system lost data ("
                      << lostNow << "); OK again\n";
        }
    };
    ui.clear();
    mainWindow->Button1->click();
    EXPECT_EQ(shows, 3);
    EXPECT_EQ(reconnectDialog->Label1->text(), "Success, new code rev is confirmed. Rock On!")
        << amp->log();
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), "Status -> Complete.");
    EXPECT_EQ(uint32_t(ampIdentity.ampVersion.load()), mainWindow->loadedFirmware.fileVersionRaw);
}

TEST_F(UpdateOverJack, CancelAfterAPacketLeavesAPartialUpload) {
    loadSample();
    // What the amplifier received is judged: a header that the MIDI system lost leaves it no
    // upload to report as incomplete. Such an attempt is tried again on a fresh amplifier, and
    // said on stderr; a failure with no data lost counts at once.
    JackLossWatch loss;
    ASSERT_TRUE(loss.ok());
    for (int attempt = 1;; ++attempt) {
        const JackLossWatch::Mark before = loss.mark();
        ui.clear();
        // Fires in virtual time during the first packets' chase.
        TTimer cancel(nullptr, true, 2000 + 3 * 12 * 3);
        cancel.OnTimer = [&] {
            cancel.SetEnabled(false);
            mainWindow->onCancelPress(Qt::LeftButton, 1, 1);
            mainWindow->onCancelRelease(Qt::LeftButton, 1, 1);
        };
        mainWindow->UploadCode1->trigger();
        waitForSessionEnd();
        EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Cancelled);
        EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), "Status -> Upload Terminated.");
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_TRUE(ui.boxes[0].text.startsWith("User terminated code upload."));
        amp->stop();
        const std::string log = amp->log();
        const bool partial = log.find("upload incomplete") != std::string::npos &&
                             log.find("upload valid") == std::string::npos;
        const std::string lost = loss.lostSince(before);
        if (partial || lost.empty() || attempt == JackLossWatch::kAttempts) {
            EXPECT_NE(log.find("upload incomplete"), std::string::npos) << log;
            EXPECT_EQ(log.find("upload valid"), std::string::npos) << log;
            break;
        }
        std::cerr << "attempt " << attempt << " failed while the MIDI system lost data (" << lost
                  << "); trying again. The amplifier's log:\n"
                  << log << "\n";
        amp = std::make_unique<Amp>(tmp, std::vector<std::string>{"--min-pause", "0"},
                                    "USB Audio Device");
        std::string why;
        ASSERT_TRUE(amp->ready(why)) << why;
        mainWindow->ReCheckforMididevices1->trigger();
        ASSERT_TRUE(pickPorts("USB Audio Device", "USB Audio Device"));
    }
}

TEST_F(UpdateOverJack, AmplifierGoneMidUploadIsReportedQuicklyAndNeverAsSent) {
    loadSample();
    Clk::time_point killedAt{};
    TTimer kill(nullptr, true, 2000 + 3 * 12 * 3);
    kill.OnTimer = [&] {
        kill.SetEnabled(false);
        amp->kill();
        killedAt = Clk::now();
    };
    mainWindow->UploadCode1->trigger();
    waitForSessionEnd();
    const auto reported = Clk::now();
    ASSERT_NE(killedAt, Clk::time_point{}) << "the amplifier was never killed";
    // The driver's send time-out, after which the loss is reported, grows with the build's
    // slowdown as this limit does.
    EXPECT_LT(reported - killedAt, testsupport::slowed(5s));
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Failed);
    for (const auto& b : ui.boxes)
        EXPECT_FALSE(b.text.startsWith("Firmware Sent!")) << b.text;
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_TRUE(ui.boxes.back().text.startsWith("The firmware upload failed"))
        << ui.boxes.back().text;
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), "Status -> Upload Failed.");
    EXPECT_FALSE(mainWindow->CGauge1->isVisible());
    EXPECT_FALSE(mainWindow->uploadState.uploadRunning);
}

TEST_F(UpdateOverJack, PacketsLongerThanJackCarriesAreRefusedBeforeTheHeaderGoesOut) {
    const size_t limit = mainWindow->MidiOut1->MaxSysExLength();
    ASSERT_GT(limit, 37u) << "JACK sets a limit on one message";
    // Packets one byte longer than JACK's port buffer carries in one message.
    const int size = static_cast<int>(limit) - 37 + 1;
    const QString path = dir.filePath("large-packets.syx");
    ASSERT_FALSE(writeFile(path, makeImage(2, size)).isEmpty());
    mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(path);
    ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    const size_t logBefore = amp->mark();
    mainWindow->UploadCode1->trigger();
    waitForSessionEnd();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              QString("This firmware's packets (%1 bytes) are larger than this MIDI system can "
                      "send in one message (%2 bytes). Nothing was sent.")
                  .arg(limit + 1)
                  .arg(limit));
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Refused);
    EXPECT_TRUE(mainWindow->portSelection.midiOutReady)
        << "the port stays chosen for a file that fits";
    // Nothing reached the amplifier, not even the header.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(amp->log().find("upload header", logBefore), std::string::npos) << amp->log();
}

// Another program's output already connected to the amplifier's input: Run > Upload Code refuses
// in a box that names it, as the window's other port refusals do, and the amplifier receives
// nothing. (Every other upload here shows that the window's own connection is no other writer.)
TEST_F(UpdateOverJack, AnotherWriterToTheAmplifierIsNamedAndNothingIsSent) {
    loadSample();
    const size_t logBefore = amp->mark();
    {
        JackMidiPeer keys("window-test-keys-" + std::to_string(::getpid()), "", "keys out");
        ASSERT_TRUE(keys.ok());
        ASSERT_TRUE(keys.connectOutput(amp->client() + " in:" + amp->name()));
        mainWindow->UploadCode1->trigger();
        waitForSessionEnd();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, "Midi Error");
        EXPECT_EQ(ui.boxes[0].text,
                  QString("Another program already sends to the amp through this MIDI Out port: "
                          "\"%1\". Its messages would mix with the firmware and spoil the upload. "
                          "Close that program or disconnect it from the amp, then try again. "
                          "Nothing was sent.")
                      .arg(QString::fromStdString(keys.outName())));
        EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Refused);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(amp->log().find("upload header", logBefore), std::string::npos) << amp->log();
    }
}

namespace {
// A MIDI input on the JACK server named like the amplifier's USB port that keeps every message
// it receives with its arrival time, as an amplifier on the other end of the wire sees them.
class WireRecorder {
  public:
    struct Message {
        std::vector<unsigned char> bytes;
        double at; // seconds by the MIDI system's clock
    };
    explicit WireRecorder(const std::string& name)
        : in_("wire-recorder", name, "", [this](const JackMidiPeer::Bytes& m, jack_time_t usecs) {
              std::lock_guard lock(mutex_);
              messages_.push_back({m, double(usecs) / 1e6});
          }) {}
    bool ok() const { return in_.ok(); }
    std::vector<Message> take() {
        std::lock_guard lock(mutex_);
        std::vector<Message> out;
        out.swap(messages_);
        return out;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

  private:
    // What the input's reader writes is made before the input (it may run as soon as the port
    // opens) and outlives it.
    std::mutex mutex_;
    std::vector<Message> messages_;
    JackMidiPeer in_;
};

// Gaps between successive messages, in milliseconds.
std::vector<double> gapsMs(const std::vector<WireRecorder::Message>& m) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < m.size(); ++i)
        gaps.push_back((m[i].at - m[i - 1].at) * 1000);
    return gaps;
}

class BothFrontEnds : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_JACK_SERVER_ANSWERS();
        recorder = std::make_unique<WireRecorder>("USB Audio Device");
        ASSERT_TRUE(recorder->ok());
        installClock(nullptr); // the real clock: the pace is what is compared
        installMidiDriver(nullptr);
        setSettingsPathOverride(dir.filePath("updater.INI"));
        resetProcessState();
        createForms();
        mainWindow->wizardTimer->SetEnabled(false);
        mainWindow->show();
    }
    void TearDown() override {
        destroyForms();
        setSettingsPathOverride(QString());
        recorder.reset();
    }

    QTemporaryDir dir;
    TempDir tmp;
    UiRecorder ui;
    std::unique_ptr<WireRecorder> recorder;
};
} // namespace

// The window and updater-cli run the same upload engine: the same file through either gives
// the same bytes on the wire, message for message, and the same pace.
TEST_F(BothFrontEnds, TheSameImageGivesTheSameBytesAndPaceOnTheWire) {
    const std::vector<unsigned char> file = [] {
        QFile f(kSample);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        return std::vector<unsigned char>(b.begin(), b.end());
    }();
    const Upload split = splitImage(Bytes(file.begin(), file.end()));
    const std::size_t messages = split.packets.size() + 1;
    ASSERT_GT(split.packets.size(), 10u);

    // The pause after the header: it runs from the header's leaving the port, which the driver
    // learns a few cycles after it has gone.
    const double cycle = 256.0 / 48.0;
    auto pauseMs = [](const std::vector<WireRecorder::Message>& m) {
        return m.size() < 2 ? 0.0 : (m[1].at - m[0].at) * 1000;
    };
    auto pauseFits = [&](double ms) { return ms >= 2000 - cycle && ms <= 2000 + 6 * cycle; };

    // A lost or stalled JACK cycle loses messages or delays them; only such a loss earns another
    // attempt.
    JackLossWatch loss;
    ASSERT_TRUE(loss.ok());
    auto attempt = [&](const char* who, auto&& upload) {
        std::vector<WireRecorder::Message> got;
        for (int n = 1; n <= JackLossWatch::kAttempts; ++n) {
            const JackLossWatch::Mark before = loss.mark();
            recorder->take();
            upload();
            got = recorder->take();
            const std::string lost = loss.lostSince(before);
            if ((got.size() == messages && pauseFits(pauseMs(got))) || lost.empty() ||
                n == JackLossWatch::kAttempts)
                break;
            std::cerr << who << ": " << got.size() << " of " << messages
                      << " messages arrived, the pause after the header " << pauseMs(got)
                      << " ms, while the MIDI system lost data (" << lost << "); trying again\n";
        }
        return got;
    };

    // The window: closing shows are not compared; stop them once they have begun.
    QTimer finish;
    QObject::connect(&finish, &QTimer::timeout, [] {
        if (mainWindow->uploadState.uploadFinishing)
            mainWindow->onCancelRelease(Qt::LeftButton, 0, 0);
    });
    finish.start(10);
    const auto window = attempt("window", [&] {
        mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(kSample);
        ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
        ASSERT_TRUE(pickPorts("USB Audio Device", ""));
        mainWindow->UploadCode1->trigger();
        waitForSessionEnd();
        pumpUntil([&] { return recorder->count() >= messages; }, 2s);
    });
    finish.stop();

    // updater-cli as a user runs it; interrupted once every packet has arrived.
    const auto cli = attempt("updater-cli", [&] {
        ChildProcess up(
            {UPDATER_CLI_PATH, "upload", kSample.toStdString(), "--out", "USB Audio Device"},
            tmp.file("cli.out"));
        ASSERT_TRUE(up.started());
        const auto until = Clk::now() + 60s;
        while (recorder->count() < messages && Clk::now() < until && up.running())
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(100ms);
        up.stop(SIGINT);
    });

    ASSERT_EQ(window.size(), messages);
    ASSERT_EQ(cli.size(), messages) << readFile(tmp.file("cli.out"));
    for (std::size_t i = 0; i < messages; ++i) {
        const auto& expected = i == 0 ? split.header : split.packets[i - 1];
        EXPECT_EQ(window[i].bytes, expected) << "window, message " << i;
        EXPECT_EQ(cli[i].bytes, expected) << "updater-cli, message " << i;
    }

    // The pause after the header, then the packets one chase pass apart (12 steps of 3 ms for
    // these packets) on the same clock. JACK hands messages over once per cycle (5.3 ms), and
    // on a busy machine a late cycle stretches one gap and shortens the next, so the typical
    // gap is compared; the engine's own tests hold each gap to the millisecond.
    const double pass = 12.0 * UploadSession::stepMs(int32_t(split.packets[0].size()) - 37);
    auto pace = [&](const std::vector<WireRecorder::Message>& m, const char* who) {
        std::vector<double> gaps = gapsMs(m);
        EXPECT_TRUE(pauseFits(gaps[0])) << who << ": the pause after the header is " << gaps[0]
                                        << " ms, not 2000 ms (-1, +6 cycles)";
        gaps.erase(gaps.begin());
        std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
        const double median = gaps[gaps.size() / 2];
        EXPECT_GE(median, pass - cycle) << who << ": packets closer than a pass";
        return median;
    };
    const double windowMedian = pace(window, "window");
    const double cliMedian = pace(cli, "updater-cli");
    EXPECT_NEAR(windowMedian, cliMedian, 2 * cycle)
        << "typical gap: window " << windowMedian << " ms, updater-cli " << cliMedian << " ms";
}
