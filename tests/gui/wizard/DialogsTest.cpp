// The MIDI test dialog, the reconnect dialog and the USB reconnect sequence on the real windows:
// what the test button sends, the sequence's order and texts, its device lists, and the version
// confirmation that proves the amplifier runs the firmware just sent.

#include "Amplifier.h"
#include "gui/UploadTexts.h"
#include "tests/gui/wizard/WizardFixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <functional>
#include <optional>

using namespace updater;

using namespace wizard_test;

namespace {
// The dialog's texts are compared character for character, so a change of wording in the program
// must be repeated here. kSelect and kWaiting serve twice: as the sequence's last step, and as
// what must still stand in the dialog and status bar after an amplifier that never answered.
const QString kUnplug = "Looks good! Unplug the USB cable and power cycle the amp.";
const QString kPlugIn = "Now plug in the USB cable and wait for the KAVRO to enumerate.";
const QString kSelect = "Now select the MIDI device.";
const QString kWaiting = "Status -> Waiting for USB enumeration.";
const QString kNotResponding = "Error. Device not responding. Power cycle amp and try again.";

// Shared helpers for the dialog tests. A test hands its work to a callback that runs while a
// dialog counts as open, so a failed ASSERT inside a callback or helper leaves just that function
// and the test itself goes on.
class Dialogs : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        mainWindow->wizardTimer->SetEnabled(false); // no wizard here
    }

    // One showing of the reconnect dialog, as the user saw it.
    struct Showing {
        QString text;
        // True only when both lists and both of their labels are visible. One hidden control out
        // of the four makes it false, so false does not prove that all four are hidden.
        bool lists;
        QString status;
        // Total virtual time slept when the dialog appeared. The value means little alone;
        // subtracting two showings gives the wait between them.
        uint64_t sleptBefore;
        bool outReady;
    };
    // Runs the sequence; `third` acts on the third showing (the device choice).
    std::vector<Showing> runSequence(std::function<void()> third = {}) {
        std::vector<Showing> seen;
        // The hook runs once for each modal showing. It stores the snapshot before calling
        // `third`, so a recorded showing holds the state the sequence produced and nothing that
        // the test's own clicks changed.
        ui.onModal = [&](QWidget* form) {
            EXPECT_EQ(form, reconnectDialog);
            seen.push_back({reconnectDialog->Label1->text(),
                            shown(reconnectDialog->ComboBox1) &&
                                shown(reconnectDialog->ComboBox2) &&
                                shown(reconnectDialog->Label2) && shown(reconnectDialog->Label3),
                            mainWindow->StatusBar2->PanelText(3), clock.sleptMs(),
                            mainWindow->portSelection.midiOutReady});
            if (seen.size() == 3 && third)
                third();
        };
        mainWindow->Button1->click();
        // The hook refers to the local `seen` and to `third`, so it must be cleared before they go
        // out of scope; a later modal showing would otherwise call into dead objects.
        ui.onModal = nullptr;
        return seen;
    }
    // The version is four raw bytes, not a C string: "\x00\x03\x00\x01" begins with a zero byte,
    // so anything that measured it with strlen would see an empty version. Each call rewrites the
    // same fw.syx in the test's directory.
    void loadFirmware(const char version[4]) {
        mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(
            writeFile(dir.filePath("fw.syx"), makeImage(2, 16, version)));
        ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    }
    // The user opens both lists and picks the amplifier's ports.
    void chooseDevices() {
        // The focus comes first because the lists start empty and are filled when the user reaches
        // for them; without it there would be no item 0 to choose.
        focus(reconnectDialog->ComboBox1);
        choose(reconnectDialog->ComboBox1, 0);
        focus(reconnectDialog->ComboBox2);
        choose(reconnectDialog->ComboBox2, 0);
        ASSERT_TRUE(mainWindow->portSelection.midiOutReady);
        ASSERT_TRUE(mainWindow->portSelection.midiInReady);
    }
};
} // namespace

TEST_F(Dialogs, TestButtonSendsTheRequestThenTheNextProgramOnEachPress) {
    pickOut(0);
    pickIn(0);
    // A visible leftover reply is planted here, so the check inside the hook proves that opening
    // the dialog hides it rather than finding it hidden already.
    midiTestDialog->Label2->setText("old");
    midiTestDialog->Label2->show();
    int presses = 0;
    ui.onModal = [&](QWidget* form) {
        EXPECT_EQ(form, midiTestDialog);
        EXPECT_FALSE(shown(midiTestDialog->Label2)) << "an earlier reply is not shown";
        for (int i = 0; i < 5; ++i) {
            // The third of the five presses uses the right button. It must change the picture and
            // send its messages just as the left button does, which is why the expected list below
            // has no gap.
            press(midiTestDialog->Shape1, i == 2 ? Qt::RightButton : Qt::LeftButton);
            EXPECT_TRUE(shown(midiTestDialog->Image3)) << "pressed look, any button";
            EXPECT_FALSE(shown(midiTestDialog->Image2));
            release(midiTestDialog->Shape1, i == 2 ? Qt::RightButton : Qt::LeftButton);
            EXPECT_TRUE(shown(midiTestDialog->Image2));
            EXPECT_FALSE(shown(midiTestDialog->Image3));
            ++presses;
        }
        // The reply's four digits "0104" are shown as 01.04, two digits on each side of the point.
        ASSERT_TRUE(midi.injectSysEx(identityReply("0104")));
        settle();
        EXPECT_TRUE(shown(midiTestDialog->Label2));
        EXPECT_EQ(midiTestDialog->Label2->text(), "Connected, current code version is 01.04");
    };
    // Forgets what the port selection above may have sent, so the comparison covers the button
    // presses alone.
    midi.clearCalls();
    mainWindow->TestMidiConnection1->trigger();
    // The checks in the hook count for nothing if the hook never ran; the press count shows that
    // it went through all five rounds.
    EXPECT_EQ(presses, 5);
    std::vector<Sent> expected;
    // The program number starts at 1 and wraps after 3, so five presses give 1, 2, 3, 0, 1. Each
    // one follows its own identity request, ten messages in all, and the single press of the next
    // showing must therefore send 2.
    for (int program : {1, 2, 3, 0, 1}) {
        expected.push_back(sysex(kIdentityRequest));
        expected.push_back(programChange(program));
    }
    EXPECT_EQ(sentMessages(midi), expected);

    // The count carries on into the next showing; Esc closes the dialog.
    ui.onModal = [&](QWidget*) {
        clickSpot(midiTestDialog->Shape1);
        QTest::keyClick(midiTestDialog, Qt::Key_Escape);
        EXPECT_FALSE(midiTestDialog->isVisible());
    };
    midi.clearCalls();
    mainWindow->TestMidiConnection1->trigger();
    EXPECT_EQ(sentMessages(midi), (std::vector<Sent>{sysex(kIdentityRequest), programChange(2)}));
}

TEST_F(Dialogs, RealModalShowReturnsWhenTheCloseGlyphIsPressed) {
    uiHooks().showModal = nullptr; // the platform's own modal loop
    // The timer has to be queued before the trigger below, which does not return while the dialog
    // is open. It fires inside the modal loop and closes the dialog from there. The checks are
    // EXPECT and not ASSERT, so a failure still reaches the click that ends the loop.
    QTimer::singleShot(0, midiTestDialog, [] {
        EXPECT_TRUE(midiTestDialog->isVisible());
        EXPECT_TRUE(midiTestDialog->isModal());
        midiTestDialog->SpeedButton1->click();
    });
    mainWindow->TestMidiConnection1->trigger();
    EXPECT_FALSE(midiTestDialog->isVisible());
    // Compares the two centres by horizontal plus vertical distance. Two pixels are allowed
    // because halving odd widths and heights rounds.
    EXPECT_LE((midiTestDialog->geometry().center() - mainWindow->frameGeometry().center())
                  .manhattanLength(),
              2)
        << "centred over the main window";
}

TEST_F(Dialogs, ReconnectSequenceTellsTheStepsInOrder) {
    pickOut(0);
    pickIn(0);
    // A marker text: finding a single blank in this panel afterwards shows that the sequence reset
    // it.
    mainWindow->StatusBar2->SetPanelText(2, "busy");
    const int memoBefore = mainWindow->Memo1->LineCount();
    clock.clearSleeps();
    const auto seen = runSequence([] {
        // Without a loaded firmware file there is nothing to confirm: OK closes.
        clickSpot(reconnectDialog->Shape1);
        EXPECT_FALSE(reconnectDialog->isVisible());
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(2), " ") << "the upload's display was reset first";
    EXPECT_EQ(seen[0].text, kUnplug);
    EXPECT_EQ(seen[1].text, kPlugIn);
    EXPECT_EQ(seen[2].text, kSelect);
    EXPECT_FALSE(seen[0].lists);
    EXPECT_FALSE(seen[1].lists);
    EXPECT_TRUE(seen[2].lists);
    // Together with the next check this places the waiting status between the second and third
    // showings: it is not there yet when the user is told to plug in, and it is there when the
    // device choice opens.
    EXPECT_NE(seen[1].status, kWaiting);
    EXPECT_EQ(seen[2].status, kWaiting);
    // Both values are taken as a showing begins, so the difference is the time slept after the
    // plug-in message and before the device choice, 3000 ms on the virtual clock.
    EXPECT_EQ(seen[2].sleptBefore - seen[1].sleptBefore, 3000u) << "the wait for enumeration";
    // The ports are still open during the plug-in message and closed by the next showing, so
    // devices chosen before the unplugging never carry over to the choice.
    EXPECT_TRUE(seen[1].outReady);
    EXPECT_FALSE(seen[2].outReady) << "the ports were closed and the menus rebuilt";
    EXPECT_EQ(mainWindow->Memo1->LineCount(), memoBefore + 2);
    EXPECT_FALSE(reconnectDialog->confirmPending);

    // Nothing hides the lists again: a second run shows them from its first message on.
    const auto again = runSequence();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_TRUE(again[0].lists);
    EXPECT_EQ(again[0].text, kUnplug);
}

TEST_F(Dialogs, ReconnectIsRefusedWhileAnUploadRuns) {
    mainWindow->loadedFirmware.fileKind =
        mainWindow->readFirmwareFile(writeFile(dir.filePath("fw.syx"), makeImage(10, 256)));
    pickOut(0);
    // The key press is timed to fall 2100 ms in, while the upload is running. The run count
    // checked below proves that it really happened before the session ended.
    At during(2100, [] { QTest::keyClick(mainWindow->Button1, Qt::Key_Return); });
    mainWindow->UploadCode1->trigger();
    waitForSessionEnd();
    EXPECT_EQ(during.runs, 1);
    // The refusal is a message box, the first of the two counted next; the reconnect dialog itself
    // must not appear at all.
    EXPECT_TRUE(ui.modalShows.empty());
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, kUploadBusyText);
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    // The full number of long messages, along with the Sent outcome, shows that the refused
    // request did not cut the running upload short.
    EXPECT_EQ(midi.count("outLongMsg"), 11);
}

TEST_F(Dialogs, ReconnectListsAreFilledOnceAndFollowTheMenusByName) {
    runSequence([] {
        EXPECT_EQ(reconnectDialog->ComboBox1->count(), 0) << "filled on the first focus";
        // A real click into the list's text gives it the focus.
        reconnectDialog->activateWindow();
        // A click moves the keyboard focus only in an active window, so the test waits for
        // activation before clicking.
        ASSERT_TRUE(QTest::qWaitForWindowActive(reconnectDialog));
        QTest::mouseClick(reconnectDialog->ComboBox1->lineEdit(), Qt::LeftButton);
        EXPECT_TRUE(reconnectDialog->ComboBox1->hasFocus());
        EXPECT_EQ(reconnectDialog->ComboBox1->count(), 2);
        // The list already has the focus and its items from the click. Reaching for it again must
        // not append the devices a second time, which would make four entries instead of two.
        focus(reconnectDialog->ComboBox1);
        focus(reconnectDialog->ComboBox2);
        EXPECT_EQ(items(reconnectDialog->ComboBox1),
                  QStringList({"USB Audio Device", "MIDI Interface"}));
        EXPECT_EQ(items(reconnectDialog->ComboBox2), QStringList({"USB Audio Device"}));
        choose(reconnectDialog->ComboBox1, 1);
        EXPECT_TRUE(mainWindow->portSelection.midiOutReady);
        EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 1);
        // Typed text chooses no item: the port goes back to None.
        QTest::keyClicks(reconnectDialog->ComboBox1->lineEdit(), "x");
        EXPECT_FALSE(mainWindow->portSelection.midiOutReady);
        EXPECT_TRUE(mainWindow->None->isChecked());
    });

    // A new device and a re-scan: the lists keep what they first offered, and a pick opens the
    // device of that name wherever the rebuilt menu holds it.
    midi.setOutDevices({"New Synth", "USB Audio Device", "MIDI Interface"});
    mainWindow->ReCheckforMididevices1->trigger();
    runSequence([] {
        focus(reconnectDialog->ComboBox1);
        EXPECT_EQ(items(reconnectDialog->ComboBox1),
                  QStringList({"USB Audio Device", "MIDI Interface"}));
        choose(reconnectDialog->ComboBox1, 0);
        EXPECT_TRUE(mainWindow->portSelection.midiOutReady);
        EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 1);
        // Menu positions run one ahead of port numbers here: port 1 is the item at position 2.
        EXPECT_EQ(mainWindow->outItem(2)->text(), "USB Audio Device");
        EXPECT_TRUE(mainWindow->outItem(2)->isChecked());
    });

    // A device that is gone is not ready.
    midi.setOutDevices({"MIDI Interface"});
    mainWindow->ReCheckforMididevices1->trigger();
    ui.clear();
    // No focus is needed this time, since the list still holds the names from the first run. Item
    // 0 names the device that has just gone.
    runSequence([] { choose(reconnectDialog->ComboBox1, 0); });
    EXPECT_EQ(ui.texts(), std::vector<QString>{"That port is not ready."});
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady);
    EXPECT_TRUE(mainWindow->None->isChecked());
}

// Every way a user opens a device list of the reconnect dialog, on a dialog that is not the
// active window (as on a display without a window manager, where a click gives no focus).
struct OpenWay {
    // Becomes the last part of the test's name, so it must be unique among the ways and contain
    // only letters, digits and underscores.
    const char* name;
    std::function<void(QComboBox*)> open;
};
// GoogleTest finds this overload by argument type and prints the way's name in reports; without it
// the struct would be dumped as raw bytes.
void PrintTo(const OpenWay& way, std::ostream* os) {
    *os << way.name;
}

// Each way runs with a newly set up fixture, so its lists start empty and no way can profit from
// the filling done by another.
class ReconnectListOpened : public Dialogs, public ::testing::WithParamInterface<OpenWay> {};

TEST_P(ReconnectListOpened, ListsTheDevicesOnceAndOpensThePick) {
    runSequence([this] {
        for (QComboBox* list : {reconnectDialog->ComboBox1, reconnectDialog->ComboBox2}) {
            ASSERT_EQ(list->count(), 0) << "filled only when the user reaches for it";
            GetParam().open(list);
            // An open popup takes the mouse and keyboard input, so it is closed before the next
            // list is tried. For ways that open no popup this changes nothing.
            list->hidePopup();
        }
        EXPECT_EQ(items(reconnectDialog->ComboBox1),
                  QStringList({"USB Audio Device", "MIDI Interface"}));
        EXPECT_EQ(items(reconnectDialog->ComboBox2), QStringList({"USB Audio Device"}));
        // Once per run: opening again adds nothing.
        for (QComboBox* list : {reconnectDialog->ComboBox1, reconnectDialog->ComboBox2}) {
            GetParam().open(list);
            list->hidePopup();
        }
        EXPECT_EQ(reconnectDialog->ComboBox1->count(), 2);
        EXPECT_EQ(reconnectDialog->ComboBox2->count(), 1);
        choose(reconnectDialog->ComboBox1, 1);
        choose(reconnectDialog->ComboBox2, 0);
        EXPECT_TRUE(mainWindow->portSelection.midiOutReady);
        EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 1);
        EXPECT_TRUE(mainWindow->portSelection.midiInReady);
        EXPECT_TRUE(ui.boxes.empty());
    });
}

// Each entry performs the gesture and leaves the checks on the contents to the test above, which
// runs it twice on each list. The arrow click adds checks of its own, because there the moment of
// filling matters too.
const OpenWay kOpenWays[] = {
    {"ClickOnTheArrow",
     [](QComboBox* list) {
         // Aims four pixels in from the right edge at half height, inside the arrow. On a list 120
         // wide and 24 high that is the point (116, 12).
         QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier,
                           QPoint(list->width() - 4, list->height() / 2));
         EXPECT_TRUE(list->view()->isVisible()) << "the click opens the list";
         // The devices must be added before the popup opens; filling the list afterwards would
         // show the user an empty popup on the first click.
         EXPECT_GT(list->view()->model()->rowCount(), 0) << "and it opens full";
     }},
    {"ClickOnTheText",
     [](QComboBox* list) { QTest::mouseClick(list->lineEdit(), Qt::LeftButton); }},
    {"AltDown", [](QComboBox* list) { QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier); }},
    {"F4", [](QComboBox* list) { QTest::keyClick(list, Qt::Key_F4); }},
    {"AssistiveShowMenu",
     [](QComboBox* list) {
         // The action is requested through the accessibility interface, as a screen reader does
         // it, with no mouse or key event, so filling that hung on those events alone would fail
         // here.
         QAccessibleInterface* a = QAccessible::queryAccessibleInterface(list);
         ASSERT_TRUE(a && a->actionInterface());
         a->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
     }},
    {"Focus", [](QComboBox* list) { focus(list); }},
};

// Names the instances after their way, for example
// Ways/ReconnectListOpened.ListsTheDevicesOnceAndOpensThePick/F4, so one way can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Ways, ReconnectListOpened, ::testing::ValuesIn(kOpenWays),
                         [](const auto& info) { return std::string(info.param.name); });

// Walks the whole confirmation with a matching reply, a different reply and silence. A loaded
// firmware file is what makes OK ask for devices and check the version; without one, OK simply
// closes the dialog.
TEST_F(Dialogs, OkConfirmsTheNewFirmwaresVersion) {
    const struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> reply; // what the amplifier answers, if anything
        QString says;
        QString status;
        size_t requests; // the request, and again each second while no reply has come
    } cases[] = {
        {"same version", identityReply("0301"), "Success, new code rev is confirmed. Rock On!",
         "Status -> Complete.", 1},
        {"other version", identityReply("0302"),
         "Fail, code rev is wrong. Power cycle the amp and try again.", "Status -> Error.", 1},
        {"no answer", std::nullopt, kSelect, kWaiting, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadFirmware("\x00\x03\x00\x01");
        ui.clear();
        // Stays empty until the devices are chosen, so the 300 ms delay counts from just before
        // the confirming OK and not from the start of the sequence. In the silent case it is never
        // filled.
        std::optional<At> answer;
        uint64_t asked = 0;
        uint64_t waited = 0;
        runSequence([&] {
            // The sequence has closed the ports, so OK is pressed too early on purpose, first with
            // neither device chosen and then with the output alone. Each press must name the
            // missing device and keep the dialog open.
            clickSpot(reconnectDialog->Shape1);
            EXPECT_EQ(ui.texts(), std::vector<QString>{"Please select Midi Out Device"});
            focus(reconnectDialog->ComboBox1);
            choose(reconnectDialog->ComboBox1, 0);
            clickSpot(reconnectDialog->Shape1);
            EXPECT_EQ(ui.boxes.back().text, "Please select Midi In Device");
            focus(reconnectDialog->ComboBox2);
            choose(reconnectDialog->ComboBox2, 0);
            EXPECT_TRUE(reconnectDialog->isVisible()) << "the dialog stays open until the check";

            ui.clear();
            // Clears the earlier traffic so that the request count below starts at the confirming
            // press.
            midi.clearCalls();
            if (c.reply)
                answer.emplace(300, [this, &c] {
                    ASSERT_TRUE(midi.injectSysEx(*c.reply));
                    ASSERT_TRUE(midi.waitDelivered());
                });
            asked = clock.now();
            clickSpot(reconnectDialog->Shape1);
            waitForSessionEnd();
            waited = clock.now() - asked;
            // With a reply after 300 ms the single first request is enough. In silence the
            // expected five are the first request and four repeats, one second apart, before the
            // five-second time-out.
            EXPECT_EQ(sentMessages(midi), std::vector<Sent>(c.requests, sysex(kIdentityRequest)));
            EXPECT_TRUE(reconnectDialog->isVisible()) << "the result is shown in the dialog";
            EXPECT_EQ(reconnectDialog->Label1->text(), c.says);
            EXPECT_EQ(mainWindow->StatusBar2->PanelText(3), c.status);
            if (c.reply) {
                EXPECT_TRUE(ui.boxes.empty());
                EXPECT_FALSE(reconnectDialog->confirmPending);
                EXPECT_FALSE(shown(reconnectDialog->ComboBox1));
                EXPECT_FALSE(shown(reconnectDialog->ComboBox2));
                EXPECT_FALSE(shown(reconnectDialog->Label2));
                EXPECT_FALSE(shown(reconnectDialog->Label3));
                clickSpot(reconnectDialog->Shape1);
                EXPECT_FALSE(reconnectDialog->isVisible()) << "the next OK closes the dialog";
            } else {
                // Silence brings two boxes in this order, while the dialog keeps its select text
                // and its lists so that the user can choose again.
                EXPECT_EQ(ui.texts(),
                          (std::vector<QString>{kNotResponding, "An Error occurred. Try again."}));
                EXPECT_FALSE(mainWindow->portSelection.midiOutReady) << "the ports were deselected";
                EXPECT_FALSE(mainWindow->portSelection.midiInReady);
                EXPECT_TRUE(reconnectDialog->confirmPending) << "choose the devices and try again";
                EXPECT_TRUE(shown(reconnectDialog->ComboBox1));
                // Closes with the glyph while the confirmation is still armed. The check after the
                // sequence then shows that leaving this way disarms it as well.
                reconnectDialog->SpeedButton1->click();
                EXPECT_FALSE(reconnectDialog->isVisible());
            }
        });
        if (c.reply) {
            // The answer comes after 300 ms, so finishing within a second shows that the reply
            // itself ends the wait, not the next repeat or the time-out.
            EXPECT_LT(waited, 1000u);
        } else {
            EXPECT_GE(waited, 5000u) << "the time-out is five seconds";
        }
        EXPECT_FALSE(reconnectDialog->confirmPending) << "never left armed for a later showing";
        // Put the lists back for the next case's run.
        reconnectDialog->ComboBox1->show();
        reconnectDialog->ComboBox2->show();
        reconnectDialog->Label2->show();
        reconnectDialog->Label3->show();
    }
}

TEST_F(Dialogs, SampleFirmwareMatchesTheVirtualAmpsReply) {
    // The demo image's header holds the version digits as values (00 03 00 01) and the amplifier
    // replies with ASCII digits; both must read as the same version.
    const char* source = std::getenv("UPDATER_SOURCE_DIR");
    // Must be an ASSERT: the path below is built from this pointer, and the test cannot go on when
    // the variable is not set.
    ASSERT_NE(source, nullptr);
    mainWindow->loadedFirmware.fileKind =
        mainWindow->readFirmwareFile(QString::fromLocal8Bit(source) + "/samples/demo-firmware.syx");
    ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    // The four header bytes are read with the first as the highest: 00 03 00 01 gives 0x00030001.
    EXPECT_EQ(mainWindow->loadedFirmware.fileVersionRaw, 0x00030001u);

    const struct {
        vamp::Version version;
        QString says;
    } amps[] = {{{0, 3, 0, 1}, "Success, new code rev is confirmed. Rock On!"},
                {{0, 1, 0, 4}, "Fail, code rev is wrong. Power cycle the amp and try again."}};
    // The first amplifier reports the file's version 0301 and must be confirmed; the second
    // reports 0104 and must be refused, which shows that the comparison does not accept just any
    // reply.
    for (const auto& a : amps) {
        vamp::AmpSettings settings;
        settings.version = a.version;
        // The reply is built by the virtual amplifier's own code and not by the fixture's helper,
        // so the test ties the sample file to what that amplifier really sends.
        const vamp::Bytes reply = vamp::Amplifier(settings).identityReply();
        runSequence([&] {
            focus(reconnectDialog->ComboBox1);
            focus(reconnectDialog->ComboBox2);
            chooseDevices();
            // Scheduled before OK is pressed and kept in scope until the session has ended, so the
            // reply arrives 100 ms later, while the check is waiting for it.
            At answer(100, [this, &reply] {
                ASSERT_TRUE(midi.injectSysEx(std::vector<uint8_t>(reply.begin(), reply.end())));
                ASSERT_TRUE(midi.waitDelivered());
            });
            clickSpot(reconnectDialog->Shape1);
            waitForSessionEnd();
            EXPECT_EQ(reconnectDialog->Label1->text(), a.says);
        });
        // A received reply hides the lists, and the second amplifier's run needs them again. The
        // labels are left as they are because nothing in this test looks at them.
        reconnectDialog->ComboBox1->show();
        reconnectDialog->ComboBox2->show();
    }
}
