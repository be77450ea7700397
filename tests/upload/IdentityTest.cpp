// Received SysEx messages through the real input component and the main window's handler: the
// hex log, the reply's version and where it is shown, and the reply time-out.

#include "gui/wizard/MidiTestDialog.h"
#include "gui/wizard/WelcomeWizard.h"
#include "tests/support/MainWindowFixture.h"

#include <QTextDocument>

#include <deque>

using namespace updater;

namespace {

class Identity : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        mainWindow->wizardTimer->SetEnabled(false);
        pickIn(0);
        ASSERT_TRUE(mainWindow->portSelection.midiInReady);
        mainWindow->Memo1->Clear();
    }
    void receive(const std::vector<uint8_t>& bytes) {
        if (bytes.empty()) // no device delivers an empty message; the handler must cope
            mainWindow->onSysExReceived(mainWindow->MidiIn1, nullptr, 0);
        else
            ASSERT_TRUE(midi.injectSysEx(bytes));
        settle();
    }
    TMemo* memo() const { return mainWindow->Memo1; }
};

// The log as the handler's steps build it, one message after the other.
struct LogModel {
    QStringList lines;
    void receive(const std::vector<uint8_t>& m) {
        if (lines.size() > 20)
            lines.removeFirst();
        QString hex;
        for (uint8_t b : m)
            hex += QString("%1 ").arg(b, 2, 16, QChar('0')).toUpper();
        lines.append(hex);
        if (m.size() >= 16 && m[1] == 0x7E)
            lines.append(
                QString("%1%2.%3%4").arg(QChar(m[12]), QChar(m[13]), QChar(m[14]), QChar(m[15])));
    }
};

// Characters a change of the text touched (removed plus added).
struct TextWork {
    qint64 chars = 0;
    explicit TextWork(TMemo* memo) {
        QObject::connect(memo->document(), &QTextDocument::contentsChange,
                         [this](int, int removed, int added) { chars += removed + added; });
    }
};
} // namespace

TEST_F(Identity, GenuineReplySetsAndShowsTheVersion) {
    const int before = memo()->LineCount();
    receive(identityReply("0104"));
    EXPECT_EQ(ampIdentity.lastReplyKind.load(), 126);
    EXPECT_EQ(ampIdentity.ampVersion.load(), 65540);
    EXPECT_EQ(ampIdentity.ampVersionString(), "01.04");
    ASSERT_EQ(memo()->LineCount(), before + 2);
    EXPECT_EQ(memo()->Lines()[before], "F0 7E 00 06 02 00 00 1B 19 00 01 00 30 31 30 34 F7 ");
    EXPECT_EQ(memo()->Lines()[before + 1], "01.04");
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(1), "Version 01.04");
    EXPECT_TRUE(midiTestDialog->Label2->isVisibleTo(midiTestDialog));
    EXPECT_EQ(midiTestDialog->Label2->text(), "Connected, current code version is 01.04");
    EXPECT_EQ(welcomeWizard->Label3->text(), "Connected, current code version is 01.04");
    EXPECT_TRUE(welcomeWizard->Label3->isVisibleTo(welcomeWizard));

    // While the wizard does not want replies, its label keeps what it had.
    ampIdentity.wizardShowsReply = false;
    receive(identityReply("0309"));
    EXPECT_EQ(welcomeWizard->Label3->text(), "Connected, current code version is 01.04");
    EXPECT_EQ(midiTestDialog->Label2->text(), "Connected, current code version is 03.09");
}

TEST_F(Identity, OtherAndShortMessagesNeverReadPastTheirEnd) {
    receive(identityReply("0104"));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int kind; // lastReplyKind afterwards
    } cases[] = {
        {"maker's own message", {0xF0, 0x00, 0x00, 0x1B, 0x12, 0x00, 0x19, 0xF7}, 0x19},
        {"kind byte read as signed", {0xF0, 0x00, 0x00, 0x1B, 0x12, 0x00, 0xF7}, -9},
        {"empty", {}, -9},
        {"too short for a kind", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, -9},
        {"universal but too short for a version",
         {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x05, 0x1B, 0x01, 0x00, 0x02, 0x00, 0x31, 0x32, 0xF7},
         5},
        // Terminal control bytes, a colon and DEL where the digits belong: no version at all.
        {"version bytes that are not digits",
         {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x06, 0x1B, 0x01, 0x00, 0x02, 0x00, 0x1B, 0x3A, 0x7F,
          0x30, 0xF7},
         6},
        {"one version byte not a digit",
         {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x07, 0x1B, 0x01, 0x00, 0x02, 0x00, 0x30, 0x33, 0x30,
          0x2F, 0xF7},
         7},
    };
    for (const Case& c : cases) {
        receive(c.bytes);
        EXPECT_EQ(ampIdentity.lastReplyKind.load(), c.kind) << c.what;
        EXPECT_EQ(ampIdentity.ampVersion.load(), 65540) << c.what;
        EXPECT_EQ(ampIdentity.ampVersionString(), "01.04") << c.what;
        EXPECT_EQ(mainWindow->StatusBar2->PanelText(1), "Version 01.04") << c.what;
        EXPECT_EQ(memo()->Lines().last().size(), int(3 * c.bytes.size())) << c.what;
    }
}

TEST_F(Identity, LogKeepsAboutTwentyLines) {
    for (int i = 0; i < 20; ++i)
        memo()->AddLine("x");
    receive({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7});
    EXPECT_EQ(memo()->LineCount(), 21) << "20 lines: nothing deleted";
    receive(identityReply("0104"));
    EXPECT_EQ(memo()->LineCount(), 22) << "one deleted, two added";
}

TEST_F(Identity, MessagesThatArriveTogetherLeaveTheLogAsOneAfterTheOther) {
    // Messages that reach the window in one batch: the log must read as if each had been
    // handled on its own, whatever the log held before.
    const std::vector<uint8_t> other = {0xF0, 0x00, 0x00, 0x1B, 0x12, 0x00, 0x19, 0xF7};
    struct Case {
        int before;        // lines in the log beforehand
        const char* batch; // r: an Identity Reply, o: another message
    } cases[] = {{0, "o"},       {0, "rrrrrrrrrrrrrrrrrrrrrrrrr"},
                 {19, "ror"},    {20, "o"},
                 {21, "r"},      {5, "oooooooooooooooooooooooooooo"},
                 {40, "rororo"}, {300, "oooooooooooooooooooorrr"}};
    for (const Case& c : cases) {
        memo()->Clear();
        LogModel model;
        for (int i = 0; i < c.before; ++i) {
            memo()->AddLine(QString::number(i));
            model.lines.append(QString::number(i));
        }
        int n = 0;
        for (const char* k = c.batch; *k; ++k, ++n) {
            const char digits[5] = {'0', '1', char('0' + n / 10), char('0' + n % 10), 0};
            const auto m = *k == 'r' ? identityReply(digits) : other;
            model.receive(m);
            ASSERT_TRUE(midi.injectSysEx(m));
        }
        settle();
        EXPECT_EQ(memo()->Lines(), model.lines) << c.before << " lines, then " << c.batch;
        EXPECT_EQ(memo()->toPlainText(), model.lines.join('\n')) << c.before << ", " << c.batch;
    }
}

TEST_F(Identity, TrimmingTheLogTouchesOnlyTheLineTrimmed) {
    const QString line(300, QChar('A'));
    for (int i = 0; i < 2000; ++i)
        memo()->AddLine(line);
    TextWork work(memo());
    memo()->DeleteLine(0);
    EXPECT_LE(work.chars, line.size() + 1) << "the rest of the text is not rebuilt";
    EXPECT_EQ(memo()->LineCount(), 1999);
    EXPECT_EQ(memo()->document()->blockCount(), 1999);
    memo()->DeleteLine(1998); // the last line, and the line break before it
    EXPECT_EQ(memo()->document()->blockCount(), 1998);
    EXPECT_EQ(memo()->toPlainText(), memo()->Lines().join('\n'));
}

TEST_F(Identity, ReplyTimeOut) {
    mainWindow->armReplyTimeout(5000);
    clock.advance(4999);
    EXPECT_FALSE(mainWindow->checkReplyTimeout());
    EXPECT_TRUE(ui.boxes.empty());
    mainWindow->armReplyTimeout(5000); // starts the full interval again
    clock.advance(4999);
    EXPECT_FALSE(mainWindow->checkReplyTimeout());
    clock.advance(1);
    pickOut(0);
    ASSERT_TRUE(mainWindow->portSelection.midiOutReady);
    EXPECT_TRUE(mainWindow->checkReplyTimeout());
    EXPECT_EQ(ui.texts(),
              std::vector<QString>{"Error. Device not responding. Power cycle amp and try again."});
    EXPECT_EQ(ui.boxes[0].caption, "Status");
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady) << "the ports are deselected";
    EXPECT_FALSE(mainWindow->portSelection.midiInReady);
    EXPECT_TRUE(mainWindow->checkReplyTimeout());
    EXPECT_EQ(ui.boxes.size(), 2u) << "the message comes with every check";

    // A reply after the time-out still updates the version.
    pickIn(0);
    receive(identityReply("0203"));
    EXPECT_EQ(ampIdentity.ampVersionString(), "02.03");
    EXPECT_TRUE(ampIdentity.replyTimedOut);
}

TEST_F(Identity, LongMessageArrivesInPiecesWithoutHarm) {
    std::vector<uint8_t> big(20000, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    receive(big);
    EXPECT_EQ(memo()->LineCount(), 2) << "two pieces, two log lines";
    EXPECT_EQ(memo()->Lines()[0].size(), 3 * 16000);
    EXPECT_EQ(memo()->Lines()[1].size(), 3 * 4000);
}
