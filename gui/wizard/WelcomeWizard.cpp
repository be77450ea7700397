#include "gui/wizard/WelcomeWizard.h"

#include "gui/AmpIdentity.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/UploadState.h"
#include "gui/kit/Clock.h"
#include "gui/kit/Dialogs.h"
#include "gui/kit/IniFile.h"
#include "gui/wizard/WizardArt.h"
#include "gui/wizard/WizardControls.h"
#include "platform/SettingsTexts.h"
#include "upload/UploadMessages.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

namespace updater {

WelcomeWizard* welcomeWizard = nullptr;

namespace {
const char* const kDesignedWelcome = "Welcome to the KAVRO Updater. Are you ready to get started? "
                                     "What type of connection are you using?";
const char* const kWelcomeAgain = "Welcome to the KAVRO ZUL Updater. Are you ready to get "
                                  "started? What type of connection are you using?";
const char* const kWiringMidi =
    "Connect the MIDI out from your computer to the KAVRO's Remote Switch jack. Turn down the "
    "master volume completely, unplug the guitar cable, then turn on amp.";
const char* const kWiringUsb =
    "Connect the USB from your computer to the KAVRO's USB jack. Turn down the master volume "
    "completely, unplug the guitar cable, then turn on amp.";
const char* const kDevicesMidi = "Select your MIDI device from the drop down menu.";
const char* const kDevicesUsb = "Select the KAVRO USB midi devices from the drop down menus. The "
                                "should both be named \"USB Audio Device\".";
const char* const kTestMidi = "Click test button to check MIDI connection. The KAVRO presets "
                              "should change if the MIDI connection is working.";
const char* const kTestUsb = "Click test button to check USB MIDI connection. The KAVRO presets "
                             "should change if the USB MIDI connection is working.";
const char* const kChooseFile = "Select the latest firmware file you downloaded from Torvin.";
const char* const kReady = "Let's start. The program will send the latest code to the amp.";
// The end message's words; the wizard's label wraps them itself, so its line feed is a space.
QString sentText() {
    return QString(kFirmwareSentText).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// What the wizard says when its upload step sent nothing or stopped (the main window has
// already said why in its own message box).
const char* const kUploadStopped =
    "The upload stopped: the MIDI port stopped taking data. Switch the amp off, wait 5 seconds, "
    "turn it back on, then click Next to choose the MIDI device again.";
const char* const kNoOutPort =
    "Nothing was sent: no MIDI Out port is open. Click Next to choose the MIDI device again.";
const char* const kFileUnusable = "Nothing was sent: the firmware file could not be used. Click "
                                  "Next to choose the firmware file again.";
const char* const kFileRefused = "Nothing was sent: this firmware file cannot be sent to the amp. "
                                 "Click Next to choose another firmware file.";

const char* const kOutListText = "Midi Out Devices";
const char* const kInListText = "Midi In Devices";
const char* const kConnectionDesigned = "Conection?";
const char* const kConnectionAgain = "Connection?";

// The Test and Next pictures move this far right when the Test button appears.
constexpr int kNextShift = 60;

const QColor kReplyColour(255, 128, 128);

QPushButton* makeHiddenButton(QWidget* parent, const QString& name, const QString& caption,
                              const QRect& place) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    return button;
}

void moveLeft(QWidget* w, int left) {
    w->move(left, w->y());
}
} // namespace

WelcomeWizard::WelcomeWizard(QWidget* owner) : TCentredForm(owner, kClientWidth, kClientHeight) {
    welcomeWizard = this;
    setObjectName("Form3");
    setWindowTitle("Welcome!");
    setAccessibleName("Welcome!");

    // Created bottom to top: each control lies above those made before it.
    Image1 = makePicture(this, "Image1", QRect(0, 0, 477, 358),
                         makeWizardBackground(QSize(477, 358), size()));
    Label1 = makeCaption(this, "Label1", QRect(45, 132, 377, 123), kDesignedWelcome,
                         formFont("Futura Bk", 13, true), Qt::white);
    Label3 = makeCaption(this, "Label3", QRect(105, 193, 259, 45), "FW Rev",
                         formFont("Futura Bk", 13, true), kReplyColour);
    Label3->hide();

    ComboBox5 = makeDropDown(this, "ComboBox5", 162, 194, 145, kConnectionDesigned,
                             [this] { onConnectionTypeChosen(); });
    ComboBox5->addItems({"Midi", "USB Midi"});
    showDropDownText(ComboBox5, kConnectionDesigned);
    ComboBox5->setAccessibleName("Connection type");
    ComboBox1 = makeDropDown(this, "ComboBox1", 46, 208, 178, kOutListText,
                             [this] { onOutDeviceChosen(); });
    ComboBox1->hide();
    ComboBox6 =
        makeDropDown(this, "ComboBox6", 250, 208, 178, kInListText, [this] { onInDeviceChosen(); });
    ComboBox6->hide();

    Image3 = makePicture(this, "Image3", QRect(204, 242, 68, 68),
                         makeRoundButton(68, RoundGlyph::Next, false));
    Image2 = makePicture(this, "Image2", QRect(204, 242, 68, 68),
                         makeRoundButton(68, RoundGlyph::Next, true));
    Image2->hide();
    Shape1 = makeHotSpot(this, "Shape1", QRect(210, 249, 57, 53), "Next");
    Shape1->setEnabled(false);
    Shape1->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { onNextPress(b, x, y); };
    Shape1->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { onNextRelease(b, x, y); };

    Image4 = makePicture(this, "Image4", QRect(138, 244, 66, 66),
                         makeRoundButton(66, RoundGlyph::Test, false));
    Image4->hide();
    Image9 = makePicture(this, "Image9", QRect(138, 244, 66, 66),
                         makeRoundButton(66, RoundGlyph::Test, true));
    Image9->hide();
    Shape2 = makeHotSpot(this, "Shape2", QRect(143, 249, 58, 57), "Test");
    Shape2->setEnabled(false);
    Shape2->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { onTestPress(b, x, y); };
    Shape2->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { onTestRelease(b, x, y); };

    CheckBox1 = new QCheckBox("Do not show this next time", this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(152, 321, 199, 14);
    CheckBox1->setFont(formFont("Futura Bk", 11, false));
    QPalette pal = CheckBox1->palette();
    pal.setColor(QPalette::WindowText, QColor(224, 224, 224));
    pal.setColor(QPalette::ButtonText, QColor(224, 224, 224));
    CheckBox1->setPalette(pal);
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { onDontShowAgain(); });

    SpeedButton1 = makeCloseGlyph(this, QRect(451, 4, 14, 14), [this] { finishStep(); });

    // The dispatchers lie below the client area: the user never sees them.
    Button1 = makeHiddenButton(this, "Button1", "Next", QRect(99, 427, 75, 26));
    Button1->setAutoDefault(true); // Enter, like Space, presses it while it has the focus
    connect(Button1, &QPushButton::clicked, this, [this] { runCurrentStep(); });
    Button2 = makeHiddenButton(this, "Button2", "Test Midi", QRect(248, 426, 75, 27));
    Button2->hide();
    connect(Button2, &QPushButton::clicked, this, [this] { onLinkTest(); });
    ResetStartup = makeHiddenButton(this, "ResetStartup", "ResetStartup", QRect(314, 293, 75, 25));
    ResetStartup->hide();
    connect(ResetStartup, &QPushButton::clicked, this, [this] { onRestart(); });

    // Button1 is the window's cancel button, first in the tab order and focused on opening.
    OnShown = [this] { Button1->setFocus(Qt::OtherFocusReason); };
    // Escape shows the next text as Next does, but never starts the upload: on the step that
    // would start it, and while it runs, it does nothing.
    OnEscape = [this] {
        if (step_ != &WelcomeWizard::uploadStep)
            Button1->click();
    };
    setTabOrder(Button1, ComboBox5);
    setTabOrder(ComboBox5, ComboBox1);
    setTabOrder(ComboBox1, ComboBox6);
    setTabOrder(ComboBox6, CheckBox1);

    initialLayout_ = takeLayout();
    // The upload step goes on when the upload it started has ended.
    if (auto* window = qobject_cast<MainWindow*>(owner))
        connect(window, &MainWindow::uploadEnded, this, [this] { uploadStepEnded(); });
}

WelcomeWizard::~WelcomeWizard() {
    if (welcomeWizard == this)
        welcomeWizard = nullptr;
}

WelcomeWizard::Layout WelcomeWizard::takeLayout() const {
    Layout l{};
    l.shape1Left = Shape1->x();
    l.shape2Left = Shape2->x();
    l.image1Left = Image1->x();
    l.image2Left = Image2->x();
    l.image3Left = Image3->x();
    l.image4Left = Image4->x();
    l.image9Left = Image9->x();
    l.shape1Enabled = Shape1->isEnabled();
    l.shape2Enabled = Shape2->isEnabled();
    l.checkBox1Enabled = CheckBox1->isEnabled();
    l.label3Visible = !Label3->isHidden();
    l.image1Visible = !Image1->isHidden();
    l.image2Visible = !Image2->isHidden();
    l.image3Visible = !Image3->isHidden();
    l.image4Visible = !Image4->isHidden();
    l.image9Visible = !Image9->isHidden();
    l.comboBox1Visible = !ComboBox1->isHidden();
    l.comboBox5Visible = !ComboBox5->isHidden();
    l.comboBox6Visible = !ComboBox6->isHidden();
    l.checkBox1Visible = !CheckBox1->isHidden();
    return l;
}

void WelcomeWizard::restoreLayout() {
    const Layout& l = initialLayout_;
    Label3->setVisible(l.label3Visible);
    moveLeft(Shape1, l.shape1Left);
    moveLeft(Shape2, l.shape2Left);
    moveLeft(Image1, l.image1Left);
    moveLeft(Image2, l.image2Left);
    moveLeft(Image3, l.image3Left);
    moveLeft(Image4, l.image4Left);
    moveLeft(Image9, l.image9Left);
    Shape1->setEnabled(l.shape1Enabled);
    Shape2->setEnabled(l.shape2Enabled);
    Image1->setVisible(l.image1Visible);
    Image2->setVisible(l.image2Visible);
    Image3->setVisible(l.image3Visible);
    Image4->setVisible(l.image4Visible);
    Image9->setVisible(l.image9Visible);
}

// --- the step chain ---

void WelcomeWizard::connectionTypeStep() {
    mainWindow->wizardRunning = true;
    usbConnection = ComboBox5->currentIndex() == 1;
    CheckBox1->hide();
    CheckBox1->setEnabled(false);
    ComboBox5->hide();
    Label1->setText(usbConnection ? kWiringUsb : kWiringMidi);
    attach(&WelcomeWizard::devicesStep);
}

void WelcomeWizard::devicesStep() {
    Shape1->setEnabled(false);
    Label1->setText(usbConnection ? kDevicesUsb : kDevicesMidi);
    appendOutputDevices(ComboBox1);
    ComboBox1->show();
    if (usbConnection) {
        appendInputDevices(ComboBox6);
        ComboBox6->show();
    }
    attach(&WelcomeWizard::linkTestStep);
}

void WelcomeWizard::linkTestStep() {
    ComboBox1->hide();
    ComboBox6->hide();
    for (QWidget* w : {static_cast<QWidget*>(Shape1), static_cast<QWidget*>(Image2),
                       static_cast<QWidget*>(Image3)})
        moveLeft(w, w->x() + kNextShift);
    Shape2->setEnabled(true);
    Image4->show();
    Label1->setText(usbConnection ? kTestUsb : kTestMidi);
    if (usbConnection)
        ampIdentity.ampVersion = -1;
    attach(&WelcomeWizard::firmwareFileStep);
}

void WelcomeWizard::firmwareFileStep() {
    Label3->hide();
    Label1->setText(kChooseFile);
    mainWindow->OpenDialog1.Filter = "Syx files (*.syx)|*.syx";
    if (mainWindow->OpenDialog1.Execute(this))
        wizardFileName = mainWindow->OpenDialog1.FileName;
    attach(&WelcomeWizard::readyStep);
    Button1->click();
}

void WelcomeWizard::readyStep() {
    Label1->setText(kReady);
    attach(&WelcomeWizard::uploadStep);
}

void WelcomeWizard::uploadStep() {
    // Next while an upload runs (this step's own, or one started from the main window) must not
    // read a file into the image being sent or start a second upload.
    if (mainWindow->refuseDuringUpload())
        return;
    if (uploadStepRunning_)
        return;
    uploadStepRunning_ = true;
    const unsigned restartsBefore = restarts_;
    mainWindow->raise();
    mainWindow->activateWindow();
    ProcessMessages();
    if (restarts_ != restartsBefore) {
        // Closed meanwhile: the user left the wizard before anything was read or sent.
        uploadStepRunning_ = false;
        return;
    }
    mainWindow->loadedFirmware.fileKind = 0;
    mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(wizardFileName);
    mainWindow->uploadState.uploadCancelled = false;
    mainWindow->uploadState.lastUploadOutcome = UploadOutcome::None;
    restartsBeforeUpload_ = restartsBefore;
    mainWindow->UploadCode1->trigger();
    // An upload that started tells its end by the main window's uploadEnded; one refused (or
    // ended at its start) has ended already.
    if (uploadStepRunning_ && !mainWindow->uploadUnderway())
        uploadStepEnded();
}

void WelcomeWizard::uploadStepEnded() {
    if (!uploadStepRunning_)
        return;
    uploadStepRunning_ = false;
    // A cancelled upload has restarted and closed the wizard already; so has the close glyph
    // pressed while the upload ran. Either way this pass is over.
    if (mainWindow->uploadState.uploadCancelled || restarts_ != restartsBeforeUpload_)
        return;
    if (mainWindow->uploadState.lastUploadOutcome == UploadOutcome::Sent) {
        Label1->setText(sentText());
        attach(&WelcomeWizard::finishStep);
        return;
    }
    showUploadNotSent();
}

void WelcomeWizard::showUploadNotSent() {
    if (mainWindow->uploadState.lastUploadOutcome == UploadOutcome::Failed ||
        !mainWindow->portSelection.midiOutReady) {
        Label1->setText(mainWindow->uploadState.lastUploadOutcome == UploadOutcome::Failed
                            ? kUploadStopped
                            : kNoOutPort);
        attach(&WelcomeWizard::backToDevicesStep);
    } else {
        // The port is open, so the file stopped it: unreadable, of the wrong kind, or refused
        // by the upload's version check.
        Label1->setText(mainWindow->loadedFirmware.fileKind != 2 ? kFileUnusable : kFileRefused);
        attach(&WelcomeWizard::firmwareFileStep);
    }
}

void WelcomeWizard::backToDevicesStep() {
    // The Next picture goes back to where the device step has it, without the Test button.
    const Layout& l = initialLayout_;
    moveLeft(Shape1, l.shape1Left);
    moveLeft(Image2, l.image2Left);
    moveLeft(Image3, l.image3Left);
    Shape2->setEnabled(l.shape2Enabled);
    Image4->setVisible(l.image4Visible);
    Image9->setVisible(l.image9Visible);
    Label3->hide();
    // The device step appends the devices: start from empty lists so each is offered once.
    ComboBox1->clear();
    ComboBox6->clear();
    showDropDownText(ComboBox1, kOutListText);
    showDropDownText(ComboBox6, kInListText);
    devicesStep();
}

void WelcomeWizard::finishStep() {
    attach(&WelcomeWizard::connectionTypeStep);
    Label1->setText(kWelcomeAgain);
    restoreLayout();
    showDropDownText(ComboBox1, kOutListText);
    showDropDownText(ComboBox5, kConnectionAgain);
    const Layout& l = initialLayout_;
    ComboBox1->setVisible(l.comboBox1Visible);
    ComboBox5->setVisible(l.comboBox5Visible);
    ComboBox6->setVisible(l.comboBox6Visible);
    CheckBox1->setEnabled(l.checkBox1Enabled);
    CheckBox1->setVisible(l.checkBox1Visible);
    ComboBox1->clear();
    ComboBox6->clear();
    showDropDownText(ComboBox1, kOutListText);
    showDropDownText(ComboBox6, kInListText);
    ampIdentity.wizardShowsReply = false;
    mainWindow->wizardRunning = false;
    ++restarts_;
    Close();
}

void WelcomeWizard::stepAsideForUpload() {
    if (!isVisible())
        return;
    steppedAside_ = true;
    restartsWhenSteppedAside_ = restarts_;
    hide();
}

void WelcomeWizard::returnAfterUpload() {
    if (!steppedAside_)
        return;
    steppedAside_ = false;
    // A restart during the upload (its cancel, the close glyph) closed the wizard for good.
    if (restarts_ != restartsWhenSteppedAside_ || isVisible())
        return;
    BringToFront();
}

// --- the other handlers ---

void WelcomeWizard::onLinkTest() {
    // A Program Change in the middle of a packet would corrupt the upload.
    if (mainWindow->refuseDuringUpload())
        return;
    wizardTestProgram = (wizardTestProgram + 1) % 4;
    mainWindow->sendProgramChange(wizardTestProgram);
    ampIdentity.wizardShowsReply = true;
    ampIdentity.ampVersion = -1;
    mainWindow->sendIdentityRequest();
}

void WelcomeWizard::onConnectionTypeChosen() {
    if (ComboBox5->currentIndex() >= 0)
        Shape1->setEnabled(true);
}

void WelcomeWizard::onOutDeviceChosen() {
    chooseOutPort(ComboBox1);
    if (usbConnection
            ? (mainWindow->portSelection.midiOutReady && mainWindow->portSelection.midiInReady)
            : mainWindow->portSelection.midiOutReady)
        Shape1->setEnabled(true);
}

void WelcomeWizard::onInDeviceChosen() {
    chooseInPort(ComboBox6);
    if (mainWindow->portSelection.midiInReady && mainWindow->portSelection.midiOutReady)
        Shape1->setEnabled(true);
}

void WelcomeWizard::onDontShowAgain() {
    const bool ticked = CheckBox1->isChecked();
    try {
        IniFile ini(settingsPath());
        ini.WriteBool("FIRST_TIME", "FT", !ticked);
    } catch (const IniFileError&) {
        // Nothing was saved: the box and the menu keep showing what the file says.
        const QSignalBlocker quiet(CheckBox1);
        CheckBox1->setChecked(!ticked);
        MessageBox(kSettingsNotSavedText, kSettingsNotSavedCaption, MsgButtons::Ok);
        return;
    }
    mainWindow->StartupHelp1->setChecked(!ticked);
}

void WelcomeWizard::onRestart() {
    attach(&WelcomeWizard::finishStep);
    Button1->click();
}

void WelcomeWizard::onNextPress(Qt::MouseButton button, int, int) {
    if (button == Qt::LeftButton)
        Image2->show();
}

void WelcomeWizard::onNextRelease(Qt::MouseButton button, int, int) {
    if (button == Qt::LeftButton)
        Image2->hide();
    Button1->click();
}

void WelcomeWizard::onTestPress(Qt::MouseButton button, int, int) {
    if (button == Qt::LeftButton) {
        Image9->show();
        Image4->hide();
    }
}

void WelcomeWizard::onTestRelease(Qt::MouseButton button, int, int) {
    if (button == Qt::LeftButton) {
        Image9->hide();
        Image4->show();
    }
    Button2->click();
}

} // namespace updater
