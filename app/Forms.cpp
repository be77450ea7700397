/*
 * Creates and deletes the program's four forms, and puts the state its modules share back to the
 * start.
 */
#include "app/Forms.h"

#include "app/PortSelection.h"
#include "app/Unit1.h"
#include "firmware/Firmware.h"
#include "identity/Identity.h"
#include "upload/UploadState.h"
#include "wizard/Unit3.h"
#include "wizard/Unit4.h"
#include "wizard/Unit5.h"
#include "wizard/WizardState.h"

void createForms() {
    new TForm1(nullptr);
    new TForm3(Form1);
    new TForm4(Form1);
    new TForm5(Form1);
}

// The three forms built on Form1 go before it. With the pointers cleared, a second call deletes
// nothing.
void destroyForms() {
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
    resetFirmwareState();
    resetUploadState();
    resetIdentityState();
    resetPortSelection();
    resetWizardState();
}
