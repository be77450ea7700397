// Figures for the updater's start and its firmware reader: how long from nothing to the main
// window shown, and how long ReadFile takes for a full 1 MiB image. Prints figures; never fails.
// Runs with the real MIDI driver when a MIDI system answers (as a user's start does), else with
// the scripted one, and says which.

#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/kit/Dialogs.h"
#include "gui/wizard/AppWindows.h"
#include "tests/support/FakeMidiDriver.h"
#include "tests/support/FirmwareImage.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace updater;

using Clk = std::chrono::steady_clock;

namespace {
double ms(Clk::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-36s median %8.2f ms   min %8.2f ms   max %8.2f ms   (%zu runs)\n", what,
                v[v.size() / 2], v.front(), v.back(), v.size());
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    setSettingsPathOverride(dir.filePath("bench.INI"));
    uiHooks().messageBox = [](const QString&, const QString&, MsgButtons) { return 1; };

    FakeMidiDriver fake;
    fake.setOutDevices({"USB Audio Device", "MIDI Interface"});
    fake.setInDevices({"USB Audio Device"});
    const bool real = qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER");
    if (!real)
        installMidiDriver(&fake);
    std::printf("MIDI driver: %s\n", real ? "real (JACK server set)" : "scripted (no MIDI system)");

    std::vector<double> starts;
    for (int i = 0; i < 10; ++i) {
        const auto t0 = Clk::now();
        createForms();
        mainWindow->show();
        QApplication::processEvents();
        starts.push_back(ms(Clk::now() - t0));
        destroyForms();
        resetProcessState();
    }
    report("start to main window shown", starts);

    // A full-size valid image: header and packets filling 1 MiB.
    const int size = 256, count = int(kMaxFirmwareBytes - 37) / (size + 37);
    QByteArray img = makeImage(count, size);
    img.resize(kMaxFirmwareBytes);
    const QString path = dir.filePath("big.syx");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(img) != img.size())
        return 1;
    f.close();

    createForms();
    std::vector<double> reads;
    int kind = 0;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clk::now();
        kind = mainWindow->readFirmwareFile(path);
        reads.push_back(ms(Clk::now() - t0));
    }
    report("ReadFile of a 1 MiB image", reads);
    std::printf("(file kind %d, %d packets of %d bytes)\n", kind, count, size);
    destroyForms();
    installMidiDriver(nullptr);
    return 0;
}
