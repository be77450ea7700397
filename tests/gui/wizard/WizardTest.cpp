// The welcome wizard on the real windows: its step chain from the connection type to the
// restart, for a MIDI and a USB connection, with a real upload through the scripted driver; the
// keys and picture buttons that run a step; the upload's cancel, refusal and failure as the
// wizard reports them; and the first-time switch.

#include "gui/UploadTexts.h"
#include "gui/kit/IniFile.h"
#include "tests/gui/wizard/WizardFixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QToolButton>

#include <functional>

using namespace updater;

using namespace wizard_test;

namespace {
// The text the wizard shows when it first opens. It differs by one word from the text a restart
// sets, so a check against either one also tells a fresh wizard from a restarted one.
const QString kDesignedWelcome = "Welcome to the KAVRO Updater. Are you ready to get started? "
                                 "What type of connection are you using?";
const QString kWelcomeAgain = "Welcome to the KAVRO ZUL Updater. Are you ready to get started? "
                              "What type of connection are you using?";
const QString kWiringMidi =
    "Connect the MIDI out from your computer to the KAVRO's Remote Switch jack. Turn down the "
    "master volume completely, unplug the guitar cable, then turn on amp.";
const QString kWiringUsb = "Connect the USB from your computer to the KAVRO's USB jack. Turn "
                           "down the master volume completely, unplug the guitar cable, then "
                           "turn on amp.";
const QString kDevicesMidi = "Select your MIDI device from the drop down menu.";
const QString kDevicesUsb = "Select the KAVRO USB midi devices from the drop down menus. The "
                            "should both be named \"USB Audio Device\".";
const QString kTestMidi = "Click test button to check MIDI connection. The KAVRO presets should "
                          "change if the MIDI connection is working.";
const QString kTestUsb = "Click test button to check USB MIDI connection. The KAVRO presets "
                         "should change if the USB MIDI connection is working.";
const QString kChooseFile = "Select the latest firmware file you downloaded from Torvin.";
const QString kReady = "Let's start. The program will send the latest code to the amp.";
// What the wizard's own label shows after a good upload. The main window's box has the same words
// but a line break after "5 seconds,", so the two constants cannot stand in for each other in a
// comparison.
const QString kSent =
    "Firmware Sent! IMPORTANT: Wait for all LED movement to stop on amp. LOW ring should be lit "
    "all green to show success. Turn amp off, wait 5 seconds, turn back on. You should now be "
    "running the new code. (To verify version on ZUL1/ZUL2, power up holding A and D. Three "
    "version digits will sequence.)";
// The main window's own message after an upload outside the wizard.
const QString kSentBox =
    "Firmware Sent! IMPORTANT: Wait for all LED movement to stop on amp. LOW ring should be lit "
    "all green to show success. Turn amp off, wait 5 seconds,\nturn back on. You should now be "
    "running the new code. (To verify version on ZUL1/ZUL2, power up holding A and D. Three "
    "version digits will sequence.)";
const QString kTerminated = "User terminated code upload. Switch the amp off, wait 5 seconds, "
                            "then turn the amp back on. The amp is now half-programmed: repeat "
                            "the upload before you use the amp.";
// Compared with what the scripted file dialog recorded. A one-element list of this string checks
// both the filter and that the dialog opened just once.
const QString kFilter = "Syx files (*.syx)|*.syx";

// Device names in port order, so a list index equals the port index: picking item 1 must select
// port 1. The lists are compared whole, which also catches a device listed twice.
const QStringList kOuts = {"USB Audio Device", "MIDI Interface"};
const QStringList kIns = {"USB Audio Device"};

// Holds the walk and the layout check that several tests share. The walk works the real controls
// instead of setting the step directly, so the wizard arrives with its connection choice, output
// port and file name set the way a user sets them.
class Wizard : public WizardFixture {
  protected:
    // From the connection step to the upload step, choosing the first device of each list.
    void toUploadStep(bool usb, const QString& file) {
        // Item 0 is "Midi" and item 1 is "USB Midi". The pick is also what enables Next; without
        // it the following click would be ignored.
        choose(welcomeWizard->ComboBox5, usb ? 1 : 0);
        next(); // wiring
        next(); // devices
        // Next is disabled on arrival at the device lists, so an output must be picked before the
        // walk can go on. A USB connection needs the input as well, or the next click does
        // nothing.
        choose(welcomeWizard->ComboBox1, 0);
        if (usb)
            choose(welcomeWizard->ComboBox6, 0);
        next(); // test
        // Queued before the click, because the file dialog opens and takes its answer inside that
        // click. With no answer queued the dialog counts as cancelled.
        ui.openAnswers.push_back(file);
        next(); // file, then at once the "Let's start" step
        // A failed ASSERT here leaves only this helper, not the test that called it; the test then
        // carries on from the wrong step and reports further failures.
        ASSERT_EQ(step(), &WelcomeWizard::uploadStep);
        ASSERT_EQ(welcomeWizard->Label1->text(), kReady);
    }
    // The layout the restart brings back.
    void expectDesignedLayout() {
        // The normal and the pressed picture share one position, and the hot spot lies 6 right and
        // 7 down from it. On the link test step all three move 60 to the right, so these numbers
        // show that a restart has moved them back.
        EXPECT_EQ(welcomeWizard->Image3->pos(), QPoint(204, 242));
        EXPECT_EQ(welcomeWizard->Image2->pos(), QPoint(204, 242));
        EXPECT_EQ(welcomeWizard->Shape1->pos(), QPoint(210, 249));
        EXPECT_FALSE(welcomeWizard->Shape1->isEnabled());
        EXPECT_FALSE(welcomeWizard->Shape2->isEnabled());
        EXPECT_TRUE(shown(welcomeWizard->Image3));
        EXPECT_FALSE(shown(welcomeWizard->Image2));
        EXPECT_FALSE(shown(welcomeWizard->Image4));
        EXPECT_FALSE(shown(welcomeWizard->Image9));
        EXPECT_FALSE(shown(welcomeWizard->Label3));
        EXPECT_TRUE(shown(welcomeWizard->ComboBox5));
        EXPECT_FALSE(shown(welcomeWizard->ComboBox1));
        EXPECT_FALSE(shown(welcomeWizard->ComboBox6));
        EXPECT_TRUE(shown(welcomeWizard->CheckBox1));
        EXPECT_TRUE(welcomeWizard->CheckBox1->isEnabled());
        EXPECT_EQ(welcomeWizard->ComboBox1->count(), 0);
        EXPECT_EQ(welcomeWizard->ComboBox6->count(), 0);
        // The prompt is not an item of the list: the count is 0 and yet a text is shown. A check
        // of the text alone would not show that the devices were removed.
        EXPECT_EQ(welcomeWizard->ComboBox1->currentText(), "Midi Out Devices");
        EXPECT_EQ(welcomeWizard->ComboBox6->currentText(), "Midi In Devices");
        EXPECT_EQ(welcomeWizard->ComboBox5->currentIndex(), -1);
        EXPECT_EQ(step(), &WelcomeWizard::connectionTypeStep);
    }
};
} // namespace

// Needs no steps of its own to reach the wizard: the fixture's SetUp has already moved virtual
// time to the point where it opens. The test reads the untouched state first and only then clicks.
TEST_F(Wizard, OpensAtTheConnectionStepWithNextDisabled) {
    EXPECT_EQ(welcomeWizard->size(), QSize(467, 350));
    EXPECT_EQ(welcomeWizard->windowTitle(), "Welcome!");
    EXPECT_TRUE(welcomeWizard->windowFlags() & Qt::FramelessWindowHint);
    // A distance of up to 2 is allowed because the centre of a rectangle is rounded to whole
    // pixels, which can differ by one in each direction for the two windows.
    EXPECT_LE((welcomeWizard->geometry().center() - mainWindow->frameGeometry().center())
                  .manhattanLength(),
              2)
        << "centred over the main window";
    EXPECT_EQ(welcomeWizard->Label1->text(), kDesignedWelcome);
    EXPECT_EQ(welcomeWizard->ComboBox5->currentText(), "Conection?");
    EXPECT_EQ(items(welcomeWizard->ComboBox5), QStringList({"Midi", "USB Midi"}));
    EXPECT_EQ(welcomeWizard->focusWidget(), welcomeWizard->Button1) << "Button1 holds the focus";
    // The window is 350 high, so a button at y 350 or more lies below its visible part. It is not
    // hidden, since a hidden widget could not hold the keyboard focus that brings the keys to the
    // wizard.
    EXPECT_GE(welcomeWizard->Button1->y(), 350) << "the dispatchers are never seen";
    EXPECT_FALSE(shown(welcomeWizard->Button2));
    EXPECT_FALSE(shown(welcomeWizard->ResetStartup));
    expectDesignedLayout();

    clickSpot(welcomeWizard->Shape1);
    EXPECT_EQ(step(), &WelcomeWizard::connectionTypeStep) << "a disabled Next ignores the mouse";
    // The flag is still off while the wizard is merely open; the first step that runs turns it on,
    // and a restart turns it off again.
    EXPECT_FALSE(mainWindow->wizardRunning);
    choose(welcomeWizard->ComboBox5, 0);
    EXPECT_TRUE(welcomeWizard->Shape1->isEnabled());
}

// Walks the whole chain twice in one wizard. The second pass is there to catch what a restart
// might leave behind, such as doubled list entries or a lost file name.
TEST_F(Wizard, MidiPassSendsTheFirmwareAndRestarts) {
    // No input port is selected for this pass, so it shows that a MIDI connection gets through to
    // a finished upload with an output alone.
    pickIn(-1);
    choose(welcomeWizard->ComboBox5, 0);
    next();
    EXPECT_TRUE(mainWindow->wizardRunning);
    EXPECT_FALSE(welcomeWizard->usbConnection);
    EXPECT_EQ(welcomeWizard->Label1->text(), kWiringMidi);
    EXPECT_FALSE(shown(welcomeWizard->ComboBox5));
    EXPECT_FALSE(shown(welcomeWizard->CheckBox1));
    EXPECT_FALSE(welcomeWizard->CheckBox1->isEnabled());
    EXPECT_TRUE(welcomeWizard->Shape1->isEnabled()) << "the connection choice enabled Next";

    next();
    EXPECT_EQ(welcomeWizard->Label1->text(), kDevicesMidi);
    EXPECT_FALSE(welcomeWizard->Shape1->isEnabled());
    EXPECT_TRUE(shown(welcomeWizard->ComboBox1));
    EXPECT_FALSE(shown(welcomeWizard->ComboBox6)) << "MIDI needs only an output";
    EXPECT_EQ(items(welcomeWizard->ComboBox1), kOuts);
    EXPECT_EQ(welcomeWizard->ComboBox1->currentIndex(), -1);
    EXPECT_EQ(welcomeWizard->ComboBox1->currentText(), "Midi Out Devices");
    choose(welcomeWizard->ComboBox1, 1);
    // The pick in the wizard acts on the main window at once: it sets the shared port selection
    // and ticks the matching menu item. The menu numbers run one ahead of the port index, so port
    // 1 is item 2.
    EXPECT_TRUE(mainWindow->portSelection.midiOutReady);
    EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 1);
    EXPECT_TRUE(mainWindow->outItem(2)->isChecked());
    EXPECT_TRUE(welcomeWizard->Shape1->isEnabled());

    next();
    EXPECT_EQ(welcomeWizard->Label1->text(), kTestMidi);
    EXPECT_FALSE(shown(welcomeWizard->ComboBox1));
    // 204 plus 60 gives 264 for both pictures, and 210 plus 60 gives 270 for the hot spot. If the
    // spot did not move along with its picture, a click on the visible button would miss it.
    EXPECT_EQ(welcomeWizard->Image3->x(), 264) << "the Next button moves aside for the Test button";
    EXPECT_EQ(welcomeWizard->Image2->x(), 264);
    EXPECT_EQ(welcomeWizard->Shape1->x(), 270);
    EXPECT_TRUE(shown(welcomeWizard->Image4));
    EXPECT_TRUE(welcomeWizard->Shape2->isEnabled());

    // Five link tests: each a Program Change first, then the Identity Request.
    midi.clearCalls();
    // Five clicks are one more than the four programs in the cycle, so the wrap from 3 to 0 and
    // the step after it are both seen.
    for (int i = 0; i < 5; ++i)
        clickSpot(welcomeWizard->Shape2);
    std::vector<Sent> expected;
    // The cycle begins at 1, so the first click already asks for a program other than 0. Program 1
    // is compared as the packed value 0x01C0: the status byte 0xC0 lowest, the program number in
    // the byte above it.
    for (int program : {1, 2, 3, 0, 1}) {
        expected.push_back(programChange(program));
        expected.push_back(sysex(kIdentityRequest));
    }
    EXPECT_EQ(sentMessages(midi), expected);
    EXPECT_TRUE(ampIdentity.wizardShowsReply.load());
    // -1 means that no version is known. The requests went out, but this test injects no reply, so
    // the value has to stay there.
    EXPECT_EQ(ampIdentity.ampVersion.load(), -1);

    // Kept in a variable because the second pass compares against the same path after its
    // cancelled dialog.
    const QString file = firmware();
    ui.openAnswers.push_back(file);
    next();
    EXPECT_EQ(ui.openFilters, std::vector<QString>{kFilter});
    EXPECT_EQ(welcomeWizard->wizardFileName, file);
    EXPECT_EQ(welcomeWizard->Label1->text(), kReady)
        << "the file step moves on as its dialog closes";
    EXPECT_EQ(welcomeWizard->Image3->x(), 264);
    EXPECT_TRUE(shown(welcomeWizard->Image4)) << "the Test button stays up to the end";

    // Drops the Identity Requests of the link tests. They are SysEx too and would otherwise be
    // counted with the upload's messages below.
    midi.clearCalls();
    ui.clear();
    nextThroughUpload();
    EXPECT_EQ(headersSent(), 1);
    EXPECT_EQ(midi.count("outLongMsg"), 4) << "the header and three packets";
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    EXPECT_EQ(welcomeWizard->Label1->text(), kSent);
    EXPECT_TRUE(ui.boxes.empty()) << "the wizard, not a message box, says it was sent";
    EXPECT_TRUE(welcomeWizard->isVisible());
    // A successful upload gives up the port choice, so a second upload cannot start on it without
    // going through the device step again.
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady)
        << "the ports are chosen again before another upload";
    EXPECT_TRUE(shown(welcomeWizard->Image4));
    EXPECT_EQ(welcomeWizard->Image3->x(), 264);

    next();
    EXPECT_FALSE(welcomeWizard->isVisible()) << "the restart closes the wizard";
    EXPECT_FALSE(mainWindow->wizardRunning);
    EXPECT_FALSE(ampIdentity.wizardShowsReply.load());
    EXPECT_EQ(welcomeWizard->Label1->text(), kWelcomeAgain);
    EXPECT_EQ(welcomeWizard->ComboBox5->currentText(), "Connection?");
    expectDesignedLayout();

    // A second pass: the lists hold each device once; a cancelled file dialog keeps the file.
    welcomeWizard->show();
    // The restart cleared the connection choice and disabled Next, so the second pass has to pick
    // again even though it uses the same connection.
    choose(welcomeWizard->ComboBox5, 0);
    next();
    next();
    EXPECT_EQ(items(welcomeWizard->ComboBox1), kOuts);
    choose(welcomeWizard->ComboBox1, 0);
    next();
    next(); // the dialog is cancelled
    // One dialog from each pass. The ui.clear() between them drops the recorded messages but keeps
    // this record, so the count runs on from the first pass.
    EXPECT_EQ(ui.openFilters.size(), 2u);
    EXPECT_EQ(welcomeWizard->wizardFileName, file);
    midi.clearCalls();
    nextThroughUpload();
    EXPECT_EQ(welcomeWizard->Label1->text(), kSent);
    // The same header and three packets as before show that the file kept from the first pass is
    // really sent, not just its name remembered.
    EXPECT_EQ(midi.count("outLongMsg"), 4);
}

// The two ports are picked one after the other with a check in between, because only the state
// with just the output chosen can show that USB waits for the input too.
TEST_F(Wizard, UsbPassNeedsBothPortsAndShowsTheAmpsVersion) {
    choose(welcomeWizard->ComboBox5, 1);
    next();
    EXPECT_TRUE(welcomeWizard->usbConnection);
    EXPECT_EQ(welcomeWizard->Label1->text(), kWiringUsb);
    next();
    EXPECT_EQ(welcomeWizard->Label1->text(), kDevicesUsb);
    EXPECT_EQ(items(welcomeWizard->ComboBox1), kOuts);
    EXPECT_EQ(items(welcomeWizard->ComboBox6), kIns);
    EXPECT_TRUE(shown(welcomeWizard->ComboBox6));

    // The output alone marks itself ready in the main window but leaves Next disabled; the input
    // pick that follows completes the pair.
    choose(welcomeWizard->ComboBox1, 0);
    EXPECT_TRUE(mainWindow->portSelection.midiOutReady);
    EXPECT_FALSE(welcomeWizard->Shape1->isEnabled()) << "USB needs the input as well";
    choose(welcomeWizard->ComboBox6, 0);
    EXPECT_TRUE(mainWindow->portSelection.midiInReady);
    EXPECT_TRUE(welcomeWizard->Shape1->isEnabled());

    reply("0104"); // an earlier reply: the test step forgets the version, not the text
    EXPECT_EQ(welcomeWizard->Label3->text(), "Connected, current code version is 01.04");
    next();
    EXPECT_EQ(welcomeWizard->Label1->text(), kTestUsb);
    // The earlier reply had set a version. Entering the test step puts it back to -1, so a version
    // seen after the click can only come from a new reply.
    EXPECT_EQ(ampIdentity.ampVersion.load(), -1);

    clickSpot(welcomeWizard->Shape2);
    // Pressing Test only sends the request. The version stays unknown until the amp's answer
    // arrives, which the next line injects.
    EXPECT_EQ(ampIdentity.ampVersion.load(), -1);
    reply("0301");
    EXPECT_TRUE(shown(welcomeWizard->Label3));
    // The four digits of the reply are shown in pairs: "0301" becomes 03.01. The text also
    // replaces the 01.04 left by the earlier reply.
    EXPECT_EQ(welcomeWizard->Label3->text(), "Connected, current code version is 03.01");

    ui.openAnswers.push_back(firmware());
    next();
    EXPECT_FALSE(shown(welcomeWizard->Label3)) << "the file step hides the reply";
    nextThroughUpload();
    EXPECT_EQ(welcomeWizard->Label1->text(), kSent);
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
}

// Presses three different keys, one per step, and makes no choice in any list. That is how it
// shows that the keys do not depend on Next being enabled.
TEST_F(Wizard, KeysRunTheCurrentStep) {
    // Esc before any choice: the MIDI texts, and only the output list.
    QTest::keyClick(welcomeWizard, Qt::Key_Escape);
    // currentStep() names the step that the next press will run, not the one on display: the
    // wiring text is showing while the devices step is already waiting. The same offset of one
    // holds for the step checks below.
    EXPECT_EQ(step(), &WelcomeWizard::devicesStep);
    EXPECT_FALSE(welcomeWizard->usbConnection);
    EXPECT_EQ(welcomeWizard->Label1->text(), kWiringMidi);
    QTest::keyClick(welcomeWizard->Button1, Qt::Key_Return);
    EXPECT_EQ(step(), &WelcomeWizard::linkTestStep);
    EXPECT_TRUE(shown(welcomeWizard->ComboBox1));
    EXPECT_FALSE(shown(welcomeWizard->ComboBox6));
    EXPECT_FALSE(welcomeWizard->Shape1->isEnabled());
    QTest::keyClick(welcomeWizard->Button1, Qt::Key_Space);
    EXPECT_EQ(step(), &WelcomeWizard::firmwareFileStep) << "the keys work while Next is disabled";
    EXPECT_EQ(welcomeWizard->Label1->text(), kTestMidi);
}

// Escape means "cancel" to every user: on the step that would start the upload it sends
// nothing and the wizard stays where it is, so that Next still starts the upload.
TEST_F(Wizard, EscapeNeverStartsTheUpload) {
    // The upload step is the pending one here, so any key that still ran the current step would
    // start sending.
    toUploadStep(false, firmware(3, 256));
    ui.clear();
    midi.clearCalls();
    QTest::keyClick(welcomeWizard, Qt::Key_Escape);
    // Lets pending work run before the counts are read; an upload that had only been scheduled
    // would otherwise go unnoticed.
    settle();
    EXPECT_EQ(midi.count("outLongMsg"), 0);
    EXPECT_TRUE(ui.texts().empty());
    EXPECT_EQ(step(), &WelcomeWizard::uploadStep);
    EXPECT_EQ(welcomeWizard->Label1->text(), kReady);
    // Shows that Escape left the step usable and did not merely block it: the same step still
    // sends the file on a real click.
    nextThroughUpload();
    EXPECT_EQ(welcomeWizard->Label1->text(), kSent);
}

// Splits each click into press and release, since the picture changes on the press and the action
// runs on the release. clickSpot() would hide the state between the two.
TEST_F(Wizard, PictureButtonsShowThePressedLookForTheLeftButtonOnly) {
    choose(welcomeWizard->ComboBox5, 0);
    press(welcomeWizard->Shape1);
    EXPECT_TRUE(shown(welcomeWizard->Image2)) << "pressed";
    EXPECT_EQ(step(), &WelcomeWizard::connectionTypeStep) << "the step runs on the release";
    release(welcomeWizard->Shape1);
    EXPECT_FALSE(shown(welcomeWizard->Image2));
    EXPECT_EQ(step(), &WelcomeWizard::devicesStep);

    // The right button gives no pressed look, but its release still runs the step. The two effects
    // are therefore checked separately.
    press(welcomeWizard->Shape1, Qt::RightButton);
    EXPECT_FALSE(shown(welcomeWizard->Image2));
    release(welcomeWizard->Shape1, Qt::RightButton);
    EXPECT_EQ(step(), &WelcomeWizard::linkTestStep) << "a right click advances too";

    // The right click has just brought up the device lists with Next disabled, so a device must be
    // picked before the test step can be reached.
    choose(welcomeWizard->ComboBox1, 0);
    next();
    pickOut(0);
    midi.clearCalls();
    press(welcomeWizard->Shape2);
    EXPECT_TRUE(shown(welcomeWizard->Image9));
    EXPECT_FALSE(shown(welcomeWizard->Image4));
    EXPECT_TRUE(sentMessages(midi).empty()) << "the test runs on the release";
    release(welcomeWizard->Shape2);
    EXPECT_FALSE(shown(welcomeWizard->Image9));
    EXPECT_TRUE(shown(welcomeWizard->Image4));
    EXPECT_EQ(sentMessages(midi), (std::vector<Sent>{programChange(1), sysex(kIdentityRequest)}));
    clickSpot(welcomeWizard->Shape2, Qt::RightButton);
    EXPECT_TRUE(shown(welcomeWizard->Image4));
    // Two link tests with two messages each. The right click ran the test as well, though it left
    // the picture as it was.
    EXPECT_EQ(sentMessages(midi).size(), 4u);
}

TEST_F(Wizard, CancelDuringTheUploadRestartsAndClosesTheWizard) {
    toUploadStep(false, firmware(10, 256));
    ui.clear();
    // The timer fires while nextThroughUpload() is still processing messages, so the cancel
    // arrives in the middle of the upload. The object must stay in scope until that call returns;
    // destroyed earlier, its timer would go with it.
    At cancel(2100, [] {
        // Calls the main window's own handlers, as a press and release pair, so the cancel comes
        // from outside the wizard and the wizard has to react to it.
        mainWindow->onCancelPress(Qt::LeftButton, 0, 0);
        mainWindow->onCancelRelease(Qt::LeftButton, 0, 0);
    });
    nextThroughUpload();
    EXPECT_EQ(cancel.runs, 1);
    EXPECT_EQ(ui.texts(), std::vector<QString>{kTerminated});
    EXPECT_TRUE(mainWindow->uploadState.uploadCancelled);
    // A complete upload of this file is 11 messages, one header and ten packets. Fewer than that
    // shows the cancel took effect before the end.
    EXPECT_LT(midi.count("outLongMsg"), 11) << "stopped after the packet in flight";
    EXPECT_FALSE(welcomeWizard->isVisible());
    EXPECT_FALSE(mainWindow->wizardRunning);
    EXPECT_EQ(welcomeWizard->Label1->text(), kWelcomeAgain);
    expectDesignedLayout();
}

// Runs one table of failures through the same walk. Each row breaks the upload in its own way,
// then follows the way back that the wizard offers and proves it with a second, good upload.
TEST_F(Wizard, UploadThatSentNothingSaysWhyAndLeadsBack) {
    const QString kNoOutPort =
        "Nothing was sent: no MIDI Out port is open. Click Next to choose the MIDI device again.";
    const QString kFileUnusable = "Nothing was sent: the firmware file could not be used. Click "
                                  "Next to choose the firmware file again.";
    const QString kFileRefused = "Nothing was sent: this firmware file cannot be sent to the "
                                 "amp. Click Next to choose another firmware file.";
    const QString kStopped =
        "The upload stopped: the MIDI port stopped taking data. Switch the amp off, wait 5 "
        "seconds, turn it back on, then click Next to choose the MIDI device again.";
    // The file and the preparation are stored as functions, so they run inside the loop, after the
    // row's own restart, and not while the table is built.
    const struct Case {
        const char* name;
        std::function<QString()> file;    // the file chosen in the file step
        std::function<void()> beforeNext; // what happens before Next starts the upload
        // An empty text means that some message must appear but its wording is not compared, as
        // for the port that stops taking data.
        QString box;                      // the main window's message, last one shown
        QString says;
        // The step that Next must run after the failure: a port problem leads to the devices, a
        // file problem straight to the file dialog.
        WelcomeWizard::Step then;
    } cases[] = {
        {"no output port", [this] { return firmware(); }, [this] { pickOut(-1); },
         "Select a MIDI Out Port", kNoOutPort, &WelcomeWizard::backToDevicesStep},
        {"not a firmware file",
         [this] { return writeFile(dir.filePath("bad.syx"), QByteArray(64, 'x')); }, [] {},
         "Select Firmware file", kFileUnusable, &WelcomeWizard::firmwareFileStep},
        {"version the amp refuses", [this] { return firmware(3, 16, "\x01\x00\x00\x00"); },
         [this] {
             // An input has to be open before the reply can come in. The reply then gives the amp
             // a known version, 03.01, and that is what makes the file with version 10.00 be
             // refused.
             pickIn(0);
             reply("0301");
         },
         "Firmware version 10.00 cannot be sent to an amp that reports its version (the amp "
         "runs 03.01). Nothing was sent.",
         kFileRefused, &WelcomeWizard::firmwareFileStep},
        {"port stopped taking data", [this] { return firmware(); },
         [this] {
             // The first long message succeeds and the second fails, so the upload breaks off
             // after its header. Unlike the other rows, something has already reached the amp,
             // hence the advice to switch it off and on.
             midi.scriptLongMsg({kMidiOk, kMidiError});
         },
         QString(), kStopped, &WelcomeWizard::backToDevicesStep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already started the windows once. Each row stops them and starts again,
        // so ports, amp version and wizard state from the row before cannot carry over.
        stop();
        start();
        clock.advance(400);
        toUploadStep(false, c.file());
        c.beforeNext();
        // Read after the walk, which has opened the dialog once itself. The later check for one
        // more then counts only the dialog opened by the way back.
        const size_t filtersBefore = ui.openFilters.size();
        ui.clear();
        nextThroughUpload();
        ASSERT_FALSE(ui.boxes.empty()) << "the main window says why";
        if (!c.box.isEmpty()) {
            EXPECT_EQ(ui.boxes.back().text, c.box);
        }
        EXPECT_NE(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
        EXPECT_EQ(welcomeWizard->Label1->text(), c.says);
        EXPECT_EQ(step(), c.then);
        EXPECT_TRUE(welcomeWizard->isVisible());
        // A failed upload keeps the wizard open and running, whereas a cancelled one restarts and
        // closes it.
        EXPECT_TRUE(mainWindow->wizardRunning);

        if (c.then == &WelcomeWizard::backToDevicesStep) {
            next();
            EXPECT_EQ(welcomeWizard->Label1->text(), kDevicesMidi);
            EXPECT_EQ(items(welcomeWizard->ComboBox1), kOuts) << "each device once";
            EXPECT_EQ(welcomeWizard->ComboBox1->currentIndex(), -1);
            // Going back undoes the test step's layout: the pictures return from 264 to 204, and
            // the Test button is hidden and disabled again.
            EXPECT_EQ(welcomeWizard->Image3->x(), 204);
            EXPECT_EQ(welcomeWizard->Shape1->x(), 210);
            EXPECT_FALSE(shown(welcomeWizard->Image4));
            EXPECT_FALSE(welcomeWizard->Shape2->isEnabled());
            EXPECT_FALSE(welcomeWizard->Shape1->isEnabled());
            // Takes away the scripted port error, which would otherwise be able to hit the good
            // upload that follows.
            midi.scriptLongMsg({});
            choose(welcomeWizard->ComboBox1, 0);
            next();
            EXPECT_EQ(welcomeWizard->Image3->x(), 264);
            ui.openAnswers.push_back(firmware());
            next();
        } else {
            // The default file has version 03.01, so it is accepted even in the row where the amp
            // has reported its version.
            ui.openAnswers.push_back(firmware());
            next();
            EXPECT_EQ(ui.openFilters.size(), filtersBefore + 1) << "Next opens the dialog again";
        }
        ASSERT_EQ(welcomeWizard->Label1->text(), kReady);
        nextThroughUpload();
        EXPECT_EQ(welcomeWizard->Label1->text(), kSent) << "the way back leads to a good upload";
    }
}

TEST_F(Wizard, NextDuringTheUploadStartsNoSecondUpload) {
    toUploadStep(false, firmware(10, 256));
    ui.clear();
    midi.clearCalls();
    // The main window is in front while the upload runs: there Escape asks whether to cancel
    // (answered no here); on the wizard's upload step it does nothing. Neither starts an upload.
    ui.okCancelAnswer = kMsgCancel;
    bool mainWindowInFront = false;
    // The action tries a click, then Escape, then Return, all while the first upload is still
    // running. It writes to a local variable by reference, which works because the upload ends
    // before this test returns.
    At again(2100, [&] {
        next();
        // Read just before Escape is sent, because which window is active decides whether that key
        // brings up the cancel question. It can differ from one platform to another, so the
        // expected messages are built from it.
        mainWindowInFront = QApplication::activeWindow() == mainWindow;
        QTest::keyClick(welcomeWizard, Qt::Key_Escape);
        QTest::keyClick(welcomeWizard->Button1, Qt::Key_Return);
    });
    nextThroughUpload();
    EXPECT_EQ(again.runs, 1);
    EXPECT_EQ(headersSent(), 1);
    // One header and ten packets: the refused attempts neither added messages to the running
    // upload nor cut it short.
    EXPECT_EQ(midi.count("outLongMsg"), 11);
    std::vector<QString> told{kUploadBusyText, kUploadBusyText};
    // The question goes between the two refusals, since Escape was pressed after the click and
    // before Return.
    if (mainWindowInFront)
        told.insert(told.begin() + 1, kCancelUploadQuestion);
    EXPECT_EQ(ui.texts(), told) << "each Next is refused; Escape never starts an upload";
    EXPECT_EQ(welcomeWizard->Label1->text(), kSent);
    EXPECT_EQ(step(), &WelcomeWizard::finishStep);
}

// Starts the restart from the link test step, where there is the most to undo: both lists are
// filled, the Next button has moved and the Test button is up.
TEST_F(Wizard, CloseGlyphRestartsFromAnyStep) {
    choose(welcomeWizard->ComboBox5, 1);
    next();
    next();
    choose(welcomeWizard->ComboBox1, 0);
    choose(welcomeWizard->ComboBox6, 0);
    next();
    ASSERT_EQ(welcomeWizard->Image3->x(), 264);
    welcomeWizard->SpeedButton1->click();
    EXPECT_FALSE(welcomeWizard->isVisible());
    EXPECT_EQ(welcomeWizard->Label1->text(), kWelcomeAgain);
    expectDesignedLayout();
    EXPECT_TRUE(welcomeWizard->usbConnection) << "the restart keeps the last connection choice";

    welcomeWizard->show();
    // Showing the wizard again puts the focus back on the button outside the visible part, so
    // Return and Space work at once in the next pass.
    EXPECT_EQ(welcomeWizard->focusWidget(), welcomeWizard->Button1);
    EXPECT_TRUE(shown(welcomeWizard->ComboBox5));
    EXPECT_TRUE(shown(welcomeWizard->CheckBox1));
}

// Closing the wizard does not cancel the upload, which runs to its end and counts as sent. Its
// result then has to reach the user without the wizard.
TEST_F(Wizard, CloseGlyphDuringTheUploadLeavesTheWizardAtItsStart) {
    toUploadStep(false, firmware(10, 256));
    ui.clear();
    At close(2100, [] { welcomeWizard->SpeedButton1->click(); });
    nextThroughUpload();
    EXPECT_EQ(close.runs, 1);
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    EXPECT_EQ(ui.texts(), std::vector<QString>{kSentBox})
        << "with the wizard closed, the main window says it was sent";
    EXPECT_FALSE(welcomeWizard->isVisible());
    EXPECT_EQ(welcomeWizard->Label1->text(), kWelcomeAgain);
    // The wizard was reset while the upload was still running. When the upload ends it must not
    // move the wizard on to the finish step, or the next opening would begin there.
    EXPECT_EQ(step(), &WelcomeWizard::connectionTypeStep);
}

// The tick and the setting are opposites: ticking the box writes false and unchecks the menu item,
// and unticking it writes true and checks the item again.
TEST_F(Wizard, FirstTimeSwitchWritesTheSettingAndTheMenuCheck) {
    ASSERT_TRUE(mainWindow->StartupHelp1->isChecked());
    QTest::mouseClick(welcomeWizard->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(welcomeWizard->CheckBox1->isChecked());
    // The default passed to ReadBool is the opposite of the expected value, here and in the reads
    // below, so a missing entry fails the check instead of passing by way of its default.
    EXPECT_FALSE(IniFile(iniPath).ReadBool("FIRST_TIME", "FT", true));
    EXPECT_FALSE(mainWindow->StartupHelp1->isChecked());
    QTest::mouseClick(welcomeWizard->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(IniFile(iniPath).ReadBool("FIRST_TIME", "FT", false));
    EXPECT_TRUE(mainWindow->StartupHelp1->isChecked());

    // The file cannot be written: nothing changes but the message.
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner);
    ui.clear();
    QTest::mouseClick(welcomeWizard->CheckBox1, Qt::LeftButton);
    // Write access is restored before the first ASSERT, which could leave the test early, and in
    // time for the last tick below to be saved.
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Could not save program settings.");
    EXPECT_EQ(ui.boxes[0].caption, "ini");
    // The click had turned the tick on; as the setting was not saved, it is taken back, so box,
    // menu and file still agree.
    EXPECT_FALSE(welcomeWizard->CheckBox1->isChecked());
    EXPECT_TRUE(mainWindow->StartupHelp1->isChecked());
    EXPECT_TRUE(IniFile(iniPath).ReadBool("FIRST_TIME", "FT", false));

    // The restart leaves the tick as it was.
    QTest::mouseClick(welcomeWizard->CheckBox1, Qt::LeftButton);
    welcomeWizard->SpeedButton1->click();
    EXPECT_TRUE(welcomeWizard->CheckBox1->isChecked());
}
