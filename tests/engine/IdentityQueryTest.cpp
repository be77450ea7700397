// The Identity Request and its reply through the real port components on the scripted driver,
// with the amplifier's own answer behind the port.

#include "amp/IdentityQuery.h"
#include "AmpDriver.h"
#include "platform/ClockCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace updater;

namespace {

using namespace std::chrono_literals;

class Identity : public ::testing::Test {
  protected:
    void start(vamp::Version version) {
        driver =
            std::make_unique<AmpDriver>(vamp::AmpSettings{version, false, 1900ms, 5000ms, 20ms});
        installMidiDriver(driver.get());
        driver->setOutDevices({"USB Audio Device"});
        driver->setInDevices({"USB Audio Device"});
        out = std::make_unique<TMidiOut>();
        in = std::make_unique<TMidiIn>();
        query = std::make_unique<IdentityQuery>(*out, *in);
        in->OnSysEx = query->handler();
        out->SetUsing(true);
        in->SetUsing(true);
        ASSERT_EQ(in->FOpenResult, kMidiOk);
    }
    void TearDown() override {
        if (in)
            in->SetUsing(false);
        query.reset();
        in.reset();
        out.reset();
        installMidiDriver(nullptr);
        installClock(nullptr);
    }

    VirtualClock clock{500}; // installed by the tests that wait in virtual time
    std::unique_ptr<AmpDriver> driver;
    std::unique_ptr<TMidiOut> out;
    std::unique_ptr<TMidiIn> in;
    std::unique_ptr<IdentityQuery> query;
};

TEST_F(Identity, TheReplysVersionReadsAsTheWindowShowsIt) {
    struct Case {
        vamp::Version version;
        const char* text;
        int32_t value;
    } cases[] = {{{0, 1, 0, 4}, "01.04", 0x00010004}, {{1, 2, 3, 9}, "12.39", 0x01020309}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        start(c.version);
        std::string log;
        query->onLog = [&](const std::string& line) { log = line; };
        const IdentityAnswer a = query->ask();
        ASSERT_EQ(a.kind, IdentityAnswer::Kind::Replied);
        EXPECT_EQ(a.versionText, c.text);
        EXPECT_EQ(a.version, c.value);
        EXPECT_EQ(log.rfind("F0 7E ", 0), 0u) << log;
        const auto sent = driver->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    }
}

TEST_F(Identity, WhatTheCallerKeepsOfAReplyIsInPlaceWhenAskReturns) {
    // Real time: the reply is read on the driver's thread while ask() waits on another.
    start({0, 1, 0, 4});
    std::atomic<int32_t> kept{-1};
    std::atomic<int> messages{0};
    query->onMessage = [&](const SysExReading& r) {
        ++messages;
        // As slow as a window's handler held up by its lock: ask() must not answer before it.
        std::this_thread::sleep_for(50ms);
        if (r.reply)
            kept = r.version;
    };
    const IdentityAnswer a = query->ask();
    ASSERT_EQ(a.kind, IdentityAnswer::Kind::Replied);
    EXPECT_EQ(kept.load(), 0x00010004);
    EXPECT_EQ(messages.load(), 1);
}

TEST_F(Identity, NoReplyTimesOutAfterTheWindowsWait) {
    installClock(&clock);
    start({0, 1, 0, 4});
    driver->setSilent(true);
    // A reply that came before the request does not answer it.
    ASSERT_TRUE(driver->injectSysEx(vamp::Amplifier(vamp::AmpSettings{}).identityReply()));
    ASSERT_TRUE(driver->waitDelivered());
    const IdentityAnswer a = query->ask();
    EXPECT_EQ(a.kind, IdentityAnswer::Kind::TimedOut);
    EXPECT_EQ(clock.now() - 500, IdentityQuery::kReplyWaitMs);
    // Asked again each second while no reply came.
    const auto sent = driver->sent();
    ASSERT_EQ(sent.size(), IdentityQuery::kReplyWaitMs / IdentityQuery::kResendMs);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].at, 500 + i * IdentityQuery::kResendMs) << i;
}

TEST_F(Identity, ALostReplyIsAskedForAgain) {
    // Real time: the reply to the second request is delivered by the driver's own thread.
    start({0, 1, 0, 4});
    driver->loseReplies(1);
    const IdentityAnswer a = query->ask();
    ASSERT_EQ(a.kind, IdentityAnswer::Kind::Replied);
    EXPECT_EQ(a.versionText, "01.04");
    const auto sent = driver->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(sent[1].at - sent[0].at, IdentityQuery::kResendMs);
    EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
}

TEST_F(Identity, ARequestThePortRefusesIsReportedAtOnce) {
    installClock(&clock);
    start({0, 1, 0, 4});
    driver->scriptLongMsg({kMidiDeviceGone});
    const IdentityAnswer a = query->ask();
    EXPECT_EQ(a.kind, IdentityAnswer::Kind::NotSent);
    EXPECT_EQ(a.sendResult, kMidiDeviceGone);
    EXPECT_EQ(clock.now(), 500u);
}

} // namespace
