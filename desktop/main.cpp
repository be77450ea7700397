// The updater's entry point: creates the four windows and runs the message loop until the main
// window closes.

#include "gui/MainWindow.h"
#include "gui/kit/Dialogs.h"
#include "gui/panel/PanelArt.h"
#include "gui/wizard/AppWindows.h"
#include "midi/MidiDriver.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

using namespace updater;

namespace {
// An error that reaches the message loop while an upload runs stops the upload after the packet
// in flight, and its end says what the error was; any other error is shown. The loop goes on.
class UpdaterApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (mainWindow != nullptr && mainWindow->uploadUnderway())
                mainWindow->stopUploadOnError(std::current_exception());
            else
                showError(std::current_exception());
        }
        return false;
    }

  private:
    static void showError(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ShowError(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ShowError("An unexpected error occurred.");
        }
    }
};
} // namespace

namespace {
const char* const kHelp =
    "Usage: updater [--version] [--help]\n"
    "\n"
    "The desktop firmware updater for the amplifier: pick the MIDI ports in the Midi menu,\n"
    "open a firmware file with File > Open Firmware and send it with Run > Upload Code.\n"
    "Run > Check Amp Version asks the amplifier which firmware it runs and compares it with\n"
    "the loaded file's. File > Save Log writes what happened in this session to a text file.\n"
    "\n"
    "  --version  print the program's version and exit\n"
    "  --help     print this text and exit\n"
    "\n"
    "updater-cli does the same on the command line, without a display.\n";

// The flags that print and end before any window is made, so they work without a display.
// Returns the exit code, or -1 when the program should go on to its windows.
int handleFlags(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("updater %s\n", UPDATER_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    return -1;
}

// Sees the window's first paint go by and then ends the wait for it.
class FirstPaint : public QObject {
  public:
    explicit FirstPaint(QEventLoop& loop) : loop_(loop) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, &loop_, &QEventLoop::quit); // once the paint has ended
        return false;
    }

  private:
    QEventLoop& loop_;
};

// Runs the messages other than the user's until `window` has been painted for the first time,
// at most half a second (a window that is never exposed, say one started minimised, is not
// waited for longer).
void waitForFirstPaint(QWidget* window) {
    QEventLoop loop;
    FirstPaint filter(loop);
    window->installEventFilter(&filter);
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    window->removeEventFilter(&filter);
}
} // namespace

int main(int argc, char** argv) {
    if (const int code = handleFlags(argc, argv); code >= 0)
        return code;
    // Connecting to the MIDI system waits on its server; it runs while the window toolkit
    // starts, and the window's first look at the devices waits only for what is left of it. A
    // server that has not answered within a second is not waited for: the window opens, and its
    // menus list the devices once the server answers.
    setMidiServerWait(1000);
    std::thread midiConnect([] {
        try {
            midiDriver().deviceListSignature();
        } catch (...) {
        }
    });
    UpdaterApplication app(argc, argv);
    QApplication::setApplicationName("Kavro_ZUL_Updater");
    QApplication::setQuitOnLastWindowClosed(false);
    // The panel's pictures are drawn beside the building of the windows, which waits for them
    // only when it is done with everything else.
    startDrawingPanelArt();
    try {
        createMainWindow();
        QObject::connect(mainWindow, &MainWindow::closedForGood, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        mainWindow->show();
        // The main window goes to the display, painted, before the wizard and the dialogs are
        // built, which takes a while; what the user types or clicks meanwhile waits until they
        // exist.
        waitForFirstPaint(mainWindow);
        createOtherForms();
        midiConnect.join();
        app.exec();
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
    if (midiConnect.joinable())
        midiConnect.join();
    // Takes the panel drawing if no window did, while the fonts it uses still exist.
    makeAmpPanel();
    destroyForms();
    return 0;
}
