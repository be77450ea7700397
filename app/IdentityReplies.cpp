// The amplifier's identity: the reply handler (on the MIDI driver's thread) and the reply
// time-out (on the GUI thread).

#include "app/AmpIdentity.h"

#include "identity/SysExReading.h"

#include "app/MainWindow.h"
#include "platform/SessionLog.h"
#include "upload/UploadMessages.h"

#include <QMetaObject>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace updater {

const char identityRequest[6] = {char(0xF0), 0x7E, 0x7F, 0x06, 0x01, char(0xF7)};
AmpIdentity ampIdentity;

namespace {
constexpr int kMemoKeepLines = 20;
} // namespace

std::array<char, 6> AmpIdentity::ampVersionText() const {
    const uint64_t w = versionTextWord_.load(std::memory_order_acquire);
    std::array<char, 6> text{};
    for (int i = 0; i < 6; ++i)
        text[i] = static_cast<char>((w >> (8 * i)) & 0xFF);
    return text;
}

void AmpIdentity::setAmpVersionText(const std::array<char, 6>& text) {
    uint64_t w = 0;
    for (int i = 0; i < 6; ++i)
        w |= uint64_t(static_cast<uint8_t>(text[i])) << (8 * i);
    versionTextWord_.store(w, std::memory_order_release);
}

QString AmpIdentity::ampVersionString() const {
    const auto text = ampVersionText();
    return QString::fromLatin1(text.data(), static_cast<int>(strnlen(text.data(), text.size())));
}

void AmpIdentity::reset() {
    lastReplyKind = 0;
    ampVersion = -1;
    replyTimedOut = false;
    wizardShowsReply = true;
    versionTextWord_ = 0;
}

namespace {
// What the reply handler hands to the window. Messages arriving faster than the GUI thread takes
// them are merged here: their log lines wait in order, and of the version shown only the latest
// counts. One queued call at most is on its way, so a flood costs the GUI thread one pass per
// turn of its event loop, and a pass touches only the log lines that stay in the log.
struct Entry {
    std::vector<uint8_t> bytes; // the message as received: its log line is made on the GUI thread
    QString version;            // the version line, for an Identity Reply
};

struct PendingDisplay {
    std::mutex mutex;
    std::deque<Entry> entries;
    QString version;       // the latest reply's version text (empty: no reply pending)
    QString wizardVersion; // the latest one that the wizard wanted to show
    bool posted = false;   // a call to apply this is queued to the window
};

PendingDisplay pending;

// Ends the queued call's claim, also when the window goes away before the call has run (what
// was pending then belongs to a window that no longer exists).
struct PostedCall {
    std::atomic<bool> ran{false};
    ~PostedCall() {
        if (ran.load(std::memory_order_acquire))
            return;
        std::lock_guard lock(pending.mutex);
        pending.posted = false;
        if (!ran) {
            pending.entries.clear();
            pending.version.clear();
            pending.wizardVersion.clear();
        }
    }
};

// Applies a batch of messages to the log exactly as one message after the other would: before
// each message's lines, the first line is deleted while the log holds more than kMemoKeepLines.
// Lines of the batch that such deletions would remove again are never written.
void appendToLog(TMemo* memo, const std::deque<Entry>& entries) {
    int64_t count = memo->LineCount();
    int64_t oldLeft = count; // lines from before this batch that are still there
    int64_t deleteOld = 0;
    int64_t deleteNew = 0; // the batch's own first lines that later messages delete
    for (const Entry& e : entries) {
        if (count > kMemoKeepLines) {
            if (oldLeft > 0) {
                ++deleteOld;
                --oldLeft;
            } else {
                ++deleteNew;
            }
            --count;
        }
        count += e.version.isEmpty() ? 1 : 2;
    }
    memo->DeleteLines(0, static_cast<int>(deleteOld));
    QStringList lines;
    int64_t skip = deleteNew;
    for (const Entry& e : entries) {
        if (skip > 0) {
            --skip;
        } else {
            lines.append(QString::fromStdString(
                sysExLogLine(e.bytes.data(), static_cast<int>(e.bytes.size()))));
        }
        if (e.version.isEmpty())
            continue;
        if (skip > 0)
            --skip;
        else
            lines.append(e.version);
    }
    memo->AddLines(lines);
}
} // namespace

void TForm1::MidiIn1SysEx(TMidiIn*, char* SysExAdd, int MsgSize) {
    // Runs on the MIDI driver's thread: read only the bytes received, keep copies of what the
    // window needs, and hand the window's changes to the GUI thread.
    const auto* bytes = reinterpret_cast<const uint8_t*>(SysExAdd);
    const int size = SysExAdd ? std::max(MsgSize, 0) : 0;
    const SysExReading r = readSysEx(bytes, size);
    if (r.hasKind)
        ampIdentity.lastReplyKind.store(r.kind, std::memory_order_release);
    QString versionText;
    if (r.reply) {
        ampIdentity.ampVersion.store(r.version, std::memory_order_release);
        ampIdentity.setAmpVersionText(r.text);
        ampIdentity.lastReplyKind.store(0x7E, std::memory_order_release);
        versionText = QString::fromLatin1(r.text.data(), 5);
    }
    const bool toWizard = r.reply && ampIdentity.wizardShowsReply.load(std::memory_order_acquire);

    // The call's claim is made under the lock that the call takes first when it runs: whatever
    // this thread wrote into it is then ordered before the GUI thread reads it by that lock
    // alone, not only through Qt's event queue.
    std::shared_ptr<PostedCall> call;
    {
        std::lock_guard lock(pending.mutex);
        pending.entries.push_back(
            Entry{size > 0 ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{},
                  versionText});
        if (r.reply)
            pending.version = versionText;
        if (toWizard)
            pending.wizardVersion = versionText;
        if (pending.posted)
            return;
        call = std::make_shared<PostedCall>();
        pending.posted = true;
    }
    QMetaObject::invokeMethod(
        this,
        [this, call = std::move(call)] {
            std::deque<Entry> entries;
            QString version;
            QString wizardVersion;
            {
                std::lock_guard lock(pending.mutex);
                call->ran.store(true, std::memory_order_release);
                pending.posted = false;
                entries.swap(pending.entries);
                version.swap(pending.version);
                wizardVersion.swap(pending.wizardVersion);
            }
            appendToLog(Memo1, entries);
            for (const Entry& e : entries)
                if (!e.version.isEmpty())
                    sessionLog().add("Identity Reply: the amp runs version " + e.version);
            if (!version.isEmpty()) {
                StatusBar2->SetPanelText(1, "Version " + version);
                if (hooks.showReplyVersion)
                    hooks.showReplyVersion(version);
            }
            if (!wizardVersion.isEmpty() && hooks.showWizardReplyVersion)
                hooks.showWizardReplyVersion(wizardVersion);
        },
        Qt::QueuedConnection);
}

void TForm1::initTimeout(int ms) {
    Timer4->SetEnabled(false);
    Timer4->SetInterval(static_cast<uint32_t>(ms));
    Timer4->SetEnabled(true);
    ampIdentity.replyTimedOut = false;
}

void TForm1::Timer4Timer() {
    Timer4->SetEnabled(false);
    ampIdentity.replyTimedOut = true;
}

bool TForm1::timeoutCheck() {
    if (ampIdentity.replyTimedOut) {
        MessageBox(kNotRespondingText, "Status", MsgButtons::Ok);
        deSelectCurrentMidi();
    }
    return ampIdentity.replyTimedOut;
}

} // namespace updater
