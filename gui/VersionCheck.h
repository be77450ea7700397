#pragma once
// Asking the amplifier which firmware it runs and comparing it with the loaded file's: the check
// behind OK in the reconnect dialog and Run > Check Amp Version.

#include <QString>

#include <cstdint>
#include <functional>

namespace updater {

enum class VersionCheck {
    NoReply,   // the amplifier did not answer: the not-responding box was shown, ports closed
    Confirmed, // it runs the loaded file's version
    Wrong,     // it runs another version
    // It runs the loaded file's version, and ran it already before the upload of that file:
    // the version cannot tell whether that upload went through.
    Unproven,
};

// Whether both MIDI ports are open for the check; if not, tells the user which one to select.
bool bothPortsOpen();

// Asks the amplifier its version (the Identity Request, sent again each second until a reply
// comes or the time-out ends) and returns at once; the window stays live with a busy cursor.
// When the answer has arrived, `answered` runs on the GUI thread with the version compared with
// the loaded file's (a time-out has shown the not-responding box and closed the ports). Both
// ports must be open and a type-25 file loaded.
void askAmpForFileVersion(std::function<void(VersionCheck)> answered);

// What the user is told of an answered check after an upload: the short message (the reconnect
// dialog's few lines), the whole message with both versions in plain words (a box), and the
// status bar's text.
struct VersionVerdict {
    QString text;
    QString full;
    const char* status;
};
VersionVerdict verdictOf(VersionCheck result);

// The amplifier's version against the loaded file's, both as one digit per byte, for a check
// that follows an upload of that file: `before` is the version the amplifier reported before
// that upload (-1: not known).
VersionCheck judgeUploadedVersion(int32_t ampVersion, uint32_t fileVersion, int32_t before);

} // namespace updater
