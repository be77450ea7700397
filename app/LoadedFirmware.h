#pragma once
// The firmware image: the loaded file's bytes and what its header says, shared by the reader,
// the upload and the version checks.

#include "firmware/FirmwareCheck.h"

#include <QString>

#include <cstdint>

constexpr int kCodeBufferSize = 1048576;

extern char codeBuffer[kCodeBufferSize];
extern char* codePtr;
extern int32_t sendLength;
// 0: no valid file; 1: an old-style (type 22) file; 2: an uploadable (type 25) file.
extern int32_t fileKind;
extern int32_t packetCount;
extern int32_t packetSize;
extern uint32_t fileVersion;
extern uint32_t fileVersionRaw;
// The whole path of the last file that could be opened (never cut: a cut path names another file).
extern QString firmwareFileName;
// Number of bytes the last read loaded into codeBuffer: the upload never reads past it.
extern int32_t codeBytesLoaded;

// Back to the state at program start (tests).
void resetFirmwareState();
