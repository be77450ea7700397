#pragma once
// Asking the amplifier which firmware it runs and comparing it with the loaded file's: the check
// behind OK in the reconnect dialog and Run > Check Amp Version.

#include <functional>

namespace updater {

enum class VersionCheck {
    NoReply,   // the amplifier did not answer: the not-responding box was shown, ports closed
    Confirmed, // it runs the loaded file's version
    Wrong,     // it runs another version
};

// Whether both MIDI ports are open for the check; if not, tells the user which one to select.
bool bothPortsOpen();

// Asks the amplifier its version (the Identity Request, sent again each second until a reply
// comes or the time-out ends) and returns at once; the window stays live with a busy cursor.
// When the answer has arrived, `answered` runs on the GUI thread with the version compared with
// the loaded file's (a time-out has shown the not-responding box and closed the ports). Both
// ports must be open and a type-25 file loaded.
void askAmpForFileVersion(std::function<void(VersionCheck)> answered);

// What the user is told of an answered check: the message and the status bar's text.
struct VersionVerdict {
    const char* text;
    const char* status;
};
VersionVerdict verdictOf(VersionCheck result);

} // namespace updater
