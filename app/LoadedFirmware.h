#pragma once
// The loaded firmware image: the file's bytes and what its header says, shared by the reader,
// the upload and the version checks. One object, used on the GUI thread (an upload hands the
// engine a copy of the bytes it sends).

#include "firmware/FirmwareCheck.h"

#include <QString>

#include <cstdint>

namespace updater {

constexpr int kCodeBufferSize = 1048576;

struct LoadedFirmware {
    char codeBuffer[kCodeBufferSize] = {};
    char* codePtr = codeBuffer;
    int32_t sendLength = 0;
    // 0: no valid file; 1: an old-style (type 22) file; 2: an uploadable (type 25) file.
    int32_t fileKind = 0;
    int32_t packetCount = 0;
    int32_t packetSize = 0;
    uint32_t fileVersion = 0;
    uint32_t fileVersionRaw = 0;
    // The whole path of the last file that could be opened (never cut: a cut path names another
    // file).
    QString firmwareFileName;
    // Number of bytes the last read loaded into codeBuffer: the upload never reads past it.
    int32_t codeBytesLoaded = 0;

    // Back to the state at program start: no file.
    void reset();
};

} // namespace updater
