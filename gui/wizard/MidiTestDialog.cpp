/*
 * Lays out the test dialog and turns a press on its button into MIDI traffic sent through the main
 * window. An invisible decision is left to the hot spot over the button: its press swaps the
 * pictures and sends, its release only swaps them back. The reply does not arrive here; other code
 * fills and shows the label for it.
 */
#include "gui/wizard/MidiTestDialog.h"

#include "gui/MainWindow.h"
#include "gui/wizard/WizardArt.h"
#include "gui/wizard/WizardControls.h"

#include <QToolButton>

namespace updater {

MidiTestDialog* midiTestDialog = nullptr;

MidiTestDialog::MidiTestDialog(QWidget* owner) : TCentredForm(owner, 288, 216) {
    // Callers may drop the result of new, so the constructor itself publishes the dialog.
    midiTestDialog = this;
    setObjectName("Form4");
    setWindowTitle("Midi Test");
    setAccessibleName("Midi Test");

    Image1 = makePicture(this, "Image1", QRect(0, 0, 288, 216), makeDialogBackground(size()));
    Label1 = makeCaption(this, "Label1", QRect(20, 18, 229, 64),
                         "Press the \"Test Midi\" button to send an ID request and preset "
                         "changes. Presets should change if Midi is working.",
                         formFont("Futura Bk", 13, true), Qt::white);
    Label2 = makeCaption(this, "Label2", QRect(31, 95, 220, 32), QString(),
                         formFont("Futura Bk", 13, true), QColor(255, 128, 128));
    Label2->hide();
    Image3 = makePicture(this, "Image3", QRect(107, 137, 66, 66),
                         makeRoundButton(66, RoundGlyph::Test, true));
    // Same rectangle as Image3 and created after it, so the raised button covers the pressed one
    // until a press hides it.
    Image2 = makePicture(this, "Image2", QRect(107, 137, 66, 66),
                         makeRoundButton(66, RoundGlyph::Test, false));
    Shape1 = makeHotSpot(this, "Shape1", QRect(112, 137, 57, 66), "Test Midi");
    Shape1->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { onTestPress(b, x, y); };
    Shape1->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { onTestRelease(b, x, y); };
    // Esc closes the dialog, as the close glyph does.
    OnEscape = [this] { onCloseGlyph(); };
    SpeedButton1 = makeCloseGlyph(this, QRect(261, 5, 13, 16), [this] { onCloseGlyph(); });
}

MidiTestDialog::~MidiTestDialog() {
    // Clears the global only if it still points here, so a dialog created later keeps its
    // registration.
    if (midiTestDialog == this)
        midiTestDialog = nullptr;
}

// Needs a live main window, as the pointer is used unchecked.
void MidiTestDialog::onTestPress(Qt::MouseButton, int, int) {
    Image2->hide();
    Image3->show();
    // The test acts on the press: the request first, then the next preset.
    mainWindow->sendIdentityRequest();
    // Steps before sending: from the initial 0 the first press sends 1, then 2, 3 and (3 + 1) % 4
    // = 0.
    testDialogProgram = static_cast<int8_t>((testDialogProgram + 1) % 4);
    mainWindow->sendProgramChange(testDialogProgram);
}

void MidiTestDialog::onTestRelease(Qt::MouseButton, int, int) {
    Image2->show();
    Image3->hide();
}

void MidiTestDialog::onCloseGlyph() {
    Close();
}

} // namespace updater
