// The window refuses a damaged firmware file as it opens it: the "File Error" box names the first
// fault and its place, the file is not usable, and Run > Upload Code sends nothing.

#include "tests/firmware/DamagedFiles.h"
#include "tests/support/MainWindowFixture.h"

namespace {
QByteArray bytesOf(const damaged_files::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

class FirmwareRefusal : public MainWindowFixture {};
} // namespace

TEST_F(FirmwareRefusal, DamagedFilesGetTheFileErrorBoxAndNothingIsSent) {
    pickOut(0);
    ASSERT_TRUE(midi.outIsOpen(midi.lastOutHandle()));
    const QString sound = writeFile(dir.filePath("sound.syx"), bytesOf(damaged_files::soundFile()));
    int n = 0;
    for (const damaged_files::Case& c : damaged_files::cases()) {
        SCOPED_TRACE(c.what);
        // A usable file first, so that the refusal is seen to take its place.
        ASSERT_EQ(mainWindow->readFirmwareFile(sound), 2);
        const QString path =
            writeFile(dir.filePath(QString("damaged-%1.syx").arg(++n)), bytesOf(c.bytes));
        ui.clear();
        ui.openAnswers = {path};
        mainWindow->Firmware1->trigger();
        EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, QString::fromStdString(c.says));
        EXPECT_EQ(ui.boxes[0].caption, "File Error");
        EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::Ok);
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(mainWindow->StatusBar1->PanelText(i), " ") << "panel " << i;

        ui.clear();
        mainWindow->UploadCode1->trigger();
        settle();
        EXPECT_EQ(midi.count("outLongMsg"), 0);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, "Select Firmware file");
    }
}
