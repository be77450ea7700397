#pragma once
// TForm5: the reconnect dialog. A message with a round OK button and, once the reconnect
// sequence has asked for them, two device lists; its caller sets the text before each showing.
// While confirmPending is set, OK checks the amplifier's firmware version against the loaded
// file's before the dialog can be closed with it.

#include "app/VersionCheck.h"
#include "wizard/WizardControls.h"

class QToolButton;

namespace updater {

class TForm5 : public TCentredForm {
    Q_OBJECT
  public:
    explicit TForm5(QWidget* owner);
    ~TForm5() override;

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

    void Shape1MouseDown(Qt::MouseButton button, int x, int y);
    void Shape1MouseUp(Qt::MouseButton button, int x, int y);
    void SpeedButton1Click();
    // Set when the close glyph (or Esc) closed the dialog: the reconnect sequence stops there.
    // The sequence clears it before each showing.
    bool closedByGlyph = false;
    // The device lists are filled once per run, however they are first opened.
    bool outListFillPending = true;
    bool inListFillPending = true;
    // While set, OK asks the amplifier its version and compares it with the loaded file's
    // instead of closing the dialog.
    bool confirmPending = false;
    void ComboBox1Enter();
    void ComboBox2Enter();
    void ComboBox1Change();
    void ComboBox2Change();

  private:
    // OK while confirmPending is set: ask the amplifier its version and compare it with the file's.
    void confirmVersion();
    // The answer: the verdict in the dialog, or the way back to choosing the devices.
    void showVersionVerdict(VersionCheck result);
    // From OK until the answer has been shown.
    bool confirming_ = false;
};

extern TForm5* Form5;

} // namespace updater
