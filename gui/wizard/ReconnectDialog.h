#pragma once
// ReconnectDialog: the reconnect dialog. A message with a round OK button and, once the reconnect
// sequence has asked for them, two device lists; its caller sets the text before each showing.
// While confirmPending is set, OK checks the amplifier's firmware version against the loaded
// file's before the dialog can be closed with it.

#include "gui/VersionCheck.h"
#include "gui/wizard/WizardControls.h"

class QToolButton;

namespace updater {

class ReconnectDialog : public TCentredForm {
    Q_OBJECT
  public:
    explicit ReconnectDialog(QWidget* owner);
    ~ReconnectDialog() override;

    TImage* Image1 = nullptr;            // background
    QLabel* Label1 = nullptr;            // the message
    TImage* Image2 = nullptr;            // OK button
    TImage* Image3 = nullptr;            // OK button, pressed
    THotSpot* Shape1 = nullptr;          // OK hot spot
    QToolButton* SpeedButton1 = nullptr; // close glyph
    QLabel* Label2 = nullptr;            // "Midi In"
    QLabel* Label3 = nullptr;            // "Midi Out"
    TDropDown* ComboBox2 = nullptr;      // MIDI input device
    TDropDown* ComboBox1 = nullptr;      // MIDI output device

    void onOkPress(Qt::MouseButton button, int x, int y);
    void onOkRelease(Qt::MouseButton button, int x, int y);
    void onCloseGlyph();
    // Set when the close glyph (or Esc) closed the dialog: the reconnect sequence stops there.
    // The sequence clears it before each showing.
    bool closedByGlyph = false;
    // The device lists are filled once per run, however they are first opened.
    bool outListFillPending = true;
    bool inListFillPending = true;
    // While set, OK asks the amplifier its version and compares it with the loaded file's
    // instead of closing the dialog.
    bool confirmPending = false;
    void fillOutList();
    void fillInList();
    void onOutDeviceChosen();
    void onInDeviceChosen();

  private:
    // OK while confirmPending is set: ask the amplifier its version and compare it with the file's.
    void confirmVersion();
    // The answer: the verdict in the dialog, or the way back to choosing the devices.
    void showVersionVerdict(VersionCheck result);
    // From OK until the answer has been shown.
    bool confirming_ = false;
};

extern ReconnectDialog* reconnectDialog;

} // namespace updater
