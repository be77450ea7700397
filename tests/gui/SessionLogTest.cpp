// The session log: what one session leaves in it, File > Save Log with its failures, the bound on
// memory, and the open dialog starting where the last firmware file was.

#include "gui/kit/SessionLog.h"
#include "tests/gui/kit/SpecialFiles.h"
#include "tests/support/MainWindowFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace updater;

namespace {
// Runs sessions in the real main window and reads the log they leave, either from sessionLog() or
// from the file that Save Log writes. That log is shared by the whole process, so prepare()
// empties it before the window starts; the window's own "Started" line is thus kept. SetUp()
// replaces the save dialog with a hook that notes the proposed name in `proposed` and answers with
// `saveAnswer`, where an empty answer means Cancel. A test therefore sets saveAnswer before it
// triggers SaveLog1. The last test needs no window and fills a SessionLog of its own.
class SessionLogWindow : public MainWindowFixture {
  protected:
    void prepare() override { sessionLog().clear(); }
    void SetUp() override {
        MainWindowFixture::SetUp();
        mainWindow->wizardTimer->SetEnabled(false);
        uiHooks().saveDialog = [this](TSaveDialog& d) {
            proposed = d.FileName;
            if (saveAnswer.isEmpty())
                return false;
            d.FileName = saveAnswer;
            return true;
        };
    }
    QString savedText(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
        return QString::fromUtf8(f.readAll());
    }
    // Index of the first line holding `part` at or after line `from`, or -1.
    static int find(const QStringList& lines, const QString& part, int from = 0) {
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].contains(part))
                return i;
        return -1;
    }
    QString saveAnswer;
    QString proposed;
};
} // namespace

TEST_F(SessionLogWindow, AWholeSessionIsSavedInTheOrderItHappened) {
    // The version digits 0, 3, 0, 1 appear in the log as 03.01.
    const QString fw =
        writeFile(dir.filePath("amp-0301.syx"), makeImage(3, 16, "\x00\x03\x00\x01"));
    pickOut(0);
    pickIn(0);
    ASSERT_TRUE(mainWindow->portSelection.midiOutReady && mainWindow->portSelection.midiInReady);
    mainWindow->readFirmwareFile(fw);
    ASSERT_EQ(mainWindow->loadedFirmware.fileKind, 2);
    // The reply reaches the log only after settle() has let the window handle it.
    ASSERT_TRUE(midi.injectSysEx(identityReply("0104")));
    settle();
    // This failed read does two jobs: it logs a "File Error" message, and it leaves no usable
    // file, which is why the upload after it is refused.
    mainWindow->readFirmwareFile(dir.filePath("missing.syx"));
    mainWindow->UploadCode1->trigger();
    ASSERT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Refused)
        << "the amp's version refuses no file";

    saveAnswer = dir.filePath("session.txt");
    mainWindow->SaveLog1->trigger();
    // Only the folders are compared, so the proposed file name is free to change.
    EXPECT_EQ(QFileInfo(proposed).absolutePath(), QFileInfo(fw).absolutePath())
        << "proposed next to the firmware";
    const QStringList lines = savedText(saveAnswer).split('\n', Qt::SkipEmptyParts);
    // Each search starts at the line of the last match and not after it, because the file's path
    // and its "3 packets of 16 bytes" may share a line. A part that comes too early is reported as
    // missing.
    int at = 0;
    for (const QString& part :
         {QString("Started Kavro ZUL Updater"), QString("MIDI Out opened: \"USB Audio Device\""),
          QString("MIDI In opened: \"USB Audio Device\""),
          QString("Firmware file loaded: " + fw + ", version 03.01, "),
          QString("3 packets of 16 bytes"), QString("Identity Reply: the amp runs version 01.04"),
          QString("Message \"File Error\": "), QString("Upload Code: no file"),
          QString("Upload ended after 0:00: refused, nothing sent")}) {
        const int next = find(lines, part, at);
        EXPECT_GE(next, 0) << "missing or out of order: " << part << "\n" << lines.join('\n');
        // After a miss the place stays where it was, so one missing part does not make the later
        // ones fail as well.
        if (next >= 0)
            at = next;
    }
}

TEST_F(SessionLogWindow, AnUploadIsLoggedWithItsPacketsOutcomeAndTheEndMessage) {
    mainWindow->readFirmwareFile(writeFile(dir.filePath("fw.syx"), makeImage(4, 16)));
    pickOut(0);
    mainWindow->UploadCode1->trigger();
    // The upload goes on after the trigger returns, so the outcome and the log are read only once
    // the session has ended.
    waitForSessionEnd();
    ASSERT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    const QStringList lines = sessionLog().lines();
    const int start = find(lines, "Upload Code: fw.syx, 4 packets");
    // The searches begin at the upload's first line, so that port lines from before it are not
    // taken for its own.
    const int box = find(lines, "Message \"Status\": Firmware Sent!", start);
    const int end = find(lines, ": every packet sent", start);
    const int closed = find(lines, "MIDI Out closed: \"USB Audio Device\"", start);
    EXPECT_GE(start, 0);
    EXPECT_GT(box, start);
    EXPECT_GT(closed, start) << "the end of an upload closes the ports";
    // The closing line comes after the message, so the time it gives includes the time the message
    // was up.
    EXPECT_GT(end, box);
    // The upload's pauses and shows run on the test clock: the time is theirs, not zero.
    EXPECT_TRUE(lines[end].contains(QRegularExpression("Upload ended after 0:[1-5][0-9]")))
        << lines[end];
}

TEST_F(SessionLogWindow, AFailedSaveSaysWhyOnceAndLeavesNothingBehind) {
    // A plain file used as a folder in the third case: no path below it can be created.
    const QString blocker = writeFile(dir.filePath("plain-file"), "x");
    QDir().mkpath(dir.filePath("a-folder"));
    struct Case {
        const char* what;
        QString path;
    } cases[] = {
        {"missing folder", dir.filePath("no-such-folder/log.txt")},
        {"a folder", dir.filePath("a-folder")},
        {"under a plain file", blocker + "/log.txt"},
    };
    for (const Case& c : cases) {
        ui.clear();
        saveAnswer = c.path;
        mainWindow->SaveLog1->trigger();
        ASSERT_EQ(ui.boxes.size(), 1u) << c.what;
        EXPECT_EQ(ui.boxes[0].caption, "Save Log") << c.what;
        // The box starts with the path that failed; the reason after it is left open, as it may
        // differ between systems.
        EXPECT_TRUE(ui.boxes[0].text.startsWith("The log was not saved: " + c.path)) << c.what;
        EXPECT_FALSE(QFileInfo(c.path).isFile()) << c.what;
    }
    // The failed saves must not have touched what was in the way: the plain file keeps its one
    // byte and the folder gets no file.
    EXPECT_EQ(savedText(blocker), "x");
    EXPECT_TRUE(QDir(dir.filePath("a-folder")).isEmpty());
}

// A FIFO, a socket or a device node, or a link to one, chosen as the log's file is refused and
// stays what it was: a save never replaces it with a regular file.
TEST_F(SessionLogWindow, ASaveNeverReplacesWhatIsNotARegularFile) {
    using special_files::Kind;
    for (const Kind kind : {Kind::Fifo, Kind::Socket, Kind::Device}) {
        // The number of the kind keeps the three names apart in the one test folder.
        const QString node = dir.filePath(QString("node-%1").arg(int(kind)));
        ASSERT_TRUE(special_files::make(kind, node)) << special_files::name(kind);
        const QString link = node + "-link";
        ASSERT_TRUE(special_files::link(node, link));
        for (const QString& chosen : {node, link}) {
            // Noted before the save and compared after it. A save that wrote a new file and
            // renamed it over the old one would change the type.
            const char before = special_files::nodeType(chosen);
            ui.clear();
            saveAnswer = chosen;
            mainWindow->SaveLog1->trigger();
            ASSERT_EQ(ui.boxes.size(), 1u) << chosen.toStdString();
            // The message names the path the user chose, so for a link it is the link and not its
            // target.
            EXPECT_EQ(ui.boxes[0].text,
                      "The log was not saved: " + chosen + " is not a regular file.");
            EXPECT_EQ(special_files::nodeType(chosen), before) << chosen.toStdString();
        }
    }
}

TEST_F(SessionLogWindow, ASaveReplacesTheOldFileWholeAndLeavesNoTemporaryFile) {
    // Far longer than the new log, so that writing over it without cutting it short would leave a
    // tail of 'o'.
    const QString target = writeFile(dir.filePath("session.txt"), QByteArray(100000, 'o'));
    sessionLog().add("marker line");
    saveAnswer = target;
    mainWindow->SaveLog1->trigger();
    EXPECT_TRUE(ui.boxes.empty());
    const QString saved = savedText(target);
    // Three in a row are looked for, because single ones occur in ordinary words.
    EXPECT_FALSE(saved.contains("ooo")) << "nothing of the old file is left";
    EXPECT_TRUE(saved.contains("marker line"));
    EXPECT_TRUE(saved.endsWith('\n'));
    // Hidden files are listed too, so a leftover whose name starts with "session" would show up
    // even with a hidden attribute.
    EXPECT_EQ(QDir(dir.path()).entryList({"session*"}, QDir::Files | QDir::Hidden),
              QStringList{"session.txt"});

    // Cancelling the dialog writes nothing.
    saveAnswer.clear();
    // The file is removed first, so that its absence afterwards proves nothing was written.
    QFile::remove(target);
    mainWindow->SaveLog1->trigger();
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(SessionLogWindow, TheOpenDialogStartsInTheFolderOfTheLastFirmwareFile) {
    QDir().mkpath(dir.filePath("firmware"));
    const QString fw = writeFile(dir.filePath("firmware/fw.syx"), makeImage(2, 16));
    // Differs from an empty folder, so the first check also fails when the dialog never came up.
    QString startedIn = "not shown";
    uiHooks().openDialog = [&](TOpenDialog& d) {
        startedIn = d.InitialDir;
        // Answers as Cancel: the starting folder is all that is wanted, and no file gets loaded by
        // the dialog.
        return false;
    };
    mainWindow->Firmware1->trigger();
    EXPECT_TRUE(startedIn.isEmpty()) << "no file yet: the toolkit's choice";
    mainWindow->readFirmwareFile(fw);
    mainWindow->Firmware1->trigger();
    EXPECT_EQ(startedIn, dir.filePath("firmware"));
    // A file that could not be opened does not move it.
    mainWindow->readFirmwareFile(dir.filePath("elsewhere/none.syx"));
    mainWindow->Firmware1->trigger();
    EXPECT_EQ(startedIn, dir.filePath("firmware"));
}

TEST(SessionLog, KeepsTheLatestLinesEachOnOneLineAndCutToLength) {
    SessionLog log;
    // Events count from 0, so with 123 too many the first 123 go, the oldest kept is "event 123"
    // and the newest is kMaxLines + 122.
    const int extra = 123;
    for (int i = 0; i < SessionLog::kMaxLines + extra; ++i)
        log.add(QString("event %1").arg(i));
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), SessionLog::kMaxLines);
    EXPECT_TRUE(lines.front().endsWith(QString("event %1").arg(extra))) << lines.front();
    EXPECT_TRUE(lines.back().endsWith(QString("event %1").arg(SessionLog::kMaxLines + extra - 1)));
    EXPECT_EQ(log.dropped(), extra);
    EXPECT_TRUE(log.text().startsWith(QString("(%1 earlier lines were dropped").arg(extra)));

    // Empties the log so that the two lines added next are the only ones.
    log.clear();
    log.add("first\nsecond\r\nthird");
    log.add(QString(5000, 'y'));
    ASSERT_EQ(log.lines().size(), 2);
    // A line break becomes " / ", and "\r\n" counts as one break and not two.
    EXPECT_TRUE(log.lines()[0].endsWith("first / second / third"));
    // The limit is on the whole stored line, including what the log puts before the text.
    EXPECT_EQ(log.lines()[1].size(), SessionLog::kMaxLineLength);
    // One newline ends each of the two lines; the breaks inside the first event are gone.
    EXPECT_EQ(log.text().count('\n'), 2);
}
