// The windowed program's command line: the flags, and a firmware file given on it, read into the
// real main window (offscreen) as File > Open Firmware reads the file chosen there.

#include "desktop/CommandLine.h"

#include "gui/kit/IniFile.h"
#include "tests/support/MainWindowFixture.h"

#include <QDir>

#include <string>
#include <vector>

namespace {

using Action = CommandLine::Action;

TEST(CommandLineParse, FlagsFileAndMistakes) {
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {{}, Action::Run, "", ""},
        {{"firmware.syx"}, Action::Run, "firmware.syx", ""},
        {{"--version"}, Action::PrintVersion, "", ""},
        {{"-h"}, Action::PrintHelp, "", ""},
        // The first of the two flags wins, whatever else is there.
        {{"--help", "--version"}, Action::PrintHelp, "", ""},
        {{"a.syx", "--bogus", "--version"}, Action::PrintVersion, "", ""},
        // After "--" a name that starts with "-" is a file, and so is "-" anywhere.
        {{"--", "--version"}, Action::Run, "--version", ""},
        {{"-"}, Action::Run, "-", ""},
        {{"--bogus", "a.syx"}, Action::Fail, "", "unknown option '--bogus'"},
        {{"-x"}, Action::Fail, "", "unknown option '-x'"},
        {{"a.syx", "b.syx"}, Action::Fail, "", "one firmware file at a time, not 2"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.firmwareFile, c.file);
        EXPECT_EQ(line.error, c.error);
    }
}

class FileOnCommandLine : public MainWindowFixture {
  protected:
    // The boxes and the window's state after File > Open Firmware chose `path`.
    std::vector<RecordedBox> openFromMenu(const QString& path) {
        ui.clear();
        ui.openAnswers = {path};
        mainWindow->Firmware1->trigger();
        return ui.boxes;
    }
    std::vector<RecordedBox> openFromCommandLine(const QString& path) {
        ui.clear();
        openFirmwareFromCommandLine(*mainWindow, path);
        return ui.boxes;
    }
    QString panels() const {
        QStringList texts;
        for (int i = 1; i <= 4; ++i)
            texts << mainWindow->StatusBar1->PanelText(i);
        return texts.join(" | ");
    }
};

TEST_F(FileOnCommandLine, AGoodFileIsLoadedAsTheMenuLoadsItAndKeptWithItsWholePath) {
    const QString good = writeFile(dir.filePath("good.syx"), makeImage(3, 256));
    ASSERT_TRUE(openFromMenu(good).empty());
    const QString byMenu = panels();
    const int kindByMenu = mainWindow->loadedFirmware.fileKind;
    ASSERT_EQ(kindByMenu, 2) << "the sample should be an uploadable file";
    mainWindow->loadedFirmware.reset();
    for (int i = 1; i <= 4; ++i)
        mainWindow->StatusBar1->SetPanelText(i, " ");

    // Given relative to the folder the program was started in.
    const QString started = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const std::vector<RecordedBox> boxes = openFromCommandLine("good.syx");
    ASSERT_TRUE(QDir::setCurrent(started));
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, kindByMenu);
    EXPECT_EQ(panels(), byMenu);
    EXPECT_EQ(mainWindow->loadedFirmware.firmwareFileName, good);

    // The settings keep the whole path, so that the next start finds the file from anywhere.
    mainWindow->close();
    EXPECT_EQ(IniFile(iniPath).ReadString("FIRMWARE", "FILE", "no file"), good);
}

TEST_F(FileOnCommandLine, AFileThatCannotBeUsedGetsTheMenusFileErrorBox) {
    const QByteArray image = makeImage(3, 256);
    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"missing", dir.filePath("missing.syx")},
        {"cut short", writeFile(dir.filePath("short.syx"), image.left(image.size() - 100))},
        {"a folder", dir.path()},
        {"empty", writeFile(dir.filePath("empty.syx"), QByteArray())},
    };
    const QString good = writeFile(dir.filePath("good.syx"), image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<RecordedBox> byMenu = openFromMenu(c.path);
        ASSERT_EQ(byMenu.size(), 1u);
        EXPECT_EQ(byMenu[0].caption, "File Error");
        // A usable file first, so that the refusal is seen to take its place.
        ASSERT_TRUE(openFromCommandLine(good).empty());
        const std::vector<RecordedBox> byCommandLine = openFromCommandLine(c.path);
        ASSERT_EQ(byCommandLine.size(), 1u);
        EXPECT_EQ(byCommandLine[0].text, byMenu[0].text);
        EXPECT_EQ(byCommandLine[0].caption, byMenu[0].caption);
        EXPECT_EQ(byCommandLine[0].buttons, byMenu[0].buttons);
        EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0);
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(mainWindow->StatusBar1->PanelText(i), " ") << "panel " << i;
    }
}

} // namespace
