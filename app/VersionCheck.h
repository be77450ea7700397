#pragma once
// Asking the amplifier which firmware it runs and comparing it with the loaded file's: the check
// behind OK in the reconnect dialog and Run > Check Amp Version.

namespace updater {

enum class VersionCheck {
    NoReply,   // the amplifier did not answer: the not-responding box was shown, ports closed
    Confirmed, // it runs the loaded file's version
    Wrong,     // it runs another version
};

// Whether both MIDI ports are open for the check; if not, tells the user which one to select.
bool bothPortsOpen();

// Sends the Identity Request and waits for the reply with the window live and a busy cursor,
// then compares the version with the loaded file's. Both ports must be open and a type-25 file
// loaded.
VersionCheck askAmpForFileVersion();

// What the user is told of an answered check: the message and the status bar's text.
struct VersionVerdict {
    const char* text;
    const char* status;
};
VersionVerdict verdictOf(VersionCheck result);

} // namespace updater
