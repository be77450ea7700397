// Window timers on the manual clock behave as the program relies on: they fire only while
// messages are processed, at most once per pass, and restart their full interval when re-armed.

#include "gui/kit/Clock.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {
class ManualTime : public ::testing::Test {
  protected:
    void SetUp() override { installClock(&clock); }
    void TearDown() override { installClock(nullptr); }
    ManualClock clock;
};
} // namespace

TEST_F(ManualTime, TimerFiresOnlyWhenMessagesAreProcessed) {
    TTimer timer(nullptr, true, 500);
    int fired = 0;
    timer.OnTimer = [&] { ++fired; };
    Sleep(2000); // the GUI sleeps: nothing fires
    EXPECT_EQ(fired, 0);
    ProcessMessages(); // four intervals passed, one tick is delivered
    EXPECT_EQ(fired, 1);
    clock.advance(1000);
    EXPECT_EQ(fired, 3);
}

TEST_F(ManualTime, ReArmingRestartsTheFullInterval) {
    TTimer timer(nullptr, false, 1000);
    int fired = 0;
    timer.OnTimer = [&] {
        ++fired;
        timer.SetEnabled(false);
    };
    timer.SetEnabled(true);
    clock.advance(900);
    timer.SetEnabled(false);
    timer.SetInterval(5000);
    timer.SetEnabled(true);
    clock.advance(4999);
    EXPECT_EQ(fired, 0);
    clock.advance(1);
    EXPECT_EQ(fired, 1);
    clock.advance(10000);
    EXPECT_EQ(fired, 1) << "a one-shot that disabled itself stays quiet";
}

TEST_F(ManualTime, TickCounterWraps) {
    ManualClock nearWrap(0xFFFFFFF0u);
    installClock(&nearWrap);
    const uint32_t before = GetTickCount();
    Sleep(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(GetTickCount() - before, 0x20u);
}
