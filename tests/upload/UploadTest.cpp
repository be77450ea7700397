// The upload on the real main window, with the scripted MIDI driver and virtual time: the bytes
// that leave the port, their order and pauses, the lamps, the gauge, cancel, refusals and a port
// that fails in the middle.

#include "app/UploadTexts.h"
#include "leds/Ledimage.h"
#include "tests/support/MainWindowFixture.h"
#include "wizard/Unit3.h"

#include <QMetaObject>

#include <functional>
#include <mutex>
#include <new>
#include <system_error>

namespace {
const QString kSent =
    "Firmware Sent! IMPORTANT: Wait for all LED movement to stop on amp. LOW ring should be lit "
    "all green to show success. Turn amp off, wait 5 seconds,\nturn back on. You should now be "
    "running the new code. (To verify version on ZUL1/ZUL2, power up holding A and D. Three "
    "version digits will sequence.)";
const QString kTerminated = "User terminated code upload. Switch the amp off, wait 5 seconds, "
                            "then turn the amp back on.";

// Runs a function on the GUI thread when the upload's worker starts sending packet `n` (counted
// from 0 after the header), before the packet goes out.
class PacketHook : public MidiDriver {
  public:
    explicit PacketHook(FakeMidiDriver& inner) : inner_(inner) {}
    std::function<void(int packet)> onPacket; // runs on the GUI thread
    int longMessages = 0;
    // The header send throws this (on the GUI thread, where the header is sent), as a driver
    // that cannot get memory would.
    std::exception_ptr headerThrows;

    int outCount() override { return inner_.outCount(); }
    std::string outName(int i) override { return inner_.outName(i); }
    MidiResult outOpen(MidiHandle* h, int i) override { return inner_.outOpen(h, i); }
    MidiResult outClose(MidiHandle h) override { return inner_.outClose(h); }
    MidiResult outShortMsg(MidiHandle h, uint32_t m) override { return inner_.outShortMsg(h, m); }
    MidiResult outLongMsg(MidiHandle h, const uint8_t* d, size_t n) override {
        int packet;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            packet = longMessages++ - 1; // the first message is the header
        }
        if (packet < 0 && headerThrows)
            std::rethrow_exception(headerThrows);
        // The worker waits until the GUI thread has run the hook, so the hook always acts
        // while this packet is in flight, however the two threads are scheduled.
        if (packet >= 0 && onPacket)
            QMetaObject::invokeMethod(
                Form1, [this, packet] { onPacket(packet); }, Qt::BlockingQueuedConnection);
        return inner_.outLongMsg(h, d, n);
    }
    MidiResult outReset(MidiHandle h) override { return inner_.outReset(h); }
    size_t outMaxLongMsg(MidiHandle h) override { return inner_.outMaxLongMsg(h); }
    int inCount() override { return inner_.inCount(); }
    std::string inName(int i) override { return inner_.inName(i); }
    MidiResult inOpen(MidiHandle* h, int i, MidiInProc cb, uintptr_t inst) override {
        return inner_.inOpen(h, i, cb, inst);
    }
    MidiResult inStart(MidiHandle h) override { return inner_.inStart(h); }
    MidiResult inStop(MidiHandle h) override { return inner_.inStop(h); }
    MidiResult inReset(MidiHandle h) override { return inner_.inReset(h); }
    MidiResult inClose(MidiHandle h) override { return inner_.inClose(h); }
    MidiResult inPrepareHeader(MidiHandle h, MidiHeader* x) override {
        return inner_.inPrepareHeader(h, x);
    }
    MidiResult inUnprepareHeader(MidiHandle h, MidiHeader* x) override {
        return inner_.inUnprepareHeader(h, x);
    }
    MidiResult inAddBuffer(MidiHandle h, MidiHeader* x) override {
        return inner_.inAddBuffer(h, x);
    }
    std::string deviceListSignature() override { return inner_.deviceListSignature(); }

  private:
    FakeMidiDriver& inner_;
    std::mutex mutex_;
};

class Upload : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        stop();
        installMidiDriver(&hook);
        start();
        // No wizard in these tests unless one asks for it.
        Form1->Timer2->SetEnabled(false);
    }

    void load(int count, int size, const char version[4] = "\x00\x03\x00\x01") {
        image = makeImage(count, size, version);
        loadedFirmware.fileKind = Form1->ReadFile(writeFile(dir.filePath("fw.syx"), image));
        ASSERT_EQ(loadedFirmware.fileKind, 2);
    }
    void run() {
        ui.clear();
        midi.clearCalls();
        clock.clearSleeps();
        hook.longMessages = 0;
        Form1->UploadCode1->trigger();
    }
    std::vector<QByteArray> sent() const {
        std::vector<QByteArray> out;
        for (const auto& c : midi.callsOf("outLongMsg"))
            out.emplace_back(reinterpret_cast<const char*>(c.bytes.data()),
                             static_cast<int>(c.bytes.size()));
        return out;
    }
    int lit(int ring) const {
        const ::RingLed& r = Form1->RingLed[ring];
        for (int i = 0; i < r.ledCount(); ++i)
            if (r.FLeds[static_cast<size_t>(i)]->LEDOn())
                return i;
        return -1;
    }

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
    EXPECT_EQ(loadedFirmware.codePtr, loadedFirmware.codeBuffer) << "the image can be sent again";
    EXPECT_FALSE(portSelection.midiOutReady) << "the ports are deselected after an upload";
    EXPECT_TRUE(Form1->None->isChecked());
    EXPECT_FALSE(Form1->CGauge1->isVisible());
    EXPECT_EQ(lastUploadOutcome, UploadOutcome::Sent);

    // Selected again, the same image goes out again unchanged.
    pickOut(0);
    run();
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(sent()[3], image.mid(37 + 2 * 293, 293));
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
        progress.push_back(Form1->CGauge1->Progress());
        green = Form1->CGauge1->ForeColor() == clGreen;
        EXPECT_TRUE(Form1->CGauge1->isVisible());
        EXPECT_TRUE(Form1->Label1->isVisible()) << "the cancel spot is offered";
    };
    run();
    EXPECT_TRUE(green);
    // While packet i + 1 is sent, ring 2 shows the lamp set after packet i.
    EXPECT_EQ(ring2[6], 0);  // after packets 0 .. 5
    EXPECT_EQ(ring2[7], 1);  // after packet 6
    EXPECT_EQ(ring2[13], 2); // after packet 12
    EXPECT_EQ(ring2[67], 11);
    EXPECT_EQ(ring2[72], 11);
    EXPECT_EQ(Form1->CGauge1->MaxValue(), 72);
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
    };
    for (const auto& c : cases) {
        stop();
        midi.setOutDevices({c.name});
        start();
        Form1->Timer2->SetEnabled(false);
        load(2, 16);
        pickOut(0);
        TColor seen = 0;
        hook.onPacket = [&](int) { seen = Form1->CGauge1->ForeColor(); };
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
                Form1->CancelMouseDown(Qt::LeftButton, 0, 0);
                EXPECT_TRUE(Form1->Image2->isVisible());
                Form1->CancelMouseUp(Qt::LeftButton, 0, 0);
            }
        };
        run();
        EXPECT_EQ(sent().size(), size_t(cancelAt) + 2) << "header and packets 0.." << cancelAt;
        EXPECT_EQ(ui.texts(), std::vector<QString>{kTerminated});
        EXPECT_EQ(Form1->StatusBar2->PanelText(3), "Status -> Upload Terminated.");
        EXPECT_TRUE(uploadCancelled);
        EXPECT_FALSE(cancelUpload);
        EXPECT_EQ(loadedFirmware.codePtr, codeStart);
        EXPECT_TRUE(portSelection.midiOutReady) << "a cancel keeps the ports selected";
        EXPECT_FALSE(Form1->CGauge1->isVisible());
        EXPECT_EQ(lit(0), -1);
        EXPECT_EQ(lastUploadOutcome, UploadOutcome::Cancelled);
        pickOut(-1);
    }
}

TEST_F(Upload, RefusalsSayWhy) {
    // No output port: only the message; nothing else changes.
    load(2, 16);
    Form1->StatusBar2->SetPanelText(3, "kept");
    run();
    EXPECT_EQ(ui.texts(), std::vector<QString>{"Select a MIDI Out Port"});
    EXPECT_EQ(ui.boxes[0].caption, "Midi Error");
    EXPECT_EQ(Form1->StatusBar2->PanelText(3), "kept");

    pickOut(0);
    pickIn(0);
    struct Case {
        const char* what;
        std::function<void()> setup;
        QString message;
    };
    const Case cases[] = {
        {"no file", [] { loadedFirmware.fileKind = 0; }, "Select Firmware file"},
        {"old kind of file", [] { loadedFirmware.fileKind = 1; },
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
    for (const Case& c : cases) {
        c.setup();
        run();
        EXPECT_EQ(ui.texts(), std::vector<QString>{c.message}) << c.what;
        EXPECT_TRUE(sent().empty()) << c.what;
        EXPECT_EQ(Form1->StatusBar2->PanelText(3), " ") << c.what;
        EXPECT_EQ(lastUploadOutcome, UploadOutcome::Refused) << c.what;
    }
    // The gate lets the same file through when no version is known, and 09.09 always.
    ampIdentity.ampVersion = -1;
    run();
    EXPECT_EQ(sent().size(), 3u);
    pickOut(0);
    pickIn(0);
    load(2, 16, "\x00\x09\x00\x09");
    ampIdentity.ampVersion = 0x00010004;
    run();
    EXPECT_EQ(sent().size(), 3u);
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
    EXPECT_EQ(Form1->StatusBar2->PanelText(3), "Status -> Upload Failed.");
    EXPECT_EQ(lastUploadOutcome, UploadOutcome::Failed);
    EXPECT_FALSE(Form1->CGauge1->isVisible());
    EXPECT_FALSE(Form1->Label1->isVisible());
    EXPECT_FALSE(Form1->Timer3->Enabled());
    EXPECT_EQ(loadedFirmware.codePtr, codeStart);
    EXPECT_FALSE(uploadRunning);

    // The header itself refused.
    pickOut(0);
    midi.scriptLongMsg({kMidiTooBig});
    run();
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(lastUploadOutcome, UploadOutcome::Failed);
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
        hook.onPacket = [&](int packet) { armed = armed || packet == 2; };
        // Window timers run on the GUI thread between the chase steps, as the upload's own
        // work does; this one throws there while packet 2 is in flight.
        TTimer thrower(nullptr, c.duringPacket != nullptr, 1);
        thrower.OnTimer = [&] {
            if (armed) {
                thrower.SetEnabled(false);
                std::rethrow_exception(c.duringPacket);
            }
        };
        run();
        hook.headerThrows = nullptr;
        hook.onPacket = nullptr;
        ASSERT_EQ(ui.boxes.size(), 1u) << c.what;
        EXPECT_EQ(ui.boxes[0].text, c.message) << c.what;
        EXPECT_EQ(lastUploadOutcome, UploadOutcome::Failed) << c.what;
        EXPECT_EQ(Form1->StatusBar2->PanelText(3), "Status -> Upload Failed.") << c.what;
        EXPECT_FALSE(uploadRunning) << c.what;
        EXPECT_TRUE(Form1->UploadCode1->isEnabled()) << c.what;
        EXPECT_TRUE(Form1->Out1->isEnabled()) << c.what;
        EXPECT_FALSE(Form1->CGauge1->isVisible()) << c.what;
        EXPECT_FALSE(Form1->Label1->isVisible()) << c.what;
        EXPECT_FALSE(Form1->Label3->isVisible()) << c.what;
        EXPECT_FALSE(Form1->Timer3->Enabled()) << c.what;
        EXPECT_EQ(loadedFirmware.codePtr, codeStart) << c.what;
        EXPECT_FALSE(portSelection.midiOutReady) << c.what << ": the ports are given back";
        EXPECT_EQ(lit(0), -1) << c.what;

        // The same image goes out whole when the ports are chosen again.
        pickOut(0);
        run();
        EXPECT_EQ(sent().size(), 7u) << c.what;
        EXPECT_EQ(ui.texts(), std::vector<QString>{kSent}) << c.what;
    }
    // And the window closes at once, without the question an upload would ask.
    ui.clear();
    Form1->close();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(Form1->isVisible());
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
        EXPECT_EQ(lastUploadOutcome, UploadOutcome::Refused);
        EXPECT_FALSE(uploadRunning);
        EXPECT_FALSE(Form1->CGauge1->isVisible());
        EXPECT_TRUE(portSelection.midiOutReady) << "the port stays chosen: another file may fit";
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
    TTimer closer(nullptr, true, 2000 + 3 * 65);
    closer.OnTimer = [&] {
        closer.SetEnabled(false);
        spotShown = Form1->Label1->isVisible();
        sentBeforeClose = sent().size();
        Form1->close(); // answered OK
        EXPECT_TRUE(Form1->isVisible()) << "not while the shows run";
    };
    run();
    EXPECT_EQ(sentBeforeClose, 3u) << "the timer fired after the last packet";
    EXPECT_FALSE(spotShown);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "Every packet of the firmware has been sent. Close the window "
                                "when the amp's lamp show has ended?");
    EXPECT_EQ(ui.boxes[1].text, kSent) << "the user still reads how to restart the amp";
    EXPECT_EQ(lastUploadOutcome, UploadOutcome::Sent);
    ProcessMessages();
    EXPECT_FALSE(Form1->isVisible()) << "closed once the upload had ended";

    // Nothing of that close reaches the next upload: shown again, the window sends the whole
    // image and stays open.
    Form1->show();
    pickOut(0);
    run();
    ProcessMessages();
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(ui.texts(), std::vector<QString>{kSent});
    EXPECT_EQ(lastUploadOutcome, UploadOutcome::Sent);
    EXPECT_TRUE(Form1->isVisible());
}

TEST_F(Upload, CommandsThatWouldDisturbItAreRefusedWhileItRuns) {
    load(4, 32);
    pickOut(0);
    const QString path = writeFile(dir.filePath("other.syx"), makeImage(1, 8));
    std::vector<QString> during;
    hook.onPacket = [&](int packet) {
        if (packet != 1)
            return;
        EXPECT_FALSE(Form1->Firmware1->isEnabled());
        EXPECT_FALSE(Form1->UploadCode1->isEnabled());
        EXPECT_FALSE(Form1->Out1->isEnabled());
        // Reached anyway (a program's click, the focused hidden button):
        Form1->Button2Click();
        EXPECT_EQ(Form1->ReadFile(path), 2) << "the loaded image stays";
        Form1->Dev1Click(Form1->outItem(2));
        Form1->Button1->click();
        Form1->close();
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
    EXPECT_EQ(portSelection.midiOutPortIndex, 0) << "the port choice was not changed";
    ProcessMessages();
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(Form1->Firmware1->isEnabled());
}

TEST_F(Upload, WithTheWizardRunningTheWizardTellsTheEnd) {
    load(2, 16);
    pickOut(0);
    wizardRunning = true;
    run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(Form3->isVisible());
    EXPECT_FALSE(portSelection.midiOutReady);
    wizardRunning = false;
}

// A file of no packets is refused when it is read; one packet still fills the gauge.
TEST_F(Upload, TinyImagesShowASensibleGauge) {
    for (int count : {1}) {
        load(count, 16);
        pickOut(0);
        int maxSeen = -1;
        hook.onPacket = [&](int) { maxSeen = Form1->CGauge1->MaxValue(); };
        run();
        EXPECT_EQ(sent().size(), size_t(count) + 1);
        EXPECT_EQ(Form1->CGauge1->MaxValue(), 1);
        EXPECT_EQ(Form1->CGauge1->Progress(), 1) << "full once the packets are out";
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
            seen.push_back(Form1->Label3->isVisible());
            clock.advance(500);
        }
    };
    run();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_FALSE(Form1->Label3->isVisible()) << "hidden again at the end";
}
