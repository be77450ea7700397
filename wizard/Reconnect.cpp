// The USB reconnect sequence, run by the main window's hidden Cancel button: unplug and power
// cycle, plug in again, then choose the devices again and confirm the new firmware's version.

#include "app/Unit1.h"
#include "firmware/Firmware.h"
#include "wizard/Unit5.h"
#include "wizard/WizardState.h"

#include <QComboBox>

namespace {
constexpr uint32_t kEnumerationWaitMs = 3000;
}

void TForm1::Button1Click() {
    // The Cancel button keeps the focus while an upload runs: Enter or Space must not reset it.
    if (refuseDuringUpload())
        return;
    if (!Form5)
        return;
    resetCodeUpload();
    Form5->Label1->setText("Looks good! Unplug the USB cable and power cycle the amp.");
    ShowModal(Form5);
    Form5->Label1->setText("Now plug in the USB cable and wait for the KAVRO to enumerate.");
    ShowModal(Form5);
    StatusBar2->SetPanelText(3, "Status -> Waiting for USB enumeration.");
    Sleep(kEnumerationWaitMs);
    populateMidiSelect();
    Form5->Label1->setText("Now select the MIDI device.");
    Form5->Label2->show();
    Form5->Label3->show();
    Form5->ComboBox1->show();
    Form5->ComboBox2->show();
    // OK on this last showing proves that the amplifier runs the firmware just sent: once the
    // devices are chosen it asks the amplifier its version and compares it with the file's.
    // Without a loaded firmware file there is nothing to compare, and OK just closes.
    confirmPending = fileKind == 2;
    ShowModal(Form5);
    // Closed without confirming: later showings of the dialog close with OK again.
    confirmPending = false;
}
