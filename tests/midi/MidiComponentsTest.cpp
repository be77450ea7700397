// The port components' rules, on the scripted driver, with virtual time for the close retries.
#include "gui/kit/Clock.h"
#include "midi/MidiInComponent.h"
#include "midi/MidiInputPort.h"
#include "midi/MidiOutComponent.h"
#include "tests/support/FakeMidiDriver.h"
#include "tests/support/ForwardingMidiDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

using namespace updater;

using namespace std::chrono_literals;

namespace {

// The number in each name is the device's index, so names(3) gives Device 0 to Device 2 and a test
// can tell from a name alone which device it got.
std::vector<std::string> names(int n, const std::string& stem = "Device ") {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i)
        v.push_back(stem + std::to_string(i));
    return v;
}

// Masking with 0x7F keeps all bytes between the frame bytes below 0x80, so none of them reads as a
// status byte that would end the message. With seed 1 the bytes at 1 and 2 are 8 and 15. Another
// seed shifts the pattern, which lets a test tell messages of a burst apart. The length must be at
// least 2, because the first and last byte are written whatever it is.
std::vector<uint8_t> sysEx(size_t length, uint8_t seed = 1) {
    std::vector<uint8_t> v(length);
    for (size_t i = 0; i < length; ++i)
        v[i] = static_cast<uint8_t>((i * 7 + seed) & 0x7F);
    v.front() = 0xF0;
    v.back() = 0xF7;
    return v;
}

// The fake driver and the manual clock are installed before a test body builds its components and
// removed after the body has ended. Components local to a test are therefore destroyed while the
// fake is still installed, and their destructors can still close through it.
class MidiComponents : public ::testing::Test {
  protected:
    void SetUp() override {
        installMidiDriver(&fake);
        installClock(&clock);
    }
    void TearDown() override {
        installClock(nullptr);
        installMidiDriver(nullptr);
    }
    FakeMidiDriver fake;
    ManualClock clock{1000};
};

// Records what OnSysEx and OnShort saw, on which thread.
struct Received {
    // Guards the lists below: the handlers fill them on the driver's thread. Tests that read the
    // lists without it do so after waitDelivered(), when no handler is running any more.
    std::mutex m;
    std::vector<std::vector<uint8_t>> sysEx;
    std::vector<uint32_t> shorts;
    // Filled only when attach() was given the fake: how many buffers the driver held at the moment
    // each SysEx handler ran.
    std::vector<size_t> lentDuringHandler;
    std::thread::id thread;

    // Both handlers keep a pointer to this object, so no message may still be on its way when it
    // is destroyed; the tests wait for delivery before they end. Attaching replaces whatever
    // handlers the component had.
    void attach(TMidiIn& in, FakeMidiDriver* fake = nullptr) {
        in.OnSysEx = [this, fake](TMidiIn*, char* data, int size) {
            std::lock_guard lock(m);
            // The bytes are copied here because the buffer goes back to the driver once the
            // handler returns, and the next message may overwrite it.
            sysEx.emplace_back(data, data + size);
            thread = std::this_thread::get_id();
            if (fake)
                lentDuringHandler.push_back(fake->lentBuffers());
        };
        in.OnShort = [this](TMidiIn*, uint8_t s, uint8_t a, uint8_t b) {
            std::lock_guard lock(m);
            // Packs the bytes as the driver does, status lowest: 0x90, 0x7F, 0x40 becomes
            // 0x407F90. The data bytes are widened first so that the shifts work on unsigned
            // 32-bit values.
            shorts.push_back(s | (uint32_t{a} << 8) | (uint32_t{b} << 16));
            thread = std::this_thread::get_id();
        };
    }
    size_t count() {
        std::lock_guard lock(m);
        return sysEx.size();
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Device lists, both components.

TEST_F(MidiComponents, DeviceListsHoldAtMostTwelveWholeNames) {
    // At 49 characters this is well past the 31 bytes that a classic fixed-size device name can
    // hold, so any cut would show in the comparison.
    const std::string longName = "An Interface With A Very Long Product Name Indeed";
    struct Case {
        std::vector<std::string> devices;
        int numDevs;
    };
    // Thirteen and fifteen devices both end at the limit of twelve. In the last case the empty
    // name still counts as a device: dropping it would move "USB Audio Device" from index 2 to 1,
    // and the component's indices would no longer match the driver's.
    const Case cases[] = {
        {{}, 0},
        {names(3), 3},
        {names(13), 12},
        {names(15), 12},
        {{longName, "", "USB Audio Device"}, 3},
    };
    for (const Case& c : cases) {
        // The devices are set before the components are built, because the checks below expect
        // full lists without any call to Init.
        fake.setOutDevices(c.devices);
        fake.setInDevices(c.devices);
        TMidiOut out;
        TMidiIn in;
        SCOPED_TRACE(c.devices.size());
        EXPECT_EQ(out.NumDevs(), c.numDevs);
        EXPECT_EQ(in.NumDevs(), c.numDevs);
        for (int i = 0; i < c.numDevs; ++i) {
            const std::string expected = c.devices[static_cast<size_t>(i)];
            EXPECT_EQ(out.ProductName(i), expected);
            EXPECT_EQ(in.ProductName(i), expected);
        }
        // One below the range, the first past it, and the first past the limit. With 13 devices
        // index 12 exists in the driver but not in the component's list. The answer must be an
        // empty string and not a null pointer, which EXPECT_STREQ would tell apart.
        for (int i : {-1, c.numDevs, 12}) {
            EXPECT_STREQ(out.ProductName(i), "");
            EXPECT_STREQ(in.ProductName(i), "");
        }
    }
}

// Two names alike in their first 31 bytes: each device is opened by its own whole name.
TEST_F(MidiComponents, NamesAlikeInTheirFirst31BytesOpenTheirOwnDevice) {
    // The names differ only in their 34th character. A lookup by a shortened name would stop at
    // device 0, so the test opens device 1.
    fake.setOutDevices(
        {"Guitar Amp Interface Port Number 1", "Guitar Amp Interface Port Number 2"});
    TMidiOut out;
    EXPECT_STREQ(out.ProductName(1), "Guitar Amp Interface Port Number 2");
    out.SetPort(1);
    out.SetUsing(true);
    ASSERT_EQ(out.FOpenResult, kMidiOk);
    ASSERT_EQ(fake.callsOf("outOpen").size(), 1u);
    EXPECT_EQ(fake.callsOf("outOpen")[0].index, 1);
}

// ---------------------------------------------------------------------------------------------
// TMidiOut

TEST_F(MidiComponents, OutOpensOnceAndClosesOnlyWhatIsOpen) {
    fake.setOutDevices(names(3));
    TMidiOut out;
    // Closing a component that was never opened must not reach the driver at all, not even with an
    // invalid handle.
    out.SetUsing(false);
    EXPECT_EQ(fake.count("outClose"), 0);
    out.SetPort(2);
    EXPECT_EQ(fake.count("outOpen"), 0);
    EXPECT_EQ(out.FOpenResult, kMidiOk); // never opened: still 0
    out.SetUsing(true);
    // Using is already on, so this second call neither opens again nor closes first; otherwise the
    // count below would be 2.
    out.SetUsing(true);
    ASSERT_EQ(fake.count("outOpen"), 1);
    EXPECT_EQ(fake.callsOf("outOpen")[0].index, 2);
    EXPECT_TRUE(fake.outIsOpen(out.FHandle));
    out.SetUsing(false);
    EXPECT_EQ(fake.count("outClose"), 1);
    // Asks about the handle the driver gave out last, so the check does not depend on what the
    // component keeps in FHandle after a close.
    EXPECT_FALSE(fake.outIsOpen(fake.lastOutHandle()));
}

TEST_F(MidiComponents, OutSetPortRules) {
    fake.setOutDevices(names(3));
    TMidiOut out;
    out.SetPort(1);
    out.SetUsing(true);
    const MidiHandle first = out.FHandle;
    // Forgets the first open, so the counts further down speak only of what SetPort does.
    fake.clearCalls();

    // Out of range, either side: nothing changes, the device stays open.
    for (int p : {3, 12, -1, -100}) {
        // With three devices the valid indices are 0 to 2, so 3 is the first one refused; 12 also
        // lies past the list's limit.
        out.SetPort(p);
        EXPECT_EQ(out.Port(), 1) << p;
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(fake.outIsOpen(first));

    // The current index while open: closed and opened again.
    out.SetPort(1);
    ASSERT_EQ(fake.count("outClose"), 1);
    EXPECT_EQ(fake.callsOf("outClose")[0].handle, first);
    ASSERT_EQ(fake.count("outOpen"), 1);
    EXPECT_EQ(fake.callsOf("outOpen")[0].index, 1);

    // While closed the index is recorded only, and the last open result stays.
    out.SetUsing(false);
    // This open is made to fail so that its result can be recognised later: if SetPort(0) on the
    // closed component touched FOpenResult, the bad-device value would be gone at the end.
    fake.scriptOutOpen({kMidiBadDevice});
    out.SetUsing(true);
    EXPECT_EQ(out.FOpenResult, kMidiBadDevice);
    EXPECT_TRUE(out.Using()); // a failed open still leaves Using on
    out.SetUsing(false);
    fake.clearCalls();
    out.SetPort(0);
    EXPECT_EQ(out.Port(), 0);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(out.FOpenResult, kMidiBadDevice);
}

// With an empty list even index 0 is out of range. The second SetPort(0) therefore changes nothing
// although Using is on: it does not go through the close and reopen that choosing the current
// index of a real device causes.
TEST_F(MidiComponents, OutWithoutDevicesChoosesNothing) {
    TMidiOut out;
    EXPECT_EQ(out.NumDevs(), 0);
    out.SetPort(0);
    out.SetUsing(true);
    out.SetPort(0);
    EXPECT_EQ(out.Port(), 0);
    EXPECT_EQ(fake.count("outClose"), 0);
    EXPECT_EQ(out.FOpenResult, kMidiBadDevice);
}

TEST_F(MidiComponents, CloseLoopRetriesStillBusyForABoundedTime) {
    struct Case {
        std::vector<MidiResult> script;
        int calls; // -1: as many as fit into the retry time
        MidiResult last;
    };
    // Only a still-busy answer is repeated: two of them and a success make three calls, while any
    // other error ends the loop after the first. The third script is far longer than the retry
    // time allows, so the time limit and not the script has to end it.
    const Case cases[] = {
        {{kMidiStillBusy, kMidiStillBusy, kMidiOk}, 3, kMidiOk},
        {{kMidiError}, 1, kMidiError},
        {std::vector<MidiResult>(100000, kMidiStillBusy), -1, kMidiStillBusy},
    };
    for (const Case& c : cases) {
        fake.setOutDevices(names(2));
        TMidiOut out;
        out.SetUsing(true);
        fake.clearCalls();
        fake.scriptOutClose(c.script);
        // The installed clock is virtual, so the difference measured below is time that passed in
        // the retry loop and does not depend on the speed of the machine.
        const uint64_t before = clock.now();
        out.SetUsing(false);
        const int calls = fake.count("outClose");
        // The number of tries within the retry time depends on the pause between them, so for that
        // case only the elapsed time and an upper limit are checked.
        if (c.calls >= 0) {
            EXPECT_EQ(calls, c.calls);
        } else {
            // Gave up after the retry time, not after the script ran out.
            EXPECT_GE(clock.now() - before, static_cast<uint64_t>(TMidiOut::kCloseRetryMs));
            EXPECT_LT(calls, 100000);
        }
        EXPECT_EQ(out.FCloseResult, c.last);
        // Using goes off even when the driver never let go of the handle; the failure shows in
        // FCloseResult alone.
        EXPECT_FALSE(out.Using());
        // Takes away the busy answers the third case leaves over, so that no later close meets
        // them.
        fake.scriptOutClose({});
    }
}

TEST_F(MidiComponents, OutDestroyThenInitAnyNumberOfTimes) {
    fake.setOutDevices(names(2));
    TMidiOut out;
    out.SetUsing(true);
    for (int round = 0; round < 5; ++round) {
        // Each round has one device more and a new stem, from two devices in round 0 to six in
        // round 4. The count and the name after Init can then only come from a fresh reading of
        // the driver's list.
        fake.setOutDevices(names(2 + round, "Round" + std::to_string(round) + " "));
        out.Destroy();
        EXPECT_FALSE(fake.outIsOpen(out.FHandle));
        EXPECT_TRUE(out.Using()); // open in name only
        out.Init();
        EXPECT_EQ(out.NumDevs(), 2 + round);
        EXPECT_EQ(std::string(out.ProductName(1)), "Round" + std::to_string(round) + " 1");
    }
    // The closed handle is closed again harmlessly, then the new device opens.
    fake.clearCalls();
    // Destroy closed the device but left Using on, so SetPort takes the path for an open port:
    // close, then open. The close meets a handle that is already gone, and its error must not keep
    // the new device from opening. Index 3 is valid because the last round left six devices.
    out.SetPort(3);
    ASSERT_EQ(fake.count("outClose"), 1);
    EXPECT_EQ(fake.callsOf("outClose")[0].result, kMidiInvalidHandle);
    EXPECT_TRUE(out.Using());
    EXPECT_EQ(out.Port(), 3);
    EXPECT_TRUE(fake.outIsOpen(out.FHandle));
    EXPECT_EQ(fake.callsOf("outOpen")[0].index, 3);
    // Destroy without Init, then the destructor: a second Destroy is harmless.
    out.Destroy();
}

TEST_F(MidiComponents, ShortMessagesArePackedWithoutSignExtension) {
    fake.setOutDevices(names(1));
    TMidiOut out;
    out.Put2(static_cast<char>(0xC0), 2); // not open: nothing
    EXPECT_EQ(fake.count("outShortMsg"), 0);
    out.SetUsing(true);
    out.Put1(static_cast<char>(0xF8));
    out.Put2(static_cast<char>(0xC0), 2);
    out.Put3(static_cast<char>(0x90), 60, 127);
    // All three bytes have the top bit set, which makes them negative where char is signed.
    // Shifted without a conversion to unsigned, 0x80 would fill all the higher bits with ones; the
    // right value is 0xFF80B0.
    out.Put3(static_cast<char>(0xB0), static_cast<char>(0x80), static_cast<char>(0xFF));
    // The value is already packed and must pass through unchanged.
    out.Put2Direct(0x00123456);
    std::vector<uint32_t> sent;
    for (const auto& c : fake.callsOf("outShortMsg"))
        sent.push_back(c.value);
    // The Put2 made before the port was opened is missing here. Put3(0x90, 60, 127) shows the
    // order of the bytes: 60 is 0x3C and 127 is 0x7F, giving 0x7F3C90.
    EXPECT_EQ(sent, (std::vector<uint32_t>{0xF8, 0x02C0, 0x7F3C90, 0xFF80B0, 0x123456}));

    // After a failed open and SetUsing(false) every send and Reset do nothing.
    out.SetUsing(false);
    fake.scriptOutOpen({kMidiError});
    out.SetUsing(true);
    out.SetUsing(false);
    fake.clearCalls();
    out.Put1(1);
    out.Put2(1, 2);
    out.Put3(1, 2, 3);
    out.Put2Direct(0x90);
    char msg[] = {char(0xF0), 1, 2, char(0xF7)};
    out.SysEx(msg, 4);
    out.Reset();
    EXPECT_TRUE(fake.calls().empty());
    // The short sends leave no result to ask for in this test; this one comes from the SysEx call,
    // which reports the missing handle instead of failing unnoticed.
    EXPECT_EQ(out.LastSendResult(), kMidiInvalidHandle);
}

TEST_F(MidiComponents, SysExSendsWholeMessagesAndTellsTheResult) {
    fake.setOutDevices(names(1));
    TMidiOut out;
    out.SetUsing(true);
    std::vector<uint8_t> msg = {0xF0, 0x7E, 0xF7};
    // Lengths 0 to 2 are refused in the component, before the driver is called, as the count after
    // the loop proves. Three bytes, as in F0 7E F7, are the shortest message accepted.
    for (int length = 0; length <= 2; ++length) {
        out.SysEx(reinterpret_cast<char*>(msg.data()), length);
        EXPECT_EQ(out.LastSendResult(), kMidiInvalidParam) << length;
    }
    out.SysEx(nullptr, 3);
    EXPECT_EQ(fake.count("outLongMsg"), 0);
    out.SysEx(reinterpret_cast<char*>(msg.data()), 3);
    EXPECT_EQ(out.LastSendResult(), kMidiOk);
    ASSERT_EQ(fake.count("outLongMsg"), 1);
    EXPECT_EQ(fake.callsOf("outLongMsg")[0].bytes, msg);

    // A failure of the device reaches the caller, on the thread that sent.
    fake.scriptLongMsg({kMidiDeviceGone});
    std::vector<uint8_t> packet = sysEx(549);
    // The worker asks for the result itself, right after its own send. Reading the variable here
    // after join() needs no lock, since the join orders the two threads.
    MidiResult seen = kMidiOk;
    std::thread worker([&] {
        out.SysEx(reinterpret_cast<char*>(packet.data()), 549);
        seen = out.LastSendResult();
    });
    worker.join();
    EXPECT_EQ(seen, kMidiDeviceGone);
    EXPECT_EQ(fake.callsOf("outLongMsg").back().bytes, packet);
    // The script held one failure only, so this send succeeds: a failed send must not leave the
    // port unusable or its old result in place.
    out.SysEx(reinterpret_cast<char*>(packet.data()), 549);
    EXPECT_EQ(out.LastSendResult(), kMidiOk);
}

// ---------------------------------------------------------------------------------------------
// TMidiIn

TEST_F(MidiComponents, InOpenLendsSixteenBuffersAfterStarting) {
    fake.setInDevices(names(2));
    TMidiIn in;
    in.SetPort(1);
    in.SetUsing(true);
    EXPECT_EQ(in.FOpenResult, kMidiOk);
    EXPECT_EQ(fake.lentBuffers(), 16u);
    const auto calls = fake.calls();
    ASSERT_GE(calls.size(), 2u);
    // Open and start are the first two calls recorded, so all sixteen inAddBuffer calls must have
    // come after the start.
    EXPECT_EQ(calls[0].op, "inOpen");
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_EQ(calls[1].op, "inStart");
    EXPECT_EQ(fake.count("inAddBuffer"), 16);
    in.SetUsing(false);
    EXPECT_EQ(fake.lentBuffers(), 0u);
    EXPECT_FALSE(fake.inIsOpen(in.FHandle));
}

TEST_F(MidiComponents, SysExIsRaisedOnTheDriversThreadAndItsBufferGoesBackAfterwards) {
    fake.setInDevices(names(1));
    TMidiIn in;
    Received got;
    got.attach(in, &fake);
    in.SetUsing(true);
    const auto msg = sysEx(17);
    ASSERT_TRUE(fake.injectSysEx(msg));
    // Returns once the handler has run and the buffer is back, which is why the fields of got can
    // be read below without its mutex.
    ASSERT_TRUE(fake.waitDelivered());
    ASSERT_EQ(got.sysEx.size(), 1u);
    EXPECT_EQ(got.sysEx[0], msg);
    EXPECT_NE(got.thread, std::this_thread::get_id());
    EXPECT_EQ(got.lentDuringHandler[0], 15u); // its own buffer was out during the handler
    EXPECT_EQ(fake.lentBuffers(), 16u);
}

TEST_F(MidiComponents, LongSysExArrivesInPiecesOfOneBuffer) {
    fake.setInDevices(names(1));
    TMidiIn in;
    Received got;
    got.attach(in);
    in.SetUsing(true);
    // The buffer size is 16000 bytes, so the lengths cover a message that fits exactly, one that
    // is a single byte too long, and two that need a second or third buffer.
    for (size_t length : {16000u, 16001u, 20000u, 40000u}) {
        got.sysEx.clear();
        const auto msg = sysEx(length);
        ASSERT_TRUE(fake.injectSysEx(msg));
        ASSERT_TRUE(fake.waitDelivered());
        std::vector<size_t> sizes;
        std::vector<uint8_t> joined;
        for (const auto& piece : got.sysEx) {
            sizes.push_back(piece.size());
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        SCOPED_TRACE(length);
        // Whole buffers first, then the rest: 40000 gives 16000, 16000 and 8000, and 16001 gives
        // 16000 and 1. For 16000 the remainder is 0, so no empty piece may follow the full one.
        std::vector<size_t> expected(length / 16000, 16000);
        if (length % 16000)
            expected.push_back(length % 16000);
        EXPECT_EQ(sizes, expected);
        EXPECT_EQ(joined, msg);
    }
    EXPECT_EQ(fake.lentBuffers(), 16u);
}

TEST_F(MidiComponents, BuffersAreLentAgainAfterCloseAndPortChange) {
    fake.setInDevices(names(3));
    TMidiIn in;
    Received got;
    got.attach(in);
    in.SetUsing(true);
    // Sends sixteen messages of different length and content, as many as there are buffers, and
    // checks their order, that none was dropped and that all buffers are lent again. A failing
    // ASSERT in here leaves only the lambda, not the test.
    auto burst = [&] {
        got.sysEx.clear();
        for (uint8_t i = 0; i < 16; ++i)
            ASSERT_TRUE(fake.injectSysEx(sysEx(100 + i, i)));
        ASSERT_TRUE(fake.waitDelivered());
        ASSERT_EQ(got.sysEx.size(), 16u);
        for (uint8_t i = 0; i < 16; ++i)
            EXPECT_EQ(got.sysEx[i], sysEx(100 + i, i));
        EXPECT_EQ(fake.lentBuffers(), 16u);
        EXPECT_EQ(fake.inputDropped(), 0u);
    };
    burst();
    // The new device has a new handle, so the buffers have to be taken back from the old one and
    // lent to the new one; the burst that follows shows whether that happened.
    in.SetPort(2); // a port change while open
    EXPECT_EQ(fake.callsOf("inOpen").back().index, 2);
    burst();
    in.SetUsing(false);
    in.SetUsing(true); // closed and opened again
    burst();
    in.Destroy(); // the main window's re-check
    in.Init();
    EXPECT_TRUE(in.Using());
    // After Destroy and Init Using is still on but no device is open. Choosing a port is what
    // opens it again and lends the buffers.
    in.SetPort(0);
    EXPECT_TRUE(fake.inIsOpen(in.FHandle));
    burst();
}

TEST_F(MidiComponents, BuffersGoBackWhenNobodyListens) {
    struct Case {
        bool assign;
        bool useSysEx;
    };
    // Two ways of not listening: no handler assigned while SysEx is switched on, and a handler
    // assigned while SysEx is switched off.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        fake.setInDevices(names(1));
        TMidiIn in;
        Received got;
        if (c.assign)
            got.attach(in);
        in.SetUseSysEx(c.useSysEx);
        in.SetUsing(true);
        // Forty messages against sixteen buffers: if a message nobody wants kept its buffer, the
        // input would run dry after the sixteenth and start dropping.
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(fake.injectSysEx(sysEx(30)));
        ASSERT_TRUE(fake.waitDelivered());
        EXPECT_EQ(got.count(), 0u);
        EXPECT_EQ(fake.lentBuffers(), 16u);
        EXPECT_EQ(fake.inputDropped(), 0u);
    }
}

TEST_F(MidiComponents, InvalidMessagesDoNotUseUpTheBuffers) {
    fake.setInDevices(names(1));
    TMidiIn in;
    Received got;
    got.attach(in);
    in.SetUsing(true);
    // Twenty is more than the sixteen buffers, so the valid message below can arrive only if the
    // buffers of invalid ones are lent again too.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(fake.injectLongError(sysEx(50)));
    ASSERT_TRUE(fake.injectSysEx(sysEx(60)));
    ASSERT_TRUE(fake.waitDelivered());
    ASSERT_EQ(got.sysEx.size(), 1u); // the invalid ones raise nothing, the valid one arrives
    EXPECT_EQ(got.sysEx[0].size(), 60u);
    EXPECT_EQ(fake.lentBuffers(), 16u);
}

TEST_F(MidiComponents, ShortMessagesAndTheirSwitches) {
    fake.setInDevices(names(1));
    TMidiIn in;
    in.SetUsing(true);
    ASSERT_TRUE(fake.injectShort(0x407F90)); // no handler: nothing happens
    ASSERT_TRUE(fake.waitDelivered());
    Received got;
    got.attach(in);
    ASSERT_TRUE(fake.injectShort(0x407F90));
    ASSERT_TRUE(fake.injectShort(0x05C1));
    // The two messages must be through before the switch is turned off, or they could be judged by
    // the new setting.
    ASSERT_TRUE(fake.waitDelivered());
    in.SetUseShort(false);
    ASSERT_TRUE(fake.injectShort(0x407F90));
    ASSERT_TRUE(fake.waitDelivered());
    EXPECT_EQ(got.shorts, (std::vector<uint32_t>{0x407F90, 0x05C1}));
    EXPECT_NE(got.thread, std::this_thread::get_id());
    // Destroy and Init switch both events on again.
    in.SetUseSysEx(false);
    in.Destroy();
    in.Init();
    // Both switches were off before Destroy, UseShort since the middle of the test, so finding
    // both on proves that they were reset.
    EXPECT_TRUE(in.UseShort());
    EXPECT_TRUE(in.UseSysEx());
}

TEST_F(MidiComponents, ClosingReturnsBuffersSilentlyAndWaitsForTheRunningHandler) {
    fake.setInDevices(names(1));
    TMidiIn in;
    std::mutex m;
    std::condition_variable cv;
    bool inHandler = false;
    bool release = false;
    std::atomic<int> events{0};
    std::atomic<bool> closeReturned{false};
    std::atomic<bool> handlerSawCloseReturned{false};
    // The handler holds its buffer until the test sets release. Just before it returns it notes
    // whether the close had already come back, which would mean that the close did not wait for
    // it.
    in.OnSysEx = [&](TMidiIn*, char*, int) {
        events++;
        std::unique_lock lock(m);
        inHandler = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        handlerSawCloseReturned = closeReturned.load();
    };
    in.SetUsing(true);
    ASSERT_TRUE(fake.injectSysEx(sysEx(20)));
    {
        std::unique_lock lock(m);
        // Closing may start only once the handler is really running; otherwise the close could win
        // the race and there would be nothing to wait for.
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return inHandler; }));
    }
    fake.clearCalls();
    // The close blocks until the handler ends, so it needs a thread of its own; this thread has to
    // stay free to release the handler.
    auto closing = std::async(std::launch::async, [&] {
        in.SetUsing(false);
        closeReturned = true;
    });
    // The close waits for the handler that holds a buffer.
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_EQ(closing.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(handlerSawCloseReturned);
    // The reset's buffers raised nothing and none went back to the device after the reset.
    EXPECT_EQ(events, 1);
    const auto calls = fake.calls();
    // The search starts at the reset because the handler's own buffer comes free during the close.
    // Lending it again at that point would leave the device holding a buffer while it is being
    // closed.
    auto reset =
        std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.op == "inReset"; });
    ASSERT_NE(reset, calls.end());
    EXPECT_TRUE(
        std::none_of(reset, calls.end(), [](const auto& c) { return c.op == "inAddBuffer"; }));
    EXPECT_EQ(calls.back().op, "inClose");
    EXPECT_TRUE(in.FClosing);
}

TEST_F(MidiComponents, FailedInputOpenLeavesUsingOnAndClosesHarmlessly) {
    fake.setInDevices(names(2));
    TMidiIn in;
    fake.scriptInOpen({kMidiBadDevice});
    in.SetUsing(true);
    EXPECT_EQ(in.FOpenResult, kMidiBadDevice);
    EXPECT_TRUE(in.Using());
    // There is no handle to close, which the close result tells, but Using goes off all the same.
    // That is what lets the next SetUsing(true) try to open again.
    in.SetUsing(false);
    EXPECT_EQ(in.FCloseResult, kMidiInvalidHandle);
    in.SetUsing(true);
    EXPECT_EQ(in.FOpenResult, kMidiOk);
    EXPECT_EQ(fake.lentBuffers(), 16u);
}

// ---------------------------------------------------------------------------------------------
// The drivers' input machinery on its own: what the components never show.

namespace {
struct PumpLog {
    std::mutex m;
    std::vector<std::pair<uint32_t, uint32_t>> events; // message, bytes recorded / packed
    // The meaning of p1 depends on the message: for long data it is the address of the buffer's
    // header, for a short message the packed bytes themselves. Other messages are left out of the
    // log. The log is found through the user value given to the port, so it has to outlive the
    // port.
    static void callback(MidiHandle, uint32_t msg, uintptr_t self, uintptr_t p1, uintptr_t) {
        auto* log = reinterpret_cast<PumpLog*>(self);
        std::lock_guard lock(log->m);
        if (msg == MIM_LONGDATA || msg == MIM_LONGERROR)
            log->events.emplace_back(msg, reinterpret_cast<MidiHeader*>(p1)->dwBytesRecorded);
        else if (msg == MIM_DATA)
            log->events.emplace_back(msg, static_cast<uint32_t>(p1));
    }
};
} // namespace

TEST(MidiInputPort, WithoutABufferASysExIsDroppedAndCountedAfterABoundedWait) {
    PumpLog log;
    MidiInputPort port(1, &PumpLog::callback, reinterpret_cast<uintptr_t>(&log));
    std::vector<char> area(100);
    MidiHeader h{area.data(), 100, 0, 0};
    port.start();
    ASSERT_EQ(port.prepare(&h), kMidiOk);
    ASSERT_EQ(port.addBuffer(&h), kMidiOk);
    // A buffer that is already lent can be neither lent twice nor unprepared until it has come
    // back.
    EXPECT_EQ(port.addBuffer(&h), kMidiStillBusy);
    EXPECT_EQ(port.unprepare(&h), kMidiStillBusy);
    const auto msg = sysEx(40);
    // One buffer, two messages. Both are accepted into the queue, so both calls return true; the
    // second is given up only later, when its turn comes and no buffer has been returned within
    // the wait.
    ASSERT_TRUE(port.receive(msg.data(), msg.size()));
    ASSERT_TRUE(port.receive(msg.data(), msg.size())); // no buffer comes back for this one
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.waitUntilDelivered(5s));
    // The port may begin waiting for a buffer shortly before the test reads its start time, so the
    // measured wait can come out a little short; 20 ms are allowed for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(MidiInputPort::kBufferWaitMs - 20));
    EXPECT_EQ(port.dropped(), 1u);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], std::make_pair(MIM_LONGDATA, 40u));
    EXPECT_EQ(area[0], char(0xF0));
}

TEST(MidiInputPort, ResetReturnsEveryLentBufferEmptyAndCloseEndsAllCallbacks) {
    PumpLog log;
    MidiInputPort port(1, &PumpLog::callback, reinterpret_cast<uintptr_t>(&log));
    std::vector<char> area(16 * 10);
    std::vector<MidiHeader> headers(16);
    for (size_t i = 0; i < headers.size(); ++i) {
        // Each header gets its own ten bytes of the shared area. They are lent before start(),
        // which the port accepts as well.
        headers[i] = MidiHeader{area.data() + i * 10, 10, 0, 0};
        port.prepare(&headers[i]);
        port.addBuffer(&headers[i]);
    }
    port.start();
    ASSERT_EQ(port.reset(), kMidiOk);
    ASSERT_EQ(log.events.size(), 16u); // all of them, before reset returned
    // A recorded length of 0 is how a receiver tells a buffer returned by the reset from one that
    // carries a message.
    for (const auto& e : log.events)
        EXPECT_EQ(e, std::make_pair(MIM_LONGDATA, 0u));
    // Done is set and the buffers no longer count as lent, but they stay prepared: the reset does
    // not undo prepare().
    for (const auto& h : headers)
        EXPECT_EQ(h.dwFlags, MHDR_PREPARED | MHDR_DONE);
    EXPECT_EQ(port.lentCount(), 0u);
    // Input stopped by the reset: nothing is queued until it is started again.
    const uint8_t note[] = {0x90, 60, 100};
    EXPECT_FALSE(port.receive(note, 3));
    ASSERT_EQ(port.close(), kMidiOk);
    // After the close each further call answers for itself: a second close and a start report the
    // invalid handle, and receive() refuses the message.
    EXPECT_EQ(port.close(), kMidiInvalidHandle);
    EXPECT_EQ(port.start(), kMidiInvalidHandle);
    EXPECT_FALSE(port.receive(note, 3));
}

TEST(MidiInputPort, TheQueueIsBoundedAndCountsWhatItDrops) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    struct Ctx {
        std::mutex* m;
        std::condition_variable* cv;
        bool* release;
        std::atomic<int> shorts{0};
    } ctx{&m, &cv, &release};
    // The lambda captures nothing so that it can serve as a plain function pointer; its state
    // comes in through the user value. The first short message blocks here until release is set,
    // and since release stays set, the later ones pass straight through.
    auto callback = [](MidiHandle, uint32_t msg, uintptr_t self, uintptr_t, uintptr_t) {
        auto* c = reinterpret_cast<Ctx*>(self);
        if (msg != MIM_DATA)
            return;
        c->shorts++;
        std::unique_lock lock(*c->m);
        c->cv->wait(lock, [&] { return *c->release; });
    };
    MidiInputPort port(1, callback, reinterpret_cast<uintptr_t>(&ctx));
    port.start();
    const uint8_t note[] = {0x90, 60, 100};
    int accepted = 0;
    for (int i = 0; i < 5000; ++i)
        accepted += port.receive(note, 3) ? 1 : 0;
    // One may already be in the blocked handler; the queue holds at most its bound.
    EXPECT_LE(accepted, static_cast<int>(MidiInputPort::kMaxQueuedMessages) + 1);
    // A refused message is counted as well as reported: accepted and dropped together make up the
    // 5000 attempts.
    EXPECT_EQ(port.dropped(), static_cast<uint64_t>(5000 - accepted));
    {
        std::lock_guard lock(m);
        // Set under the mutex, so the change cannot fall between the handler's check of the flag
        // and its going to sleep, where the notification would be lost.
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(port.waitUntilDelivered(10s));
    // What was accepted must also arrive; drops may happen only at the entrance of the queue.
    EXPECT_EQ(ctx.shorts, accepted);
}

TEST(MidiInputPort, AStreamOfEventsIsCutIntoWholeMessages) {
    using B = std::vector<uint8_t>;
    struct Case {
        const char* what;
        std::vector<B> events;    // as a JACK port hands them over
        std::vector<B> delivered; // whole messages, in order
        // Counts messages, not bytes or events: an unfinished SysEx message spread over two events
        // adds 1, and so does a run of data bytes outside any message. Clock, active sensing and
        // time code are left out without being counted. A start byte (FA) inside a SysEx message
        // is delivered ahead of it, because the message is complete only at its F7.
        uint64_t dropped;
    } cases[] = {
        {"whole messages",
         {{0xF0, 0x7E, 0xF7}, {0xC0, 0x02}},
         {{0xF0, 0x7E, 0xF7}, {0xC0, 0x02}},
         0},
        {"a SysEx message in three events",
         {{0xF0, 0x01}, {0x02, 0x03}, {0x04, 0xF7}},
         {{0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}},
         0},
        {"an unfinished message, then a reply",
         {{0xF0, 0x11, 0x11}, {0x11}, {0xF0, 0x7E, 0x01, 0xF7}},
         {{0xF0, 0x7E, 0x01, 0xF7}},
         1},
        {"a note ends an unfinished message",
         {{0xF0, 0x11}, {0x90, 60, 100}},
         {{0x90, 60, 100}},
         1},
        {"real-time inside a SysEx message",
         {{0xF0, 0x01}, {0xFA}, {0xF8}, {0xFE}, {0x02, 0xF7}},
         {{0xFA}, {0xF0, 0x01, 0x02, 0xF7}},
         0},
        {"clock, active sensing and time code stay out", {{0xF8}, {0xFE}, {0xF1, 0x10}}, {}, 0},
        {"data outside any message", {{0x11, 0x22}, {0xF7}}, {{0xF7}}, 1},
    };
    for (const Case& c : cases) {
        std::mutex m;
        std::vector<B> got;
        struct Ctx {
            std::mutex* m;
            std::vector<B>* got;
        } ctx{&m, &got};
        auto callback = [](MidiHandle, uint32_t msg, uintptr_t self, uintptr_t p1, uintptr_t) {
            auto* x = reinterpret_cast<Ctx*>(self);
            std::lock_guard lock(*x->m);
            if (msg == MIM_DATA) {
                B b;
                // Unpacks the lowest byte first and stops at the first zero after the status:
                // 0x02C0 gives C0 and 02. A short message in the table must therefore not contain
                // a zero data byte, which would be cut off here.
                for (int i = 0; i < 3 && (i == 0 || ((p1 >> (8 * i)) & 0xFF) != 0); ++i)
                    b.push_back(static_cast<uint8_t>(p1 >> (8 * i)));
                x->got->push_back(b);
            } else if (msg == MIM_LONGDATA) {
                auto* h = reinterpret_cast<MidiHeader*>(p1);
                x->got->emplace_back(h->lpData, h->lpData + h->dwBytesRecorded);
            }
        };
        // A new port for each case, so the count of drops starts at zero and no half-collected
        // message carries over.
        MidiInputPort port(1, callback, reinterpret_cast<uintptr_t>(&ctx));
        std::vector<char> area(100);
        MidiHeader h{area.data(), 100, 0, 0};
        port.prepare(&h);
        port.start();
        for (const B& e : c.events) {
            // The result is not checked on purpose: while no SysEx message has used the buffer it
            // is still lent, and the call merely answers that it is busy.
            port.addBuffer(&h); // given back after each message, as the component does
            port.receiveStream(e.data(), e.size());
            // Waiting after each event makes sure the buffer is back before the loop lends it
            // again, and that its bytes were copied before they can be overwritten.
            ASSERT_TRUE(port.waitUntilDelivered(5s)) << c.what;
        }
        port.close(); // no callback after this
        EXPECT_EQ(got, c.delivered) << c.what;
        EXPECT_EQ(port.dropped(), c.dropped) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// A hook over another driver, overriding one call: everything else reaches the driver beneath.

namespace {
// Refuses SysEx messages longer than `limit`, as a device with a small buffer would.
class SmallBufferHook : public ForwardingMidiDriver {
  public:
    SmallBufferHook(MidiDriver& inner, size_t limit) : ForwardingMidiDriver(inner), limit_(limit) {}
    // A message of exactly the limit still passes. A longer one is answered here and never reaches
    // the driver beneath.
    MidiResult outLongMsg(MidiHandle handle, const uint8_t* data, size_t length) override {
        return length > limit_ ? kMidiTooBig : inner().outLongMsg(handle, data, length);
    }

  private:
    size_t limit_;
};
} // namespace

TEST_F(MidiComponents, AForwardingHookChangesOnlyTheCallItOverrides) {
    fake.setOutDevices(names(2));
    fake.setInDevices(names(1));
    SmallBufferHook hook(fake, 10);
    // Replaces the fake as the installed driver before the components are built. Both are declared
    // after the hook and so are destroyed before it, which matters because their destructors may
    // still call it.
    installMidiDriver(&hook);

    TMidiOut out;
    out.SetUsing(true);
    // Eight and eleven bytes lie on either side of the limit of ten.
    const auto small = sysEx(8);
    const auto big = sysEx(11);
    out.SysEx(reinterpret_cast<char*>(const_cast<uint8_t*>(small.data())), 8);
    EXPECT_EQ(out.LastSendResult(), kMidiOk);
    out.SysEx(reinterpret_cast<char*>(const_cast<uint8_t*>(big.data())), 11);
    EXPECT_EQ(out.LastSendResult(), kMidiTooBig);
    // One call for two sends: the longer message was stopped in the hook.
    ASSERT_EQ(fake.count("outLongMsg"), 1);
    EXPECT_EQ(fake.callsOf("outLongMsg")[0].bytes, small);

    // Input through the hook: buffers lent by the component reach the driver beneath, and
    // what it receives comes back up through them.
    TMidiIn in;
    Received got;
    got.attach(in);
    in.SetUsing(true);
    EXPECT_EQ(fake.lentBuffers(), 16u);
    // The message that was too long to send comes in without trouble, since the hook limits only
    // outLongMsg.
    ASSERT_TRUE(fake.injectSysEx(big));
    ASSERT_TRUE(fake.waitDelivered());
    ASSERT_EQ(got.count(), 1u);
    EXPECT_EQ(got.sysEx[0], big);
    in.SetUsing(false);
    out.SetUsing(false);
    EXPECT_FALSE(fake.outIsOpen(1));
    // A call the hook does not override gives the same answer as the driver beneath.
    EXPECT_EQ(hook.deviceListSignature(), fake.deviceListSignature());
}
