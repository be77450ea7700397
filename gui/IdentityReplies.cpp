// The amplifier's identity: the handler of received messages (on the MIDI driver's thread), what
// the window shows of them (on the GUI thread), and the reply time-out.

#include "gui/AmpIdentity.h"

#include "amp/SysExReading.h"

#include "amp/IdentityQuery.h"
#include "gui/MainWindow.h"
#include "gui/SessionBridge.h"
#include "gui/kit/SessionLog.h"
#include "upload/UploadMessages.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace updater {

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
// Applies a batch of messages to the log exactly as one message after the other would: before
// each message's lines, the first line is deleted while the log holds more than kMemoKeepLines.
// Lines of the batch that such deletions would remove again are never written.
void appendToLog(TMemo* memo, const std::vector<ReceivedMessage>& entries) {
    int64_t count = memo->LineCount();
    int64_t oldLeft = count; // lines from before this batch that are still there
    int64_t deleteOld = 0;
    int64_t deleteNew = 0; // the batch's own first lines that later messages delete
    for (const ReceivedMessage& e : entries) {
        if (count > kMemoKeepLines) {
            if (oldLeft > 0) {
                ++deleteOld;
                --oldLeft;
            } else {
                ++deleteNew;
            }
            --count;
        }
        count += e.versionText.empty() ? 1 : 2;
    }
    memo->DeleteLines(0, static_cast<int>(deleteOld));
    QStringList lines;
    int64_t skip = deleteNew;
    for (const ReceivedMessage& e : entries) {
        if (skip > 0)
            --skip;
        else
            lines.append(QString::fromStdString(e.logLine));
        if (e.versionText.empty())
            continue;
        if (skip > 0)
            --skip;
        else
            lines.append(QString::fromStdString(e.versionText));
    }
    memo->AddLines(lines);
}
} // namespace

void MainWindow::onSysExReceived(TMidiIn*, char* SysExAdd, int MsgSize) {
    // Runs on the MIDI driver's thread: the identity query reads the message (only the bytes
    // received) and hands what it read to showReceived.
    identityQuery_->received(reinterpret_cast<const uint8_t*>(SysExAdd),
                             SysExAdd ? std::max(MsgSize, 0) : 0);
}

void MainWindow::noteReceived(const SysExReading& r) {
    // Runs on the MIDI driver's thread: what the window needs is published or copied, and its
    // display changes go to the GUI thread through the bridge.
    if (r.hasKind)
        ampIdentity.lastReplyKind.store(r.kind, std::memory_order_release);
    ReceivedMessage message;
    message.logLine = r.logLine;
    if (r.reply) {
        ampIdentity.ampVersion.store(r.version, std::memory_order_release);
        ampIdentity.setAmpVersionText(r.text);
        ampIdentity.lastReplyKind.store(0x7E, std::memory_order_release);
        message.versionText.assign(r.text.data(), 5);
        message.toWizard = ampIdentity.wizardShowsReply.load(std::memory_order_acquire);
    }
    bridge_->postReceived(std::move(message));
}

void MainWindow::showReceived(const std::vector<ReceivedMessage>& messages) {
    appendToLog(Memo1, messages);
    QString version;
    QString wizardVersion;
    for (const ReceivedMessage& m : messages) {
        if (m.versionText.empty())
            continue;
        version = QString::fromStdString(m.versionText);
        sessionLog().add("Identity Reply: the amp runs version " + version);
        if (m.toWizard)
            wizardVersion = version;
    }
    if (!version.isEmpty()) {
        StatusBar2->SetPanelText(1, "Version " + version);
        if (hooks.showReplyVersion)
            hooks.showReplyVersion(version);
    }
    if (!wizardVersion.isEmpty() && hooks.showWizardReplyVersion)
        hooks.showWizardReplyVersion(wizardVersion);
}

void MainWindow::armReplyTimeout(int ms) {
    replyTimer->SetEnabled(false);
    replyTimer->SetInterval(static_cast<uint32_t>(ms));
    replyTimer->SetEnabled(true);
    ampIdentity.replyTimedOut = false;
}

void MainWindow::replyTimeoutElapsed() {
    replyTimer->SetEnabled(false);
    ampIdentity.replyTimedOut = true;
}

bool MainWindow::checkReplyTimeout() {
    if (ampIdentity.replyTimedOut) {
        MessageBox(kNotRespondingText, "Status", MsgButtons::Ok);
        deSelectCurrentMidi();
    }
    return ampIdentity.replyTimedOut;
}

} // namespace updater
