#pragma once
// MidiTestDialog: the MIDI test dialog. Each press of its round Test button sends the Identity
// Request and a Program Change, so the user sees the amplifier's presets step; the identity reply
// handler writes the amplifier's version into Label2.

#include "gui/wizard/WizardControls.h"

class QToolButton;

namespace updater {

class MidiTestDialog : public TCentredForm {
    Q_OBJECT
  public:
    explicit MidiTestDialog(QWidget* owner);
    ~MidiTestDialog() override;

    TImage* Image1 = nullptr;            // background
    QLabel* Label1 = nullptr;            // instruction
    QLabel* Label2 = nullptr;            // the reply: "Connected, current code version is ..."
    TImage* Image3 = nullptr;            // Test button, pressed
    TImage* Image2 = nullptr;            // Test button
    THotSpot* Shape1 = nullptr;          // Test hot spot
    QToolButton* SpeedButton1 = nullptr; // close glyph

    void onTestPress(Qt::MouseButton button, int x, int y);
    void onTestRelease(Qt::MouseButton button, int x, int y);
    void onCloseGlyph();
    // Program number of the last Program Change (0, 1, 2, 3, then 0 again).
    int8_t testDialogProgram = 0;
};

extern MidiTestDialog* midiTestDialog;

} // namespace updater
