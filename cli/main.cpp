// updater-cli: lists the MIDI ports, checks a firmware file, asks the amplifier for its version
// and uploads firmware, on the same engine as the window, without a display.

#include "cli/Commands.h"
#include "cli/Terminal.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <cstring>

using namespace updater;

namespace {
const char kFooter[] = R"(Exit codes:
  0  done: the file was sent (and its version confirmed when --confirm was given), or the
     command succeeded
  1  bad command line
  2  the file cannot be uploaded (unreadable, not a valid firmware file, an old kind, a
     version the amplifier refuses, or older than the version the amplifier runs without
     --allow-older); nothing was sent
  3  a MIDI port is missing, not ready, or named ambiguously (empty, or fitting several
     ports), another program already sends to the amplifier's input (nothing was sent), the
     MIDI system does not answer (a JACK server that has stopped or hangs: named on standard
     error within a few seconds), or the amplifier did not reply, or replied with a
     malformed version
  4  the upload failed part-way: the MIDI port stopped taking data
  5  stopped by Ctrl-C (or SIGTERM, SIGHUP): the upload after the packet in flight, or
     the wait for the confirmation
  6  the version is not confirmed: the amplifier did not report the file's version in
     time, or it already ran that version before the upload, so its version cannot prove
     that this upload went through (look at the LOW ring)

Ports are named whole, exactly as the Midi menu of the updater lists them (see
"updater-cli ports"). -p NAME names the amplifier's port in both directions, where its
output and input have the same name.)";

const char kSubcommandFooter[] = "Exit codes: see updater-cli --help.";

constexpr std::array<const char*, 4> kSubcommands = {"ports", "check", "version", "upload"};

const char* kSubcommandChoice = "choose ports, check, version or upload (updater-cli --help "
                                "tells more)";

// The first word that is not an option, when it names no subcommand: said, with the word, before
// the parser could call it a missing subcommand. The top level's options take no value, so the
// first such word is where the subcommand belongs.
bool unknownSubcommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            return false;
        if (arg[0] == '-' && arg[1] != '\0')
            continue;
        for (const char* known : kSubcommands)
            if (std::strcmp(arg, known) == 0)
                return false;
        std::fprintf(stderr, "updater-cli: unknown subcommand \"%s\": %s.\n",
                     printableArgument(arg).c_str(), kSubcommandChoice);
        return true;
    }
    return false;
}

// What a port option shows in the help: a word for what it takes, not the parser's type.
CLI::Option* portOption(CLI::App* app, const char* names, std::string& into, const char* what) {
    return app->add_option(names, into, what)->type_name("NAME");
}
} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Firmware updater for the amplifier, on the command line."};
    // The same usage line wherever the program lies and whatever its file is called (.exe).
    app.name("updater-cli");
    // A path may start with '/' on every system: it is never read as an option.
    app.allow_windows_style_options(false);
    // Set before the subcommands are added: they take it over.
    app.set_help_flag("-h,--help", "print this help and end");
    app.set_version_flag("-V,--version", std::string("updater-cli ") + UPDATER_VERSION,
                         "print the program's version and end");
    // At most one subcommand; none only with -l (checked below, with a message of our own).
    app.require_subcommand(0, 1);
    // -v and -l are understood after the subcommand too.
    app.fallthrough();
    // "(required)" instead of the parser's capitals.
    app.get_formatter()->label("REQUIRED", "(required)");

    bool verbose = false;
    bool list = false;
    app.add_flag("-v,--verbose", verbose,
                 "also print the MIDI library's own warnings on standard error");
    app.add_flag("-l,--list", list, "list the MIDI ports, as \"ports\" does");

    PortsOptions portsOptions;
    CLI::App* ports = app.add_subcommand(
        "ports", "List the MIDI outputs and inputs, one name a line, under the headings \"Out\" "
                 "and \"In\".");
    ports->add_flag("-o,--out", portsOptions.out, "the outputs alone, one name a line, no heading");
    ports->add_flag("-i,--in", portsOptions.in, "the inputs alone, one name a line, no heading");
    ports->add_flag("-j,--json", portsOptions.json,
                    "the lists as JSON: {\"out\": [names], \"in\": [names]} (with -o or -i "
                    "that list alone)");

    std::string checkPath;
    CLI::App* check = app.add_subcommand(
        "check", "Read and check a firmware file as Open Firmware does, and describe it.");
    check->add_option("FILE", checkPath, "firmware file (.syx)")->required()->type_name("");

    std::string versionOut, versionIn, versionPort;
    CLI::App* version = app.add_subcommand(
        "version", "Ask the amplifier for its firmware version (Identity Request).");
    CLI::Option* versionPortOpt =
        portOption(version, "-p,--port", versionPort, "the amplifier's port, Out and In alike");
    CLI::Option* versionOutOpt =
        portOption(version, "-o,--out", versionOut, "MIDI Out port to send the request on");
    CLI::Option* versionInOpt =
        portOption(version, "-i,--in", versionIn, "MIDI In port the reply comes on");

    UploadOptions up;
    std::string uploadPort;
    CLI::App* upload =
        app.add_subcommand("upload", "Send a firmware file to the amplifier, packet by packet "
                                     "at the pace of the MIDI link.");
    upload->add_option("FILE", up.file, "firmware file (.syx)")->required()->type_name("");
    CLI::Option* uploadPortOpt =
        portOption(upload, "-p,--port", uploadPort,
                   "the amplifier's port, Out and In alike (the same as -o NAME -i NAME)");
    CLI::Option* out = portOption(upload, "-o,--out", up.out, "MIDI Out port to the amplifier");
    CLI::Option* in =
        portOption(upload, "-i,--in", up.in,
                   "MIDI In port from the amplifier: its version is checked before sending");
    upload->add_flag("-c,--confirm", up.confirm,
                     "after sending, wait for the amplifier to report the file's version "
                     "(needs -i or -p)");
    upload
        ->add_option("-t,--confirm-timeout", up.confirmTimeoutS,
                     "seconds to wait for the confirmation, 1 to 3600 (default 120)")
        ->type_name("SECONDS")
        ->check(CLI::Range(1u, 3600u).description(""));
    upload->add_flag("--allow-older", up.allowOlder,
                     "send a file older than the version the amplifier runs; without it such "
                     "a file is refused (the version is asked only with -i or -p)");

    // The exit codes once, under the top level's help; each subcommand's help points there.
    app.footer(kFooter);
    for (CLI::App* sub : {ports, check, version, upload})
        sub->footer(kSubcommandFooter);

    if (unknownSubcommand(argc, argv))
        return kExitUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }

    if (verbose)
        showLibraryWarnings();

    const auto usage = [](const std::string& text) {
        std::fprintf(stderr, "updater-cli: %s\n", text.c_str());
        return kExitUsage;
    };
    if (app.got_subcommand(ports))
        return listPorts(portsOptions);
    if (app.got_subcommand(check))
        return checkFile(checkPath);
    const char* portTwice = "-p names the port in both directions: give -p NAME, or -o NAME "
                            "and -i NAME, not both.";
    if (app.got_subcommand(version)) {
        if (versionPortOpt->count() > 0 &&
            (versionOutOpt->count() > 0 || versionInOpt->count() > 0))
            return usage(portTwice);
        if (versionPortOpt->count() > 0)
            return askVersion(versionPort, versionPort);
        if (versionOutOpt->count() == 0 || versionInOpt->count() == 0)
            return usage("version needs the amplifier's ports: -p NAME, or -o NAME and -i NAME.");
        return askVersion(versionOut, versionIn);
    }
    if (app.got_subcommand(upload)) {
        if (uploadPortOpt->count() > 0 && (out->count() > 0 || in->count() > 0))
            return usage(portTwice);
        if (uploadPortOpt->count() > 0) {
            up.out = uploadPort;
            up.in = uploadPort;
        } else if (out->count() == 0) {
            return usage("upload needs the MIDI Out port to the amplifier: -o NAME (or -p NAME).");
        }
        // An empty --in names no port: it is refused as any name that fits none, not taken as
        // none.
        up.withIn = in->count() > 0 || uploadPortOpt->count() > 0;
        if (up.confirm && !up.withIn)
            return usage("--confirm needs the MIDI In port from the amplifier: -i NAME (or -p "
                         "NAME).");
        return uploadFile(up);
    }
    if (list)
        return listPorts(portsOptions);
    return usage(std::string("a subcommand is required: ") + kSubcommandChoice + ".");
}
