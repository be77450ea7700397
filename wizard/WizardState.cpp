#include "wizard/WizardState.h"

#include "app/MainWindow.h"

namespace updater {

bool usbConnection = false;
QString wizardFileName;
int wizardTestProgram = 0;
int8_t testDialogProgram = 0;
bool outListFillPending = true;
bool inListFillPending = true;
bool confirmPending = false;

void resetWizardState() {
    wizardRunning = false;
    usbConnection = false;
    wizardFileName.clear();
    wizardTestProgram = 0;
    testDialogProgram = 0;
    outListFillPending = true;
    inListFillPending = true;
    confirmPending = false;
}

} // namespace updater
