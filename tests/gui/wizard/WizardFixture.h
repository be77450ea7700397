#pragma once
// The real windows with the scripted MIDI driver and virtual time, plus what a user does to the
// wizard and its dialogs: presses on the round buttons' hot spots, picks in the lists, keys.

#include "gui/wizard/MidiTestDialog.h"
#include "gui/wizard/ReconnectDialog.h"
#include "gui/wizard/WelcomeWizard.h"
#include "tests/support/MainWindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTest>

#include <cstdint>
#include <vector>

using namespace updater;

namespace wizard_test {

// A press and release of a mouse button in the middle of a control.
inline void press(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(w, button, Qt::NoModifier, w->rect().center());
}
inline void release(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(w, button, Qt::NoModifier, w->rect().center());
}
inline void clickSpot(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
    press(w, button);
    release(w, button);
}

// The user picks item `index` of a drop-down list.
inline void choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
}

// The list receives the keyboard focus (by Tab or a click).
inline void focus(QWidget* w) {
    QFocusEvent event(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(w, &event);
}

inline QStringList items(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// A control that is shown whenever its window is.
inline bool shown(const QWidget* w) {
    return !w->isHidden();
}

inline const std::vector<uint8_t> kIdentityRequest = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// What left the output port, short messages and SysEx in their order: a short message as its
// packed value, a SysEx message as its bytes.
struct Sent {
    bool sysex;
    uint32_t value;
    std::vector<uint8_t> bytes;
    bool operator==(const Sent& o) const {
        return sysex == o.sysex && value == o.value && bytes == o.bytes;
    }
};
inline Sent programChange(int program) {
    return {false, 0xC0u | (uint32_t(program) << 8), {}};
}
inline Sent sysex(const std::vector<uint8_t>& bytes) {
    return {true, 0, bytes};
}
inline std::vector<Sent> sentMessages(const FakeMidiDriver& midi) {
    std::vector<Sent> out;
    for (const auto& c : midi.calls()) {
        if (c.op == "outShortMsg")
            out.push_back({false, c.value, {}});
        else if (c.op == "outLongMsg")
            out.push_back({true, 0, c.bytes});
    }
    return out;
}

// Runs `action` once on the GUI thread when virtual time reaches `atMs` from now, inside
// whatever loop is processing messages then (an upload, a wait for a reply).
class At {
  public:
    At(uint32_t atMs, std::function<void()> action) : timer_(nullptr, false, atMs) {
        timer_.OnTimer = [this, action] {
            timer_.SetEnabled(false);
            ++runs;
            action();
        };
        timer_.SetEnabled(true);
    }
    int runs = 0;

  private:
    TTimer timer_;
};

class WizardFixture : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // The settings file asks for the wizard: it opens 400 ms after start.
        clock.advance(400);
        ASSERT_TRUE(welcomeWizard->isVisible());
    }

    // A valid firmware file in the test's folder.
    QString firmware(int packets = 3, int size = 16, const char version[4] = "\x00\x03\x00\x01",
                     const QString& name = "fw.syx") {
        return writeFile(dir.filePath(name), makeImage(packets, size, version));
    }
    // Next, as the user presses the round Next button.
    void next() { clickSpot(welcomeWizard->Shape1); }
    // Next on the upload step, then the wait until the upload it started has ended.
    void nextThroughUpload() {
        next();
        waitForSessionEnd();
    }
    WelcomeWizard::Step step() const { return welcomeWizard->currentStep(); }
    void reply(const char digits[4]) {
        ASSERT_TRUE(midi.injectSysEx(identityReply(digits)));
        settle();
    }
    int headersSent() const {
        int n = 0;
        for (const auto& c : midi.callsOf("outLongMsg"))
            n += c.bytes.size() == 37;
        return n;
    }
};

} // namespace wizard_test
