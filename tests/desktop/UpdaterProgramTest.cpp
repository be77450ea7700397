// The updater program as a user starts it: its own executable, on an X server of its own
// (Xvfb) with a window manager (openbox), with its settings file next to it. The program shows
// its main window painted before it builds the wizard and the dialogs; these tests show that
// the windows a user expects still come: the wizard on a first run, none for a returning user,
// and the program's commands reach the dialogs.

#include "tests/support/ChildProcess.h"
#include "tests/support/Shell.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using testsupport::firstLine;
using testsupport::waitUntil;

using namespace std::chrono_literals;

class UpdaterProgram : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                missing_ = std::string(tool) + " is not installed (scripts/setup.sh installs it)";
                return;
            }
        server_ = new ChildProcess;
        windowManager_ = new ChildProcess;
        if (!server_->start(
                {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"})) {
            fault_ = "Xvfb did not start: " + server_->error();
            return;
        }
        const std::string number = server_->readLine(30s).value_or("");
        if (number.empty()) {
            fault_ = "Xvfb did not start: " + server_->output();
            return;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        if (!windowManager_->start({"openbox", "--sm-disable"})) {
            fault_ = "openbox did not start: " + windowManager_->error();
            return;
        }
        if (!waitUntil(
                [] {
                    return firstLine("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                           std::string::npos;
                },
                10s))
            fault_ = "openbox did not take charge of the X server";
    }
    static void TearDownTestSuite() {
        delete windowManager_;
        delete server_;
        windowManager_ = nullptr;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!missing_.empty())
            GTEST_SKIP() << missing_;
        ASSERT_TRUE(fault_.empty()) << fault_;
        ASSERT_TRUE(folder_.isValid());
        // A copy of the program in a folder of its own: its settings file lies beside it.
        program_ = folder_.filePath("updater");
        ASSERT_TRUE(QFile::copy(QStringLiteral(UPDATER_PROGRAM), program_));
    }

    void writeSettings(const char* text) {
        QFile file(folder_.filePath("updater.INI"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    void start() {
        // The program's own windows, on the X server of this test.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Qt's X11 platform reads the keyboard map through libxkbcommon-x11, which copies names
        // that are not NUL-terminated with strndup and their length, as strndup allows; the
        // address sanitizer's strict string checks read such a string past its end and report
        // it. The program runs with that one check off.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanOptions = asan ? asan : "";
        if (const size_t at = asanOptions.find("strict_string_checks=1"); at != std::string::npos) {
            std::string relaxed = asanOptions;
            relaxed.replace(at, std::strlen("strict_string_checks=1"), "strict_string_checks=0");
            setenv("ASAN_OPTIONS", relaxed.c_str(), 1);
        }
        const bool started = updater_.start({program_.toStdString()});
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (asan)
            setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        ASSERT_TRUE(started) << updater_.error();
    }

    // The program's visible top-level window of that title, or "".
    std::string visibleWindow(const std::string& title) {
        return firstLine("xdotool search --all --onlyvisible --pid " +
                         std::to_string(updater_.pid()) + " --name '^" + title + "$'");
    }
    bool waitForWindow(const std::string& title, std::chrono::milliseconds limit = 20s) {
        return waitUntil([&] { return !visibleWindow(title).empty(); }, limit);
    }

    static inline std::string missing_;
    static inline std::string fault_;
    static inline ChildProcess* server_ = nullptr;
    static inline ChildProcess* windowManager_ = nullptr;
    QTemporaryDir folder_;
    QString program_;
    ChildProcess updater_;
};

const std::string kMainTitle = "Kavro ZUL Updater v3.01alpha";

TEST_F(UpdaterProgram, AFirstRunShowsTheMainWindowAndThenTheWizard) {
    start();
    ASSERT_TRUE(waitForWindow(kMainTitle)) << updater_.output();
    EXPECT_TRUE(waitForWindow("Welcome!")) << "the wizard of a first run did not come";
    EXPECT_TRUE(updater_.running());
}

TEST_F(UpdaterProgram, AReturningUserGetsTheMainWindowAloneAndItsCommandsReachTheDialogs) {
    writeSettings("[INI_VERSION]\nVERSION=1\n[FIRST_TIME]\nFT=0\n");
    start();
    ASSERT_TRUE(waitForWindow(kMainTitle)) << updater_.output();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(visibleWindow("Welcome!").empty()) << "the wizard came for a returning user";
    // File > Startup Help (the menu's last command), from the keyboard as a user would, opens
    // the wizard that was built after the main window was shown.
    const std::string main = visibleWindow(kMainTitle);
    ASSERT_FALSE(main.empty());
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + main).c_str()), 0);
    ASSERT_EQ(std::system("xdotool key alt+f"), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(std::system("xdotool key Up Return"), 0);
    EXPECT_TRUE(waitForWindow("Welcome!", 10s)) << "the menu command did not open the wizard";
    EXPECT_TRUE(updater_.running());
}

} // namespace
