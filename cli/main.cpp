// updater-cli: lists the MIDI ports, checks a firmware file, asks the amplifier for its version
// and uploads firmware, on the same engine as the window, without a display.

#include "cli/Commands.h"

#include <CLI/CLI.hpp>

using namespace updater;

namespace {
const char kFooter[] = R"(Exit codes:
  0  done: the file was sent (and its version confirmed when --confirm was given), or the
     command succeeded
  1  bad command line
  2  the file cannot be uploaded (unreadable, not a valid firmware file, an old kind, or a
     version the amplifier refuses); nothing was sent
  3  a MIDI port is missing, not ready, or named ambiguously (empty, or fitting several
     ports), another program already sends to the amplifier's input (nothing was sent), the
     MIDI system does not answer (a JACK server that has stopped or hangs: named on standard
     error within a few seconds), or the amplifier did not reply
  4  the upload failed part-way: the MIDI port stopped taking data
  5  stopped by Ctrl-C (or SIGTERM, SIGHUP): the upload after the packet in flight, or
     the wait for the confirmation
  6  the amplifier did not confirm the file's version

Ports are named whole, exactly as the Midi menu of the updater lists them (see
"updater-cli ports").)";
} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Firmware updater for the amplifier, on the command line."};
    // The same usage line wherever the program lies and whatever its file is called (.exe).
    app.name("updater-cli");
    // A path may start with '/' on every system: it is never read as an option.
    app.allow_windows_style_options(false);
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("updater-cli ") + UPDATER_VERSION);
    app.require_subcommand(1);

    app.add_subcommand("ports", "List the MIDI outputs and inputs, one name a line.");

    std::string checkPath;
    CLI::App* check = app.add_subcommand(
        "check", "Read and check a firmware file as Open Firmware does, and describe it.");
    check->add_option("FILE", checkPath, "firmware file (.syx)")->required();

    std::string versionOut, versionIn;
    CLI::App* version = app.add_subcommand(
        "version", "Ask the amplifier for its firmware version (Identity Request).");
    version->add_option("--out", versionOut, "MIDI Out port to send the request on")->required();
    version->add_option("--in", versionIn, "MIDI In port the reply comes on")->required();

    UploadOptions up;
    CLI::App* upload =
        app.add_subcommand("upload", "Send a firmware file to the amplifier, packet by packet "
                                     "at the pace of the MIDI link.");
    upload->add_option("FILE", up.file, "firmware file (.syx)")->required();
    upload->add_option("--out", up.out, "MIDI Out port to the amplifier")->required();
    CLI::Option* in = upload->add_option(
        "--in", up.in, "MIDI In port from the amplifier: its version is checked before sending");
    upload
        ->add_flag("--confirm", up.confirm,
                   "after sending, wait for the amplifier to report the file's version")
        ->needs(in);
    upload
        ->add_option("--confirm-timeout", up.confirmTimeoutS,
                     "seconds to wait for the confirmation (default 120)")
        ->check(CLI::Range(1u, 3600u));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }

    // An empty --in names no port: it is refused as any name that fits none, not taken as none.
    up.withIn = in->count() > 0;
    if (app.got_subcommand("ports"))
        return listPorts();
    if (app.got_subcommand(check))
        return checkFile(checkPath);
    if (app.got_subcommand(version))
        return askVersion(versionOut, versionIn);
    return uploadFile(up);
}
