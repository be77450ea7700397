// The MIDI library's own texts never reach standard error, which carries the program's messages
// alone: RtMidi prints some while an object is made, before an error callback can be set; they go
// to the sink that the program set (updater-cli --verbose prints them), or nowhere.

#include "midi/backends/rtmidi/RtMidiDriver.h"
#include "midi/backends/rtmidi/RtMidiShared.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

using namespace updater;

namespace {

// An API this build of RtMidi does not have: RtMidi says so on std::cerr while the object is
// made, and then tries the ones it has (which may fail here too, and say why: the ALSA library
// prints its own error where no sequencer runs).
constexpr RtMidi::Api kMissingApi =
#ifdef __APPLE__
    RtMidi::WINDOWS_MM;
#else
    RtMidi::MACOSX_CORE;
#endif

template <class Rt> void make(std::vector<std::string>& said, std::string& stderrText) {
    std::mutex mutex;
    RtMidiDriver::setLibraryTextSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        said.push_back(line);
    });
    ::testing::internal::CaptureStderr();
    try {
        auto rt = rtmidi_detail::makeRt<Rt>(kMissingApi, "updater-library-text-test",
                                            rtmidi_detail::ignoreError, nullptr);
    } catch (const RtMidiError&) {
        // No API could be opened on this machine: what matters is where the words went.
    }
    stderrText = ::testing::internal::GetCapturedStderr();
    RtMidiDriver::setLibraryTextSink(nullptr);
}

} // namespace

TEST(LibraryWarnings, TextsWhileMakingAnRtMidiObjectGoToTheSinkNotToStandardError) {
    std::vector<std::string> inSaid, outSaid;
    std::string inStderr, outStderr;
    make<RtMidiIn>(inSaid, inStderr);
    make<RtMidiOut>(outSaid, outStderr);
    EXPECT_EQ(inStderr, "");
    EXPECT_EQ(outStderr, "");
    ASSERT_FALSE(inSaid.empty());
    ASSERT_FALSE(outSaid.empty());
    const auto has = [](const std::vector<std::string>& said, const std::string& line) {
        return std::find(said.begin(), said.end(), line) != said.end();
    };
    EXPECT_TRUE(has(inSaid, "RtMidiIn: no compiled support for specified API argument!"));
    EXPECT_TRUE(has(outSaid, "RtMidiOut: no compiled support for specified API argument!"));
    for (const std::vector<std::string>* said : {&inSaid, &outSaid})
        for (const std::string& line : *said)
            EXPECT_NE(line.find_first_not_of(" \t\r"), std::string::npos) << "a blank line";
}

// Without a sink the texts are dropped: still nothing on standard error.
TEST(LibraryWarnings, WithoutASinkNothingReachesStandardError) {
    ::testing::internal::CaptureStderr();
    try {
        auto rt = rtmidi_detail::makeRt<RtMidiIn>(kMissingApi, "updater-library-text-test",
                                                  rtmidi_detail::ignoreError, nullptr);
    } catch (const RtMidiError&) {
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}
