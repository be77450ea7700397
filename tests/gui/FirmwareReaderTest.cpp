// The firmware reader on real files through the real main window.

#include "firmware/FirmwareCheck.h"
#include "firmware/FirmwareFile.h"
#include "tests/gui/kit/SpecialFiles.h"
#include "tests/support/MainWindowFixture.h"

#include <QDir>
#include <QFile>

#include <cstring>

using namespace updater;

namespace {
// Writes firmware images and awkward paths into the test's folder, has the main window read them,
// and compares the returned kind, the loadedFirmware fields, the status panels and the message
// boxes with what each input calls for. Many inputs are one good 916-byte file with a byte
// changed, so that a failure points at a single rule of the reader. The kind is 2 for a type-25
// file, 1 for a type-22 file and 0 for a refused one. Boxes pile up in ui until it is cleared, so
// a count of one means something only after ui.clear(). One test goes past the window and calls
// loadFirmwareFile with its own buffer.
const unsigned char kHeader[37] = {0xF0, 0x00, 0x00, 0x1B, 0x12, 0x00, 0x19, 0x03, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x04, 0x09, 0x03, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x03, 0x00, 0x01, 0x01, 0xF7};

// The 916-byte example: the header above and three packets of 256 + 37 bytes, each one message.
QByteArray exampleFile() {
    // The length is given because the second byte is zero, where a plain C string would end.
    // Header numbers hold one hex digit per byte, lowest first: the packet count at offset 7 is 3,
    // the packet size at 15 has 1 as its third digit, so 0x100 = 256, and the file size at 23
    // reads 4, 9, 3, so 0x394 = 916. The four version digits at 31 run the other way: 0, 3, 0, 1
    // is 03.01.
    QByteArray f(reinterpret_cast<const char*>(kHeader), 37);
    for (int p = 0; p < 3; ++p)
        f += char(0xF0) + QByteArray(256 + 35, 0x11) + char(0xF7);
    return f;
}

class FirmwareReader : public MainWindowFixture {
  protected:
    // Writes the bytes over the same fw.syx on each call and clears the boxes before the read, so
    // that ui.boxes afterwards holds what this one read showed.
    int read(const QByteArray& bytes) {
        const QString path = writeFile(dir.filePath("fw.syx"), bytes);
        ui.clear();
        // The result is put into fileKind here as well, so a check of that field after read() only
        // repeats the return value. The tests that call readFirmwareFile directly are the ones
        // that show the window sets it.
        mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(path);
        return mainWindow->loadedFirmware.fileKind;
    }
    QString panel(int i) const { return mainWindow->StatusBar1->PanelText(i); }
};
} // namespace

TEST_F(FirmwareReader, ValidType25FileFillsStateAndPanels) {
    EXPECT_EQ(read(exampleFile()), 2);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(mainWindow->loadedFirmware.packetCount, 3);
    EXPECT_EQ(mainWindow->loadedFirmware.packetSize, 256);
    const std::vector<char>& bytes = mainWindow->loadedFirmware.image.bytes;
    EXPECT_EQ(QByteArray(bytes.data(), qsizetype(bytes.size())), exampleFile())
        << "the image holds the whole file as it is";
    // The digits 0, 3, 0, 1 end up in one byte each of the number, the first in the highest byte.
    EXPECT_EQ(mainWindow->loadedFirmware.fileVersion, 0x00030001u);
    EXPECT_EQ(mainWindow->loadedFirmware.fileVersionRaw, 0x00030001u);
    EXPECT_EQ(panel(0), "New Firmware");
    EXPECT_EQ(panel(1), "Version 03.01");
    EXPECT_EQ(panel(2), "File Name: fw.syx");
    EXPECT_EQ(panel(3), "File Size: 916 Bytes");
    EXPECT_EQ(panel(4), "Encrypted");
    // The panel shows the bare file name, while the state keeps the full path.
    EXPECT_EQ(mainWindow->loadedFirmware.firmwareFileName, dir.filePath("fw.syx"));
}

TEST_F(FirmwareReader, HeaderVariantsAreDecodedAsStored) {
    // Each case overwrites one byte of the good file. Offset 35 is the encryption byte, 31 the
    // first version digit and 30 the highest file-size digit. A digit is shown as '0' plus its
    // value, so 10 becomes ':'. An 8 at offset 30 sets bit 31 of the signed size: -2147483648 +
    // 916 = -2147482732.
    struct Case {
        const char* what;
        int offset;
        unsigned char value;
        QString panel1, panel3, panel4;
    } cases[] = {
        {"encryption 2 is not encrypted", 35, 0x02, "Version 03.01", "File Size: 916 Bytes", " "},
        {"digit 10 shows the character after 9", 31, 0x0A, "Version :3.01", "File Size: 916 Bytes",
         "Encrypted"},
        {"a high size digit gives a negative size", 30, 0x08, "Version 03.01",
         "File Size: -2147482732 Bytes", "Encrypted"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the changes do not add up.
        QByteArray f = exampleFile();
        f[c.offset] = char(c.value);
        // Still accepted: an odd value in these three places changes what is shown, not whether
        // the file can be used.
        EXPECT_EQ(read(f), 2) << c.what;
        EXPECT_EQ(panel(1), c.panel1) << c.what;
        EXPECT_EQ(panel(3), c.panel3) << c.what;
        EXPECT_EQ(panel(4), c.panel4) << c.what;
    }
}

TEST_F(FirmwareReader, OldType22File) {
    // 100 bytes are enough here, although a type-25 file with this header would be refused as
    // incomplete.
    QByteArray f = exampleFile().left(100);
    f[6] = 22;
    f[15] = 0x01;
    // A value that no header here holds, so that any write to the field by the read would show.
    mainWindow->loadedFirmware.packetCount = 77;
    EXPECT_EQ(read(f), 1);
    EXPECT_EQ(mainWindow->loadedFirmware.fileVersion, 1u);
    EXPECT_EQ(mainWindow->loadedFirmware.packetCount, 77)
        << "a type-22 file leaves the packet fields alone";
    EXPECT_EQ(panel(1), "Version Old  ");
    // This is the length of the file itself; the bytes at offsets 23 to 30 still spell 916.
    EXPECT_EQ(panel(3), "File Size: 100 Bytes");
    EXPECT_EQ(panel(4), "Encrypted");
}

TEST_F(FirmwareReader, RefusedFilesShowWhyAndLeaveNothingUsable) {
    const QString invalid = "Not a valid KAVRO code file";
    struct Case {
        const char* what;
        QByteArray bytes;
        QString message;
    };
    // Each damaged copy breaks one thing, so the message can be tied to it. Offsets 2 and 4 lie in
    // the fixed bytes at the start, and offset 6 is the type, where 0x19 and 22 are the values the
    // other tests load.
    QByteArray badMarker = exampleFile();
    badMarker[4] = 0x13;
    QByteArray badMaker = exampleFile();
    badMaker[2] = 0x01;
    QByteArray unknownType = exampleFile();
    unknownType[6] = 0x20;
    QByteArray spill = exampleFile();
    // The box names the byte and not the count, because 0x1F is above 15 and so is no digit at
    // all.
    spill[7] = 0x1F; // 31 packets: more than the file holds
    QByteArray negative = exampleFile();
    negative[22] = 0x08; // packet size with the sign bit set
    QByteArray noPackets = exampleFile().left(37);
    noPackets[7] = 0x00; // a header alone that announces no packet: nothing could be sent
    const Case cases[] = {
        {"wrong marker byte", badMarker, invalid},
        {"wrong maker", badMaker, invalid},
        {"unknown type", unknownType, invalid},
        {"shorter than the header", exampleFile().left(36), invalid},
        {"empty file", QByteArray(), invalid},
        {"negative packet size", negative, invalid},
        {"header announcing no packets", noPackets, invalid},
        {"a header byte that is not a digit", spill,
         "The firmware file is damaged in the header, byte 8 (file offset 7): 0x1F is not a digit "
         "of the packet count; each of its eight bytes holds 0 to 15. A damaged file is never "
         "sent; use an undamaged copy of the file."},
        {"one byte short", exampleFile().chopped(1),
         "The firmware file is incomplete: its header describes 916 bytes, but the file holds "
         "only 915 bytes."},
    };
    for (const Case& c : cases) {
        // A good file goes first in every round, so that kind 0 and the blank panels are seen to
        // replace something.
        read(exampleFile());
        ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
        EXPECT_EQ(read(c.bytes), 0) << c.what;
        EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0) << c.what;
        // An assertion and not an expectation, since the next lines index the first box.
        ASSERT_EQ(ui.boxes.size(), 1u) << c.what;
        EXPECT_EQ(ui.boxes[0].text, c.message) << c.what;
        EXPECT_EQ(ui.boxes[0].caption, "File Error");
        EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::Ok);
        // A refusal leaves a single space in panels 1 to 4, not an empty string.
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(panel(i), " ") << c.what;
    }
    // The decoded fields of a refused file are kept; only the kind marks it unusable.
    EXPECT_EQ(mainWindow->loadedFirmware.packetCount, 3);
}

// A path that names no readable regular file gets the file-operation box at once (never a wait
// for a writer), and the panels no longer show the file loaded before.
TEST_F(FirmwareReader, PathsThatAreNotReadableRegularFilesAreRefusedAtOnce) {
    using special_files::Kind;
    const QString ops =
        "Can't perform one of the following file operations: Open, Seek, Read, Close.";
    const QString target = writeFile(dir.filePath("target.syx"), exampleFile());
    struct Case {
        const char* what;
        QString path;
        // False when the special file could not be made; the loop then reports that case and goes
        // on with the others.
        bool made;
        QString said; // what the box says after the file-operation sentence
    };
    const QString notRegular =
        " is not a regular file (it is a folder, a device, a pipe or a socket).";
    // Makes the node at once, while the list of cases is being built. A braced list is evaluated
    // from left to right, so the FIFO exists before the link to it is made.
    auto node = [&](Kind k, const char* file) {
        const QString path = dir.filePath(file);
        return Case{special_files::name(k), path, special_files::make(k, path),
                    "\"" + path + "\"" + notRegular};
    };
    const QString fifo = dir.filePath("fifo.syx");
    const QString link = dir.filePath("link.syx");
    std::vector<Case> cases = {
        {"missing file", dir.filePath("missing.syx"), true,
         "\"" + dir.filePath("missing.syx") + "\" was not found."},
        {"empty path", QString(), true, "No file name was given."},
        node(Kind::Fifo, "fifo.syx"),
        node(Kind::Folder, "folder.syx"),
        node(Kind::Socket, "socket.syx"),
        node(Kind::Device, "device.syx"),
        {"link to a FIFO", link, special_files::link(fifo, link), "\"" + link + "\"" + notRegular},
    };
    for (const Case& c : cases) {
        if (!c.made) {
            ADD_FAILURE() << "could not make the " << c.what;
            continue;
        }
        // Puts target.syx into the panels and the state first, so that the checks below can tell a
        // cleared window from one that was never filled.
        ASSERT_EQ(mainWindow->readFirmwareFile(target), 2);
        ASSERT_EQ(panel(2), "File Name: target.syx");
        ui.clear();
        EXPECT_EQ(mainWindow->readFirmwareFile(c.path), 0) << c.what;
        EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0) << c.what;
        ASSERT_EQ(ui.boxes.size(), 1u) << c.what;
        EXPECT_EQ(ui.boxes[0].text, ops + "\n\n" + c.said) << c.what;
        EXPECT_EQ(ui.boxes[0].caption, "File Error") << c.what;
        // Faults in opening or reading offer Cancel too; faults in the content have only Ok.
        EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::OkCancel) << c.what;
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(panel(i), " ") << c.what << ", panel " << i;
    }
    // Through the Open Firmware menu the window stays usable as well.
    ui.openAnswers = {fifo};
    mainWindow->Firmware1->trigger();
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 0);
    // The boxes of the last round were not cleared, so the newest text is the one to look at.
    EXPECT_EQ(ui.texts().back(), ops + "\n\n\"" + fifo + "\"" + notRegular);
}

TEST_F(FirmwareReader, FilesLargerThanAFirmwareFileHoldsAreRefusedBeforeAByteIsStored) {
    read(exampleFile());
    QByteArray big = exampleFile();
    // One byte over the limit is enough. What the added byte holds does not matter, as the size
    // alone decides.
    big.resize(kMaxFirmwareBytes + 1);
    EXPECT_EQ(read(big), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "The firmware file is too large: it holds 1048577 bytes, and a "
                                "firmware file holds at most 1048576 bytes.");
    EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::Ok);
    // The bytes of the good file read at the start are gone too, so nothing of it can be sent by
    // mistake.
    EXPECT_TRUE(mainWindow->loadedFirmware.image.bytes.empty());
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(panel(i), " ");
    // Exactly the most a firmware file holds is fine: one packet that fills it.
    QByteArray full = exampleFile().left(37);
    // The header takes 37 bytes and the framing of the one packet another 37, which leaves 1048576
    // - 74 = 1048502 bytes, or 0xFFFB6.
    const int size = int(kMaxFirmwareBytes) - 2 * 37;
    for (int d = 0; d < 8; ++d) {
        full[7 + d] = char(d == 0 ? 1 : 0);
        // Lowest digit first: 0xFFFB6 is stored as 6, 11, 15, 15, 15, 0, 0, 0. The file-size
        // digits still say 916, and the file is accepted all the same.
        full[15 + d] = char((size >> (4 * d)) & 0x0F);
    }
    full += char(0xF0) + QByteArray(size + 35, 0x11) + char(0xF7);
    EXPECT_EQ(read(full), 2);
}

// The loader on its own, as a command-line program uses it.
TEST_F(FirmwareReader, LoaderTellsWhatKeptAFileFromBeingRead) {
    using special_files::Kind;
    char buffer[64];
    std::memset(buffer, 0x55, sizeof buffer);
    // The order of the cases matters: "one byte too many" expects the 0x11 bytes that "fits" left
    // in the buffer. The size is the file's real one even when it is too large, and 0 when nothing
    // could be read.
    struct Case {
        const char* what;
        QString path;
        QByteArray bytes; // written to path when not empty
        FileProblem problem;
        int64_t size;
    } cases[] = {
        {"fits", dir.filePath("fits"), QByteArray(64, 0x11), FileProblem::None, 64},
        {"empty", dir.filePath("empty"), QByteArray(), FileProblem::None, 0},
        {"one byte too many", dir.filePath("big"), QByteArray(65, 0x22), FileProblem::TooLarge, 65},
        {"missing", dir.filePath("missing"), QByteArray(), FileProblem::NotFound, 0},
        {"FIFO", dir.filePath("fifo"), QByteArray(), FileProblem::NotRegularFile, 0},
        {"folder", dir.path(), QByteArray(), FileProblem::NotRegularFile, 0},
    };
    // The loop writes only files that have bytes, so the empty one is made here; otherwise it
    // would count as missing.
    writeFile(dir.filePath("empty"), QByteArray());
    ASSERT_TRUE(special_files::make(Kind::Fifo, dir.filePath("fifo")));
    for (const Case& c : cases) {
        if (!c.bytes.isEmpty())
            writeFile(c.path, c.bytes);
        const FileLoad l = loadFirmwareFile(c.path.toStdString(), buffer, sizeof buffer);
        EXPECT_EQ(l.problem, c.problem) << c.what;
        EXPECT_EQ(l.size, c.size) << c.what;
        if (c.problem == FileProblem::None) {
            EXPECT_EQ(QByteArray(buffer, int(l.size)), c.bytes) << c.what;
        }
        if (c.problem == FileProblem::TooLarge) {
            EXPECT_EQ(buffer[0], 0x11) << "nothing stored: the bytes of the file before stay";
        }
    }
}

TEST_F(FirmwareReader, LongPathIsKeptWhole) {
    QString sub = dir.path();
    // Six folders of 51 characters each with the slash, plus "/fw.syx", make 313 before the test
    // folder's own path is added, while no single name is longer than 50.
    for (int i = 0; i < 6; ++i)
        sub += "/" + QString(50, QChar('a' + i));
    QDir().mkpath(sub);
    const QString path = writeFile(sub + "/fw.syx", exampleFile());
    ASSERT_GT(path.size(), 300);
    EXPECT_EQ(mainWindow->readFirmwareFile(path), 2);
    EXPECT_EQ(mainWindow->loadedFirmware.firmwareFileName, path);
}

TEST_F(FirmwareReader, OpenFirmwareMenu) {
    const QString path = writeFile(dir.filePath("menu.syx"), exampleFile());
    // The scripted answer stands in for the user's choice in the dialog; a null string stands for
    // Cancel.
    ui.openAnswers = {path};
    mainWindow->Firmware1->trigger();
    ASSERT_EQ(ui.openFilters.size(), 1u);
    EXPECT_EQ(ui.openFilters[0], "Syx files (*.syx)|*.syx");
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    // Cancelling the dialog changes nothing.
    ui.openAnswers = {QString()};
    mainWindow->Firmware1->trigger();
    EXPECT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    EXPECT_EQ(mainWindow->loadedFirmware.firmwareFileName, path);
    EXPECT_EQ(mainWindow->StatusBar1->PanelText(2), "File Name: menu.syx");
}
