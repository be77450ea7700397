#pragma once
// MainWindow: the main window. It owns the two MIDI port components, the three LED rings and every
// control. It knows nothing of the welcome wizard and the dialogs above it: it asks them through
// the hooks they set when they are created.

#include "gui/LoadedFirmware.h"
#include "gui/PortSelection.h"
#include "gui/UploadState.h"
#include "gui/VersionCheck.h"
#include "gui/kit/Clock.h"
#include "gui/kit/Controls.h"
#include "gui/kit/Dialogs.h"
#include "gui/panel/RingLed.h"
#include "midi/MidiInComponent.h"
#include "midi/MidiOutComponent.h"
#include "platform/Component.h"

#include <QMainWindow>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QPushButton;

namespace updater {

class IdentityQuery;
class SessionBridge;
class TLEDImage;
struct IdentityAnswer;
struct ReceivedMessage;
struct SysExReading;
struct UploadProgress;
struct UploadResult;
struct UploadStep;
enum class UploadPhase;

class MainWindow : public QMainWindow, public TComponent {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 703;
    static constexpr int kClientHeight = 375;

    explicit MainWindow(QWidget* owner = nullptr);
    ~MainWindow() override;

    // --- controls (designer names) ---
    QWidget* Client = nullptr; // the 703 x 375 client area below the menu bar
    TImage* Image1 = nullptr;
    TImage* Image2 = nullptr;
    std::vector<TLEDImage*> Lamps; // sLED1, LEDImage1 .. LEDImage35, in creation order
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    TCGauge* CGauge1 = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    TStatusBar* StatusBar2 = nullptr;
    TMemo* Memo1 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button9 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button1 = nullptr;
    TOpenDialog OpenDialog1;

    QMenu* File1 = nullptr;
    QAction* Firmware1 = nullptr;
    QAction* SaveLog1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* StartupHelp1 = nullptr;
    QMenu* Midi1 = nullptr;
    QMenu* Out1 = nullptr;
    QAction* None = nullptr;
    QMenu* In1 = nullptr;
    QAction* NoneIn = nullptr;
    QAction* ReCheckforMididevices1 = nullptr;
    QAction* TestMidiConnection1 = nullptr;
    QMenu* Run1 = nullptr;
    QAction* UploadCode1 = nullptr;
    QAction* CheckVersion1 = nullptr;
    QAction* CancelUpload1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* About1 = nullptr;
    QActionGroup* OutGroup = nullptr;
    QActionGroup* InGroup = nullptr;

    TMidiOut* MidiOut1 = nullptr;
    TMidiIn* MidiIn1 = nullptr;

    TTimer* wizardTimer = nullptr;
    TTimer* warningBlinkTimer = nullptr;
    TTimer* replyTimer = nullptr;
    // Notices changes of the OS's MIDI device list (checked once a second).
    TTimer* DeviceWatch = nullptr;

    updater::RingLed RingLed[3];

    // A lamp by its designer name ("sLED1", "LEDImage7"), or nullptr.
    TLEDImage* lamp(const QString& name) const;
    // Item i of the Out or In submenu (0 is "None").
    QAction* outItem(int i) const;
    QAction* inItem(int i) const;

    // --- firmware file reader ---
    void onOpenFirmware();
    // File > Save Log: the session log to a file the user chooses.
    void onSaveLog();
    int readFirmwareFile(const QString& path);

    // --- upload ---
    void requestUpload();
    void resetCodeUpload();
    void onCancelPress(Qt::MouseButton button, int x, int y);
    void onCancelRelease(Qt::MouseButton button, int x, int y);
    // Run > Cancel Upload (Escape, Ctrl+.): asks, then stops the upload as the cancel spot does.
    void onCancelUpload();
    void blinkWarning();
    // Stops the running upload after the packet in flight.
    void requestUploadCancel();
    // Refuses (with a message) a command that would disturb a running upload, or the ports
    // while the amp is asked for its version; true if refused.
    bool refuseDuringUpload();
    // Run > Upload Code, and the session log's record of how the upload ended.
    void onUploadCode();
    // From the start of an upload until its end has been handled (the end arrives later, as an
    // event: uploadEnded).
    bool uploadUnderway() const;
    // An error thrown on the GUI thread while the upload runs: the upload stops after the packet
    // in flight and ends as failed, saying what the error was.
    void stopUploadOnError(std::exception_ptr error);

    // --- identity ---
    void onSysExReceived(TMidiIn* Sender, char* SysExAdd, int MsgSize);
    // Every received message as read, on the MIDI driver's thread, and what the window shows of
    // a batch of them, on the GUI thread.
    void noteReceived(const SysExReading& reading);
    void showReceived(const std::vector<ReceivedMessage>& messages);
    void armReplyTimeout(int ms);
    void replyTimeoutElapsed();
    bool checkReplyTimeout();

    // --- LED rings ---
    void initLeds();
    void flashVfyShow(int passes);
    void flashPrgShow(int passes);

    // --- start and close ---
    void closePortsAndSaveSettings();

    // --- Midi menu and small commands ---
    void populateMidiSelect();
    void onOutPortChosen(QAction* Sender);
    void onInPortChosen(QAction* Sender);
    void deSelectCurrentMidi();
    void reSelectCurrentMidi();
    void recheckMidiDevices();
    void onRecheckMidiDevices();
    void onStartupHelp(bool wasChecked);
    void onTestMidiConnection();
    void showWizardWhenReady();
    void onExit();
    // Help > About: version, licence, and where the log and the settings file are.
    void onAbout();
    void countOutDevices();
    void countInDevices();
    void logDeviceChange(unsigned code);
    void checkDeviceList();

    // --- USB reconnect sequence (the hidden Cancel button) ---
    void onReconnect();
    // Run > Check Amp Version: asks the amplifier its version, reopening the ports last used
    // when the end of an upload closed them, and shows it: alone without a file, beside the
    // loaded file's, and as the confirmation of an upload of that file when one was sent.
    void onCheckVersion();
    // Asks the amplifier its version on a thread of its own and returns at once; `answered`
    // runs on the GUI thread with the answer, whatever it is (see askAmpForFileVersion).
    void askAmpForVersion(std::function<void(const IdentityAnswer&)> answered);
    // The amplifier's version against the loaded file's, after an upload of that file when one
    // was sent.
    VersionCheck judgeVersion(int32_t ampVersion) const;
    // From the question to the amplifier until its answer has been handled.
    bool versionCheckUnderway() const;
    // The ports last opened from the Midi menu (device names; empty: none yet).
    QString lastOutPortName;
    QString lastInPortName;

    // Set when the user asked to close the window during an upload: it closes once the upload
    // has stopped.
    bool closeAfterUpload = false;
    // Commands that would disturb a running upload are greyed out while it runs.
    void setUploadCommandsEnabled(bool enabled);
    // The end of every upload, however it ended: the running flag, the cancel request, the
    // commands, the gauge, the warning and the cancel spot, and the send position.
    void finishUpload();

    // --- what the main window asks of the windows above it ---
    // Each hook is set by the welcome wizard or a dialog when it is created and cleared when it
    // goes; an empty hook means that window does not exist (the main window alone, in tests).
    struct Hooks {
        std::function<void()> showWizard;     // Help > Startup Help, and the first run
        std::function<void()> showTestDialog; // Midi > Test Midi Connection (modal)
        // An upload starts (true) or has ended (false): the wizard steps aside so that the
        // gauge and the cancel spot are seen, and comes back.
        std::function<void(bool)> uploadUnderway;
        std::function<void()> raiseWizard;   // a wizard upload has ended: the wizard in front
        std::function<void()> restartWizard; // a cancelled upload sends the wizard back to start
        // An Identity Reply's version for the test dialog, and for the wizard when it asked.
        std::function<void(const QString&)> showReplyVersion;
        std::function<void(const QString&)> showWizardReplyVersion;
        // The USB reconnect sequence of the hidden Cancel button (the reconnect dialog).
        std::function<void()> runReconnect;
    };
    Hooks hooks;

    // --- the window's state, one object each, each with one reset (GUI thread only: an upload
    // hands the session a copy of the bytes, and the session reports through queued calls) ---
    LoadedFirmware loadedFirmware;
    PortSelection portSelection;
    UploadState uploadState;
    // Set by the welcome wizard while it walks the user through an update (from its first step
    // to its restart): the end of an upload then brings the wizard back instead of showing its
    // own message.
    bool wizardRunning = false;

    // Messages to the amplifier through the open MIDI Out port.
    void sendIdentityRequest();
    void sendProgramChange(int program);

  signals:
    // The window closed and saved its settings: the application ends.
    void closedForGood();
    // An upload that started has ended, however it ended, and the window has said how.
    void uploadEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    struct RunningUpload;
    struct EndRunningUpload {
        void operator()(RunningUpload* run) const;
    };
    // Starts the session of an upload whose checks passed, and returns at once.
    void startUpload();
    // The session's reports and its end, handed over by the bridge on the GUI thread.
    void drawUploadPhase(UploadPhase phase);
    void drawUploadReports(const std::optional<UploadStep>& step,
                           const std::optional<UploadProgress>& progress);
    void uploadSessionEnded(const UploadResult& result);
    // What the window shows of the session's end; true when the upload stopped early
    // (cancelled, failed or refused) and has already reset what it needed to, false after a
    // normal end.
    bool endUpload(const UploadResult& result);
    // The end of every upload that started: the window put back, a close asked meanwhile, the
    // log's record, and uploadEnded.
    void uploadHasEnded(bool stopped);
    // The session log's record of how the upload ended, and the status bar's texts.
    void logUploadOutcome();
    void versionQueryAnswered(const IdentityAnswer& answer);
    // Refuses (with a message) what would use or change the ports while the amp is asked for
    // its version; true if refused.
    bool refuseWhileAskingVersion();
    void cancelPath();
    // Ends an upload that stopped early. `reason` says what stopped it; empty for a MIDI port
    // that stopped taking data.
    bool failUpload(int packetsSent, const QString& reason);
    // The one hand-off from the session's threads to this window.
    SessionBridge* bridge_ = nullptr;
    // Reads every received message and asks the amplifier its version.
    std::unique_ptr<IdentityQuery> identityQuery_;
    // The upload that runs, from its start until its end has been handled.
    std::unique_ptr<RunningUpload, EndRunningUpload> upload_;
    // Run > Upload Code asked for the upload that runs, at this tick: its end is logged.
    bool logUploadEnd_ = false;
    uint32_t uploadAskedAt_ = 0;
    // The thread that waits for the amplifier's version, and what runs with its answer.
    std::thread versionQuery_;
    std::vector<std::function<void(const IdentityAnswer&)>> versionAnswered_;
    // Greys out (or gives back) what would change the ports or the file while the amp is asked.
    void holdCommandsWhileAsking(bool hold);
    // Before an upload the amplifier is asked which version it runs, when an input is open:
    // the start checks then judge the file against a version heard now, never an old one.
    bool askingBeforeUpload_ = false;
    void continueUploadAfterAsking(const IdentityAnswer& answer);
    // A start refused once the amplifier had answered: said like any refusal, and the end of
    // the request told as an upload's end is.
    void refuseAfterAsking(const QString& text, const QString& caption);
    // What the amplifier ran before the upload that runs (-1: not known), and the upload of
    // the file sent last: a check of the version after it confirms only a change it can see.
    int32_t versionBeforeUpload_ = -1;
    struct SentUpload {
        bool sent = false;
        uint32_t fileVersionRaw = 0;
        int32_t ampVersionBefore = -1;
    } lastSent_;
    void buildControls();
    void buildMenus();
    void readSettings();
    // The window's frame (title bar and borders included) at `wanted`, kept on a screen. Until
    // the frame is known (a window manager adds it after the window shows) the place is only
    // approximate; keepPlace then puts the frame itself there.
    void placeFrame(QPoint wanted);
    void keepPlace();
    // The frame's place and size as the windowing system has them now.
    QRect frameOnScreen() const;
    std::optional<QPoint> placeWanted_;
    // Where keepPlace last saw the frame, and how often it looked.
    std::optional<QPoint> placeSeen_;
    int placeChecks_ = 0;
    static constexpr int kPlaceChecks = 20;
    std::string deviceSignature_;
    bool closing_ = false;
    bool checkingVersion_ = false;
};

extern MainWindow* mainWindow;

// Settings file of this run, decided once when the main window starts (see chooseSettingsPlace).
QString settingsPath();
// Tests: use this settings file instead (empty: back to the normal place).
void setSettingsPathOverride(const QString& path);

} // namespace updater
