#pragma once
// Help > About: what the program is, its version and licence, and where it keeps its log and
// its settings.

#include <QString>

namespace updater {

// The text of the About box. `settingsFile` is the settings file this run reads and writes
// (empty when none could be chosen).
QString aboutText(const QString& settingsFile);

} // namespace updater
