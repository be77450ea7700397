// The wizard and the main window under a real window manager: an X server of its own (Xvfb)
// with openbox, the windows on Qt's xcb platform, and the user's clicks as real X pointer
// events (xdotool). A window manager keeps a dialog above the window that owns it, so what lies
// on top at a point, and what a click there reaches, is the window manager's answer, not Qt's.
// The program has its own entry point: the X server and the window manager must run before the
// application object is made.

#include "gui/UploadTexts.h"
#include "tests/gui/wizard/WizardFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Shell.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

using namespace updater;

using namespace wizard_test;

namespace {

using testsupport::firstLine;
using testsupport::waitUntil;

// Why the windows cannot be tried under a window manager here (a tool is not installed); empty
// when they can.
std::string noWindowManager;
// What went wrong when the tools are there but the display did not come up: a failure.
std::string displayFault;
ChildProcess xServer;
ChildProcess windowManager;

// Starts Xvfb on a free display and openbox on it, and points DISPLAY there.
void startDisplay() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            noWindowManager = std::string(tool) +
                              " is not installed (scripts/setup.sh installs it): the windows "
                              "were not tried under a window manager";
            return;
        }
    // Xvfb writes the display number it chose to the descriptor once it takes connections.
    if (!xServer.start(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"})) {
        displayFault = "Xvfb did not start: " + xServer.error();
        return;
    }
    const std::string number = xServer.readLine(std::chrono::seconds(30)).value_or("");
    if (number.empty()) {
        displayFault = "Xvfb did not start: " + xServer.output();
        return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // The private display has no session bus: without an address the bus library would start a
    // bus daemon of its own on this display for the application, slow to come and never stopped.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    if (!windowManager.start({"openbox", "--sm-disable"})) {
        displayFault = "openbox did not start: " + windowManager.error();
        return;
    }
    // The window manager is in charge once it names itself on the root window; on a busy
    // machine its start can take many seconds.
    if (!waitUntil(
            [] {
                return firstLine("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                       std::string::npos;
            },
            std::chrono::seconds(30)))
        displayFault = "openbox did not take charge of the X server";
}

void stopDisplay() {
    windowManager.stop();
    xServer.stop();
}

// Lets the X server, the window manager and the windows exchange what they have to say.
void settleX(std::chrono::milliseconds time = std::chrono::milliseconds(400)) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The window right below the root that holds `window`: the frame the window manager put round
// it. Stacking among top-level windows is the stacking of these.
WId frameOf(WId window) {
    WId w = window;
    for (int depth = 0; depth < 8; ++depth) {
        const std::string line =
            firstLine("xwininfo -tree -id " + std::to_string(w) + " | grep 'Parent window id:'");
        if (line.empty() || line.find("(the root window)") != std::string::npos)
            return w;
        w = static_cast<WId>(std::stoull(line.substr(line.find("0x")), nullptr, 16));
    }
    return w;
}

// The frame under the pointer, as the X server and the window manager stack them.
WId frameUnderPointer() {
    const std::string line = firstLine("xdotool getmouselocation --shell | grep WINDOW=");
    return line.empty() ? 0 : static_cast<WId>(std::stoull(line.substr(7)));
}

// Which of the two windows the user sees (and clicks) at the pointer.
const char* onTopAtPointer() {
    const WId top = frameUnderPointer();
    if (top != 0 && top == frameOf(mainWindow->winId()))
        return "main window";
    if (top != 0 && top == frameOf(welcomeWizard->winId()))
        return "wizard";
    return "another window";
}

QPoint centreOnScreen(const QWidget* w) {
    return w->mapToGlobal(w->rect().center());
}

void pointerTo(QPoint p) {
    const std::string command =
        "xdotool mousemove --sync " + std::to_string(p.x()) + " " + std::to_string(p.y());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// A click as the user makes it: a real button press and release at the pointer.
void clickHere() {
    EXPECT_EQ(std::system("xdotool click 1"), 0);
}

// Saves the whole screen when UPDATER_SCREENSHOT_DIR names a folder (with ImageMagick's import).
void screenshot(const QString& name) {
    const QString dir = qEnvironmentVariable("UPDATER_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(name);
    ChildProcess import;
    EXPECT_TRUE(import.start({"import", "-window", "root", file.toStdString()}) &&
                import.wait(std::chrono::seconds(60)) == 0)
        << "no screenshot in " << file.toStdString() << ": " << import.error() << import.output();
}

const QString kTerminated = "User terminated code upload. Switch the amp off, wait 5 seconds, "
                            "then turn the amp back on. The amp is now half-programmed: repeat "
                            "the upload before you use the amp.";

class UnderWindowManager : public WizardFixture {
  protected:
    void SetUp() override {
        if (!noWindowManager.empty())
            GTEST_SKIP() << noWindowManager;
        ASSERT_TRUE(displayFault.empty()) << displayFault;
        WizardFixture::SetUp();
        settleX();
        ASSERT_TRUE(mainWindow->isVisible());
        ASSERT_TRUE(welcomeWizard->isVisible());
    }

    // Through the wizard's steps to "Let's start" with a MIDI connection.
    void toUploadStep(const QString& file) {
        choose(welcomeWizard->ComboBox5, 0);
        next(); // wiring
        next(); // devices
        choose(welcomeWizard->ComboBox1, 0);
        next(); // test
        ui.openAnswers.push_back(file);
        next(); // file, then at once the "Let's start" step
        ASSERT_EQ(step(), &WelcomeWizard::uploadStep);
        settleX();
    }
};

} // namespace

TEST_F(UnderWindowManager, TheUploadIsInFrontAndItsCancelSpotTakesTheClick) {
    toUploadStep(firmware(10, 256));
    // Before the upload the wizard lies over the main window's cancel spot.
    pointerTo(centreOnScreen(mainWindow->Label1));
    settleX();
    ASSERT_STREQ(onTopAtPointer(), "wizard") << "the wizard does not cover the spot";

    std::string onTop;
    bool cancelShown = false;
    At during(2100, [&] {
        settleX();
        cancelShown = mainWindow->Label1->isVisible();
        pointerTo(centreOnScreen(mainWindow->Label1));
        settleX();
        onTop = onTopAtPointer();
        screenshot("upload-under-window-manager.png");
        clickHere();
        waitUntil(
            [] {
                QApplication::processEvents();
                return mainWindow->uploadState.cancelUpload;
            },
            std::chrono::seconds(3));
    });
    ui.clear();
    nextThroughUpload();
    ASSERT_EQ(during.runs, 1);
    EXPECT_TRUE(cancelShown) << "the upload shows its cancel spot";
    EXPECT_EQ(onTop, "main window") << "the main window is not in front during the upload";
    EXPECT_TRUE(mainWindow->uploadState.uploadCancelled)
        << "the click on \"Push to Cancel\" did not reach it";
    EXPECT_EQ(ui.texts(), std::vector<QString>{kTerminated});
    EXPECT_LT(midi.count("outLongMsg"), 11) << "the upload ran on to its end";
}

TEST_F(UnderWindowManager, TheWizardComesBackToTheFrontWhenTheUploadReturns) {
    toUploadStep(firmware(10, 256));
    std::string onTopDuring;
    At during(2100, [&] {
        pointerTo(centreOnScreen(mainWindow->Label1));
        settleX();
        onTopDuring = onTopAtPointer();
    });
    nextThroughUpload();
    ASSERT_EQ(during.runs, 1);
    EXPECT_EQ(onTopDuring, "main window");
    EXPECT_EQ(mainWindow->uploadState.lastUploadOutcome, UploadOutcome::Sent);
    settleX();
    ASSERT_TRUE(welcomeWizard->isVisible());
    pointerTo(centreOnScreen(welcomeWizard->Label1));
    settleX();
    EXPECT_STREQ(onTopAtPointer(), "wizard") << "the wizard is not back in front";
    screenshot("wizard-back-after-upload.png");
}

int main(int argc, char** argv) {
    // Qt's X11 platform reads the keyboard map through libxkbcommon-x11, which copies names that
    // are not NUL-terminated with strndup and their length, as strndup allows; the sanitizer's
    // strict string checks read such a string past its end and report it. This program alone
    // runs again with that one check off.
    if (const char* options = std::getenv("ASAN_OPTIONS")) {
        std::string o = options;
        const std::string strict = "strict_string_checks=1";
        if (const size_t at = o.find(strict); at != std::string::npos) {
            o.replace(at, strict.size(), "strict_string_checks=0");
            setenv("ASAN_OPTIONS", o.c_str(), 1);
            execv("/proc/self/exe", argv);
            std::perror("running again without strict string checks");
            return 1;
        }
    }
    startDisplay();
    qputenv("QT_QPA_PLATFORM",
            noWindowManager.empty() && displayFault.empty() ? "xcb" : "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    stopDisplay();
    return result;
}
