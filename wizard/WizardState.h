#pragma once
// Flags of the welcome wizard and its two dialogs that other parts of the program read. All of
// them live for the application's run and are used on the GUI thread only.

#include <QString>

#include <cstdint>

namespace updater {

// The connection step chose "USB Midi".
extern bool usbConnection;
// The firmware file chosen in the wizard's file step; kept across passes.
extern QString wizardFileName;
// Program number of the wizard's last link-test Program Change.
extern int wizardTestProgram;

// Program number of the test dialog's last Program Change (0, 1, 2, 3, then 0 again).
extern int8_t testDialogProgram;
// The reconnect dialog's device lists are filled once per run, on their first focus.
extern bool outListFillPending;
extern bool inListFillPending;
// While set, OK in the reconnect dialog asks the amplifier its version and compares it with the
// loaded file's instead of closing the dialog.
extern bool confirmPending;

// Every flag back to its value at program start (tests).
void resetWizardState();

} // namespace updater
