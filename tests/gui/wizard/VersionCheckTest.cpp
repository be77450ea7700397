// Run > Check Amp Version on the real windows, and the reconnect sequence's way out and its
// enumeration wait.

#include "gui/UploadTexts.h"
#include "gui/wizard/ReconnectDialog.h"
#include "tests/gui/wizard/WizardFixture.h"
#include "upload/UploadMessages.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <optional>

using namespace updater;

using namespace wizard_test;

namespace {
// One test reads this text during the wait; another checks that it is gone once the sequence has
// been left.
const QString kWaiting = "Status -> Waiting for USB enumeration.";

class VersionCheckWindow : public MainWindowFixture {
  protected:
    // The base SetUp has to run first, because it makes the main window whose timer is switched
    // off here. Tests that call restart() repeat the switching off themselves.
    void SetUp() override {
        MainWindowFixture::SetUp();
        mainWindow->wizardTimer->SetEnabled(false); // no wizard here
    }
    // The version is four bytes, one for each digit: 00 03 00 01 reads as 03.01, and 01 00 01 00
    // as 10.10. Most of these literals start with a zero byte, so the parameter must not be
    // handled as a C string, which would end at once.
    void loadFirmware(const char version[4]) {
        mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(
            writeFile(dir.filePath("fw.syx"), makeImage(2, 16, version)));
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    }
};
} // namespace

TEST_F(VersionCheckWindow, RunMenuCheckComparesTheAmpsVersionWithTheFileAfterAnUpload) {
    const std::string file = "03.01";
    struct Case {
        const char* name;
        const char* before; // the amp's answer to the question before the upload
        // std::nullopt leaves the check without an answer, while the upload before it is still
        // answered with `before`.
        std::optional<std::vector<uint8_t>> reply;
        std::vector<QString> boxes;
        QString status;
        QString shown;   // the version on the status bar afterwards
        size_t requests; // the request, and again each second while no reply has come
    } cases[] = {
        {"a new version",
         "0300",
         identityReply("0301"),
         {QString(kVersionConfirmedText) + " " +
          QString::fromStdString(versionsText("03.01", file, FileVersionOrder::Same))},
         "Status -> Complete.",
         "03.01",
         1},
        {"the version it ran already",
         "0301",
         identityReply("0301"),
         {QString::fromStdString(versionCannotProveText("03.01"))},
         "Status -> Not proven: look at the LOW ring.",
         "03.01",
         1},
        {"other version",
         "0300",
         identityReply("0302"),
         {QString(kVersionWrongText) + " " +
          QString::fromStdString(versionsText("03.02", file, FileVersionOrder::Older))},
         "Status -> Error.",
         "03.02",
         1},
        {"no answer",
         "0300",
         std::nullopt,
         {kNotRespondingText},
         "Status -> Sent. After the power cycle: Run > Check Amp Version.",
         "03.00",
         5},
    };
    // The cases share one set of windows, so the file, the ports and the recorded calls are set
    // anew in each round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadFirmware("\x00\x03\x00\x01");
        pickOut(0);
        pickIn(0);
        ui.clear();
        At before(300, [&] {
            ASSERT_TRUE(midi.injectSysEx(identityReply(c.before)));
            ASSERT_TRUE(midi.waitDelivered());
        });
        mainWindow->UploadCode1->trigger();
        waitForSessionEnd();
        EXPECT_EQ(before.runs, 1);
        // The second half depends on a finished upload, so the test stops here if nothing was
        // sent.
        ASSERT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
        EXPECT_EQ(ui.texts(), std::vector<QString>{kFirmwareSentText}) << "no question";
        EXPECT_FALSE(mainWindow->portSelection.midiOutReady ||
                     mainWindow->portSelection.midiInReady)
            << "the end of an upload closes the ports";
        EXPECT_EQ(mainWindow->StatusBar2->PanelText(2), "Ports: closed");
        EXPECT_EQ(mainWindow->StatusBar2->PanelText(3),
                  "Status -> Sent. After the power cycle: Run > Check Amp Version.");

        ui.clear();
        // The upload's own identity request and file data must go, because the list of sent
        // messages is compared as a whole below.
        midi.clearCalls();
        std::optional<At> answer;
        bool busyWhileWaiting = false;
        bool commandsHeld = false;
        answer.emplace(300, [&] {
            // The cursor and the commands are back to normal once the check is over, so their
            // state is noted here and judged later. overrideCursor() returns null when no cursor
            // is set, hence the test before shape().
            busyWhileWaiting = QApplication::overrideCursor() &&
                               QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            commandsHeld =
                !mainWindow->UploadCode1->isEnabled() && !mainWindow->CheckVersion1->isEnabled();
            if (c.reply) {
                ASSERT_TRUE(midi.injectSysEx(*c.reply));
                ASSERT_TRUE(midi.waitDelivered());
            }
        });
        mainWindow->CheckVersion1->trigger();
        waitForSessionEnd();
        EXPECT_EQ(answer->runs, 1);
        EXPECT_TRUE(busyWhileWaiting);
        EXPECT_TRUE(commandsHeld) << "nothing may change the ports or the file during the wait";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(mainWindow->UploadCode1->isEnabled() && mainWindow->CheckVersion1->isEnabled());
        // Comparing the whole list also proves that nothing but the question was sent: one request
        // when a reply came, five when none did.
        EXPECT_EQ(sentMessages(midi), std::vector<Sent>(c.requests, sysex(kIdentityRequest)))
            << "the ports used last were opened again for the request";
        EXPECT_EQ(ui.texts(), c.boxes);
        EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), c.status);
        // Without an answer the version from before the upload stays: 03.00 in the last case,
        // although the file sent was 03.01.
        EXPECT_EQ(mainWindow->StatusBar2->PanelText(1), "Version " + c.shown)
            << "Current Firmware shows what the amp reported last";
        pickOut(-1);
        pickIn(-1);
    }
}

// The amp's version decides the start. If it is lower than the file's or equal to it, the upload
// runs without a question; if it is higher, the user must agree first; if the amp stays silent,
// the upload goes on after five requests. A file version the amp refuses ends the attempt without
// offering a choice.
TEST_F(VersionCheckWindow, AnUploadAsksTheAmpsVersionFirstAndNeverGoesBackSilently) {
    // The amp's version is the first argument here and the file's the second. versionRefusedText
    // in the table below takes them the other way round.
    const QString olderQuestion =
        QString::fromStdString(olderFileText("03.02", "03.01")) + " " + kSendOlderQuestion;
    struct Case {
        const char* name;
        const char* file;
        const char* reply; // nullptr: the amp does not answer
        // It matters only in the two cases with a 03.02 amp and a 03.01 file. The refused version
        // 10.10 stays refused although this is kMsgOk.
        int okCancel;      // the answer to a question
        std::vector<QString> boxes;
        UploadOutcome outcome;
    } cases[] = {
        {"a newer file",
         "\x00\x03\x00\x01",
         "0300",
         kMsgOk,
         {kFirmwareSentText},
         UploadOutcome::Sent},
        {"the same version",
         "\x00\x03\x00\x01",
         "0301",
         kMsgOk,
         {kFirmwareSentText},
         UploadOutcome::Sent},
        {"an older file, sent when the user says so",
         "\x00\x03\x00\x01",
         "0302",
         kMsgOk,
         {olderQuestion, kFirmwareSentText},
         UploadOutcome::Sent},
        {"an older file, kept back",
         "\x00\x03\x00\x01",
         "0302",
         kMsgCancel,
         {olderQuestion},
         UploadOutcome::Refused},
        {"a version the amp refuses",
         "\x01\x00\x01\x00",
         "0301",
         kMsgOk,
         {QString::fromStdString(versionRefusedText("10.10", "03.01"))},
         UploadOutcome::Refused},
        {"no answer: the upload goes on",
         "\x00\x03\x00\x01",
         nullptr,
         kMsgOk,
         {kFirmwareSentText},
         UploadOutcome::Sent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh windows keep the outcome and the amp version of one case from satisfying the
        // checks of the next.
        restart();
        mainWindow->wizardTimer->SetEnabled(false);
        loadFirmware(c.file);
        pickOut(0);
        pickIn(0);
        ui.clear();
        ui.okCancelAnswer = c.okCancel;
        // Cleared after the ports are picked, so that the first message found below belongs to the
        // upload itself.
        midi.clearCalls();
        bool heldWhileAsking = false;
        At reply(300, [&] {
            heldWhileAsking = mainWindow->uploadUnderway() &&
                              !mainWindow->UploadCode1->isEnabled() &&
                              !mainWindow->Firmware1->isEnabled() && !mainWindow->Out1->isEnabled();
            if (c.reply) {
                ASSERT_TRUE(midi.injectSysEx(identityReply(c.reply)));
                ASSERT_TRUE(midi.waitDelivered());
            }
        });
        mainWindow->UploadCode1->trigger();
        waitForSessionEnd();
        EXPECT_EQ(reply.runs, 1);
        EXPECT_TRUE(heldWhileAsking) << "the ports and the file stay as they are meanwhile";
        EXPECT_EQ(ui.texts(), c.boxes);
        EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, c.outcome);
        const std::vector<Sent> sent = sentMessages(midi);
        // front() on an empty vector is undefined, so the test must stop here if nothing was sent.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), sysex(kIdentityRequest)) << "the question comes first";
        const auto requests = size_t(std::count(sent.begin(), sent.end(), sysex(kIdentityRequest)));
        EXPECT_EQ(requests, c.reply ? 1u : 5u);
        // Messages beyond the requests are file data. A refused start leaves one message and one
        // request, so the comparison is false; a silent amp gets five requests and then the file,
        // so it is true.
        EXPECT_EQ(sent.size() > requests, c.outcome == UploadOutcome::Sent)
            << "a start refused after the answer sends nothing of the file";
        EXPECT_TRUE(mainWindow->UploadCode1->isEnabled() && mainWindow->Firmware1->isEnabled());
    }
}

TEST_F(VersionCheckWindow, ThePortsStayAsTheyAreWhileTheAmpIsAsked) {
    loadFirmware("\x00\x03\x00\x01");
    pickOut(0);
    pickIn(0);
    ui.clear();
    At during(300, [this] {
        // Reached although the menus are held: another port, the reconnect sequence; and the
        // window's close, which would shut the ports.
        mainWindow->onOutPortChosen(mainWindow->outItem(2));
        // Qt ignores click() on a disabled button, so this attempt can only be turned down with a
        // text while the button is enabled.
        mainWindow->Button1->click();
        mainWindow->close();
        // The answer comes after the three attempts, so all of them meet a check that is still
        // waiting.
        ASSERT_TRUE(midi.injectSysEx(identityReply("0301")));
        ASSERT_TRUE(midi.waitDelivered());
    });
    mainWindow->CheckVersion1->trigger();
    waitForSessionEnd();
    EXPECT_EQ(during.runs, 1);
    EXPECT_EQ(ui.texts(),
              (std::vector<QString>{
                  kVersionCheckBusyText, kVersionCheckBusyText, kVersionCheckBusyText,
                  QString::fromStdString(versionsText("03.01", "03.01", FileVersionOrder::Same))}))
        << "no upload to confirm: the versions in plain words";
    EXPECT_TRUE(ui.modalShows.empty()) << "no reconnect sequence";
    EXPECT_TRUE(mainWindow->isVisible());
    // outItem(1) stands for port index 0, so the outItem(2) tried above would have made this 1.
    EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 0);
    EXPECT_TRUE(mainWindow->outItem(1)->isChecked()) << "the menu shows the port in use";
    // A check leaves the ports open, whereas the end of an upload closes them.
    EXPECT_TRUE(mainWindow->portSelection.midiOutReady && mainWindow->portSelection.midiInReady);

    // Answered, the ports are the user's again.
    pickOut(1);
    EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 1);
}

TEST_F(VersionCheckWindow, RunMenuCheckWithoutAFileShowsTheAmpsVersionAlone) {
    pickOut(0);
    pickIn(0);
    ui.clear();
    At reply(300, [&] {
        ASSERT_TRUE(midi.injectSysEx(identityReply("0302")));
        ASSERT_TRUE(midi.waitDelivered());
    });
    mainWindow->CheckVersion1->trigger();
    waitForSessionEnd();
    EXPECT_EQ(reply.runs, 1);
    // With no file loaded there is nothing to compare, so the text names one version and the
    // status says only that it was checked.
    EXPECT_EQ(ui.texts(), std::vector<QString>{"The amp runs 03.02."});
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(1), "Version 03.02");
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), "Status -> Version checked.");
}

TEST_F(VersionCheckWindow, RunMenuCheckSaysWhatIsMissing) {
    struct Case {
        const char* name;
        bool file;
        bool ports; // ports opened before (reopened by the command)
        QString says;
    } cases[] = {
        {"no port ever chosen", true, false, "Please select Midi Out Device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The command can reopen the ports used last, so this message needs windows in which none
        // was ever chosen.
        restart();
        mainWindow->wizardTimer->SetEnabled(false);
        if (c.file)
            loadFirmware("\x00\x03\x00\x01");
        if (c.ports) {
            pickOut(0);
            pickIn(0);
        }
        ui.clear();
        midi.clearCalls();
        mainWindow->CheckVersion1->trigger();
        waitForSessionEnd();
        EXPECT_EQ(ui.texts(), std::vector<QString>{c.says});
        EXPECT_TRUE(sentMessages(midi).empty());
    }
}

// Each round confirms the showings before number `at` and clicks the glyph on that one. With `at`
// 1, showing 0 is confirmed and showing 1 is left, which makes two showings in all.
TEST_F(VersionCheckWindow, TheCloseGlyphOfAnyReconnectShowingLeavesTheSequence) {
    loadFirmware("\x00\x03\x00\x01");
    for (int at = 0; at < 3; ++at) {
        SCOPED_TRACE(at);
        // The slept time is judged for each round, so it must not add up over the rounds.
        clock.clearSleeps();
        int showings = 0;
        ui.onModal = [&](QWidget*) {
            if (showings++ == at)
                reconnectDialog->SpeedButton1->click();
            else if (reconnectDialog->isVisible())
                clickSpot(reconnectDialog->Shape1);
        };
        mainWindow->Button1->click();
        // The handler refers to this round's `showings` and must not outlive it.
        ui.onModal = nullptr;
        EXPECT_EQ(showings, at + 1) << "nothing is shown after the glyph";
        EXPECT_EQ(clock.sleptMs() >= 3000, at >= 2) << "the wait comes only before the last";
        // Leaving must also reset the dialog, since the next round starts the sequence from its
        // first showing.
        EXPECT_FALSE(reconnectDialog->confirmPending);
        EXPECT_FALSE(shown(reconnectDialog->ComboBox1));
        EXPECT_NE(mainWindow->StatusBar2->PanelText(3), kWaiting);
    }
}

TEST_F(VersionCheckWindow, TheEnumerationWaitIsPaintedAndCountsDown) {
    clock.clearSleeps();
    int showings = 0;
    QString countdown, status;
    bool dialogGone = false, busy = false, inputHeld = false;
    std::optional<At> look;
    ui.onModal = [&](QWidget*) {
        // The wait lies between the second and the third showing, so the probe is set up at the
        // second, before the button that leads on is pressed.
        if (++showings == 2)
            look.emplace(1200, [&] {
                countdown = mainWindow->StatusBar2->PanelText(2);
                status = mainWindow->StatusBar2->PanelText(3);
                dialogGone = !reconnectDialog->isVisible() && !shown(reconnectDialog->Image3);
                inputHeld =
                    !mainWindow->menuBar()->isEnabled() && !mainWindow->Button1->isEnabled();
                busy = QApplication::overrideCursor() &&
                       QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            });
        press(reconnectDialog->Shape1);
        release(reconnectDialog->Shape1);
    };
    mainWindow->Button1->click();
    ui.onModal = nullptr;
    // `look` is filled only if a second showing came, and reading an empty optional is undefined.
    ASSERT_TRUE(look);
    EXPECT_EQ(look->runs, 1);
    // The wait lasts 3000 ms, so 2 rather than 3 shows that the number moves on while it runs.
    EXPECT_EQ(countdown, "Ready in 2 s");
    EXPECT_EQ(status, kWaiting) << "the status is set before the wait";
    EXPECT_TRUE(dialogGone) << "no pressed button stays painted during the wait";
    EXPECT_TRUE(busy);
    EXPECT_TRUE(inputHeld) << "Enter on the focused button must not start the sequence again";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(mainWindow->menuBar()->isEnabled() && mainWindow->Button1->isEnabled());
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(2), " ");
    EXPECT_EQ(showings, 3);
    // The exact total shows that the sequence waits once, with no further sleep around the other
    // showings.
    EXPECT_EQ(clock.sleptMs(), 3000u);
}
