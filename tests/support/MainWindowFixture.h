#pragma once
// The real main window and its three other windows, on the manual clock and the scripted MIDI
// driver, with a settings file in a fresh folder and every message box recorded.
// Tests link updater_gui_wizard and updater_midi_fake.

#include "gui/AmpIdentity.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/UploadState.h"
#include "gui/kit/Clock.h"
#include "gui/wizard/AppWindows.h"
#include "tests/support/FakeMidiDriver.h"
#include "tests/support/FirmwareImage.h"
#include "tests/support/SessionWait.h"
#include "tests/support/UiRecorder.h"
#include "tests/support/WindowPacedClock.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace updater;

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
        paced->pace(true);
        resetProcessState();
        createForms();
        mainWindow->show();
    }
    void stop() {
        if (mainWindow)
            mainWindow->MidiIn1->SetUsing(false);
        midi.waitDelivered();
        paced->pace(false);
        destroyForms();
    }
    // Closes the windows (saving the settings as the user's close would) and starts again.
    void restart() {
        mainWindow->close();
        stop();
        start();
    }

    // Picks output device i (or -1 for None) as the user would in the Midi menu.
    void pickOut(int i) { mainWindow->outItem(i + 1)->trigger(); }
    void pickIn(int i) { mainWindow->inItem(i + 1)->trigger(); }

    // Lets queued work from the MIDI thread reach the window.
    void settle() {
        midi.waitDelivered();
        ProcessMessages();
    }

    QTemporaryDir dir;
    QString iniPath = dir.filePath("updater.INI");
    WindowPacedClock clock;
    // The clock the windows run on (a test may install its own).
    WindowPacedClock* paced = &clock;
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
