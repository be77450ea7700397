#pragma once
// The real main window and its three other windows, on the manual clock and the scripted MIDI
// driver, with a settings file in a fresh folder and every message box recorded.
// Tests link updater_forms and updater_midi_fake.

#include "app/Forms.h"
#include "app/PortSelection.h"
#include "app/Unit1.h"
#include "firmware/Firmware.h"
#include "identity/Identity.h"
#include "midi/FakeMidiDriver.h"
#include "platform/Clock.h"
#include "tests/support/UiRecorder.h"
#include "upload/UploadState.h"
#include "wizard/WizardState.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class MainWindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        installClock(&clock);
        installMidiDriver(&midi);
        midi.setOutDevices(outDevices());
        midi.setInDevices(inDevices());
        setSettingsPathOverride(iniPath);
        prepare();
        start();
    }

    void TearDown() override {
        stop();
        setSettingsPathOverride(QString());
        installMidiDriver(nullptr);
        installClock(nullptr);
    }

    // Devices the fake driver lists at start.
    virtual std::vector<std::string> outDevices() const {
        return {"USB Audio Device", "MIDI Interface"};
    }
    virtual std::vector<std::string> inDevices() const { return {"USB Audio Device"}; }
    // Runs before the windows are created (write a settings file here).
    virtual void prepare() {}

    void start() {
        resetProcessState();
        createForms();
        Form1->show();
    }
    void stop() {
        if (Form1)
            Form1->MidiIn1->SetUsing(false);
        midi.waitDelivered();
        destroyForms();
    }
    // Closes the windows (saving the settings as the user's close would) and starts again.
    void restart() {
        Form1->close();
        stop();
        start();
    }

    // Picks output device i (or -1 for None) as the user would in the Midi menu.
    void pickOut(int i) { Form1->outItem(i + 1)->trigger(); }
    void pickIn(int i) { Form1->inItem(i + 1)->trigger(); }

    // Lets queued work from the MIDI thread reach the window.
    void settle() {
        midi.waitDelivered();
        ProcessMessages();
    }

    QTemporaryDir dir;
    QString iniPath = dir.filePath("updater.INI");
    ManualClock clock;
    FakeMidiDriver midi;
    UiRecorder ui;
};

// The amplifier's Identity Reply carrying four ASCII version digits.
inline std::vector<uint8_t> identityReply(const char digits[4]) {
    return {0xF0,
            0x7E,
            0x00,
            0x06,
            0x02,
            0x00,
            0x00,
            0x1B,
            0x19,
            0x00,
            0x01,
            0x00,
            uint8_t(digits[0]),
            uint8_t(digits[1]),
            uint8_t(digits[2]),
            uint8_t(digits[3]),
            0xF7};
}

// A type-25 image: header, then `count` packets of `size` + 37 bytes whose bytes tell their
// packet number and offset, so a test can see which bytes went where.
inline QByteArray makeImage(int count, int size, const char version[4] = "\x00\x03\x00\x01",
                            int encryption = 1) {
    QByteArray img(37, '\0');
    img[0] = char(0xF0);
    img[3] = 0x1B;
    img[4] = 0x12;
    img[6] = 25;
    auto digits = [&](int at, uint32_t v) {
        for (int i = 0; i < 8; ++i)
            img[at + i] = char((v >> (4 * i)) & 0x0F);
    };
    const uint32_t total = 37 + uint32_t(count) * uint32_t(size + 37);
    digits(7, uint32_t(count));
    digits(15, uint32_t(size));
    digits(23, total);
    for (int i = 0; i < 4; ++i)
        img[31 + i] = version[i];
    img[35] = char(encryption);
    img[36] = char(0xF7);
    for (int p = 0; p < count; ++p) {
        QByteArray packet(size + 37, '\0');
        packet[0] = char(0xF0);
        packet[1] = 0x00;
        packet[2] = 0x00;
        packet[3] = 0x1B;
        packet[4] = 0x12;
        packet[5] = char(p & 0x7F);
        for (int k = 6; k < packet.size() - 1; ++k)
            packet[k] = char((p * 31 + k) & 0x7F);
        packet[packet.size() - 1] = char(0xF7);
        img += packet;
    }
    return img;
}
