/*
 * Fills one fixed template with the build's version, the licence line and the caller's settings
 * path, keeping no state of its own.
 */
#include "gui/AboutBox.h"

#include <QDir>

namespace updater {

namespace {
// The licence under which the program is given to its users.
constexpr const char* kLicenceText = "All rights reserved.";
} // namespace

QString aboutText(const QString& settingsFile) {
    const QString settings = settingsFile.isEmpty()
                                 ? QString("none (no folder for it could be found or made)")
                                 : QDir::toNativeSeparators(settingsFile);
    // One arg call with all three strings substitutes in a single pass, so a settings path
    // containing "%2" is shown as it is; chained calls could replace it.
    return QString("Kavro ZUL Updater\n"
                   "Version %1\n"
                   "Licence: %2\n\n"
                   "Log: kept in memory while the program runs; File > Save Log\u2026 writes it "
                   "to a file of your choice.\n"
                   "Settings file: %3")
        .arg(QStringLiteral(UPDATER_VERSION), QString::fromUtf8(kLicenceText), settings);
}

} // namespace updater
