// The main window under a flood of input from a JACK program, over the real driver: replies and
// long SysEx messages arrive faster than the window is drawn. The GUI thread's work stays bounded
// per message (one pass per turn of its event loop, only the log lines that stay written), and
// the hidden log reads exactly as if every message that arrived had been handled on its own.
// Every message sent arrives, unless the JACK server loses cycles under load (it reports them).

#include "JackSender.h"
#include "gui/AmpIdentity.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/kit/Clock.h"
#include "gui/wizard/AppWindows.h"
#include "midi/backends/rtmidi/RtMidiDriver.h"
#include "tests/e2e/JackWindows.h"

#include <QEvent>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace updater;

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

bool isReply(const Bytes& m) {
    return m.size() >= 16 && m[1] == 0x7E;
}

QString versionOf(const Bytes& reply) {
    return QString("%1%2.%3%4")
        .arg(QChar(reply[12]), QChar(reply[13]), QChar(reply[14]), QChar(reply[15]));
}

// The log as the handler's steps build it, one message after the other.
void receiveInModel(QStringList& lines, const Bytes& m) {
    if (lines.size() > 20)
        lines.removeFirst();
    QString hex;
    for (uint8_t b : m)
        hex += QString("%1 ").arg(b, 2, 16, QChar('0')).toUpper();
    lines.append(hex);
    if (isReply(m))
        lines.append(versionOf(m));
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

// What the driver dropped of the main window's input so far (its ring or queue full).
uint64_t inputDropped() {
    auto* driver = dynamic_cast<RtMidiDriver*>(&midiDriver());
    return driver != nullptr ? driver->inputDropped(mainWindow->MidiIn1->FHandle) : 0;
}

std::string firstDifference(const QStringList& log, const QStringList& model) {
    for (qsizetype i = 0; i < std::max(log.size(), model.size()); ++i) {
        const QString got = i < log.size() ? log[i] : "(none)";
        const QString want = i < model.size() ? model[i] : "(none)";
        if (got != want)
            return "line " + std::to_string(i) + ": " + got.toStdString() + "\n  expected " +
                   want.toStdString();
    }
    return "no difference";
}

// The messages the main window's handler was given, in order, recorded on the MIDI thread.
struct Arrivals {
    std::mutex mutex;
    std::vector<Bytes> messages;

    size_t size() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    std::vector<Bytes> since(size_t mark) {
        std::lock_guard lock(mutex);
        return {messages.begin() + static_cast<std::ptrdiff_t>(mark), messages.end()};
    }
};

// How many of `got` are not where `sent` would put them when only some were left out: repeated,
// reordered, or not sent at all (torn).
size_t outOfSequence(const std::vector<Bytes>& got, const std::vector<Bytes>& sent) {
    size_t at = 0;
    size_t stray = 0;
    for (const Bytes& m : got) {
        size_t next = at;
        while (next < sent.size() && sent[next] != m)
            ++next;
        if (next == sent.size())
            ++stray;
        else
            at = next + 1;
    }
    return stray;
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
        mainWindow->wizardTimer->SetEnabled(false);
        // Records each message on its way to the window's own handler.
        mainWindow->MidiIn1->OnSysEx =
            [this, handler = mainWindow->MidiIn1->OnSysEx](TMidiIn* in, char* data, int size) {
                {
                    std::lock_guard lock(arrivals.mutex);
                    arrivals.messages.emplace_back(data, data + std::max(size, 0));
                }
                handler(in, data, size);
            };
        mainWindow->show();
        ASSERT_TRUE(pumpUntil([] { return pickPorts("", "Flood Source"); }));
        mainWindow->installEventFilter(&calls);
    }
    void TearDown() override {
        if (mainWindow)
            mainWindow->removeEventFilter(&calls);
        destroyForms();
        setSettingsPathOverride(QString());
        installClock(nullptr);
    }

    JackSender sender{"flood-" + std::to_string(::getpid()), "Flood Source", 64};
    QTemporaryDir dir;
    ManualClock clock;
    QueuedCalls calls;
    Arrivals arrivals;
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
    QString latestVersion;
    for (const Case& c : cases) {
        QStringList model = mainWindow->Memo1->Lines();
        qint64 before = 0; // the lines already there may each be deleted once
        for (const QString& line : model)
            before += line.size() + 1;
        const uint64_t droppedBefore = inputDropped();
        const uint64_t xrunsBefore = sender.xruns();
        const size_t mark = arrivals.size();
        std::vector<Bytes> sent;
        for (int n = 0; n < c.count; ++n) {
            sent.push_back(c.message(n, c.count));
            sender.send(sent.back());
        }
        // The window is not served while the flood arrives, as when it is busy drawing.
        ASSERT_TRUE(sender.waitSent(120s)) << c.what;
        // Until the last message arrived; when the server lost cycles it may be among what
        // they took, and then until nothing more comes.
        const auto end = std::chrono::steady_clock::now() + 60s;
        for (size_t seen = SIZE_MAX; !c.lastArrived();) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << c.what << " did not all arrive";
            if (sender.xruns() != xrunsBefore && arrivals.size() == seen)
                break;
            seen = arrivals.size();
            std::this_thread::sleep_for(2s);
        }
        const uint64_t lostCycles = sender.xruns() - xrunsBefore;
        const uint64_t dropped = inputDropped() - droppedBefore;
        const std::vector<Bytes> arrived = arrivals.since(mark);
        // A cycle the JACK server loses under load can take events after they left the
        // sender's port, or hand a late client a port buffer that is being written again, so
        // events go missing, come twice or come torn: neither the program nor its driver can
        // see that. Without lost cycles every message arrives once, in order, byte for byte.
        // Either way the log must read as the messages that arrived, one after the other.
        if (lostCycles == 0) {
            EXPECT_TRUE(arrived == sent)
                << c.what << ": " << arrived.size() << " of " << sent.size()
                << " messages arrived, " << outOfSequence(arrived, sent)
                << " of them out of sequence, with no lost cycle (the driver dropped " << dropped
                << ")";
        } else if (arrived != sent) {
            std::printf("[ note ] %s: the JACK server lost %llu cycles; %zu of %zu messages "
                        "arrived, %zu of them out of sequence (the driver dropped %llu); the log "
                        "is checked against those that arrived\n",
                        c.what, static_cast<unsigned long long>(lostCycles), arrived.size(),
                        sent.size(), outOfSequence(arrived, sent),
                        static_cast<unsigned long long>(dropped));
        }
        for (const Bytes& m : arrived) {
            receiveInModel(model, m);
            if (isReply(m))
                latestVersion = versionOf(m);
        }

        calls.count = 0;
        qint64 textChars = 0;
        const auto connection =
            QObject::connect(mainWindow->Memo1->document(), &QTextDocument::contentsChange,
                             [&](int, int removed, int added) { textChars += removed + added; });
        const double cpu0 = threadCpuMs();
        ASSERT_TRUE(pumpUntil([&] { return mainWindow->Memo1->Lines() == model; }, 30s))
            << c.what << ": the log differs from one message after the other\n"
            << firstDifference(mainWindow->Memo1->Lines(), model);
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
    EXPECT_EQ(mainWindow->StatusBar2->PanelText(1), "Version " + latestVersion)
        << "the latest reply is shown";
}
