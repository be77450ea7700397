#pragma once
// WelcomeWizard: the welcome wizard. A borderless window that walks a first-time user through an
// update (connection type, wiring and power, port choice, link test, file choice, upload, power
// cycling). Its steps are a chain of handlers: the hidden push button Button1 is the Next
// dispatcher, and each step, when it has done its work, attaches the next step to it. The round
// Next picture's hot spot, Esc, and Enter or Space on Button1 all click Button1.

#include "gui/wizard/WizardControls.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QToolButton;

namespace updater {

class WelcomeWizard : public TCentredForm {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 467;
    static constexpr int kClientHeight = 350;

    explicit WelcomeWizard(QWidget* owner);
    ~WelcomeWizard() override;

    // --- controls (designer names) ---
    TImage* Image1 = nullptr;            // background
    QLabel* Label1 = nullptr;            // the step's instruction
    QLabel* Label3 = nullptr;            // the amplifier's version after a link test
    QComboBox* ComboBox5 = nullptr;      // connection type
    QComboBox* ComboBox1 = nullptr;      // MIDI output device
    QComboBox* ComboBox6 = nullptr;      // MIDI input device (USB only)
    TImage* Image3 = nullptr;            // Next button
    TImage* Image2 = nullptr;            // Next button, pressed
    THotSpot* Shape1 = nullptr;          // Next hot spot
    TImage* Image4 = nullptr;            // Test button
    TImage* Image9 = nullptr;            // Test button, pressed
    THotSpot* Shape2 = nullptr;          // Test hot spot
    QCheckBox* CheckBox1 = nullptr;      // "Do not show this next time"
    QToolButton* SpeedButton1 = nullptr; // close glyph
    QPushButton* Button1 = nullptr;      // Next dispatcher
    QPushButton* Button2 = nullptr;      // Test dispatcher
    QPushButton* ResetStartup = nullptr; // restart entry used by the upload's cancel path

    // --- the step chain; the step attached to Button1 runs on Next ---
    using Step = void (WelcomeWizard::*)();
    Step currentStep() const { return step_; }

    void connectionTypeStep(); // connection type chosen
    void devicesStep();        // wiring done: choose the devices
    void linkTestStep();       // devices chosen: test the link
    void firmwareFileStep();   // choose the firmware file
    void readyStep();          // ready to send
    void uploadStep();         // the upload
    void finishStep();         // restart and close
    // After an upload that sent nothing or stopped: back to the device step.
    void backToDevicesStep();

    // --- other handlers ---
    void onLinkTest(); // the link test
    void onConnectionTypeChosen();
    void onOutDeviceChosen();
    void onInDeviceChosen();
    void onDontShowAgain();
    void onRestart();
    void onNextPress(Qt::MouseButton button, int x, int y);
    void onNextRelease(Qt::MouseButton button, int x, int y);
    void onTestPress(Qt::MouseButton button, int x, int y);
    void onTestRelease(Qt::MouseButton button, int x, int y);

    // While an upload runs the main window must be in front: its gauge, warning and cancel spot
    // lie where the wizard stands, and a window manager keeps a window above the one that owns
    // it. The wizard, if shown, steps out of the way when an upload starts and comes back to the
    // front when the upload returns, unless it was closed or brought back meanwhile.
    void stepAsideForUpload();
    void returnAfterUpload();

    // The designed layout, taken once when the window has been built; the restart restores it.
    struct Layout {
        int shape1Left, shape2Left, image1Left, image2Left, image3Left, image4Left, image9Left;
        bool shape1Enabled, shape2Enabled, checkBox1Enabled;
        bool label3Visible, image1Visible, image2Visible, image3Visible, image4Visible,
            image9Visible, comboBox1Visible, comboBox5Visible, comboBox6Visible, checkBox1Visible;
    };
    const Layout& initialLayout() const { return initialLayout_; }

    // The connection step chose "USB Midi".
    bool usbConnection = false;
    // The firmware file chosen in the file step; kept across passes.
    QString wizardFileName;
    // Program number of the last link-test Program Change.
    int wizardTestProgram = 0;

  private:
    void attach(Step step) { step_ = step; }
    void runCurrentStep() { (this->*step_)(); }
    Layout takeLayout() const;
    void restoreLayout();
    // After an upload that sent nothing: tells the user what happened and where Next leads.
    void showUploadNotSent();
    // The upload started by the upload step has ended: what it did, and where Next leads.
    void uploadStepEnded();

    Step step_ = &WelcomeWizard::connectionTypeStep;
    Layout initialLayout_{};
    // From the upload step's Next until the upload it started has ended.
    bool uploadStepRunning_ = false;
    // Counts restarts, so that the upload step notices one that happened while it waited.
    unsigned restarts_ = 0;
    unsigned restartsBeforeUpload_ = 0;
    // The wizard stepped aside for the running upload, at this count of restarts.
    bool steppedAside_ = false;
    unsigned restartsWhenSteppedAside_ = 0;
};

extern WelcomeWizard* welcomeWizard;

} // namespace updater
