#pragma once
// State of the firmware upload as the window sees it. The upload itself runs in an
// UploadSession; these are what the window's commands, the close and the wizard look at.

namespace updater {

// How the last run of the upload command ended, for the wizard to tell the user.
enum class UploadOutcome {
    None,      // not run yet
    Refused,   // a start check refused it: nothing was sent
    Sent,      // every byte went out
    Cancelled, // the user stopped it after a packet
    Failed     // the port stopped taking data: the upload stopped
};

struct UploadState {
    // Asked to stop after the packet in flight (the cancel spot, or a close that was answered).
    bool cancelUpload = false;
    // The last upload was stopped by the user.
    bool uploadCancelled = false;
    // True from the start checks of an upload until it has ended; commands that would disturb
    // the port or the image refuse to run meanwhile.
    bool uploadRunning = false;
    // True once every packet has gone out, while the closing shows and the end message run: a
    // close asked now harms nothing and waits for them.
    bool uploadFinishing = false;
    UploadOutcome lastUploadOutcome = UploadOutcome::None;

    // Back to the state at program start.
    void reset();

    // What an upload that starts leaves of the last one: nothing but the outcome.
    void startRun() {
        cancelUpload = false;
        uploadCancelled = false;
        uploadFinishing = false;
    }
};

} // namespace updater
