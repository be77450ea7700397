#pragma once
// The windowed updater's command line: --version and --help, and one firmware file to open once
// the window is up (what a desktop's "Open With" or a double-click on a .syx file passes).

#include <QString>

#include <string>
#include <vector>

namespace updater {

class MainWindow;

struct CommandLine {
    enum class Action { Run, PrintVersion, PrintHelp, Fail };
    Action action = Action::Run;
    // The firmware file to open, as given (empty: none).
    std::string firmwareFile;
    // Why the command line cannot be followed (Action::Fail).
    std::string error;
};

// Reads the arguments after the program's name. The first of --version and --help wins; "--"
// ends the options, so that a file whose name starts with "-" can be given.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The text --help prints, for the program started as `program`.
std::string helpText(const std::string& program);

// Reads `path` into the main window as File > Open Firmware does with the file chosen there: the
// status bar shows it, or a file that cannot be used gets the same File Error box. A relative
// path is taken from the current folder, so the settings keep a path that works from anywhere.
void openFirmwareFromCommandLine(MainWindow& window, const QString& path);

} // namespace updater
