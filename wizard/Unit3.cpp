/*
 * Builds the wizard form with its version label and restart button both hidden, and holds the
 * wizard's progress in globals that outlive the form.
 */
#include "wizard/Unit3.h"

#include "wizard/WizardState.h"

#include <QPushButton>

TForm3* Form3 = nullptr;

bool wizardRunning = false;
bool usbConnection = false;
QString wizardFileName;
int wizardTestProgram = 0;

// Touches only these four globals; the form's widgets keep their current state.
void resetWizardState() {
    wizardRunning = false;
    usbConnection = false;
    wizardFileName.clear();
    wizardTestProgram = 0;
}

TForm3::TForm3(QWidget* owner) : TForm(owner, 467, 350) {
    Form3 = this;
    setObjectName("Form3");
    Label3 = makeLabel(this, "Label3", 105, 193, 259, 45, "FW Rev");
    Label3->hide();
    ResetStartup = new QPushButton("ResetStartup", this);
    ResetStartup->setObjectName("ResetStartup");
    ResetStartup->hide();
}

TForm3::~TForm3() {
    if (Form3 == this)
        Form3 = nullptr;
}
