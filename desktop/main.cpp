// The updater's entry point: creates the four windows and runs the message loop until the main
// window closes.

#include "desktop/CommandLine.h"
#include "gui/MainWindow.h"
#include "gui/kit/Dialogs.h"
#include "gui/panel/PanelArt.h"
#include "gui/wizard/AppWindows.h"
#include "midi/MidiDriver.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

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
// The name the program was started as, for --version and --help.
std::string programName(const char* argv0) {
    const std::string path = argv0 != nullptr ? argv0 : "";
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return name.empty() ? "kavro-zul-updater" : name;
}

std::vector<std::string> argumentsOf(int argc, char** argv) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

// The flags that print and end before any window is made, so they work without a display.
// Returns the exit code, or -1 when the program should go on to its windows. The window
// toolkit's own options are still among the arguments here; whatever else is wrong with the
// command line is told once the toolkit has taken those (see main).
int handleFlags(int argc, char** argv) {
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv));
    if (line.action == CommandLine::Action::PrintVersion) {
        std::printf("%s %s\n", programName(argv[0]).c_str(), UPDATER_VERSION);
        return 0;
    }
    if (line.action == CommandLine::Action::PrintHelp) {
        std::fputs(helpText(programName(argv[0])).c_str(), stdout);
        return 0;
    }
    return -1;
}

// The name of the desktop entry the package installs (kavro-zul-updater.desktop). Desktops match
// a window to its entry (for the dock, the task list and the icon) by this name: on Wayland it
// is the window's app id, on X11 the instance and class of WM_CLASS.
const char* const kDesktopName = "kavro-zul-updater";

// On X11, Qt names every window's WM_CLASS from the application name at the moment the first
// window is made, and keeps that pair for every later window; the instance comes from
// RESOURCE_NAME when set (a user's -name option still wins). The application name itself stays
// what it was, as the settings folder is named after it: it is swapped for the desktop name
// only while one invisible window is made.
void nameWindowsForTheDesktop(const QString& applicationName) {
    QGuiApplication::setDesktopFileName(kDesktopName);
    if (QGuiApplication::platformName() == "xcb") {
        QCoreApplication::setApplicationName(kDesktopName);
        QWindow first;
        first.create();
    }
    QCoreApplication::setApplicationName(applicationName);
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
    if (std::getenv("RESOURCE_NAME") == nullptr)
        setenv("RESOURCE_NAME", kDesktopName, 1);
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
    // The toolkit has taken its own options out of argv: what is left is the program's.
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv));
    if (line.action == CommandLine::Action::Fail) {
        std::fprintf(stderr, "%s: %s (see --help)\n", programName(argv[0]).c_str(),
                     line.error.c_str());
        midiConnect.join();
        return 1;
    }
    nameWindowsForTheDesktop("Kavro_ZUL_Updater");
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
        // The file the program was asked to open is read once every window exists, as the
        // File menu would read it; a file that cannot be used gets the same box.
        if (!line.firmwareFile.empty())
            QTimer::singleShot(0, mainWindow, [&line] {
                openFirmwareFromCommandLine(*mainWindow,
                                            QString::fromLocal8Bit(line.firmwareFile.c_str()));
            });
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
