#include "gui/kit/SettingsPlace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace updater {

QString userConfigFolder(const QString& xdgConfigHome, const QString& home) {
    if (QDir::isAbsolutePath(xdgConfigHome))
        return QDir::cleanPath(xdgConfigHome);
    if (QDir::isAbsolutePath(home))
        return QDir::cleanPath(home + "/.config");
    return {};
}

QString makeFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
#ifdef _WIN32
    if (!QDir().mkpath(clean))
        return QString("\"%1\" could not be made").arg(clean);
    return {};
#else
    // Each missing step from the top down, so that the failing one is named with its reason.
    const QStringList parts = clean.split('/', Qt::SkipEmptyParts);
    QString step;
    for (const QString& part : parts) {
        step += "/" + part;
        const QByteArray name = QFile::encodeName(step);
        struct stat st {};
        if (::stat(name.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return QString("\"%1\" is there but is not a folder").arg(step);
            continue;
        }
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return QString("\"%1\" could not be made: %2")
                .arg(step, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return {};
#endif
}

SettingsPlace chooseSettingsPlace(const QString& exePath, const QString& configFolder) {
    const QFileInfo exe(exePath);
    const QString name = exe.completeBaseName() + ".INI";
    const QString besideProgram = exe.absoluteDir().filePath(name);
    // Anything of that name beside the program is the user's portable setup (a link to a file
    // elsewhere, or one the program may not write, included): it is used, and a save that
    // cannot go there says so.
    const QFileInfo beside(besideProgram);
    if (beside.exists() || beside.isSymLink())
        return {besideProgram, {}};
    if (configFolder.isEmpty())
        return {{},
                "No configuration folder is known for the settings: neither XDG_CONFIG_HOME nor "
                "HOME names one."};
    const QString folder = QDir(configFolder).filePath(kSettingsFolderName);
    SettingsPlace place{QDir(folder).filePath(name), {}};
    if (const QString problem = makeFolder(folder); !problem.isEmpty())
        place.problem = "The settings folder \"" + folder + "\" could not be made (" + problem +
                        "). The program runs with its default settings, and what is changed now "
                        "cannot be saved.";
    return place;
}

} // namespace updater
