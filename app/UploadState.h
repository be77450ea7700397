#pragma once
// State of the firmware upload, shared by the GUI thread and the packet worker.

#include "midi/MidiDriver.h"

#include <atomic>

extern char* codeStart;
extern std::atomic<bool> packetDone;
// Result of the packet the last worker sent; read after packetDone is seen.
extern std::atomic<MidiResult> packetResult;
extern bool cancelUpload;
extern bool uploadCancelled;
// True from the start checks of an upload until it has ended; commands that would disturb the
// port or the image refuse to run meanwhile.
extern bool uploadRunning;
// True once every packet has gone out, while the closing shows and the end message run: a close
// asked now harms nothing and waits for them.
extern bool uploadFinishing;

// How the last run of the upload command ended, for the wizard to tell the user.
enum class UploadOutcome {
    None,      // not run yet
    Refused,   // a start check refused it: nothing was sent
    Sent,      // every byte went out
    Cancelled, // the user stopped it after a packet
    Failed     // the port stopped taking data: the upload stopped
};
extern UploadOutcome lastUploadOutcome;

void resetUploadState();
