/*
 * Parses the window program's arguments, supplies the help text and passes a given file to the
 * main window. Parsing prints nothing and only records an error, because main() runs it twice:
 * first for the flags that need no display, then again once the toolkit has removed its own
 * options.
 */
#include "desktop/CommandLine.h"

#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"

#include <QFileInfo>

namespace updater {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--version") {
            // A fresh result drops any error recorded so far, so an unknown option before
            // --version does not stop it.
            return CommandLine{CommandLine::Action::PrintVersion, {}, {}};
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            return CommandLine{CommandLine::Action::PrintHelp, {}, {}};
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short to be an option and counts as a file name. Only the first
            // unknown option is reported.
            if (result.error.empty())
                result.error = "unknown option '" + arg + "'";
        } else {
            files.push_back(arg);
        }
    }
    // An unknown option takes precedence over surplus files.
    if (result.error.empty() && files.size() > 1)
        result.error = "one firmware file at a time, not " + std::to_string(files.size());
    if (!result.error.empty()) {
        result.action = CommandLine::Action::Fail;
        return result;
    }
    // An empty argument ends up the same as no file, since firmwareFile is then empty too.
    if (!files.empty())
        result.firmwareFile = files.front();
    return result;
}

std::string helpText(const std::string& program) {
    return "Usage: " + program +
           " [--version] [--help] [FILE]\n"
           "\n"
           "The desktop firmware updater for the amplifier: pick the MIDI ports in the Midi menu,\n"
           "open a firmware file with File > Open Firmware and send it with Run > Upload Code.\n"
           "Run > Check Amp Version asks the amplifier which firmware it runs and compares it "
           "with\n"
           "the loaded file's. File > Save Log writes what happened in this session to a text "
           "file.\n"
           "\n"
           "  FILE       a firmware file (.syx) to open once the window is up, as File > Open\n"
           "             Firmware would\n"
           "  --version  print the program's version and exit\n"
           "  --help     print this text and exit\n"
           "\n"
           "updater-cli does the same on the command line, without a display.\n";
}

void openFirmwareFromCommandLine(MainWindow& window, const QString& path) {
    // An absolute path passes through as it is, and the file need not exist for the path to be
    // made absolute. The result replaces the kind held for the previously loaded file.
    window.loadedFirmware.fileKind = window.readFirmwareFile(QFileInfo(path).absoluteFilePath());
}

} // namespace updater
