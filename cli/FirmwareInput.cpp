/*
 * Loads a firmware file into memory, runs the header check over it and turns the outcome into
 * either a filled result or a refusal text. The first failing step returns, so the header fields
 * after it keep their zero defaults. A valid file of kind 1 comes through with an empty refusal.
 */
#include "cli/FirmwareInput.h"

#include "firmware/FirmwareCheck.h"
#include "firmware/FirmwareFile.h"
#include "firmware/FirmwareTexts.h"

namespace updater {

namespace {
constexpr int64_t kCapacity = 1048576; // the most a firmware file holds
} // namespace

FirmwareInput readFirmwareInput(const std::string& path) {
    FirmwareInput f;
    // The loader writes straight into this buffer, so it has the full capacity beforehand. After a
    // failed load it keeps that size, which then says nothing about the file.
    f.bytes.resize(static_cast<size_t>(kCapacity));
    const FileLoad load = loadFirmwareFile(path, f.bytes.data(), kCapacity);
    if (load.problem == FileProblem::TooLarge) {
        f.refusal = fileTooLargeText(load.size, kCapacity);
        return f;
    }
    if (load.problem != FileProblem::None) {
        // Missing, unreadable, not a regular file, or changed while it was read.
        f.refusal = kFileOpsText;
        return f;
    }
    f.bytes.resize(static_cast<size_t>(load.size));
    f.readable = true;
    const FirmwareCheck c = checkFirmware(f.bytes.data(), load.size);
    if (c.verdict == FirmwareCheck::Verdict::Incomplete) {
        f.refusal = fileIncompleteText(c.bytesNeeded, load.size);
        return f;
    }
    if (c.verdict != FirmwareCheck::Verdict::Valid || c.kind == 0) {
        f.refusal = kInvalidFileText;
        return f;
    }
    f.kind = c.kind;
    f.packetCount = c.packetCount;
    f.packetSize = c.packetSize;
    f.fileVersion = c.fileVersion;
    f.fileVersionRaw = c.fileVersionRaw;
    f.versionText = c.versionText;
    f.sizeShown = c.sizeShown;
    f.encryption = c.encryption;
    return f;
}

} // namespace updater
