#pragma once
// Creating and releasing the four windows of the application, in their order.

namespace updater {

// Creates mainWindow, welcomeWizard, midiTestDialog and reconnectDialog in that order (the first
// window is the main window).
void createForms();
// The same in two halves, so that the main window can be shown before the others are built:
// the main window, then the wizard and the dialogs. Until the second half has run, the main
// window's commands that open them do nothing.
void createMainWindow();
void createOtherForms();
// Releases them in the reverse order and clears the references.
void destroyForms();
// Every process-wide state variable back to its value at program start (tests).
void resetProcessState();

} // namespace updater
