// The amplifier's identity: the reply handler (on the MIDI driver's thread) and the reply
// time-out (on the GUI thread).

#include "identity/Identity.h"

#include "identity/SysExReading.h"

#include "app/Unit1.h"
#include "wizard/Unit3.h"
#include "wizard/Unit4.h"

#include <QMetaObject>

#include <cstring>

const char identityRequest[6] = {char(0xF0), 0x7E, 0x7F, 0x06, 0x01, char(0xF7)};
std::atomic<int32_t> lastReplyKind{0};
std::atomic<int32_t> ampVersion{-1};
bool replyTimedOut = false;
std::atomic<bool> wizardShowsReply{true};

namespace {
// The six characters packed into one word, so that they are published in one store.
std::atomic<uint64_t> versionTextWord{0};

constexpr int kMemoKeepLines = 20;
} // namespace

std::array<char, 6> ampVersionText() {
    const uint64_t w = versionTextWord.load(std::memory_order_acquire);
    std::array<char, 6> text{};
    for (int i = 0; i < 6; ++i)
        text[i] = static_cast<char>((w >> (8 * i)) & 0xFF);
    return text;
}

void setAmpVersionText(const std::array<char, 6>& text) {
    uint64_t w = 0;
    for (int i = 0; i < 6; ++i)
        w |= uint64_t(static_cast<uint8_t>(text[i])) << (8 * i);
    versionTextWord.store(w, std::memory_order_release);
}

QString ampVersionString() {
    const auto text = ampVersionText();
    return QString::fromLatin1(text.data(), static_cast<int>(strnlen(text.data(), text.size())));
}

void resetIdentityState() {
    lastReplyKind = 0;
    ampVersion = -1;
    replyTimedOut = false;
    wizardShowsReply = true;
    versionTextWord = 0;
}

void TForm1::MidiIn1SysEx(TMidiIn*, char* SysExAdd, int MsgSize) {
    // Runs on the MIDI driver's thread: read only the bytes received, keep copies of what the
    // window needs, and hand every change of a widget to the GUI thread in one queued call.
    const SysExReading r =
        readSysEx(reinterpret_cast<const uint8_t*>(SysExAdd), SysExAdd ? MsgSize : 0);
    const QString logLine = QString::fromStdString(r.logLine);
    if (r.hasKind)
        lastReplyKind.store(r.kind, std::memory_order_release);
    const bool reply = r.reply;
    QString versionText;
    if (reply) {
        ampVersion.store(r.version, std::memory_order_release);
        setAmpVersionText(r.text);
        lastReplyKind.store(0x7E, std::memory_order_release);
        versionText = QString::fromLatin1(r.text.data(), 5);
    }
    const bool toWizard = reply && wizardShowsReply.load(std::memory_order_acquire);

    QMetaObject::invokeMethod(
        this,
        [this, logLine, reply, versionText, toWizard] {
            if (Memo1->LineCount() > kMemoKeepLines)
                Memo1->DeleteLine(0);
            Memo1->AddLine(logLine);
            if (!reply)
                return;
            Memo1->AddLine(versionText);
            StatusBar2->SetPanelText(1, "Version " + versionText);
            const QString connected = "Connected, current code version is " + versionText;
            if (Form4) {
                Form4->Label2->setText(connected);
                Form4->Label2->show();
            }
            if (toWizard && Form3) {
                Form3->Label3->setText(connected);
                Form3->Label3->show();
            }
        },
        Qt::QueuedConnection);
}

void TForm1::initTimeout(int ms) {
    Timer4->SetEnabled(false);
    Timer4->SetInterval(static_cast<uint32_t>(ms));
    Timer4->SetEnabled(true);
    replyTimedOut = false;
}

void TForm1::Timer4Timer() {
    Timer4->SetEnabled(false);
    replyTimedOut = true;
}

bool TForm1::timeoutCheck() {
    if (replyTimedOut) {
        MessageBox("Error. Device not responding. Power cycle amp and try again.", "Status",
                   MsgButtons::Ok);
        deSelectCurrentMidi();
    }
    return replyTimedOut;
}
