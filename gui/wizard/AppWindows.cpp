/*
 * Builds the windows and links them through callbacks stored in the main window, so that it
 * reaches the wizard and dialogs without calling them directly. The main window must come first:
 * the others take it as owner, and the callbacks are stored in it. Teardown runs the other way,
 * cutting the callbacks before any window goes.
 */
#include "gui/wizard/AppWindows.h"

#include "gui/AmpIdentity.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/UploadState.h"
#include "gui/wizard/MidiTestDialog.h"
#include "gui/wizard/Reconnect.h"
#include "gui/wizard/ReconnectDialog.h"
#include "gui/wizard/WelcomeWizard.h"

#include <QLabel>
#include <QPushButton>

namespace updater {

namespace {
// What the main window asks of the wizard and the dialogs, joined once they all exist.
void joinHooks() {
    // These lambdas capture nothing and read the global window pointers when called, so each
    // pointer they use must be set by then.
    MainWindow::Hooks& h = mainWindow->hooks;
    h.showWizard = [] { welcomeWizard->show(); };
    h.showTestDialog = [] {
        // Hides the version line of an earlier test, so that a visible one means a reply since
        // this opening.
        midiTestDialog->Label2->hide();
        ShowModal(midiTestDialog);
    };
    h.uploadUnderway = [](bool running) {
        if (running)
            welcomeWizard->stepAsideForUpload();
        else
            welcomeWizard->returnAfterUpload();
    };
    h.raiseWizard = [] { welcomeWizard->BringToFront(); };
    h.restartWizard = [] { welcomeWizard->ResetStartup->click(); };
    h.showReplyVersion = [](const QString& version) {
        midiTestDialog->Label2->setText("Connected, current code version is " + version);
        midiTestDialog->Label2->show();
    };
    h.showWizardReplyVersion = [](const QString& version) {
        welcomeWizard->Label3->setText("Connected, current code version is " + version);
        welcomeWizard->Label3->show();
    };
    h.runReconnect = runReconnectSequence;
}
} // namespace

void createForms() {
    createMainWindow();
    createOtherForms();
}

void createMainWindow() {
    new MainWindow(nullptr);
}

void createOtherForms() {
    new WelcomeWizard(mainWindow);
    new MidiTestDialog(mainWindow);
    new ReconnectDialog(mainWindow);
    joinHooks();
}

void destroyForms() {
    // Emptied first, so that the main window cannot call into a dialog already deleted below.
    if (mainWindow)
        mainWindow->hooks = MainWindow::Hooks{};
    // Deleting null does nothing, so this also works when only the main window was created.
    delete reconnectDialog;
    delete midiTestDialog;
    delete welcomeWizard;
    delete mainWindow;
    reconnectDialog = nullptr;
    midiTestDialog = nullptr;
    welcomeWizard = nullptr;
    mainWindow = nullptr;
}

void resetProcessState() {
    // The main window's own state starts afresh with each window.
    if (mainWindow) {
        mainWindow->loadedFirmware.reset();
        mainWindow->uploadState.reset();
        mainWindow->portSelection.reset();
    }
    // Kept outside the main window, so it is reset even when there is none.
    ampIdentity.reset();
}

} // namespace updater
