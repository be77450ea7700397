#include "cli/FirmwareInput.h"

#include "firmware/FirmwareCheck.h"
#include "firmware/FirmwareTexts.h"

#include <fstream>

namespace {
constexpr int64_t kCapacity = 1048576; // the most a firmware file holds
} // namespace

// TODO(engine): read through loadFirmwareFile() and the standard-C++ header check once they
// are on this branch; until then this reads with the standard library.
FirmwareInput readFirmwareInput(const std::string& path) {
    FirmwareInput f;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (path.empty() || !in) {
        f.refusal = kFileOpsText;
        return f;
    }
    const int64_t size = static_cast<int64_t>(in.tellg());
    if (size < 0) {
        f.refusal = kFileOpsText;
        return f;
    }
    if (size > kCapacity) {
        f.refusal = fileTooLargeText(size, kCapacity);
        return f;
    }
    f.bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(f.bytes.data(), size)) {
        f.refusal = kFileOpsText;
        return f;
    }
    f.readable = true;
    const FirmwareCheck c = checkFirmware(f.bytes.data(), size);
    if (c.verdict == FirmwareCheck::Verdict::Incomplete) {
        f.refusal = fileIncompleteText(c.bytesNeeded, size);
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
    f.versionText = c.versionText.toStdString();
    f.sizeShown = c.sizeShown;
    f.encryption = c.encryption;
    return f;
}
