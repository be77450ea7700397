/*
 * Holds the shared wizard state and resets it by assigning defaults.
 */
#include "wizard/WizardState.h"

namespace updater {

WizardState wizardState;

void WizardState::reset() {
    *this = WizardState{};
}

} // namespace updater
