/*
 * Builds the four windows, wires the main window to the others through hooks, and tears them down
 * again. createMainWindow must run before createOtherForms, which uses Form1 as owner and fills
 * its hooks. The hooks look up the global form pointers when called, so they are usable only while
 * those forms exist.
 */
#include "wizard/AppWindows.h"

#include "app/AmpIdentity.h"
#include "app/LoadedFirmware.h"
#include "app/MainWindow.h"
#include "app/PortSelection.h"
#include "app/UploadState.h"
#include "wizard/MidiTestDialog.h"
#include "wizard/Reconnect.h"
#include "wizard/ReconnectDialog.h"
#include "wizard/WelcomeWizard.h"

#include <QLabel>
#include <QPushButton>

namespace updater {

namespace {
// What the main window asks of the wizard and the dialogs, joined once they all exist.
void joinHooks() {
    TForm1::Hooks& h = Form1->hooks;
    h.showWizard = [] { Form3->show(); };
    h.showTestDialog = [] {
        // Hidden before the modal call, which returns only after the dialog closes, so a version
        // line from an earlier showing does not reappear.
        Form4->Label2->hide();
        ShowModal(Form4);
    };
    h.uploadUnderway = [](bool running) {
        if (running)
            Form3->stepAsideForUpload();
        else
            Form3->returnAfterUpload();
    };
    h.raiseWizard = [] { Form3->BringToFront(); };
    // click() fires on a hidden button too, provided it is enabled.
    h.restartWizard = [] { Form3->ResetStartup->click(); };
    h.showReplyVersion = [](const QString& version) {
        Form4->Label2->setText("Connected, current code version is " + version);
        Form4->Label2->show();
    };
    h.showWizardReplyVersion = [](const QString& version) {
        Form3->Label3->setText("Connected, current code version is " + version);
        Form3->Label3->show();
    };
    h.runReconnect = runReconnectSequence;
}
} // namespace

void createForms() {
    createMainWindow();
    createOtherForms();
}

void createMainWindow() {
    new TForm1(nullptr);
}

void createOtherForms() {
    new TForm3(Form1);
    new TForm4(Form1);
    new TForm5(Form1);
    joinHooks();
}

void destroyForms() {
    // Hooks go first, so Form1 cannot call into a form already deleted; the owner itself is
    // deleted last.
    if (Form1)
        Form1->hooks = TForm1::Hooks{};
    delete Form5;
    delete Form4;
    delete Form3;
    delete Form1;
    Form5 = nullptr;
    Form4 = nullptr;
    Form3 = nullptr;
    Form1 = nullptr;
}

void resetProcessState() {
    // The main window's own state starts afresh with each window.
    if (Form1) {
        Form1->loadedFirmware.reset();
        Form1->uploadState.reset();
        Form1->portSelection.reset();
    }
    // Not held by the window, so it is reset even when Form1 is null.
    ampIdentity.reset();
}

} // namespace updater
