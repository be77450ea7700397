#pragma once
// Where the program's settings file lives. On Linux that is the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config) in a folder of the program's own; a settings file that
// already lies beside the program is kept there instead, so that a portable setup (the program
// and its settings in one folder) goes on working. The program never starts a new settings file
// beside itself: its folder may be the system's (a package's /usr/bin), where a run as root would
// otherwise write into it.

#include <QString>

namespace updater {

// The folder inside the user's configuration folder that holds the settings file.
inline constexpr const char* kSettingsFolderName = "Kavro_ZUL_Updater";

// The user's configuration folder from the environment's values: `xdgConfigHome` when it is an
// absolute path (a relative one is ignored, as the XDG rules say), else `home` + "/.config";
// empty when neither gives an absolute path.
QString userConfigFolder(const QString& xdgConfigHome, const QString& home);

struct SettingsPlace {
    // The settings file to read and write.
    QString path;
    // Empty, or why the folder for `path` could not be made, in the user's words: the user is
    // told, and a save there fails and says so.
    QString problem;
};

// The settings file for the program at `exePath`, whose file name is the executable's base name
// with ".INI": beside the program when such a file (or anything of that name) is already there,
// else in `configFolder` (the user's configuration folder), inside kSettingsFolderName, which is
// made (with its missing parents, for the user alone) when it is missing.
SettingsPlace chooseSettingsPlace(const QString& exePath, const QString& configFolder);

// Makes `folder` and its missing parents (mode 0700, as the XDG rules ask). Returns an empty
// string on success, else what went wrong in the user's words.
QString makeFolder(const QString& folder);

} // namespace updater
