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
#include <vector>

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
        // A run with no settings file beside the program keeps its settings in the user's
        // configuration folder: the test's own, never the user's who runs the tests.
        setenv("XDG_CONFIG_HOME", QFile::encodeName(folder_.filePath("config")).constData(), 1);
    }

    void writeSettings(const char* text) {
        QFile file(folder_.filePath("updater.INI"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    void start(const std::vector<std::string>& args = {}) {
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
        std::vector<std::string> argv{program_.toStdString()};
        argv.insert(argv.end(), args.begin(), args.end());
        const bool started = updater_.start(argv);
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
const char* const kReturningUser = "[INI_VERSION]\nVERSION=1\n[FIRST_TIME]\nFT=0\n";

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

// The desktop matches the windows to the package's desktop entry (kavro-zul-updater.desktop) by
// their X11 class; the settings folder keeps the application's own name.
TEST_F(UpdaterProgram, TheWindowsAreNamedForTheDesktopEntry) {
    writeSettings(kReturningUser);
    start();
    ASSERT_TRUE(waitForWindow(kMainTitle)) << updater_.output();
    EXPECT_EQ(firstLine("xprop -id " + visibleWindow(kMainTitle) + " WM_CLASS"),
              "WM_CLASS(STRING) = \"kavro-zul-updater\", \"kavro-zul-updater\"");
}

// What a double-click on a firmware file does: the desktop starts the program with the file.
TEST_F(UpdaterProgram, AFileGivenOnTheCommandLineIsOpenedOnceTheWindowIsUp) {
    writeSettings(kReturningUser);
    const QString sample =
        QDir(qEnvironmentVariable("UPDATER_SOURCE_DIR")).filePath("samples/demo-firmware.syx");
    const QString good = folder_.filePath("good.syx");
    ASSERT_TRUE(QFile::copy(sample, good)) << sample.toStdString();
    start({good.toStdString()});
    ASSERT_TRUE(waitForWindow(kMainTitle)) << updater_.output();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(visibleWindow("File Error").empty()) << "a usable file was refused";
    // Closed as a user closes it, the window saves the file it has open.
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + visibleWindow(kMainTitle)).c_str()),
              0);
    ASSERT_EQ(std::system("xdotool key alt+F4"), 0);
    ASSERT_EQ(updater_.wait(20s), 0) << updater_.output();
    QFile settings(folder_.filePath("updater.INI"));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains(("FILE=" + good).toUtf8()));
}

TEST_F(UpdaterProgram, AFileThatCannotBeUsedGetsTheFileErrorBox) {
    writeSettings(kReturningUser);
    QFile damaged(folder_.filePath("damaged.syx"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("\xF0\x00\x20\xF7", 4);
    damaged.close();
    start({damaged.fileName().toStdString()});
    ASSERT_TRUE(waitForWindow(kMainTitle)) << updater_.output();
    EXPECT_TRUE(waitForWindow("File Error", 10s)) << "no File Error box for a damaged file";
    EXPECT_TRUE(updater_.running());
}

TEST_F(UpdaterProgram, ACommandLineItCannotFollowIsRefusedBeforeAnyWindow) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"a.syx", "b.syx"}}) {
        SCOPED_TRACE(args.front());
        start(args);
        EXPECT_EQ(updater_.wait(20s), 1) << updater_.output();
        EXPECT_NE(updater_.output().find("(see --help)"), std::string::npos) << updater_.output();
        EXPECT_TRUE(visibleWindow(kMainTitle).empty());
    }
}

} // namespace
