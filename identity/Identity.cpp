// The amplifier's identity: the reply handler (on the MIDI driver's thread) and the reply
// time-out (on the GUI thread).

#include "identity/Identity.h"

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
    const auto* b = reinterpret_cast<const uint8_t*>(SysExAdd);
    const int size = (SysExAdd && MsgSize > 0) ? MsgSize : 0;

    static const char hex[] = "0123456789ABCDEF";
    QByteArray line(3 * size, ' ');
    for (int i = 0; i < size; ++i) {
        line[3 * i] = hex[b[i] >> 4];
        line[3 * i + 1] = hex[b[i] & 0x0F];
    }
    const QString logLine = QString::fromLatin1(line);

    // A message too short to hold a kind byte leaves the last kind as it was.
    if (size >= 7)
        lastReplyKind.store(static_cast<int8_t>(b[6]), std::memory_order_release);

    // Only a Universal Non-Real-Time message long enough to carry the four version digits is
    // read as an Identity Reply; a shorter one leaves the version as it was.
    const bool reply = size >= 16 && b[1] == 0x7E;
    QString versionText;
    if (reply) {
        const auto digit = [&](int i) {
            return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b[i])) - 48);
        };
        const uint32_t v = (digit(12) << 24) | (digit(13) << 16) | (digit(14) << 8) | digit(15);
        ampVersion.store(static_cast<int32_t>(v), std::memory_order_release);
        const std::array<char, 6> text = {char(b[12]), char(b[13]), '.',
                                          char(b[14]), char(b[15]), '\0'};
        setAmpVersionText(text);
        lastReplyKind.store(0x7E, std::memory_order_release);
        versionText = QString::fromLatin1(text.data(), 5);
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
