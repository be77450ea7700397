// make-sample-firmware: writes the demo firmware image for the virtual amplifier (a type-25
// file whose packets are made-up data, never a real product's firmware). With its defaults it
// writes samples/demo-firmware.syx byte for byte.

#include "FirmwareImage.h"

#include <cstdio>
#include <string>

namespace {

// Turns the command line into one demo image on disk. All arguments are parsed before anything is
// written, so a bad option ends the run with no file touched. The image is then built whole in
// memory, written to a temporary file and renamed to the output name. A repeated option overrides
// its earlier value, and --help ends the run as soon as it is reached.
const char kHelp[] = R"(Usage: make-sample-firmware [OPTIONS] OUTPUT.syx

Writes a demo firmware image for the virtual amplifier: a 37-byte type-25 header, then the
packets, each a SysEx message of packet size + 37 bytes with 7-bit data.

Options:
  --packets N        number of packets (default 40)
  --size N           payload bytes per packet (default 256)
  --version DD.DD    version digits in the header (default 03.01)
  --encrypted        set the header's encryption nibble to 1
  --help             show this text

Exit codes: 0 written, 1 bad options, 2 the file could not be written.
)";

} // namespace

int main(int argc, char** argv) {
    uint32_t packets = 40;
    uint32_t size = 256;
    // One decimal digit per field: 0, 3, 0, 1 is the 03.01 that the help text gives as the
    // default.
    vamp::Version version{0, 3, 0, 1};
    bool encrypted = false;
    std::string output;
    auto fail = [](const std::string& why) {
        std::fprintf(stderr, "make-sample-firmware: %s (see --help)\n", why.c_str());
        return 1;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Guards each ++i below: an option that comes last without its value yields nullopt and
        // gets the same message as a malformed value.
        const bool hasNext = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--packets") {
            // Kept within what the updater can load (1 MiB) for the smallest packets.
            const auto n = hasNext ? vamp::parseDecimal(argv[++i], 65535) : std::nullopt;
            // Zero packets are refused, while --size accepts 0, which by the layout in the help
            // text gives packets of 37 bytes.
            if (!n || *n == 0)
                return fail("--packets takes a number from 1 to 65535");
            packets = *n;
        } else if (arg == "--size") {
            const auto n = hasNext ? vamp::parseDecimal(argv[++i], 65535) : std::nullopt;
            if (!n)
                return fail("--size takes a number from 0 to 65535");
            size = *n;
        } else if (arg == "--version") {
            const auto v = hasNext ? vamp::parseVersion(argv[++i]) : std::nullopt;
            if (!v)
                return fail("--version takes four decimal digits as DD.DD");
            version = *v;
        } else if (arg == "--encrypted") {
            encrypted = true;
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            // Only the first plain argument names the output; a second one, an empty one or an
            // unknown option falls through to the error.
            output = arg;
        } else {
            return fail("unexpected argument '" + arg + "'");
        }
    }
    if (output.empty())
        return fail("no output file named");

    const vamp::Bytes image = vamp::makeDemoImage(packets, size, version, encrypted);
    // Written beside the target and renamed over it, so a failed run leaves no half file.
    const std::string temp = output + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
        ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
        // fclose writes out what is still buffered, so a full disk may show up only here. It
        // stands before the && so that the file is closed even after a short write.
        ok = (std::fclose(f) == 0) && ok;
    }
    if (ok)
        ok = std::rename(temp.c_str(), output.c_str()) == 0;
    if (!ok) {
        // The result is ignored, because after a failed open there may be nothing to remove.
        std::remove(temp.c_str());
        std::fprintf(stderr, "make-sample-firmware: cannot write '%s'\n", output.c_str());
        return 2;
    }
    std::printf("%s: %zu bytes, %u packets of %u bytes, version %s%s\n", output.c_str(),
                image.size(), packets, size, vamp::versionText(version).c_str(),
                encrypted ? ", encrypted" : "");
    return 0;
}
