// Where the settings file is kept, on real folders: beside the program only when a file is
// already there, else in the user's configuration folder, made when missing.

#include "gui/kit/SettingsPlace.h"
#include "tests/support/UiRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace updater;

namespace {
class SettingsPlaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(program));
        writeFile(exe, "program");
    }
    QTemporaryDir dir;
    QString program = dir.filePath("prog");
    QString exe = program + "/updater";
    QString config = dir.filePath("home/.config");
};
} // namespace

TEST(SettingsConfigFolder, FromTheEnvironment) {
    struct Case {
        const char *xdg, *home, *expected;
    } cases[] = {
        {"/x/cfg", "/home/u", "/x/cfg"},
        {"/x/cfg/", "/home/u", "/x/cfg"},
        {"", "/home/u", "/home/u/.config"},
        {"relative/cfg", "/home/u", "/home/u/.config"}, // a relative one is not to be used
        {"", "", ""},
        {"", "relative", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(userConfigFolder(c.xdg, c.home), QString(c.expected))
            << "XDG_CONFIG_HOME=" << c.xdg << " HOME=" << c.home;
}

// A file already beside the program is used, whatever its folder allows: a portable setup keeps
// working. Without one, the program's folder is never written to, writable or not.
TEST_F(SettingsPlaceTest, BesideTheProgramOnlyWhenAFileIsAlreadyThere) {
    const QString inConfig = config + "/Kavro_ZUL_Updater/updater.INI";
    EXPECT_EQ(chooseSettingsPlace(exe, config).path, inConfig) << "writable folder, no file";
    EXPECT_FALSE(QFile::exists(program + "/updater.INI"));

    writeFile(program + "/updater.INI", "[INI_VERSION]\r\nVERSION=1\r\n");
    const SettingsPlace beside = chooseSettingsPlace(exe, config);
    EXPECT_EQ(beside.path, program + "/updater.INI");
    EXPECT_TRUE(beside.problem.isEmpty());

    // A link there (even to nothing yet) is the user's too.
    QFile::remove(program + "/updater.INI");
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.INI"), program + "/updater.INI"));
    EXPECT_EQ(chooseSettingsPlace(exe, config).path, program + "/updater.INI");
}

// The folder is made with its missing parents, for the user alone, and what is in it stays.
TEST_F(SettingsPlaceTest, ConfigFolderIsMadeWhenMissingAndKeptWhenThere) {
    const SettingsPlace made = chooseSettingsPlace(exe, config);
    EXPECT_TRUE(made.problem.isEmpty()) << made.problem.toStdString();
    const QFileInfo folder(config + "/Kavro_ZUL_Updater");
    ASSERT_TRUE(folder.isDir());
    EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                      QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    writeFile(made.path, "[INI_VERSION]\r\nVERSION=1\r\n");
    const SettingsPlace again = chooseSettingsPlace(exe, config);
    EXPECT_EQ(again.path, made.path);
    EXPECT_TRUE(again.problem.isEmpty());
    QFile f(made.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "[INI_VERSION]\r\nVERSION=1\r\n");
}

// A folder that cannot be made is named with the reason (a file stands in its way, which stops
// even root), and nothing is made or removed.
TEST_F(SettingsPlaceTest, AFolderThatCannotBeMadeIsToldWithItsReason) {
    writeFile(dir.filePath("home"), "a file where the home folder should be");
    const SettingsPlace place = chooseSettingsPlace(exe, config);
    EXPECT_EQ(place.path, config + "/Kavro_ZUL_Updater/updater.INI");
    EXPECT_TRUE(place.problem.contains(config + "/Kavro_ZUL_Updater"))
        << place.problem.toStdString();
    EXPECT_TRUE(place.problem.contains("is there but is not a folder"))
        << place.problem.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath("home")).isFile());

    const SettingsPlace none = chooseSettingsPlace(exe, QString());
    EXPECT_TRUE(none.path.isEmpty());
    EXPECT_FALSE(none.problem.isEmpty());
}
