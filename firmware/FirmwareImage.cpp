/*
 * Turns a path into one FirmwareImage value: loads the file, has its bytes checked, and sets
 * either a usable kind or the refusal text, never both.
 */
#include "firmware/FirmwareImage.h"

#include "firmware/FirmwareTexts.h"

namespace updater {

FirmwareImage readFirmwareImage(const std::string& path) {
    FirmwareImage f;
    // The loader writes straight into this storage, so it needs its full capacity before the call.
    f.bytes.resize(static_cast<size_t>(kMaxFirmwareBytes));
    const FileLoad load = loadFirmwareFile(path, f.bytes.data(), kMaxFirmwareBytes);
    f.problem = load.problem;
    if (!f.read()) {
        // A failed read may have stored part of the file; dropping it keeps bytes empty unless the
        // read succeeded.
        f.bytes.clear();
        f.bytes.shrink_to_fit();
        if (load.problem == FileProblem::TooLarge)
            f.refusal = fileTooLargeText(load.size, kMaxFirmwareBytes);
        else // missing, unreadable, not a regular file, or changed while it was read
            f.refusal = std::string(kFileOpsText) + "\n\n" + fileProblemText(path, load.problem);
        return f;
    }
    // Cuts off the unused tail, so that bytes.size() is the file's length.
    f.bytes.resize(static_cast<size_t>(load.size));
    f.bytes.shrink_to_fit();
    f.header = checkFirmware(f.bytes.data(), load.size);
    if (f.header.verdict == FirmwareCheck::Verdict::Incomplete)
        f.refusal = fileIncompleteText(f.header.bytesNeeded, load.size);
    else if (f.header.verdict == FirmwareCheck::Verdict::Damaged)
        f.refusal = fileDamagedText(f.header.fault);
    else if (f.header.verdict != FirmwareCheck::Verdict::Valid || f.header.kind == 0)
        f.refusal = kInvalidFileText;
    else
        f.kind = static_cast<FirmwareKind>(f.header.kind);
    return f;
}

} // namespace updater
