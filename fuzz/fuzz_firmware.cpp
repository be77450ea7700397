// The firmware check on any bytes of any length: never reads past `length`, every verdict it
// gives is one the reader and the sender can trust, and no image it passes is refused by the
// virtual amplifier's own validation of an upload.
#include "firmware/FirmwareCheck.h"
#include "fuzz/AmpReplay.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace updater;

namespace {
[[noreturn]] void broken(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz_firmware: invariant broken: %s\n%s", what, detail.c_str());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that ASan catches a read of even one byte past the end.
    std::vector<char> bytes(data, data + size);
    const char* p = size ? bytes.data() : nullptr;
    const auto length = static_cast<int64_t>(size);
    const FirmwareCheck c = checkFirmware(p, length);

    if (c.kind < 0 || c.kind > 2)
        broken("kind is not 0, 1 or 2");
    const bool valid = c.verdict == FirmwareCheck::Verdict::Valid;
    if (c.kind != 0 && !valid)
        broken("a kind other than 0 without a valid verdict");
    if (valid && c.kind == 0)
        broken("valid with kind 0");
    if (length < 37 && (valid || c.kind != 0))
        broken("fewer than 37 bytes accepted");
    if (valid) {
        const auto* b = reinterpret_cast<const uint8_t*>(p);
        if (b[0] != 0xF0 || b[1] != 0 || b[2] != 0 || b[3] != 0x1B || b[4] != 0x12)
            broken("valid without the header test bytes");
    }
    if (c.verdict == FirmwareCheck::Verdict::Damaged) {
        if (c.fault.what == FirmwareFault::What::None)
            broken("damaged without a fault");
        if (c.fault.offset < 0 || c.fault.offset >= length)
            broken("a fault placed outside the bytes");
        if (c.fault.value != static_cast<uint8_t>(p[c.fault.offset]))
            broken("a fault naming a byte that is not there");
    }
    if (c.verdict == FirmwareCheck::Verdict::Incomplete && c.bytesNeeded <= length)
        broken("incomplete although the bytes hold every packet");
    if (c.kind == 2) {
        if (c.packetCount <= 0 || c.packetSize < 0)
            broken("kind 2 with no packets or a negative packet field");
        const int64_t needed = 37 + int64_t{c.packetCount} * (int64_t{c.packetSize} + 37);
        if (needed != length)
            broken("kind 2 whose packets do not end exactly at the end of the bytes");
        if (c.bytesNeeded != needed)
            broken("bytesNeeded differs from the packets the header describes");
        const amp_replay::Outcome amp = amp_replay::playUpload(reinterpret_cast<const uint8_t*>(p),
                                                               c.packetCount, c.packetSize);
        if (!amp.valid)
            broken("the virtual amplifier refused an upload of an image the check passed", amp.log);
    }
    return 0;
}
