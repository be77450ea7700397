#pragma once
// A firmware file read whole and checked, as one value: what Open Firmware and the command line
// both work from, and what an upload sends. Reading a file changes no value read before.

#include "firmware/FirmwareCheck.h"
#include "firmware/FirmwareFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

enum class FirmwareKind : int32_t {
    None = 0,       // nothing usable: not read, or refused by the check
    Old = 1,        // type 22: described, never uploaded
    Uploadable = 2, // type 25
};

struct FirmwareImage {
    // Why the file could not be read (TooLarge included); None once its bytes are in.
    FileProblem problem = FileProblem::None;
    // The whole file once it was read, refused by the check or not; empty otherwise.
    std::vector<char> bytes;
    // Decoded from the bytes whatever the verdict.
    FirmwareCheck header;
    FirmwareKind kind = FirmwareKind::None;
    // Why the file cannot be used, in the user's words; empty when it can.
    std::string refusal;

    // The file could be opened and its bytes read, whatever its header says.
    bool read() const { return problem == FileProblem::None; }
    // It could not be opened or read to its end (the file-operation refusal, not a size limit).
    bool fileOperationFailed() const { return !read() && problem != FileProblem::TooLarge; }
    const std::string& versionText() const { return header.versionText; }
};

// Reads the regular file at `path` (at most kMaxFirmwareBytes) and checks it whole.
FirmwareImage readFirmwareImage(const std::string& path);

} // namespace updater
