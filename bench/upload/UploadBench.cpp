// An upload of a generated 200-packet image over JACK to the virtual amplifier, in real time:
// wall time against the pacing model (the 2 s pause, then one chase pass per packet unless the
// port is slower, then the closing shows), the process's CPU time, and its peak memory.
// Needs a JACK server (JACK_DEFAULT_SERVER), e.g.:
//   . scripts/jack.sh; jack_server_start bench /tmp/jackd-bench.log
//   build/bench/upload/upload_bench [packet size, default 256]; jack_server_stop
// Prints figures; never fails on a figure.

#include "AmpHarness.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/UploadState.h"
#include "gui/kit/Dialogs.h"
#include "gui/wizard/AppWindows.h"
#include "tests/support/FirmwareImage.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace updater;

using Clk = std::chrono::steady_clock;

namespace {
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = 200;
    const int size = argc > 1 ? std::atoi(argv[1]) : 256;
    std::string server;
    if (!vamptest::jackServerAnswers(server)) {
        std::printf("no JACK server answers (server '%s'): start one first\n", server.c_str());
        return 0;
    }
    vamptest::TempDir tmp;
    vamptest::Amp amp(tmp, {}, "USB Audio Device");
    std::string why;
    if (!amp.ready(why)) {
        std::printf("the virtual amplifier did not start: %s\n", why.c_str());
        return 0;
    }
    QTemporaryDir dir;
    setSettingsPathOverride(dir.filePath("bench.INI"));
    uiHooks().messageBox = [](const QString&, const QString&, MsgButtons) { return 1; };
    const QString path = dir.filePath("bench.syx");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(makeImage(count, size)) < 0)
        return 0;
    f.close();

    createForms();
    mainWindow->wizardTimer->SetEnabled(false);
    mainWindow->show();
    for (int i = 0; i < mainWindow->MidiOut1->NumDevs(); ++i)
        if (QString(mainWindow->MidiOut1->ProductName(i)) == "USB Audio Device")
            mainWindow->outItem(i + 1)->trigger();
    mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(path);
    if (!mainWindow->portSelection.midiOutReady || mainWindow->loadedFirmware.fileKind != 2) {
        std::printf("could not select the amplifier's port or load the image\n");
        return 0;
    }
    const double cpu0 = cpuSeconds();
    const auto t0 = Clk::now();
    // The upload runs with the application's loop turning, until its end event.
    QEventLoop ended;
    QObject::connect(mainWindow, &MainWindow::uploadEnded, &ended, &QEventLoop::quit);
    mainWindow->UploadCode1->trigger();
    if (mainWindow->uploadUnderway())
        ended.exec();
    const double wall = std::chrono::duration<double>(Clk::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;

    const int len = size + 37;
    const double pass = double((len / 2) * 2 / 75) * 12 / 1000.0;
    const double shows = (19 * 12 * 65 + 12 * 12 * 12) / 1000.0;
    const double model = 2.0 + count * pass + shows;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("upload of %d packets of %d bytes to \"USB Audio Device\" over JACK\n", count, len);
    std::printf("  outcome            %s\n",
                mainWindow->uploadState.lastUploadOutcome == UploadOutcome::Sent ? "sent"
                                                                                 : "NOT SENT");
    std::printf("  wall time          %8.2f s\n", wall);
    std::printf("  pacing model       %8.2f s  (2 s pause + %d passes of %.0f ms + %.1f s shows)\n",
                model, count, pass * 1000, shows);
    std::printf("  CPU time           %8.2f s  (%.1f %% of one core)\n", cpu, 100 * cpu / wall);
    std::printf("  peak memory (RSS)  %8.1f MiB\n", double(u.ru_maxrss) / 1024.0);
    amp.waitFor("upload valid", std::chrono::seconds(3));
    const std::string log = amp.log();
    std::printf("  virtual amplifier  %s\n",
                log.find("upload valid") != std::string::npos ? "upload valid" : "see its log");
    destroyForms();
    return 0;
}
