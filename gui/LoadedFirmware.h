#pragma once
// The window's firmware state: the file read last, as the engine read it, and what the window
// keeps of its reads. Used on the GUI thread (an upload hands the engine a copy of the bytes it
// sends).

#include "firmware/FirmwareImage.h"

#include <QString>

#include <cstdint>

namespace updater {

// The header fields as the reads left them: each read puts in the fields its file's header
// decodes, refused or not, and keeps the others (a type-22 file has no packet fields).
struct LoadedFirmware : FirmwareFields {
    // The file read last, whatever became of it.
    FirmwareImage image;
    // 0: no usable file; 1: an old-style (type 22) file; 2: an uploadable (type 25) file, which
    // is then `image`. What the last read answered, and what its caller stored.
    int32_t fileKind = 0;
    // The whole path of the last file that could be opened (never cut: a cut path names another
    // file).
    QString firmwareFileName;

    // Back to the state at program start: no file.
    void reset();
};

} // namespace updater
