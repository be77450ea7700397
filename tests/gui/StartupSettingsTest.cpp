// Start and close of the main window with its settings file.

#include "gui/WindowPlace.h"
#include "gui/kit/IniFile.h"
#include "gui/wizard/WelcomeWizard.h"
#include "tests/gui/kit/SpecialFiles.h"
#include "tests/support/MainWindowFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <algorithm>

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
        settlePlace();
    }
    // Lets the window put its frame in place once the frame is known (a few checks, 150 ms
    // apart, on the real time).
    static void settlePlace() {
        QEventLoop loop;
        QTimer::singleShot(600, &loop, &QEventLoop::quit);
        loop.exec();
    }
    void closeWindow() {
        mainWindow->close();
        ASSERT_FALSE(mainWindow->isVisible());
    }
    // Where the frame lands when asked for `p` on the one screen of the test platform: moved
    // onto the screen's available area by the least distance. The test screen is small, so
    // even the default place (100, 100) may be moved.
    static QPoint onScreen(QPoint p) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize frame = mainWindow->frameGeometry().size();
        return QPoint(std::clamp(p.x(), area.left(), area.right() + 1 - frame.width()),
                      std::clamp(p.y(), area.top(), area.bottom() + 1 - frame.height()));
    }
    static QPoint defaultPlace() { return onScreen(QPoint(100, 100)); }
};
} // namespace

TEST_F(Startup, FirstRunWithoutSettingsFile) {
    settlePlace();
    EXPECT_TRUE(mainWindow->StartupHelp1->isChecked());
    EXPECT_EQ(mainWindow->pos(), defaultPlace());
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
    EXPECT_EQ(ini.ReadInteger("START_POS", "X", 0), defaultPlace().y());
    EXPECT_EQ(ini.ReadInteger("START_POS", "Y", 0), defaultPlace().x());
    const QByteArray text = readAll(iniPath);
    EXPECT_FALSE(text.contains("FT=")) << text.constData();
    EXPECT_FALSE(text.contains("FILE=")) << text.constData();
}

TEST_F(Startup, PositionKeysPairTopWithXAndLeftWithY) {
    startWith("[INI_VERSION]\nVERSION=1\n[START_POS]\nX=50\nY=30\n[FIRST_TIME]\nFT=0\n");
    EXPECT_EQ(mainWindow->y(), 50);
    EXPECT_EQ(mainWindow->x(), 30);
    EXPECT_FALSE(mainWindow->StartupHelp1->isChecked());
    clock.advance(1000);
    EXPECT_FALSE(welcomeWizard->isVisible()) << "no wizard when first-time help is off";
    closeWindow();
    IniFile ini(iniPath);
    EXPECT_EQ(ini.ReadInteger("START_POS", "X", 0), 50);
    EXPECT_EQ(ini.ReadInteger("START_POS", "Y", 0), 30);
    EXPECT_FALSE(ini.ReadBool("FIRST_TIME", "FT", true));
}

TEST_F(Startup, OtherFormatVersionForgetsPositionFileAndPorts) {
    const QString fw = writeFile(dir.filePath("fw.syx"), validImage());
    startWith(("[INI_VERSION]\nVERSION=2\n[FIRST_TIME]\nFT=0\n[START_POS]\nX=10\nY=20\n"
               "[FIRMWARE]\nFILE=" +
               fw + "\n[MIDI_SELECTION]\nMIDI_OutPort=1\n")
                  .toUtf8());
    EXPECT_EQ(mainWindow->pos(), defaultPlace());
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
    settlePlace();
    EXPECT_EQ(mainWindow->pos(), defaultPlace());
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0);
    EXPECT_EQ(mainWindow->StatusBar1->PanelText(2), QString());
    EXPECT_TRUE(mainWindow->None->isChecked());
    EXPECT_FALSE(mainWindow->StartupHelp1->isChecked()) << "first-time help is still honoured";
    EXPECT_EQ(ui.texts(), std::vector<QString>{"Could not save program settings."});
    QFile::setPermissions(iniPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readAll(iniPath), text);
}

// The stored place is the frame's (X its top, Y its left), and the frame comes back there, kept
// wholly within the screen's available area: a place partly or wholly off the screen is moved
// onto it by the least distance.
TEST_F(Startup, FrameComesBackWhereItWasKeptOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize frame = mainWindow->frameGeometry().size();
    ASSERT_LE(frame.width(), area.width());
    ASSERT_LE(frame.height(), area.height());
    const int right = area.right() + 1 - frame.width();    // the rightmost left edge on screen
    const int bottom = area.bottom() + 1 - frame.height(); // the lowest top edge on screen
    const int midX = (area.left() + right) / 2, midY = (area.top() + bottom) / 2;
    struct Case {
        int x, y; // as stored: X is the top, Y the left
        QPoint expected;
    } cases[] = {
        {midY, midX, QPoint(midX, midY)},
        {area.top(), area.left(), area.topLeft()},
        {bottom, right, QPoint(right, bottom)},
        {-20, -40, area.topLeft()},                        // partly off, above and left
        {midY, -650, QPoint(area.left(), midY)},           // mostly off to the left
        {bottom + 30, right + 500, QPoint(right, bottom)}, // partly off, below and right
        {32767, midX, QPoint(midX, bottom)},               // wholly off below
        {midY, 32767, QPoint(right, midY)},                // wholly off to the right
        {-3000, midX, QPoint(midX, area.top())},           // wholly off above
        {2147483647, 2147483647, QPoint(right, bottom)},   // the extremes
        {-2147483647 - 1, -2147483647 - 1, area.topLeft()},
    };
    for (const Case& c : cases) {
        startWith(QString("[INI_VERSION]\nVERSION=1\n[FIRST_TIME]\nFT=0\n[START_POS]\nX=%1\nY=%2\n")
                      .arg(c.x)
                      .arg(c.y)
                      .toUtf8());
        EXPECT_EQ(mainWindow->frameGeometry().topLeft(), c.expected) << "X=" << c.x << " Y=" << c.y;
        EXPECT_TRUE(area.contains(mainWindow->frameGeometry())) << "X=" << c.x << " Y=" << c.y;
    }
    // What is saved is the frame's place, whatever the frame's size: the next start puts the
    // frame, not the window inside it, back there.
    mainWindow->move(midX + 3, midY - 2);
    const QPoint frameAt = mainWindow->frameGeometry().topLeft();
    closeWindow();
    IniFile ini(iniPath);
    EXPECT_EQ(ini.ReadInteger("START_POS", "X", 0), frameAt.y());
    EXPECT_EQ(ini.ReadInteger("START_POS", "Y", 0), frameAt.x());
    startWith(readAll(iniPath));
    EXPECT_EQ(mainWindow->frameGeometry().topLeft(), frameAt);
}

// Screens of different sizes side by side, with a gap: the frame goes onto the screen it shares
// the most with, or the nearest one.
TEST(WindowPlace, OntoTheScreenItSharesMostWithOrTheNearest) {
    const QList<QRect> areas = {QRect(0, 0, 1000, 800), QRect(1100, 200, 800, 600)};
    const QSize frame(300, 200);
    struct Case {
        const char* what;
        QPoint wanted, expected;
    } cases[] = {
        {"inside the first", {10, 20}, {10, 20}},
        {"inside the second", {1200, 300}, {1200, 300}},
        {"across the gap, mostly on the first", {900, 100}, {700, 100}},
        {"across the gap, mostly on the second", {1050, 300}, {1100, 300}},
        {"below the gap, nearer the second", {1020, 810}, {1100, 600}},
        {"above, nearer the second", {1600, -100}, {1600, 200}},
        {"below both, nearer the second", {1300, 5000}, {1300, 600}},
        {"far left", {-9000, 300}, {0, 300}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeOnScreen(c.wanted, frame, areas), c.expected) << c.what;
    // A frame larger than the screen keeps its top-left corner (title and menu) on it.
    EXPECT_EQ(placeOnScreen({-50, -50}, QSize(1200, 900), {QRect(0, 0, 1000, 800)}), QPoint(0, 0));
    EXPECT_EQ(placeOnScreen({5, 6}, frame, {}), QPoint(5, 6)) << "no screen: as it was";
}

TEST(WindowPlace, PositionsAreNeitherSavedNorAppliedOnWayland) {
    EXPECT_FALSE(windowPositionsKnown("wayland"));
    EXPECT_FALSE(windowPositionsKnown("wayland-egl"));
    EXPECT_TRUE(windowPositionsKnown("xcb"));
    EXPECT_TRUE(windowPositionsKnown("offscreen"));
    EXPECT_TRUE(windowPositionsKnown("windows"));
}

// Where the settings live is decided once, at start: the close writes where the start read.
TEST_F(Startup, SettingsAreSavedWhereTheyWereRead) {
    startWith("[INI_VERSION]\nVERSION=1\n[FIRST_TIME]\nFT=0\n[START_POS]\nX=11\nY=12\n");
    ASSERT_EQ(mainWindow->pos(), QPoint(12, 11));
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

// Without a file chosen by the test, the settings live in the user's configuration folder
// ($XDG_CONFIG_HOME here), made at start; never beside the program, where none was.
TEST_F(Startup, SettingsGoToTheUsersConfigFolderMadeAtStart) {
    stop();
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const QString config = dir.filePath("config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    setSettingsPathOverride(QString());
    const QString program = QCoreApplication::applicationFilePath();
    const QString besideProgram =
        QFileInfo(program).absoluteDir().filePath(QFileInfo(program).completeBaseName() + ".INI");
    ASSERT_FALSE(QFile::exists(besideProgram));
    const QString expected =
        config + "/Kavro_ZUL_Updater/" + QFileInfo(program).completeBaseName() + ".INI";
    ui.clear();
    start();
    EXPECT_EQ(settingsPath(), expected);
    EXPECT_TRUE(QFileInfo(config + "/Kavro_ZUL_Updater").isDir());
    EXPECT_TRUE(ui.boxes.empty());
    closeWindow();
    EXPECT_EQ(IniFile(expected).ReadInteger("INI_VERSION", "VERSION", 0), 1);
    EXPECT_FALSE(QFile::exists(besideProgram));
    stop();

    // A folder that cannot be made is told at start, the save at close says it failed, and
    // nothing is written anywhere else.
    writeFile(dir.filePath("blocked"), "a file where the folder should be");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("blocked/config")));
    ui.clear();
    start();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(
        ui.boxes[0].text.startsWith("The settings folder \"" + dir.filePath("blocked/config")))
        << ui.boxes[0].text;
    EXPECT_TRUE(mainWindow->StartupHelp1->isChecked()) << "the defaults";
    closeWindow();
    EXPECT_EQ(ui.texts().back(), "Could not save program settings.");
    EXPECT_FALSE(QFile::exists(besideProgram));
    stop();

    if (oldXdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldXdg);
    setSettingsPathOverride(iniPath);
    ui.clear();
    start();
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
        settlePlace();
        EXPECT_EQ(mainWindow->pos(), defaultPlace()) << c.what;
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
    EXPECT_EQ(mainWindow->pos(), defaultPlace());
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
    EXPECT_EQ(mainWindow->Firmware1->text(), "Open &Firmware\u2026");
}
