// Start and close of the main window with its settings file.

#include "gui/kit/IniFile.h"
#include "gui/wizard/WelcomeWizard.h"
#include "tests/gui/kit/SpecialFiles.h"
#include "tests/support/MainWindowFixture.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

using namespace updater;

namespace {
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray validImage() {
    return makeImage(2, 64);
}

class Startup : public MainWindowFixture {
  protected:
    // Writes the settings file and starts the windows again with it.
    void startWith(const QByteArray& ini) {
        stop();
        writeFile(iniPath, ini);
        ui.clear();
        start();
    }
    void closeWindow() {
        mainWindow->close();
        ASSERT_FALSE(mainWindow->isVisible());
    }
};
} // namespace

TEST_F(Startup, FirstRunWithoutSettingsFile) {
    EXPECT_TRUE(mainWindow->StartupHelp1->isChecked());
    EXPECT_EQ(mainWindow->pos(), QPoint(100, 100));
    EXPECT_EQ(mainWindow->windowTitle(), "Kavro ZUL Updater v3.01alpha");
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(mainWindow->StatusBar1->PanelText(i).isEmpty());
    EXPECT_TRUE(mainWindow->None->isChecked());
    EXPECT_TRUE(mainWindow->NoneIn->isChecked());
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0);
    clock.advance(399);
    EXPECT_FALSE(welcomeWizard->isVisible());
    clock.advance(1);
    EXPECT_TRUE(welcomeWizard->isVisible()) << "the wizard opens 400 ms after start";
    welcomeWizard->hide();
    clock.advance(2000);
    EXPECT_FALSE(welcomeWizard->isVisible()) << "and only once";

    closeWindow();
    IniFile ini(iniPath);
    EXPECT_EQ(ini.ReadInteger("INI_VERSION", "VERSION", 0), 1);
    EXPECT_EQ(ini.ReadInteger("MIDI_SELECTION", "MIDI_OutPort", 0), -1);
    EXPECT_EQ(ini.ReadInteger("MIDI_SELECTION", "MIDI_InPort", 0), -1);
    EXPECT_EQ(ini.ReadInteger("START_POS", "X", 0), 100);
    EXPECT_EQ(ini.ReadInteger("START_POS", "Y", 0), 100);
    const QByteArray text = readAll(iniPath);
    EXPECT_FALSE(text.contains("FT=")) << text.constData();
    EXPECT_FALSE(text.contains("FILE=")) << text.constData();
}

TEST_F(Startup, PositionKeysPairTopWithXAndLeftWithY) {
    startWith("[INI_VERSION]\nVERSION=1\n[START_POS]\nX=50\nY=300\n[FIRST_TIME]\nFT=0\n");
    EXPECT_EQ(mainWindow->y(), 50);
    EXPECT_EQ(mainWindow->x(), 300);
    EXPECT_FALSE(mainWindow->StartupHelp1->isChecked());
    clock.advance(1000);
    EXPECT_FALSE(welcomeWizard->isVisible()) << "no wizard when first-time help is off";
    closeWindow();
    IniFile ini(iniPath);
    EXPECT_EQ(ini.ReadInteger("START_POS", "X", 0), 50);
    EXPECT_EQ(ini.ReadInteger("START_POS", "Y", 0), 300);
    EXPECT_FALSE(ini.ReadBool("FIRST_TIME", "FT", true));
}

TEST_F(Startup, OtherFormatVersionForgetsPositionFileAndPorts) {
    const QString fw = writeFile(dir.filePath("fw.syx"), validImage());
    startWith(("[INI_VERSION]\nVERSION=2\n[FIRST_TIME]\nFT=0\n[START_POS]\nX=10\nY=20\n"
               "[FIRMWARE]\nFILE=" +
               fw + "\n[MIDI_SELECTION]\nMIDI_OutPort=1\n")
                  .toUtf8());
    EXPECT_EQ(mainWindow->pos(), QPoint(100, 100));
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0);
    EXPECT_FALSE(mainWindow->StartupHelp1->isChecked()) << "first-time help is still honoured";
    IniFile ini(iniPath);
    EXPECT_EQ(ini.ReadString("FIRMWARE", "FILE", "gone"), "gone");
    EXPECT_EQ(ini.ReadInteger("MIDI_SELECTION", "MIDI_OutPort", 99), 99);
    EXPECT_FALSE(ini.ReadBool("FIRST_TIME", "FT", true));
}

// A file of another format version is never read for the window, whether or not its sections
// could be erased: a read-only one keeps them on disk, and the window still starts as new.
TEST_F(Startup, OtherFormatVersionFeedsNothingEvenWhenItCannotBeRewritten) {
    const QString fw = writeFile(dir.filePath("fw.syx"), validImage());
    const QByteArray text = ("[INI_VERSION]\r\nVERSION=2\r\n[FIRST_TIME]\r\nFT=0\r\n"
                             "[START_POS]\r\nX=10\r\nY=20\r\n[FIRMWARE]\r\nFILE=" +
                             fw + "\r\n[MIDI_SELECTION]\r\nMIDI_OutPort=1\r\n")
                                .toUtf8();
    stop();
    writeFile(iniPath, text);
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner);
    ui.clear();
    start();
    EXPECT_EQ(mainWindow->pos(), QPoint(100, 100));
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0);
    EXPECT_EQ(mainWindow->StatusBar1->PanelText(2), QString());
    EXPECT_TRUE(mainWindow->None->isChecked());
    EXPECT_FALSE(mainWindow->StartupHelp1->isChecked()) << "first-time help is still honoured";
    EXPECT_EQ(ui.texts(), std::vector<QString>{"Could not save program settings."});
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readAll(iniPath), text);
}

// A stored position that would put the whole window off every screen leaves it unreachable: such
// a window opens at the default place; one that is partly on a screen stays where it was.
TEST_F(Startup, WindowWhollyOffEveryScreenOpensAtTheDefaultPlace) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        int x, y; // as stored: X is the top, Y the left
        QPoint expected;
    } cases[] = {
        {32767, 100, QPoint(100, 100)},
        {100, 32767, QPoint(100, 100)},
        {-3000, 100, QPoint(100, 100)},
        {100, -3000, QPoint(100, 100)},
        {2147483647, 2147483647, QPoint(100, 100)},
        {-2147483647 - 1, 0, QPoint(100, 100)},
        {screen.bottom() - 10, screen.right() - 10,
         QPoint(screen.right() - 10, screen.bottom() - 10)},
        {-20, -40, QPoint(-40, -20)},
        {100, -650, QPoint(-650, 100)}, // the window's right-hand part is on the screen
        {50, 300, QPoint(300, 50)},
    };
    for (const Case& c : cases) {
        startWith(QString("[INI_VERSION]\nVERSION=1\n[FIRST_TIME]\nFT=0\n[START_POS]\nX=%1\nY=%2\n")
                      .arg(c.x)
                      .arg(c.y)
                      .toUtf8());
        EXPECT_EQ(mainWindow->pos(), c.expected) << "X=" << c.x << " Y=" << c.y;
    }
}

// Where the settings live is decided once, at start: the close writes where the start read.
TEST_F(Startup, SettingsAreSavedWhereTheyWereRead) {
    startWith("[INI_VERSION]\nVERSION=1\n[FIRST_TIME]\nFT=0\n[START_POS]\nX=11\nY=12\n");
    const QString elsewhere = dir.filePath("elsewhere.INI");
    setSettingsPathOverride(elsewhere);
    mainWindow->move(30, 40);
    closeWindow();
    setSettingsPathOverride(iniPath);
    EXPECT_FALSE(QFile::exists(elsewhere));
    IniFile ini(iniPath);
    EXPECT_EQ(ini.ReadInteger("START_POS", "X", 0), 40);
    EXPECT_EQ(ini.ReadInteger("START_POS", "Y", 0), 30);
}

// The place chosen at start for a program in `folder`: a readable settings file next to the
// program is used even when the folder cannot be written (a save then fails and says so).
TEST_F(Startup, SettingsPlaceNextToTheProgramWhenThereIsAFileOrTheFolderIsWritable) {
    const QString config = dir.filePath("config");
    struct Case {
        const char* what;
        bool fileThere;
        bool folderWritable;
        bool nextToProgram;
    } cases[] = {
        {"writable folder, no file", false, true, true},
        {"writable folder, a file", true, true, true},
        {"read-only folder, a file", true, false, true},
        {"read-only folder, no file", false, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString folder = dir.filePath(QString("prog%1").arg(n++));
        QDir().mkpath(folder);
        const QString exe = folder + "/updater";
        writeFile(exe, "program");
        if (c.fileThere)
            writeFile(folder + "/updater.INI", "[INI_VERSION]\r\nVERSION=1\r\n");
        if (!c.folderWritable)
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QString place = chooseSettingsPath(exe, config);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        EXPECT_EQ(place, c.nextToProgram ? folder + "/updater.INI" : config + "/updater.INI")
            << c.what;
    }
}

// A settings file that is not a regular file (or a link to one that is not) is never waited on:
// the window starts with the defaults, and the close writes nothing through it and says so.
TEST_F(Startup, SettingsFileThatIsNotARegularFileGivesDefaultsAndIsNeverReplaced) {
    using special_files::Kind;
    struct Case {
        const char* what;
        Kind kind;
        bool viaLink;
    } cases[] = {
        {"FIFO", Kind::Fifo, false},     {"link to a FIFO", Kind::Fifo, true},
        {"device", Kind::Device, false}, {"link to a device", Kind::Device, true},
        {"socket", Kind::Socket, false}, {"folder", Kind::Folder, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        stop();
        const QString node = dir.filePath(QString("node%1").arg(n));
        const QString path = c.viaLink ? dir.filePath(QString("link%1.INI").arg(n)) : node;
        ++n;
        if (!special_files::make(c.kind, node) || (c.viaLink && !special_files::link(node, path))) {
            ADD_FAILURE() << "could not make the " << c.what;
            continue;
        }
        const char before = special_files::nodeType(node);
        setSettingsPathOverride(path);
        ui.clear();
        start();
        EXPECT_EQ(mainWindow->pos(), QPoint(100, 100)) << c.what;
        EXPECT_TRUE(mainWindow->StartupHelp1->isChecked()) << c.what;
        EXPECT_TRUE(ui.boxes.empty()) << c.what;
        mainWindow->close();
        EXPECT_EQ(ui.texts(), std::vector<QString>{"Could not save program settings."}) << c.what;
        EXPECT_EQ(special_files::nodeType(node), before) << c.what;
        if (c.viaLink) {
            EXPECT_EQ(special_files::nodeType(path), 'l') << c.what;
        }
    }
    stop();
    setSettingsPathOverride(iniPath);
    start();
}

TEST_F(Startup, RememberedFileThatIsAFifoIsRefusedAtOnce) {
    const QString fifo = dir.filePath("fw.syx");
    ASSERT_TRUE(special_files::make(special_files::Kind::Fifo, fifo));
    startWith(
        ("[INI_VERSION]\nVERSION=1\n[FIRST_TIME]\nFT=0\n[FIRMWARE]\nFILE=" + fifo + "\n").toUtf8());
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0);
    EXPECT_EQ(ui.texts(), std::vector<QString>{"Can't perform one of the following file "
                                               "operations: Open, Seek, Read, Close.\n\n\"" +
                                               fifo +
                                               "\" is not a regular file (it is a folder, a "
                                               "device, a pipe or a socket)."});
}

TEST_F(Startup, RememberedFileIsLoadedBeforeTheWindowShowsAndForgottenWhenInvalid) {
    const QString fw = writeFile(dir.filePath("fw.syx"), validImage());
    startWith(("[INI_VERSION]\nVERSION=1\n[FIRMWARE]\nFILE=" + fw +
               "\n[MIDI_SELECTION]\nMIDI_OutPort=1\n")
                  .toUtf8());
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    EXPECT_EQ(mainWindow->StatusBar1->PanelText(2), "File Name: fw.syx");
    EXPECT_TRUE(mainWindow->None->isChecked()) << "the saved port is not restored";
    closeWindow();
    EXPECT_EQ(IniFile(iniPath).ReadString("FIRMWARE", "FILE", ""), fw);

    // The same file, now damaged: the reader's box comes at start, the key goes at close.
    writeFile(fw, "not firmware at all, but long enough for a header......");
    startWith(readAll(iniPath));
    EXPECT_EQ(ui.texts(), std::vector<QString>{"Not a valid KAVRO code file"});
    closeWindow();
    EXPECT_EQ(IniFile(iniPath).ReadString("FIRMWARE", "FILE", "gone"), "gone");
}

TEST_F(Startup, FileKeyValues) {
    startWith("[INI_VERSION]\nVERSION=1\n[FIRMWARE]\nFILE=no file\n");
    EXPECT_TRUE(ui.boxes.empty());
    startWith("[INI_VERSION]\nVERSION=1\n[FIRMWARE]\nFILE=\n");
    EXPECT_EQ(ui.texts(), std::vector<QString>{"Can't perform one of the following file "
                                               "operations: Open, Seek, Read, Close.\n\nNo file "
                                               "name was given."});
}

TEST_F(Startup, UnwritableSettingsAtCloseSaysSoOnceAndKeepsTheOldFile) {
    const QByteArray before = "[INI_VERSION]\r\nVERSION=1\r\n[START_POS]\r\nX=7\r\nY=8\r\n";
    startWith(before);
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner);
    ui.clear();
    closeWindow();
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Could not save program settings.");
    EXPECT_EQ(ui.boxes[0].caption, "ini");
    EXPECT_EQ(readAll(iniPath), before);
}

TEST_F(Startup, GarbageSettingsFileStartsWithDefaults) {
    QByteArray garbage;
    for (int i = 0; i < 5000; ++i)
        garbage.append(char((i * 131) ^ 0x5A));
    startWith(garbage);
    EXPECT_EQ(mainWindow->pos(), QPoint(100, 100));
    EXPECT_TRUE(mainWindow->StartupHelp1->isChecked());
    closeWindow();
    EXPECT_EQ(IniFile(iniPath).ReadInteger("INI_VERSION", "VERSION", 0), 1);
}

TEST_F(Startup, WindowLayout) {
    EXPECT_EQ(mainWindow->Client->size(), QSize(703, 375));
    EXPECT_EQ(mainWindow->Lamps.size(), 36u);
    EXPECT_EQ(mainWindow->Image1->geometry(), QRect(0, -1, 700, 284));
    EXPECT_FALSE(mainWindow->Label1->isVisibleTo(mainWindow));
    EXPECT_FALSE(mainWindow->CGauge1->isVisibleTo(mainWindow));
    EXPECT_EQ(mainWindow->StatusBar1->PanelText(0), "New Firmware");
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(0), "Current Firmware");
    EXPECT_EQ(mainWindow->Button1->text(), "Cancel");
    EXPECT_GE(mainWindow->Button1->y(), 375) << "below the client area, never seen";
    EXPECT_TRUE(mainWindow->replyTimer->Enabled());
    EXPECT_FALSE(mainWindow->warningBlinkTimer->Enabled());
    EXPECT_EQ(mainWindow->warningBlinkTimer->Interval(), 500u);
    EXPECT_EQ(mainWindow->File1->title(), "&File");
    EXPECT_EQ(mainWindow->Midi1->title(), "&Midi");
    EXPECT_EQ(mainWindow->Run1->title(), "&Run");
    EXPECT_EQ(mainWindow->UploadCode1->text(), "Upload Code");
    EXPECT_EQ(mainWindow->Firmware1->text(), "Open &Firmware");
}
