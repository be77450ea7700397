// The menus' keys and captions on the real main window: Ctrl+O and Ctrl+Q from the keyboard,
// "…" on the items that open a dialog, and Help > About.

#include "gui/kit/IniFile.h"
#include "tests/support/MainWindowFixture.h"

#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QTest>

namespace {
class MenuKeys : public MainWindowFixture {
  protected:
    void prepare() override {
        writeFile(iniPath, "[INI_VERSION]\r\nVERSION=1\r\n[FIRST_TIME]\r\nFT=0\r\n");
    }
    // A key pressed in the main window as the user would, the window in front.
    void press(QKeyCombination key) {
        mainWindow->activateWindow();
        QApplication::setActiveWindow(mainWindow);
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
        QTest::keyClick(mainWindow, key.key(), key.keyboardModifiers());
    }
};
} // namespace

// The captions that name what the items do stay, with "…" added where a dialog opens.
TEST_F(MenuKeys, CaptionsAndShortcuts) {
    struct Case {
        QAction* item;
        const char* caption;
        QKeySequence keys;
    } cases[] = {
        {mainWindow->Firmware1, "Open &Firmware\u2026", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {mainWindow->SaveLog1, "Save &Log\u2026", QKeySequence()},
        {mainWindow->Exit1, "E&xit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {mainWindow->StartupHelp1, "Startup Help", QKeySequence()},
        {mainWindow->TestMidiConnection1, "Test Connection\u2026", QKeySequence()},
        {mainWindow->UploadCode1, "Upload Code", QKeySequence()},
        {mainWindow->About1, "&About\u2026", QKeySequence()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.item->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(c.item->shortcut(), c.keys) << c.caption;
    }
    EXPECT_EQ(mainWindow->Firmware1->objectName(), "Firmware1");
    EXPECT_EQ(mainWindow->Help1->title(), "&Help");
    EXPECT_EQ(mainWindow->File1->actions().last(), mainWindow->StartupHelp1)
        << "Startup Help stays the File menu's last item";
}

TEST_F(MenuKeys, CtrlOOpensTheFirmwareFileDialog) {
    ui.openAnswers = {QString()}; // the user cancels
    press(Qt::CTRL | Qt::Key_O);
    EXPECT_EQ(ui.openFilters.size(), 1u) << "the open-file dialog was not shown";
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0);
}

TEST_F(MenuKeys, CtrlQClosesTheWindowAndSavesTheSettings) {
    QFile::remove(iniPath);
    press(Qt::CTRL | Qt::Key_Q);
    EXPECT_FALSE(mainWindow->isVisible());
    EXPECT_EQ(IniFile(iniPath).ReadInteger("INI_VERSION", "VERSION", 0), 1);
}

TEST_F(MenuKeys, AboutTellsVersionLicenceAndWhereTheLogAndSettingsAre) {
    mainWindow->About1->trigger();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "About");
    const QString text = ui.boxes[0].text;
    EXPECT_TRUE(text.contains("Version " UPDATER_TEST_VERSION)) << text;
    EXPECT_TRUE(text.contains("Licence: ")) << text;
    EXPECT_TRUE(text.contains("File > Save Log\u2026")) << text;
    EXPECT_TRUE(text.contains("Settings file: " + iniPath)) << text;
}
