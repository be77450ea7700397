#pragma once
// The command line's commands on the engine. Each returns the program's exit code.

#include <string>

namespace updater {

enum ExitCode {
    kExitOk = 0,           // done (sent, and confirmed when asked)
    kExitUsage = 1,        // bad command line
    kExitFileRefused = 2,  // the file cannot be uploaded (or the amplifier's version refuses it)
    kExitPort = 3,         // MIDI port missing or not ready, or no reply
    kExitFailed = 4,       // the upload failed part-way
    kExitCancelled = 5,    // stopped by the user (Ctrl-C, SIGTERM, SIGHUP)
    kExitNotConfirmed = 6, // the amplifier did not confirm the file's version, or its version
                           // cannot prove the upload (it ran that version before)
};

struct UploadOptions {
    std::string file;
    std::string out;
    std::string in;      // the input, when withIn
    bool withIn = false; // --in given: without it no version gate and no confirmation
    bool confirm = false;
    unsigned confirmTimeoutS = 120;
    bool allowOlder = false; // a file older than the amplifier's version is sent all the same
};

// What `ports` prints: both lists under their headings, or for scripts one list without a
// heading (out or in), or both as JSON.
struct PortsOptions {
    bool out = false;
    bool in = false;
    bool json = false;
};

int listPorts(const PortsOptions& options);
int checkFile(const std::string& path);
int askVersion(const std::string& out, const std::string& in);
int uploadFile(const UploadOptions& options);

// The MIDI library's own warnings on standard error (--verbose); otherwise they are dropped.
void showLibraryWarnings();

// Ctrl-C stops an upload after the packet in flight; installed by the upload.
void installInterruptHandler();

} // namespace updater
