#pragma once
// WizardState: flags of the welcome wizard and its two dialogs. They live for the application's
// run and are used on the GUI thread only.

#include <QString>

#include <cstdint>

namespace updater {

struct WizardState {
    // The connection step chose "USB Midi".
    bool usbConnection = false;
    // The firmware file chosen in the wizard's file step; kept across passes.
    QString wizardFileName;
    // Program number of the wizard's last link-test Program Change.
    int wizardTestProgram = 0;

    // Program number of the test dialog's last Program Change (0, 1, 2, 3, then 0 again).
    int8_t testDialogProgram = 0;
    // The reconnect dialog's device lists are filled once per run, on their first focus.
    bool outListFillPending = true;
    bool inListFillPending = true;
    // While set, OK in the reconnect dialog asks the amplifier its version and compares it with
    // the loaded file's instead of closing the dialog.
    bool confirmPending = false;

    // Every flag back to its value at program start.
    void reset();
};

extern WizardState wizardState;

} // namespace updater
