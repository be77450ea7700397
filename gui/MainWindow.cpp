#include "gui/MainWindow.h"

#include "amp/IdentityQuery.h"
#include "gui/AboutBox.h"
#include "gui/AmpIdentity.h"
#include "gui/LoadedFirmware.h"
#include "gui/PortSelection.h"
#include "gui/SessionBridge.h"
#include "gui/UploadState.h"
#include "gui/UploadTexts.h"
#include "gui/WindowPlace.h"
#include "gui/kit/IniFile.h"
#include "gui/kit/SessionLog.h"
#include "gui/kit/SettingsPlace.h"
#include "gui/panel/LampLayout.h"
#include "gui/panel/LedImage.h"
#include "gui/panel/PanelArt.h"
#include "platform/SettingsTexts.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace updater {

MainWindow* mainWindow = nullptr;

namespace {
QString settingsOverride;
// Where this run reads and writes its settings, decided once when the main window starts.
QString settingsPlace;

QFont uiFont(const QStringList& families, int pixels, bool bold) {
    QFont f;
    f.setFamilies(families + QStringList{"DejaVu Sans Condensed", "DejaVu Sans", "Sans Serif"});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The designed faces may be missing; a wider fallback face is made smaller until the text fits
// its label, so no text is ever cut.
void fitFont(QLabel* label) {
    QFont f = label->font();
    while (f.pixelSize() > 7 && QFontMetrics(f).horizontalAdvance(label->text()) > label->width())
        f.setPixelSize(f.pixelSize() - 1);
    label->setFont(f);
}

void setTextColour(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption, int left,
                        int top, int width, int height) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(left, top, width, height);
    return b;
}

} // namespace

void setSettingsPathOverride(const QString& path) {
    settingsOverride = path;
}

namespace {
// Where this run keeps its settings, and why that place could not be made ready, if it could not.
SettingsPlace decideSettingsPlace() {
    if (!settingsOverride.isEmpty())
        return {settingsOverride, {}};
    return chooseSettingsPlace(
        QCoreApplication::applicationFilePath(),
        userConfigFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), qEnvironmentVariable("HOME")));
}

} // namespace

QString settingsPath() {
    if (settingsPlace.isEmpty())
        settingsPlace = decideSettingsPlace().path;
    return settingsPlace;
}

MainWindow::MainWindow(QWidget* owner)
    : QMainWindow(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    mainWindow = this;
    setObjectName("Form1");
    setWindowTitle("Kavro ZUL Updater v3.01alpha");
    sessionLog().add("Started " + windowTitle());

    buildControls();
    buildMenus();
    move(378, 412);

    // The rings are gathered from the lamps created above, then switched off.
    initLeds();
    populateMidiSelect();
    readSettings();
    deviceSignature_ = midiDriver().deviceListSignature();
    // Last, so that a drawing of the panel started early (startDrawingPanelArt) had the time to
    // end while the controls above were built.
    Image1->SetPicture(makeAmpPanel());
    Image2->SetPicture(makeCancelPressed());
}

MainWindow::~MainWindow() {
    // Stop the timers before the controls they touch go away.
    for (TTimer* t : {wizardTimer, warningBlinkTimer, replyTimer, DeviceWatch})
        if (t)
            t->SetEnabled(false);
    // The threads that work for the window end before the ports they use go: an upload is
    // cancelled after the packet in flight, and a version query ends by its reply's time-out at
    // the latest (the window's close waits for it).
    upload_.reset();
    if (versionQuery_.joinable())
        versionQuery_.join();
    if (versionCheckUnderway())
        QApplication::restoreOverrideCursor();
    delete MidiOut1;
    MidiOut1 = nullptr;
    delete MidiIn1;
    MidiIn1 = nullptr;
    if (mainWindow == this)
        mainWindow = nullptr;
}

void MainWindow::buildControls() {
    Client = new QWidget(this);
    Client->setObjectName("Client");
    Client->setFixedSize(kClientWidth, kClientHeight);
    Client->setAutoFillBackground(true);
    QPalette pal = Client->palette();
    pal.setColor(QPalette::Window, QColor(0x69, 0x69, 0x69));
    Client->setPalette(pal);
    Client->setFont(uiFont({"MS Sans Serif"}, 9, false));
    setCentralWidget(Client);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    Image1 = new TImage(Client);
    Image1->setObjectName("Image1");
    SetTag(Image1, 1);
    Image1->SetAutoSize(true);
    Image1->SetTransparent(true);
    Image1->setGeometry(0, -1, 700, 284);

    for (const std::size_t index : lampsInNameOrder()) {
        const LampPlace& p = kLampLayout[index];
        auto* lamp = new TLEDImage(Client);
        lamp->setObjectName(p.name);
        SetTag(lamp, p.ring);
        lamp->SetAutoSize(true);
        lamp->SetTransparent(true);
        lamp->move(p.left, p.top);
        lamp->SetColor(clRed);
        lamp->TurnOn(true);
        Lamps.push_back(lamp);
    }

    Image2 = new TImage(Client);
    Image2->setObjectName("Image2");
    Image2->SetTransparent(true);
    Image2->setGeometry(315, 98, 66, 66);
    Image2->hide();
    Image2->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { onCancelPress(b, x, y); };
    Image2->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { onCancelRelease(b, x, y); };

    auto* cancel = new TClickLabel("Push to Cancel", Client);
    cancel->setObjectName("Label1");
    cancel->setGeometry(329, 110, 40, 39);
    cancel->setWordWrap(true);
    cancel->setAlignment(Qt::AlignCenter);
    cancel->setFont(uiFont({"MS Sans Serif"}, 9, true));
    setTextColour(cancel, Qt::black);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->hide();
    cancel->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { onCancelPress(b, x, y); };
    cancel->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { onCancelRelease(b, x, y); };
    Label1 = cancel;

    Label2 = makeLabel(Client, "Label2", 137, 266, 437, 14,
                       "*Note: Indicator lights are approximate and may not exactly duplicate the "
                       "action on the amp.");
    Label2->setFont(uiFont({"Futura Hv", "Futura"}, 11, false));
    fitFont(Label2);
    setTextColour(Label2, toQColor(clSilver));

    Label3 = makeLabel(Client, "Label3", 170, 3, 355, 19,
                       "Programming in Progress. Do not turn off amp.");
    Label3->setFont(uiFont({"Futura Bk", "Futura"}, 16, true));
    fitFont(Label3);
    setTextColour(Label3, Qt::red);
    Label3->hide();

    // The log lies behind the lower status bar and reaches far below the client area.
    Memo1 = new TMemo(Client);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(3, 346, 244, 356);

    StatusBar1 = new TStatusBar(Client, {100, 100, 200, 180, 100}, clSilver);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setGeometry(0, 284, 702, 32);
    StatusBar1->setToolTip("test");
    StatusBar1->SetPanelText(0, "New Firmware");

    CGauge1 = new TCGauge(Client);
    CGauge1->setObjectName("CGauge1");
    CGauge1->setGeometry(0, 317, 703, 27);
    CGauge1->SetForeColor(clLime);
    CGauge1->SetBackColor(clBlack);
    CGauge1->hide();

    StatusBar2 = new TStatusBar(Client, {100, 100, 150, 50}, clGray);
    StatusBar2->setObjectName("StatusBar2");
    StatusBar2->setGeometry(0, kClientHeight - 32, 703, 32);
    StatusBar2->SetPanelText(0, "Current Firmware");

    Label4 = makeLabel(Client, "Label4", 495, 413, 10, 19, "?");
    Label4->setFont(uiFont({"Futura Hv", "Futura"}, 16, true));
    Label5 = makeLabel(Client, "Label5", 496, 463, 10, 19, "?");
    Label5->setFont(uiFont({"Futura Hv", "Futura"}, 16, true));

    Button4 = makeButton(Client, "Button4", "MidiOutGetNumDevs Test", 338, 406, 145, 25);
    Button9 = makeButton(Client, "Button9", "MidiInGetNumDevs Test", 338, 458, 143, 25);
    Button3 = makeButton(Client, "Button3", "Button3", 452, 638, 66, 22);
    Button1 = makeButton(Client, "Button1", "Cancel", 534, 637, 75, 25);
    // Enter, like Space, presses the focused button.
    Button1->setAutoDefault(true);
    setTabOrder(Button3, Button1);
    connect(Button4, &QPushButton::clicked, this, [this] { countOutDevices(); });
    connect(Button9, &QPushButton::clicked, this, [this] { countInDevices(); });
    connect(Button1, &QPushButton::clicked, this, [this] { onReconnect(); });

    MidiOut1 = new TMidiOut(this);
    MidiIn1 = new TMidiIn(this);
    bridge_ = new SessionBridge(this);
    connect(bridge_, &SessionBridge::uploadPhase, this, &MainWindow::drawUploadPhase);
    connect(bridge_, &SessionBridge::uploadDrawn, this, &MainWindow::drawUploadReports);
    connect(bridge_, &SessionBridge::uploadEnded, this, &MainWindow::uploadSessionEnded);
    connect(bridge_, &SessionBridge::messagesReceived, this, &MainWindow::showReceived);
    connect(bridge_, &SessionBridge::identityAnswered, this, &MainWindow::versionQueryAnswered);
    identityQuery_ = std::make_unique<IdentityQuery>(*MidiOut1, *MidiIn1);
    identityQuery_->onMessage = [this](const SysExReading& reading) { noteReceived(reading); };
    MidiIn1->OnSysEx = [this](TMidiIn* sender, char* data, int size) {
        onSysExReceived(sender, data, size);
    };

    wizardTimer = new TTimer(this, false, 250);
    wizardTimer->OnTimer = [this] { showWizardWhenReady(); };
    warningBlinkTimer = new TTimer(this, false, 500);
    warningBlinkTimer->OnTimer = [this] { blinkWarning(); };
    replyTimer = new TTimer(this, true, 1000);
    replyTimer->OnTimer = [this] { replyTimeoutElapsed(); };
    DeviceWatch = new TTimer(this, true, 1000);
    DeviceWatch->OnTimer = [this] { checkDeviceList(); };
}

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    File1 = bar->addMenu("&File");
    File1->setObjectName("File1");
    Firmware1 = File1->addAction("Open &Firmware\u2026");
    Firmware1->setObjectName("Firmware1");
    Firmware1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(Firmware1, &QAction::triggered, this, [this] { onOpenFirmware(); });
    SaveLog1 = File1->addAction("Save &Log\u2026");
    SaveLog1->setObjectName("SaveLog1");
    connect(SaveLog1, &QAction::triggered, this, [this] { onSaveLog(); });
    Exit1 = File1->addAction("E&xit");
    Exit1->setObjectName("Exit1");
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(Exit1, &QAction::triggered, this, [this] { onExit(); });
    StartupHelp1 = File1->addAction("Startup Help");
    StartupHelp1->setObjectName("StartupHelp1");
    StartupHelp1->setCheckable(true);
    connect(StartupHelp1, &QAction::triggered, this,
            [this](bool checkedNow) { onStartupHelp(!checkedNow); });

    Midi1 = bar->addMenu("&Midi");
    Midi1->setObjectName("Midi1");
    Out1 = Midi1->addMenu("Out");
    Out1->setObjectName("Out1");
    OutGroup = new QActionGroup(this);
    OutGroup->setExclusive(true);
    None = Out1->addAction("None");
    None->setObjectName("None");
    None->setCheckable(true);
    None->setChecked(true);
    SetTag(None, -1);
    OutGroup->addAction(None);
    Out1->setDefaultAction(None);
    connect(None, &QAction::triggered, this, [this] { onOutPortChosen(None); });

    In1 = Midi1->addMenu("In");
    In1->setObjectName("In1");
    InGroup = new QActionGroup(this);
    InGroup->setExclusive(true);
    NoneIn = In1->addAction("None");
    NoneIn->setObjectName("NoneIn");
    NoneIn->setCheckable(true);
    NoneIn->setChecked(true);
    SetTag(NoneIn, -1);
    InGroup->addAction(NoneIn);
    In1->setDefaultAction(NoneIn);
    connect(NoneIn, &QAction::triggered, this, [this] { onInPortChosen(NoneIn); });

    ReCheckforMididevices1 = Midi1->addAction("Re-Check for Midi devices");
    ReCheckforMididevices1->setObjectName("ReCheckforMididevices1");
    connect(ReCheckforMididevices1, &QAction::triggered, this, [this] { onRecheckMidiDevices(); });
    TestMidiConnection1 = Midi1->addAction("Test Connection\u2026");
    TestMidiConnection1->setObjectName("TestMidiConnection1");
    connect(TestMidiConnection1, &QAction::triggered, this, [this] { onTestMidiConnection(); });

    Run1 = bar->addMenu("&Run");
    Run1->setObjectName("Run1");
    UploadCode1 = Run1->addAction("Upload Code");
    UploadCode1->setObjectName("UploadCode1");
    connect(UploadCode1, &QAction::triggered, this, [this] { onUploadCode(); });
    CheckVersion1 = Run1->addAction("Check Amp Version");
    CheckVersion1->setObjectName("CheckVersion1");
    connect(CheckVersion1, &QAction::triggered, this, [this] { onCheckVersion(); });
    // The cancel spot from the keyboard, while an upload runs.
    CancelUpload1 = Run1->addAction("Cancel Upload");
    CancelUpload1->setObjectName("CancelUpload1");
    CancelUpload1->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Period), QKeySequence(Qt::Key_Escape)});
    CancelUpload1->setEnabled(false);
    connect(CancelUpload1, &QAction::triggered, this, [this] { onCancelUpload(); });

    Help1 = bar->addMenu("&Help");
    Help1->setObjectName("Help1");
    About1 = Help1->addAction("&About\u2026");
    About1->setObjectName("About1");
    connect(About1, &QAction::triggered, this, [this] { onAbout(); });
}

void MainWindow::onAbout() {
    MessageBox(aboutText(settingsPath()), "About", MsgButtons::Ok);
}

void MainWindow::readSettings() {
    // Decided here, once: every later read and the save at close use the same file.
    const SettingsPlace place = decideSettingsPlace();
    settingsPlace = place.path;
    IniFile ini(settingsPath());
    sessionLog().add("Settings file: " + settingsPath());
    if (!place.problem.isEmpty())
        MessageBox(place.problem, "Settings", MsgButtons::Ok);
    const int version = ini.ReadInteger("INI_VERSION", "VERSION", -1);
    if (ini.ReadBool("FIRST_TIME", "FT", true)) {
        StartupHelp1->setChecked(true);
        wizardTimer->SetInterval(400);
        wizardTimer->SetEnabled(true);
    } else {
        StartupHelp1->setChecked(false);
        wizardTimer->SetEnabled(false);
    }
    if (version != 1) {
        // An unknown format: its position, file and ports are never used, and are erased so that
        // the next save starts clean. A file that cannot be rewritten keeps them on disk, still
        // unused.
        try {
            ini.EraseSection("FIRMWARE");
            ini.EraseSection("START_POS");
            ini.EraseSection("MIDI_SELECTION");
        } catch (const IniFileError&) {
            MessageBox(kSettingsNotSavedText, kSettingsNotSavedCaption, MsgButtons::Ok);
        }
        placeFrame(QPoint(100, 100));
        return;
    }
    // X holds the frame's top, Y its left.
    const int top = ini.ReadInteger("START_POS", "X", 100);
    const int left = ini.ReadInteger("START_POS", "Y", 100);
    placeFrame(QPoint(left, top));
    const QString file = ini.ReadString("FIRMWARE", "FILE", "no file");
    if (file != "no file")
        loadedFirmware.fileKind = readFirmwareFile(file);
}

void MainWindow::placeFrame(QPoint wanted) {
    // Where the windowing system places windows itself, a place asked for is not applied.
    if (!windowPositionsKnown(QGuiApplication::platformName()))
        return;
    // Before the window shows, its frame is not known: the frame is taken as the window's own
    // size for now, and keepPlace corrects what that missed.
    const QPoint place = placeOnScreen(wanted, sizeHint(), availableScreenAreas());
    move(place);
    placeWanted_ = wanted;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!placeWanted_)
        return;
    // A window manager adds the frame after the window shows, and may first put it somewhere
    // on its way: the frame is checked a few times, and corrected once it is known and stays
    // put. After that the window is never moved again, so that a window the user has moved
    // stays where the user put it.
    placeSeen_.reset();
    placeChecks_ = 0;
    QTimer::singleShot(0, this, [this] { keepPlace(); });
}

QRect MainWindow::frameOnScreen() const {
    // Asked of the windowing system rather than taken from what the toolkit last heard, which
    // under a window manager may still be the place asked for before the frame was added.
    const QWindow* window = windowHandle();
    const QMargins margins = window ? window->frameMargins() : QMargins();
    const QPoint client = mapToGlobal(QPoint(0, 0));
    return QRect(client - QPoint(margins.left(), margins.top()), size().grownBy(margins));
}

void MainWindow::keepPlace() {
    if (!placeWanted_ || !isVisible() || !windowHandle())
        return;
    const QMargins margins = windowHandle()->frameMargins();
    const QRect frame = frameOnScreen();
    // No frame known yet (or none at all), or the frame not yet where it was at the last check
    // (the window manager is still placing it): a later check looks again, up to a limit.
    if (margins.isNull() || placeSeen_ != frame.topLeft()) {
        placeSeen_ = frame.topLeft();
        if (++placeChecks_ < kPlaceChecks)
            QTimer::singleShot(150, this, [this] { keepPlace(); });
        else
            placeWanted_.reset();
        return;
    }
    const QPoint target = placeOnScreen(*placeWanted_, frame.size(), availableScreenAreas());
    placeWanted_.reset();
    // The window itself (inside its frame) is placed, which every windowing system takes as
    // it is.
    if (frame.topLeft() != target)
        setGeometry(QRect(target + QPoint(margins.left(), margins.top()), size()));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (uploadState.uploadRunning) {
        // The window closes when the upload has ended (requestUpload does it).
        event->ignore();
        if (closeAfterUpload)
            return; // asked and answered already
        if (uploadState.uploadFinishing) {
            // Every packet is out: nothing needs stopping, the shows and the end message run on.
            const int answer = MessageBox("Every packet of the firmware has been sent. Close the "
                                          "window when the amp's lamp show has ended?",
                                          "Status", MsgButtons::OkCancel);
            if (answer == kMsgOk)
                closeAfterUpload = true;
            return;
        }
        const int answer =
            MessageBox("Firmware upload in progress. Closing now leaves the amp half-programmed. "
                       "Stop the upload after the packet that is being sent, then close?",
                       "Status", MsgButtons::OkCancel);
        if (answer == kMsgOk) {
            requestUploadCancel();
            closeAfterUpload = true;
        }
        return;
    }
    // Closing shuts the ports that the version question's thread is using: the answer comes
    // first (within the reply's time-out).
    if (!closing_ && refuseWhileAskingVersion()) {
        event->ignore();
        return;
    }
    if (closing_)
        return;
    closing_ = true;
    closePortsAndSaveSettings();
    event->accept();
    emit closedForGood();
}

void MainWindow::closePortsAndSaveSettings() {
    MidiOut1->SetUsing(false);
    MidiIn1->SetUsing(false);
    try {
        IniFile ini(settingsPath());
        ini.WriteInteger("INI_VERSION", "VERSION", 1);
        ini.WriteInteger("MIDI_SELECTION", "MIDI_OutPort", portSelection.midiOutPortIndex);
        ini.WriteInteger("MIDI_SELECTION", "MIDI_InPort", portSelection.midiInPortIndex);
        // The frame's place, as the next start puts the frame back there. Where the windowing
        // system keeps a window's place from it, the stored place is left as it was.
        if (windowPositionsKnown(QGuiApplication::platformName())) {
            const QPoint frame = frameOnScreen().topLeft();
            ini.WriteInteger("START_POS", "X", frame.y());
            ini.WriteInteger("START_POS", "Y", frame.x());
        }
        if (loadedFirmware.fileKind != 0)
            ini.WriteString("FIRMWARE", "FILE", loadedFirmware.firmwareFileName);
        else
            ini.DeleteKey("FIRMWARE", "FILE");
    } catch (const IniFileError&) {
        MessageBox(kSettingsNotSavedText, kSettingsNotSavedCaption, MsgButtons::Ok);
    }
}

TLEDImage* MainWindow::lamp(const QString& name) const {
    for (TLEDImage* l : Lamps)
        if (l->objectName() == name)
            return l;
    return nullptr;
}

QAction* MainWindow::outItem(int i) const {
    const auto items = Out1->actions();
    return i >= 0 && i < items.size() ? items[i] : nullptr;
}

QAction* MainWindow::inItem(int i) const {
    const auto items = In1->actions();
    return i >= 0 && i < items.size() ? items[i] : nullptr;
}

bool MainWindow::refuseDuringUpload() {
    if (uploadState.uploadRunning) {
        MessageBox(kUploadBusyText, kUploadBusyCaption, MsgButtons::Ok);
        return true;
    }
    return refuseWhileAskingVersion();
}

bool MainWindow::refuseWhileAskingVersion() {
    // The question's own thread sends through the ports until the answer has come.
    if (!versionQuery_.joinable())
        return false;
    MessageBox(kVersionCheckBusyText, "Status", MsgButtons::Ok);
    return true;
}

void MainWindow::onReconnect() {
    // The Cancel button keeps the focus while an upload runs: Enter or Space must not reset it.
    if (refuseDuringUpload())
        return;
    if (!hooks.runReconnect)
        return;
    resetCodeUpload();
    hooks.runReconnect();
}

void MainWindow::sendIdentityRequest() {
    // The component sends from a writable buffer; the request itself stays constant.
    char request[sizeof kIdentityRequest];
    std::memcpy(request, kIdentityRequest, sizeof request);
    MidiOut1->SysEx(request, sizeof request);
}

void MainWindow::sendProgramChange(int program) {
    // Program Change on MIDI channel 1.
    MidiOut1->Put2(static_cast<char>(0xC0), static_cast<char>(program));
}

} // namespace updater
