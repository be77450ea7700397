#pragma once
// Flags of the welcome wizard that other parts of the program read.

#include <QString>

extern bool wizardRunning;
extern bool usbConnection;
extern QString wizardFileName;
extern int wizardTestProgram;

void resetWizardState();
