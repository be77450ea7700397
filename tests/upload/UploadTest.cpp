// The upload on the real main window, with the scripted MIDI driver and virtual time: the bytes
// that leave the port, their order and pauses, the lamps, the gauge and its figures, cancel,
// refusals, a port that fails in the middle, and a window that keeps answering while the
// upload's own thread keeps the pace.

#include "amp/IdentityQuery.h"
#include "gui/UploadTexts.h"
#include "gui/panel/LedImage.h"
#include "gui/wizard/WelcomeWizard.h"
#include "midi/MidiDriver.h"
#include "tests/gui/panel/PaintedPicture.h"
#include "tests/support/ForwardingMidiDriver.h"
#include "tests/support/MainWindowFixture.h"
#include "upload/UploadMessages.h"
#include "upload/UploadSession.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

using namespace updater;

namespace {
const QString kSent =
    "Firmware Sent! IMPORTANT: Wait for all LED movement to stop on amp. LOW ring should be lit "
    "all green to show success. Turn amp off, wait 5 seconds,\nturn back on. You should now be "
    "running the new code. (To verify version on ZUL1/ZUL2, power up holding A and D. Three "
    "version digits will sequence.)";
const QString kTerminated = "User terminated code upload. Switch the amp off, wait 5 seconds, "
                            "then turn the amp back on. The amp is now half-programmed: repeat "
                            "the upload before you use the amp.";

// Virtual time shared by the window and the upload's own thread. The upload's thread cannot
// sleep while the clock is frozen, so that what a test does on the GUI thread at a packet
// happens at one instant of the upload's time rather than while its passes race ahead. Sleeps
// on the GUI thread are counted apart: the window never sleeps to keep the pace.
class SessionClock : public WindowPacedClock {
  public:
    void sleep(uint32_t ms) override {
        if (std::this_thread::get_id() == gui_) {
            std::lock_guard lock(mutex_);
            guiSleptMs_ += ms;
        } else {
            if (beforeSessionSleep)
                beforeSessionSleep(ms);
            std::unique_lock lock(mutex_);
            thawed_.wait(lock, [this] { return frozen_ == 0; });
        }
        WindowPacedClock::sleep(ms);
    }
    void freeze() {
        std::lock_guard lock(mutex_);
        ++frozen_;
    }
    void thaw() {
        {
            std::lock_guard lock(mutex_);
            --frozen_;
        }
        thawed_.notify_all();
    }
    uint64_t guiSleptMs() const {
        std::lock_guard lock(mutex_);
        return guiSleptMs_;
    }
    // Runs on the upload's thread before each of its sleeps.
    std::function<void(uint32_t ms)> beforeSessionSleep;

  private:
    const std::thread::id gui_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::condition_variable thawed_;
    int frozen_ = 0;
    uint64_t guiSleptMs_ = 0;
};

// Runs a function on the GUI thread when the upload's worker starts sending packet `n` (counted
// from 0 after the header), before the packet goes out; the upload's time stands still
// meanwhile. A packet can also be held in flight until the test lets it go.
class PacketHook : public ForwardingMidiDriver {
  public:
    explicit PacketHook(FakeMidiDriver& inner) : ForwardingMidiDriver(inner) {}
    std::function<void(int packet)> onPacket; // runs on the GUI thread
    int longMessages = 0;
    SessionClock* clock = nullptr;
    // Real time at which each packet reached the driver.
    std::vector<std::chrono::steady_clock::time_point> packetTimes;

    void holdPacket(int n) {
        std::lock_guard lock(mutex_);
        held_ = n;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = -1;
        }
        released_.notify_all();
    }
    bool holding() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    // The header send throws this, as a driver that cannot get memory would.
    std::exception_ptr headerThrows;
    // Real time each packet spends in the driver, as on a wire.
    std::chrono::milliseconds wireTime{0};

    MidiResult outLongMsg(MidiHandle h, const uint8_t* d, size_t n) override {
        int packet;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            packet = longMessages++ - 1; // the first message is the header
            if (packet >= 0)
                packetTimes.push_back(std::chrono::steady_clock::now());
        }
        if (packet < 0 && headerThrows)
            std::rethrow_exception(headerThrows);
        // The worker waits until the GUI thread has run the hook, so the hook always acts
        // while this packet is in flight, however the two threads are scheduled.
        if (packet >= 0 && onPacket) {
            if (clock)
                clock->freeze();
            QMetaObject::invokeMethod(
                mainWindow, [this, packet] { onPacket(packet); }, Qt::BlockingQueuedConnection);
            if (clock)
                clock->thaw();
        }
        if (packet >= 0) {
            std::unique_lock lock(mutex_);
            holding_ = packet == held_;
            released_.wait(lock, [&] { return packet != held_; });
            holding_ = false;
        }
        if (packet >= 0 && wireTime.count() > 0)
            std::this_thread::sleep_for(wireTime);
        return ForwardingMidiDriver::outLongMsg(h, d, n);
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    int held_ = -1;
    bool holding_ = false;
};

class Upload : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        stop();
        installClock(&clock);
        paced = &clock;
        hook.clock = &clock;
        installMidiDriver(&hook);
        start();
        // No wizard in these tests unless one asks for it.
        mainWindow->wizardTimer->SetEnabled(false);
    }

    void load(int count, int size, const char version[4] = "\x00\x03\x00\x01") {
        image = makeImage(count, size, version);
        mainWindow->loadedFirmware.fileKind =
            mainWindow->readFirmwareFile(writeFile(dir.filePath("fw.syx"), image));
        ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    }
    void run() {
        ui.clear();
        midi.clearCalls();
        clock.clearSleeps();
        hook.longMessages = 0;
        hook.packetTimes.clear();
        mainWindow->UploadCode1->trigger();
        waitForSessionEnd();
    }
    std::vector<QByteArray> sent() const {
        std::vector<QByteArray> out;
        for (const auto& c : midi.callsOf("outLongMsg"))
            out.emplace_back(reinterpret_cast<const char*>(c.bytes.data()),
                             static_cast<int>(c.bytes.size()));
        return out;
    }
    int lit(int ring) const {
        const ::RingLed& r = mainWindow->RingLed[ring];
        for (int i = 0; i < r.ledCount(); ++i)
            if (r.FLeds[static_cast<size_t>(i)]->LEDOn())
                return i;
        return -1;
    }

    SessionClock clock; // in place of the fixture's, for the window and the upload's thread
    PacketHook hook{midi};
    QByteArray image;
};
} // namespace

TEST_F(Upload, BytesLeaveExactlyAsTheFileHoldsThem) {
    load(3, 256);
    pickOut(0);
    run();
    const auto msgs = sent();
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], image.mid(0, 37));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(msgs[size_t(i) + 1], image.mid(37 + i * 293, 293)) << "packet " << i;
    // The pause after the header, then chase steps of 3 ms for 293-byte packets.
    ASSERT_FALSE(clock.sleeps().empty());
    EXPECT_EQ(clock.sleeps()[0], 2000u);
    EXPECT_EQ(clock.sleeps()[1], 3u);
    EXPECT_EQ(ui.texts(), std::vector<QString>{kSent});
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady)
        << "the ports are deselected after an upload";
    EXPECT_TRUE(mainWindow->None->isChecked());
    EXPECT_FALSE(mainWindow->CGauge1->isVisible());
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);

    // Selected again, the same image goes out again unchanged.
    pickOut(0);
    run();
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(sent()[3], image.mid(37 + 2 * 293, 293));
}

TEST_F(Upload, StartingReturnsAtOnceAndTheEndArrivesAsAnEvent) {
    load(3, 256);
    pickOut(0);
    int ended = 0;
    bool sentWhenEnded = false;
    QObject::connect(mainWindow, &MainWindow::uploadEnded, mainWindow, [&] {
        ++ended;
        sentWhenEnded = mainWindow->uploadState.lastUploadOutcome == UploadOutcome::Sent &&
                        !mainWindow->uploadState.uploadRunning && ui.texts() == std::vector{kSent};
    });
    ui.clear();
    midi.clearCalls();
    mainWindow->UploadCode1->trigger();
    // Back at once: the session's thread waits at its first sleep for the window to go on.
    EXPECT_TRUE(mainWindow->uploadUnderway());
    EXPECT_TRUE(mainWindow->uploadState.uploadRunning);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(ui.boxes.empty());
    waitForSessionEnd();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(sentWhenEnded) << "the end event comes after the window has said how it ended";
    EXPECT_EQ(sent().size(), 4u);

    // Refused at its start: nothing runs, and no end event comes.
    mainWindow->UploadCode1->trigger();
    EXPECT_FALSE(mainWindow->uploadUnderway());
    EXPECT_EQ(ui.texts().back(), "Select a MIDI Out Port");
    ProcessMessages();
    EXPECT_EQ(ended, 1);
}

TEST_F(Upload, CyclesLostWhileThePacketsGoOutAreToldBeforeTheSuccess) {
    const QString warning = "Warning: the MIDI system lost";
    auto newLines = [this](int from) { return mainWindow->Memo1->Lines().mid(from); };
    load(3, 256);

    // A clean upload: the end alone, and no warning in the log.
    pickOut(0);
    int from = mainWindow->Memo1->LineCount();
    run();
    EXPECT_EQ(ui.texts(), std::vector<QString>{kSent});
    EXPECT_TRUE(newLines(from).filter(warning).isEmpty())
        << newLines(from).join("\n").toStdString();

    // Two cycles lost while packet 1 is in flight: a box of its own says that a packet may be
    // missing and what to do, then the end says what the amp must show; the log keeps the
    // warning too.
    hook.onPacket = [this](int packet) {
        if (packet == 1)
            midi.loseCycles(2);
    };
    pickOut(0);
    from = mainWindow->Memo1->LineCount();
    bool shownAsOver = false;
    ui.onBox = [&](const RecordedBox& box) {
        if (box.caption == "Warning")
            shownAsOver = !mainWindow->Label3->isVisible() && !mainWindow->CGauge1->isVisible();
    };
    run();
    ui.onBox = {};
    EXPECT_TRUE(shownAsOver) << "the warning comes with the upload shown as over";
    const QString text = QString::fromStdString(lostCyclesText(2));
    EXPECT_EQ(ui.texts(), (std::vector<QString>{text, kSent}));
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].caption, "Warning");
    EXPECT_EQ(ui.boxes[1].caption, "Status");
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    EXPECT_EQ(newLines(from).filter(warning), QStringList{text});
}

TEST_F(Upload, ChaseStepFollowsThePacketLength) {
    const struct {
        int size;
        uint32_t step;
    } cases[] = {{256, 3}, {512, 7}, {1024, 14}};
    for (const auto& c : cases) {
        load(1, c.size);
        pickOut(1);
        run();
        ASSERT_GE(clock.sleeps().size(), 13u);
        for (int j = 1; j <= 12; ++j)
            EXPECT_EQ(clock.sleeps()[size_t(j)], c.step) << "packet size " << c.size;
    }
}

TEST_F(Upload, RingTwoStepsEverySixPacketsAndGaugeCounts) {
    load(73, 4);
    pickOut(0);
    std::map<int, int> ring2; // packet -> lamp lit on ring 2 while that packet is sent
    std::vector<int> progress;
    bool green = false;
    hook.onPacket = [&](int packet) {
        ring2[packet] = lit(2);
        progress.push_back(mainWindow->CGauge1->Progress());
        green = mainWindow->CGauge1->ForeColor() == clGreen;
        EXPECT_TRUE(mainWindow->CGauge1->isVisible());
        EXPECT_TRUE(mainWindow->Label1->isVisible()) << "the cancel spot is offered";
    };
    run();
    EXPECT_TRUE(green);
    // While packet i + 1 is sent, ring 2 shows the lamp set after packet i.
    EXPECT_EQ(ring2[6], 0);  // after packets 0 .. 5
    EXPECT_EQ(ring2[7], 1);  // after packet 6
    EXPECT_EQ(ring2[13], 2); // after packet 12
    EXPECT_EQ(ring2[67], 11);
    EXPECT_EQ(ring2[72], 11);
    EXPECT_EQ(mainWindow->CGauge1->MaxValue(), 72);
    EXPECT_EQ(progress[5], 4);
    EXPECT_EQ(ui.texts(), std::vector<QString>{kSent});
}

TEST_F(Upload, GaugeColourAndClosingShowsFollowTheDeviceName) {
    const struct {
        std::string name;
        TColor colour;
        uint32_t showMs; // the two closing shows
    } cases[] = {
        {"USB Audio Device", clGreen, 19 * 12 * 65 + 12 * 12 * 12},
        {"KAVRO USB Interface", clGreen, 19 * 12 * 65 + 12 * 12 * 12},
        {"USB Audio Device 2", clYellow, 22 * 12 * 65 + 14 * 12 * 12},
        {"MIDI Interface", clYellow, 22 * 12 * 65 + 14 * 12 * 12},
        // Listed with the client's name, where two ports share the amplifier's name: on JACK the
        // port's name follows, on the ALSA sequencer the USB device is the client.
        {"virtual-amp in:USB Audio Device", clGreen, 19 * 12 * 65 + 12 * 12 * 12},
        {"USB Audio Device:USB Audio Device MIDI 1", clGreen, 19 * 12 * 65 + 12 * 12 * 12},
        {"USB Audio Device:USB Audio Device MIDI 1 24:0 #2", clGreen, 19 * 12 * 65 + 12 * 12 * 12},
        {"other:USB Audio Device 2", clYellow, 22 * 12 * 65 + 14 * 12 * 12},
        {"USB Audio Devices:port", clYellow, 22 * 12 * 65 + 14 * 12 * 12},
        {"USB Audio Device #x", clYellow, 22 * 12 * 65 + 14 * 12 * 12},
    };
    for (const auto& c : cases) {
        stop();
        midi.setOutDevices({c.name});
        start();
        mainWindow->wizardTimer->SetEnabled(false);
        load(2, 16);
        pickOut(0);
        TColor seen = 0;
        hook.onPacket = [&](int) { seen = mainWindow->CGauge1->ForeColor(); };
        run();
        EXPECT_EQ(seen, c.colour) << c.name;
        uint64_t shows = 0;
        for (uint32_t s : clock.sleeps())
            if (s == 65 || s == 12)
                shows += s;
        EXPECT_EQ(shows, c.showMs) << c.name;
    }
}

TEST_F(Upload, CancelTakesEffectAfterThePacketInFlight) {
    for (int cancelAt : {4, 9}) {
        load(10, 32);
        pickOut(0);
        hook.onPacket = [&](int packet) {
            if (packet == cancelAt) {
                mainWindow->onCancelPress(Qt::LeftButton, 0, 0);
                EXPECT_TRUE(mainWindow->Image2->isVisible());
                mainWindow->onCancelRelease(Qt::LeftButton, 0, 0);
            }
        };
        run();
        EXPECT_EQ(sent().size(), size_t(cancelAt) + 2) << "header and packets 0.." << cancelAt;
        EXPECT_EQ(ui.texts(), std::vector<QString>{kTerminated});
        EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), "Status -> Upload Terminated.");
        EXPECT_TRUE(mainWindow->uploadState.uploadCancelled);
        EXPECT_FALSE(mainWindow->uploadState.cancelUpload);
        const std::vector<char>& kept = mainWindow->loadedFirmware.image.bytes;
        EXPECT_EQ(QByteArray(kept.data(), qsizetype(kept.size())), image)
            << "the window keeps the whole image to send again";
        EXPECT_TRUE(mainWindow->portSelection.midiOutReady) << "a cancel keeps the ports selected";
        EXPECT_FALSE(mainWindow->CGauge1->isVisible());
        EXPECT_EQ(lit(0), -1);
        EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Cancelled);
        pickOut(-1);
    }
}

// Run > Cancel Upload and its keys ask first; OK stops the upload as the cancel spot does, Cancel
// lets it run on. Outside an upload the item is greyed out and the keys do nothing.
TEST_F(Upload, CancelFromTheKeyboardAsksThenStopsAsTheCancelSpotDoes) {
    mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
    EXPECT_FALSE(mainWindow->CancelUpload1->isEnabled());
    const struct {
        const char* what;
        std::function<void()> press;
    } ways[] = {
        {"the menu item", [] { mainWindow->CancelUpload1->trigger(); }},
        {"Escape", [] { QTest::keyClick(mainWindow, Qt::Key_Escape); }},
        {"Ctrl+.", [] { QTest::keyClick(mainWindow, Qt::Key_Period, Qt::ControlModifier); }},
    };
    for (const auto& way : ways) {
        for (const bool confirm : {true, false}) {
            SCOPED_TRACE(std::string(way.what) + (confirm ? ", confirmed" : ", not confirmed"));
            load(10, 32);
            pickOut(0);
            ui.clear();
            ui.okCancelAnswer = confirm ? kMsgOk : kMsgCancel;
            hook.onPacket = [&](int packet) {
                if (packet == 4) {
                    EXPECT_TRUE(mainWindow->CancelUpload1->isEnabled());
                    way.press();
                }
            };
            run();
            ASSERT_FALSE(ui.boxes.empty());
            EXPECT_EQ(ui.boxes[0].text, kCancelUploadQuestion);
            EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::OkCancel);
            if (confirm) {
                EXPECT_EQ(sent().size(), 6u) << "header and packets 0..4";
                EXPECT_EQ(ui.texts(), (std::vector<QString>{kCancelUploadQuestion, kTerminated}));
                EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Cancelled);
            } else {
                EXPECT_EQ(sent().size(), 11u) << "the header and every packet";
                EXPECT_EQ(ui.texts(), (std::vector<QString>{kCancelUploadQuestion, kSent}));
                EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
            }
            EXPECT_FALSE(mainWindow->CancelUpload1->isEnabled());
            ui.clear();
            QTest::keyClick(mainWindow, Qt::Key_Escape);
            EXPECT_TRUE(ui.boxes.empty()) << "Escape with no upload running asks nothing";
            pickOut(-1);
        }
    }
    hook.onPacket = nullptr;
    ui.okCancelAnswer = kMsgOk;

    // Once every packet is out the amp finishes on its own and the cancel spot is gone: the item
    // is greyed out, Escape asks nothing, and the upload ends as sent.
    load(10, 32);
    pickOut(0);
    ui.clear();
    bool finishingSeen = false;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (finishingSeen || !mainWindow->uploadState.uploadFinishing)
            return;
        finishingSeen = true;
        EXPECT_FALSE(mainWindow->CancelUpload1->isEnabled());
        QTest::keyClick(mainWindow, Qt::Key_Escape);
    });
    watch.start();
    run();
    watch.stop();
    EXPECT_TRUE(finishingSeen);
    EXPECT_EQ(ui.texts(), std::vector<QString>{kSent});
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
}

TEST_F(Upload, RefusalsSayWhy) {
    // No output port: only the message; nothing else changes.
    load(2, 16);
    mainWindow->StatusBar2->SetPanelText(3, "kept");
    run();
    EXPECT_EQ(ui.texts(), std::vector<QString>{"Select a MIDI Out Port"});
    EXPECT_EQ(ui.boxes[0].caption, "Midi Error");
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), "kept");

    pickOut(0);
    pickIn(0);
    struct Case {
        const char* what;
        std::function<void()> setup;
        QString message;
    };
    const Case cases[] = {
        {"no file", [] { mainWindow->loadedFirmware.fileKind = 0; }, "Select Firmware file"},
        {"old kind of file", [] { mainWindow->loadedFirmware.fileKind = 1; },
         "This firmware file is of an old kind that cannot be uploaded. Nothing was sent."},
        {"version gate",
         [this] {
             load(2, 16, "\x01\x00\x00\x00");
             ampIdentity.ampVersion = 0x00010004;
             ampIdentity.setAmpVersionText({'0', '1', '.', '0', '4', 0});
         },
         "Firmware version 10.00 cannot be sent to an amp that reports its version (the amp "
         "runs 01.04). Nothing was sent."},
    };
    // With the input open the amp is asked its version first (it does not answer here, so
    // the version it reported earlier counts): only what is not a question is the file's.
    const QByteArray question(reinterpret_cast<const char*>(kIdentityRequest),
                              sizeof kIdentityRequest);
    const auto fileSent = [&] {
        const auto all = sent();
        return size_t(std::count_if(all.begin(), all.end(),
                                    [&](const QByteArray& m) { return m != question; }));
    };
    for (const Case& c : cases) {
        c.setup();
        run();
        EXPECT_EQ(ui.texts(), std::vector<QString>{c.message}) << c.what;
        EXPECT_EQ(fileSent(), 0u) << c.what;
        EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), " ") << c.what;
        EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Refused) << c.what;
    }
    // The gate lets the same file through when no version is known, and 09.09 always.
    ampIdentity.ampVersion = -1;
    run();
    EXPECT_EQ(fileSent(), 3u);
    pickOut(0);
    pickIn(0);
    load(2, 16, "\x00\x09\x00\x09");
    ampIdentity.ampVersion = 0x00010004;
    run();
    EXPECT_EQ(fileSent(), 3u);
}

TEST_F(Upload, PortFailingMidwayStopsAtOnceAndNeverClaimsSuccess) {
    load(8, 32);
    pickOut(0);
    midi.scriptLongMsg({kMidiOk, kMidiOk, kMidiOk, kMidiOk, kMidiDeviceGone});
    run();
    EXPECT_EQ(sent().size(), 5u) << "nothing after the failed packet";
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(ui.boxes[0].text.startsWith("The firmware upload failed: the MIDI port stopped "
                                            "taking data after 3 of 8 packets."))
        << ui.boxes[0].text;
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), "Status -> Upload Failed.");
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Failed);
    EXPECT_FALSE(mainWindow->CGauge1->isVisible());
    EXPECT_FALSE(mainWindow->Label1->isVisible());
    EXPECT_FALSE(mainWindow->warningBlinkTimer->Enabled());
    EXPECT_FALSE(mainWindow->uploadState.uploadRunning);

    // The header itself refused.
    pickOut(0);
    midi.scriptLongMsg({kMidiTooBig});
    run();
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Failed);
}

TEST_F(Upload, AThrownErrorEndsTheUploadAsFailedAndLeavesTheWindowUsable) {
    struct Case {
        const char* what;
        std::exception_ptr headerThrows; // thrown by the header send
        std::exception_ptr duringPacket; // thrown on the GUI thread while packet 2 is on its way
        QString message;
    };
    const Case cases[] = {
        {"no memory for the header", std::make_exception_ptr(std::bad_alloc()), nullptr,
         "The firmware upload failed: the computer ran out of memory after 0 of 6 packets. "
         "Switch the amp off, wait 5 seconds, turn it back on, select the ports again and repeat "
         "the upload."},
        {"no thread for a packet", nullptr,
         std::make_exception_ptr(
             std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
         "The firmware upload failed: the computer could not start the task that sends the "
         "packets (" +
             QString::fromLocal8Bit(
                 std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))
                     .what()) +
             ") after 2 of 6 packets. Switch the amp off, wait 5 seconds, turn it back on, "
             "select the ports again and repeat the upload."},
    };
    for (const Case& c : cases) {
        load(6, 256);
        pickOut(0);
        hook.headerThrows = c.headerThrows;
        bool armed = false;
        // Packet 2 stays on its way until the error is thrown, so the window knows of packets
        // 0 and 1 only.
        if (c.duringPacket)
            hook.holdPacket(2);
        hook.onPacket = [&](int packet) { armed = armed || packet == 2; };
        // Window timers run on the GUI thread while the window waits for the upload; this one
        // throws there while packet 2 is in flight.
        TTimer thrower(nullptr, c.duringPacket != nullptr, 1);
        thrower.OnTimer = [&] {
            if (armed) {
                thrower.SetEnabled(false);
                hook.release();
                std::rethrow_exception(c.duringPacket);
            }
        };
        run();
        hook.headerThrows = nullptr;
        hook.onPacket = nullptr;
        ASSERT_EQ(ui.boxes.size(), 1u) << c.what;
        EXPECT_EQ(ui.boxes[0].text, c.message) << c.what;
        // Stopped after the packet in flight: the header and packets 0 to 2, or nothing.
        EXPECT_EQ(sent().size(), c.duringPacket ? 4u : 0u) << c.what;
        EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Failed) << c.what;
        EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), "Status -> Upload Failed.") << c.what;
        EXPECT_FALSE(mainWindow->uploadState.uploadRunning) << c.what;
        EXPECT_TRUE(mainWindow->UploadCode1->isEnabled()) << c.what;
        EXPECT_TRUE(mainWindow->Out1->isEnabled()) << c.what;
        EXPECT_FALSE(mainWindow->CGauge1->isVisible()) << c.what;
        EXPECT_FALSE(mainWindow->Label1->isVisible()) << c.what;
        EXPECT_FALSE(mainWindow->Label3->isVisible()) << c.what;
        EXPECT_FALSE(mainWindow->warningBlinkTimer->Enabled()) << c.what;
        EXPECT_FALSE(mainWindow->portSelection.midiOutReady)
            << c.what << ": the ports are given back";
        EXPECT_EQ(lit(0), -1) << c.what;

        // The same image goes out whole when the ports are chosen again.
        pickOut(0);
        run();
        EXPECT_EQ(sent().size(), 7u) << c.what;
        EXPECT_EQ(ui.texts(), std::vector<QString>{kSent}) << c.what;
    }
    // And the window closes at once, without the question an upload would ask.
    ui.clear();
    mainWindow->close();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(mainWindow->isVisible());
}

TEST_F(Upload, PacketsLongerThanTheMidiSystemCarriesAreRefusedBeforeAnythingGoesOut) {
    // 256-byte packets travel as 293-byte messages.
    const struct {
        size_t limit; // 0: the MIDI system sets none
        bool sent;
    } cases[] = {{0, true}, {293, true}, {292, false}, {37, false}};
    for (const auto& c : cases) {
        load(3, 256);
        midi.setMaxLongMsg(c.limit);
        pickOut(0);
        run();
        if (c.sent) {
            EXPECT_EQ(sent().size(), 4u) << "limit " << c.limit;
            EXPECT_EQ(ui.texts(), std::vector<QString>{kSent}) << "limit " << c.limit;
            continue;
        }
        EXPECT_TRUE(sent().empty()) << "limit " << c.limit << ": not even the header";
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text,
                  QString("This firmware's packets (293 bytes) are larger than this MIDI system "
                          "can send in one message (%1 bytes). Nothing was sent.")
                      .arg(c.limit));
        EXPECT_EQ(ui.boxes[0].caption, "Midi Error");
        EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Refused);
        EXPECT_FALSE(mainWindow->uploadState.uploadRunning);
        EXPECT_FALSE(mainWindow->CGauge1->isVisible());
        EXPECT_TRUE(mainWindow->portSelection.midiOutReady)
            << "the port stays chosen: another file may fit";
        pickOut(-1);
    }
    midi.setMaxLongMsg(0);
}

TEST_F(Upload, ACloseAskedDuringTheClosingShowsClosesTheWindowAfterTheEndMessage) {
    // 16-byte packets make a chase step of 0 ms, so every packet is out when the header pause
    // ends, and the shows' 65 ms steps begin.
    load(2, 16);
    pickOut(0);
    bool spotShown = true;
    size_t sentBeforeClose = 0;
    // At the third step of the verify show the window is asked to close.
    int showSteps = 0;
    clock.beforeSessionSleep = [&](uint32_t ms) {
        if (ms != 65 || ++showSteps != 3)
            return;
        QMetaObject::invokeMethod(
            mainWindow,
            [&] {
                spotShown = mainWindow->Label1->isVisible();
                sentBeforeClose = sent().size();
                mainWindow->close(); // answered OK
                EXPECT_TRUE(mainWindow->isVisible()) << "not while the shows run";
            },
            Qt::BlockingQueuedConnection);
    };
    run();
    clock.beforeSessionSleep = nullptr;
    EXPECT_EQ(sentBeforeClose, 3u) << "asked after the last packet";
    EXPECT_FALSE(spotShown);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "Every packet of the firmware has been sent. Close the window "
                                "when the amp's lamp show has ended?");
    EXPECT_EQ(ui.boxes[1].text, kSent) << "the user still reads how to restart the amp";
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    ProcessMessages();
    EXPECT_FALSE(mainWindow->isVisible()) << "closed once the upload had ended";

    // Nothing of that close reaches the next upload: shown again, the window sends the whole
    // image and stays open.
    mainWindow->show();
    pickOut(0);
    run();
    ProcessMessages();
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(ui.texts(), std::vector<QString>{kSent});
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    EXPECT_TRUE(mainWindow->isVisible());
}

TEST_F(Upload, CommandsThatWouldDisturbItAreRefusedWhileItRuns) {
    load(4, 32);
    pickOut(0);
    const QString path = writeFile(dir.filePath("other.syx"), makeImage(1, 8));
    std::vector<QString> during;
    hook.onPacket = [&](int packet) {
        if (packet != 1)
            return;
        EXPECT_FALSE(mainWindow->Firmware1->isEnabled());
        EXPECT_FALSE(mainWindow->UploadCode1->isEnabled());
        EXPECT_FALSE(mainWindow->Out1->isEnabled());
        // Reached anyway (a program's click, the focused hidden button):
        mainWindow->requestUpload();
        EXPECT_EQ(mainWindow->readFirmwareFile(path), 2) << "the loaded image stays";
        mainWindow->onOutPortChosen(mainWindow->outItem(2));
        mainWindow->Button1->click();
        mainWindow->close();
        for (const auto& b : ui.boxes)
            during.push_back(b.text);
    };
    run();
    ASSERT_GE(during.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(during[i], kUploadBusyText);
    EXPECT_TRUE(during[4].startsWith("Firmware upload in progress. Closing now")) << during[4];
    // Closing was answered OK: the upload stops after the packet and the window then closes.
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 0) << "the port choice was not changed";
    ProcessMessages();
    EXPECT_FALSE(mainWindow->isVisible());
    EXPECT_TRUE(mainWindow->Firmware1->isEnabled());
}

TEST_F(Upload, WithTheWizardRunningTheWizardTellsTheEnd) {
    load(2, 16);
    pickOut(0);
    mainWindow->wizardRunning = true;
    run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(welcomeWizard->isVisible());
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady);
    mainWindow->wizardRunning = false;
}

// A file of no packets is refused when it is read; one packet still fills the gauge.
TEST_F(Upload, TinyImagesShowASensibleGauge) {
    for (int count : {1}) {
        load(count, 16);
        pickOut(0);
        int maxSeen = -1;
        hook.onPacket = [&](int) { maxSeen = mainWindow->CGauge1->MaxValue(); };
        run();
        EXPECT_EQ(sent().size(), size_t(count) + 1);
        EXPECT_EQ(mainWindow->CGauge1->MaxValue(), 1);
        EXPECT_EQ(mainWindow->CGauge1->Progress(), 1) << "full once the packets are out";
        EXPECT_EQ(ui.texts(), std::vector<QString>{kSent});
    }
}

TEST_F(Upload, WarningBlinksWhileTheGuiRuns) {
    load(1, 4000);
    pickOut(1);
    std::vector<bool> seen;
    hook.onPacket = [&](int) {
        ProcessMessages(); // whatever fell due before now has fired
        for (int i = 0; i < 4; ++i) {
            seen.push_back(mainWindow->Label3->isVisible());
            clock.advance(500);
        }
    };
    run();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_FALSE(mainWindow->Label3->isVisible()) << "hidden again at the end";
}

TEST_F(Upload, GaugeTellsThePacketsTheTimeLeftAndTheFinishing) {
    load(40, 256);
    pickOut(0); // the amplifier's own USB port: 16.5 s of closing shows
    // Written on the GUI thread only, read there after the upload.
    QString pause, finishing, finishingDescription;
    bool warningOn = false;
    // The upload's thread notes itself that it has asked for the finishing text: it never
    // reads what the GUI thread wrote.
    bool askedFinishing = false;
    clock.beforeSessionSleep = [&](uint32_t ms) {
        if (ms != 2000 && !(ms == 65 && !askedFinishing))
            return;
        askedFinishing = askedFinishing || ms == 65;
        QMetaObject::invokeMethod(
            mainWindow,
            [&, ms] {
                (ms == 2000 ? pause : finishing) = mainWindow->CGauge1->text();
                finishingDescription = mainWindow->CGauge1->accessibleDescription();
                warningOn = mainWindow->warningBlinkTimer->Enabled();
            },
            Qt::BlockingQueuedConnection);
    };
    std::map<int, QString> during; // packet -> the gauge's text while it is on its way
    std::map<int, QString> described;
    hook.onPacket = [&](int packet) {
        during[packet] = mainWindow->CGauge1->text();
        described[packet] = mainWindow->CGauge1->accessibleDescription();
    };
    run();
    clock.beforeSessionSleep = nullptr;
    EXPECT_TRUE(pause.startsWith("Starting the upload")) << pause;

    // "Packet n of 40 · m:ss left": the packet on its way, and a time that covers the packets
    // still to go at no less than their wire time (0.32 ms a byte) and the closing shows.
    const QRegularExpression form("^Packet (\\d+) of 40 · (\\d+):(\\d\\d) left$");
    for (int packet : {1, 11, 25, 39}) {
        const auto m = form.match(during[packet]);
        ASSERT_TRUE(m.hasMatch()) << during[packet];
        EXPECT_EQ(m.captured(1).toInt(), packet + 1) << during[packet];
        const int left = m.captured(2).toInt() * 60 + m.captured(3).toInt();
        const int atLeastMs = (40 - packet) * 293 * 32 / 100 + 16548;
        EXPECT_GE(left * 1000, atLeastMs) << during[packet];
        EXPECT_EQ(described[packet], during[packet]) << "assistive tools read the same words";
    }

    EXPECT_EQ(finishing, "All 40 packets sent · the amp is finishing · 0:17 left");
    EXPECT_EQ(finishingDescription, finishing);
    EXPECT_TRUE(warningOn) << "the warning stays up while the amp finishes";
    EXPECT_EQ(ui.texts(), std::vector<QString>{kSent});
}

// A single packet of a whole mebibyte has chase steps of about 14 s: the window must keep
// answering, and draw each step's lamp, while the packet is on its way.
TEST_F(Upload, WindowAnswersAndDrawsEveryStepWhileOneHugePacketIsInFlight) {
    load(1, int(kMaxFirmwareBytes) - 37 - 37);
    pickOut(0);
    const uint32_t step = (uint32_t(kMaxFirmwareBytes - 37) / 2) * 2 / 75;
    ASSERT_EQ(step, 13980u);
    // Ring 0's lamps' real paints so far, read on the GUI thread.
    auto paints = [] {
        std::vector<int> n;
        for (const auto& lamp : mainWindow->RingLed[0].FLeds)
            n.push_back(lamp->RepaintCount());
        return n;
    };
    std::vector<int> lampAtStepEnd;
    std::vector<bool> paintedAtStepEnd;
    std::vector<int> paintsBefore = paints();
    // Counted on the upload's thread, which never reads what the GUI thread records.
    int stepsAsked = 0;
    clock.beforeSessionSleep = [&](uint32_t ms) {
        if (ms != step || stepsAsked >= 12)
            return;
        ++stepsAsked;
        QMetaObject::invokeMethod(
            mainWindow,
            [&] {
                const int lamp = lit(0);
                lampAtStepEnd.push_back(lamp);
                const std::vector<int> now = paints();
                // Painted into the window's backing store, not only marked for a later paint.
                paintedAtStepEnd.push_back(
                    lamp >= 0 && now[size_t(lamp)] > paintsBefore[size_t(lamp)] &&
                    paintedLampPixel(paintedPicture(*mainWindow),
                                     *mainWindow->RingLed[0].FLeds[size_t(lamp)]) == kPaintedRed);
                paintsBefore = now;
            },
            Qt::BlockingQueuedConnection);
    };
    hook.holdPacket(0);
    int passes = 0;
    bool ranWhileHeld = false;
    std::function<void()> probe = [&] {
        ++passes;
        if (hook.holding()) {
            ranWhileHeld = true;
            hook.release();
        } else if (passes < 100000) {
            QMetaObject::invokeMethod(mainWindow, probe, Qt::QueuedConnection);
        } else {
            hook.release();
        }
    };
    hook.onPacket = [&](int) {
        QMetaObject::invokeMethod(mainWindow, probe, Qt::QueuedConnection);
    };
    run();
    clock.beforeSessionSleep = nullptr;
    EXPECT_TRUE(ranWhileHeld) << "a queued call ran while the packet was in flight";
    EXPECT_EQ(clock.guiSleptMs(), 0u) << "the window slept to keep the pace";
    std::vector<int> each(12);
    for (int j = 0; j < 12; ++j)
        each[size_t(j)] = j;
    EXPECT_EQ(lampAtStepEnd, each) << "each step's lamp is lit before the step ends";
    EXPECT_EQ(paintedAtStepEnd, std::vector<bool>(12, true))
        << "each step's lamp is painted on the window before the step ends";
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(ui.texts(), std::vector<QString>{kSent});
}

namespace {
// Stops the closing shows once they have begun, for tests that look at the packets only.
struct ClosingShowsCut {
    QTimer timer;
    ClosingShowsCut() {
        QObject::connect(&timer, &QTimer::timeout, [] {
            if (mainWindow->uploadState.uploadFinishing)
                mainWindow->onCancelRelease(Qt::LeftButton, 0, 0);
        });
        timer.start(10);
    }
};

// The window on the real clock: the upload's pace in real time.
class UploadInRealTime : public Upload {
  protected:
    void SetUp() override {
        Upload::SetUp();
        stop();
        installClock(nullptr);
        hook.clock = nullptr;
        start();
        mainWindow->wizardTimer->SetEnabled(false);
    }
};
} // namespace

TEST_F(UploadInRealTime, AMessageBoxHeldOpenMidUploadChangesNoGapBetweenPackets) {
    using Clk = std::chrono::steady_clock;
    load(12, 256); // a pass of 36 ms a packet
    pickOut(0);
    Clk::time_point opened, closed;
    hook.onPacket = [&](int packet) {
        if (packet != 2)
            return;
        QTimer::singleShot(0, mainWindow, [&] {
            QMessageBox box(QMessageBox::Information, "Status", "Held open", QMessageBox::Ok,
                            mainWindow);
            QTimer::singleShot(700, &box, &QMessageBox::accept);
            opened = Clk::now();
            box.exec();
            closed = Clk::now();
        });
    };
    const ClosingShowsCut cut; // the closing shows are not what this looks at
    run();
    ASSERT_EQ(sent().size(), 13u);
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    ASSERT_GE(closed - opened, std::chrono::milliseconds(650)) << "the box was held open";
    int whileOpen = 0;
    for (size_t i = 0; i < hook.packetTimes.size(); ++i) {
        whileOpen += hook.packetTimes[i] > opened && hook.packetTimes[i] < closed;
        if (i > 0) {
            EXPECT_LT(hook.packetTimes[i] - hook.packetTimes[i - 1], std::chrono::milliseconds(300))
                << "gap before packet " << i;
        }
    }
    EXPECT_GE(whileOpen, 3) << "packets went on while the box was open";
}

// CPU time used by the whole process so far (every thread), in microseconds.
static int64_t processCpuMicros() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (int64_t(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec +
           u.ru_stime.tv_usec;
}

// Packets this short have a chase step of 0 ms: while one is on its way nothing is left to
// pace, and neither the upload's threads nor the window may spin waiting for it.
TEST_F(UploadInRealTime, ARunOfTinyPacketsWaitsForEachPacketWithoutSpinning) {
    load(30, 8); // 45-byte packets
    ASSERT_EQ(UploadSession::stepMs(8), 0u);
    pickOut(0);
    hook.wireTime = std::chrono::milliseconds(10);
    // Packet 20 stays in the driver for 400 ms; the process's CPU time is read meanwhile.
    hook.holdPacket(20);
    int64_t cpuHeld = -1;
    std::chrono::steady_clock::duration wallHeld{};
    hook.onPacket = [&](int packet) {
        if (packet != 20)
            return;
        QTimer::singleShot(50, mainWindow, [&] {
            const int64_t cpu = processCpuMicros();
            const auto wall = std::chrono::steady_clock::now();
            QTimer::singleShot(400, mainWindow, [&, cpu, wall] {
                cpuHeld = processCpuMicros() - cpu;
                wallHeld = std::chrono::steady_clock::now() - wall;
                hook.release();
            });
        });
    };
    const ClosingShowsCut cut;
    run();
    EXPECT_EQ(sent().size(), 31u);
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    ASSERT_GE(cpuHeld, 0) << "the held packet was never measured";
    ASSERT_GE(wallHeld, std::chrono::milliseconds(380));
    // Waiting threads use next to no processor; one that spins takes a good part of a core
    // even on a busy machine.
    EXPECT_LT(cpuHeld, 20000)
        << "microseconds of CPU while one packet was in flight for "
        << std::chrono::duration_cast<std::chrono::milliseconds>(wallHeld).count() << " ms";
}
