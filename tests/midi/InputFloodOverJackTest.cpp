// The main window under a flood of input from a JACK program, over the real driver: replies and
// long SysEx messages arrive faster than the window is drawn. The GUI thread's work stays bounded
// per message (one pass per turn of its event loop, only the log lines that stay written), and
// the hidden log reads exactly as if every message had been handled on its own.

#include "JackSender.h"
#include "app/AmpIdentity.h"
#include "app/PortSelection.h"
#include "app/Unit1.h"
#include "platform/Clock.h"
#include "tests/e2e/JackWindows.h"
#include "wizard/Forms.h"

#include <QEvent>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Queued calls that reach the main window: one per pass of work the MIDI thread asked for.
class QueuedCalls : public QObject {
  public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

// The log as the handler's steps build it, one message after the other.
void receiveInModel(QStringList& lines, const Bytes& m) {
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

Bytes reply(int n) {
    const std::string d = std::to_string(10000 + n % 10000).substr(1);
    return {0xF0,          0x7E,          0x00,          0x06,          0x02, 0x00,
            0x00,          0x1B,          0x19,          0x00,          0x01, 0x00,
            uint8_t(d[0]), uint8_t(d[1]), uint8_t(d[2]), uint8_t(d[3]), 0xF7};
}

// A 16,000-byte message of the maker's own kind; byte 6 tells the last one from the others.
Bytes longMessage(int n, int of) {
    Bytes m(16000, uint8_t(n & 0x7F));
    m.front() = 0xF0;
    m[1] = 0x00;
    m[6] = n == of - 1 ? 0x55 : 0x11;
    m.back() = 0xF7;
    return m;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

class InputFlood : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sender.ok()) << "no JACK server: start one with scripts/jack.sh";
        installClock(&clock);
        installMidiDriver(nullptr);
        setSettingsPathOverride(dir.filePath("updater.INI"));
        resetProcessState();
        createForms();
        Form1->Timer2->SetEnabled(false);
        Form1->show();
        ASSERT_TRUE(pumpUntil([] { return pickPorts("", "Flood Source"); }));
        Form1->installEventFilter(&calls);
    }
    void TearDown() override {
        if (Form1)
            Form1->removeEventFilter(&calls);
        destroyForms();
        setSettingsPathOverride(QString());
        installClock(nullptr);
    }

    JackSender sender{"flood-" + std::to_string(::getpid()), "Flood Source", 64};
    QTemporaryDir dir;
    ManualClock clock;
    QueuedCalls calls;
};

} // namespace

TEST_F(InputFlood, GuiWorkPerMessageStaysBoundedAndTheLogKeepsItsContents) {
    struct Case {
        const char* what;
        int count;
        std::function<Bytes(int, int)> message;
        std::function<bool()> lastArrived; // seen on the MIDI thread's side, without the GUI
    } cases[] = {
        {"16,000-byte SysEx messages", 1500, longMessage,
         [] { return ampIdentity.lastReplyKind.load() == 0x55; }},
        {"Identity Replies", 4000, [](int n, int) { return reply(n); },
         [] { return ampIdentity.ampVersionString() == "39.99"; }},
    };
    for (const Case& c : cases) {
        QStringList model = Form1->Memo1->Lines();
        qint64 before = 0; // the lines already there may each be deleted once
        for (const QString& line : model)
            before += line.size() + 1;
        for (int n = 0; n < c.count; ++n) {
            const Bytes m = c.message(n, c.count);
            receiveInModel(model, m);
            sender.send(m);
        }
        // The window is not served while the flood arrives, as when it is busy drawing.
        ASSERT_TRUE(sender.waitSent(120s)) << c.what;
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!c.lastArrived())
            ASSERT_LT(std::chrono::steady_clock::now(), end) << c.what << " did not all arrive";

        calls.count = 0;
        qint64 textChars = 0;
        const auto connection =
            QObject::connect(Form1->Memo1->document(), &QTextDocument::contentsChange,
                             [&](int, int removed, int added) { textChars += removed + added; });
        const double cpu0 = threadCpuMs();
        ASSERT_TRUE(pumpUntil([&] { return Form1->Memo1->Lines() == model; }, 30s))
            << c.what << ": the log differs from one message after the other";
        const double cpuMs = threadCpuMs() - cpu0;
        QObject::disconnect(connection);

        // One pass for the whole flood, not one per message (a last message may come in a pass
        // of its own).
        EXPECT_LE(calls.count, 2) << c.what;
        // Only the lines that stay in the log were written, and the trims removed only what
        // they deleted: never the whole text again per message.
        qint64 kept = 0;
        for (const QString& line : model)
            kept += line.size() + 1;
        EXPECT_LE(textChars, kept + before) << c.what;
        std::printf("[ figure ] %s: %d messages, %d GUI passes, %lld text characters touched, "
                    "%.3f ms GUI thread CPU, %.4f ms per message\n",
                    c.what, c.count, calls.count, static_cast<long long>(textChars), cpuMs,
                    cpuMs / c.count);
    }
    EXPECT_EQ(Form1->StatusBar2->PanelText(1), "Version 39.99") << "the latest reply is shown";
}
