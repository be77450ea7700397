// The upload engine on the scripted driver in virtual time, with the amplifier's own checks
// behind the port: the bytes, the gaps between messages, the steps the lamps are drawn from,
// and every way a session ends.

#include "upload/UploadSession.h"
#include "AmpDriver.h"
#include "FirmwareImage.h"
#include "platform/ClockCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace updater;

namespace {

using namespace std::chrono_literals;

constexpr int kUsbPort = 0; // "USB Audio Device", the amplifier's own USB port
constexpr int kFivePin = 1; // any other device: a 5-pin interface
constexpr uint32_t kStart = 1000;

// What the callbacks reported, in order (all of it written on the session's thread and read
// after wait()).
struct Record {
    std::vector<std::pair<UploadPhase, uint64_t>> phases;
    std::vector<UploadStep> steps;
    std::vector<UploadProgress> progress;
    int ends = 0;
    UploadResult result;
    uint64_t endAt = 0;
    std::atomic<int> stepCount{0};

    std::vector<UploadStep> stepsOf(UploadPhase phase) const {
        std::vector<UploadStep> out;
        for (const UploadStep& s : steps)
            if (s.phase == phase)
                out.push_back(s);
        return out;
    }
};

class Session : public ::testing::Test {
  protected:
    using Hook = std::function<void(const UploadStep&, UploadSession&)>;

    void SetUp() override {
        installClock(&clock);
        installMidiDriver(&driver);
        driver.setOutDevices({"USB Audio Device", "MIDI Interface"});
        out = std::make_unique<TMidiOut>();
    }
    void TearDown() override {
        session.reset();
        out.reset();
        installMidiDriver(nullptr);
        installClock(nullptr);
    }

    void open(int port) {
        out->SetPort(port);
        out->SetUsing(true);
        ASSERT_EQ(out->FOpenResult, kMidiOk);
    }

    static UploadImage imageOf(const vamp::Bytes& bytes, int count, int size) {
        return UploadImage{std::vector<char>(bytes.begin(), bytes.end()), count, size};
    }
    static vamp::Bytes demo(int count, int size) {
        return vamp::makeDemoImage(uint32_t(count), uint32_t(size), {0, 3, 0, 1}, true);
    }

    // Holds long message n (0 = the header) in the driver until the test releases it.
    void hold(size_t n) {
        {
            std::lock_guard lock(heldMutex);
            held.insert(n);
        }
        driver.hold(n);
    }
    void release(size_t n) {
        {
            std::lock_guard lock(heldMutex);
            held.erase(n);
        }
        driver.release(n);
    }
    bool isHeld(size_t n) {
        std::lock_guard lock(heldMutex);
        return held.count(n) != 0;
    }

    // Makes the virtual run deterministic against the real threads: a packet's first step
    // waits until the worker has handed it to the driver, and a pass's last step waits until a
    // packet that is not held has come back, as a port faster than a pass would.
    void settle(const UploadStep& s, UploadSession& session) {
        if (s.phase != UploadPhase::Packets)
            return;
        const size_t message = size_t(s.packet) + 1;
        if (s.pass == 0 && s.step == 0) {
            ASSERT_TRUE(driver.waitEntered(message)) << "packet " << s.packet << " never sent";
        }
        if (s.step == UploadSession::kStepsPerPass - 1 && !isHeld(message)) {
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (!session.packetReturned() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(session.packetReturned()) << "packet " << s.packet << " never returned";
        }
    }

    // Starts a session; the caller waits for it (or not).
    Record& begin(UploadImage image, Hook hook = {},
                  std::function<void(UploadPhase)> onPhase = {}) {
        driver.startRun();
        auto rec = std::make_unique<Record>();
        Record& r = *rec;
        records.push_back(std::move(rec));
        UploadCallbacks cb;
        cb.onPhase = [this, &r, onPhase](UploadPhase p) {
            r.phases.emplace_back(p, clock.now());
            if (onPhase)
                onPhase(p);
        };
        cb.onStep = [this, &r, hook](const UploadStep& s) {
            r.steps.push_back(s);
            ++r.stepCount;
            if (hook)
                hook(s, *current);
            settle(s, *current);
        };
        cb.onProgress = [&r](const UploadProgress& p) { r.progress.push_back(p); };
        cb.onEnd = [this, &r](const UploadResult& result) {
            ++r.ends;
            r.result = result;
            r.endAt = clock.now();
        };
        session = std::make_unique<UploadSession>(*out, std::move(image), std::move(cb));
        current = session.get();
        session->start();
        return r;
    }

    Record& run(UploadImage image, Hook hook = {}, std::function<void(UploadPhase)> onPhase = {}) {
        Record& r = begin(std::move(image), std::move(hook), std::move(onPhase));
        session->wait();
        return r;
    }

    VirtualClock clock{kStart};
    AmpDriver driver{vamp::AmpSettings{{0, 1, 0, 4}, false, 1900ms, 5000ms, 20ms}};
    std::unique_ptr<TMidiOut> out;
    std::unique_ptr<UploadSession> session;
    std::vector<std::unique_ptr<Record>> records;
    std::mutex heldMutex;
    std::set<size_t> held;
    UploadSession* current = nullptr; // valid while its session is being destroyed too
};

std::vector<uint8_t> slice(const vamp::Bytes& image, size_t at, size_t length) {
    return {image.begin() + long(at), image.begin() + long(at + length)};
}

TEST(UploadPace, StepTimeFollowsThePacketLength) {
    struct Case {
        int32_t size;
        uint32_t stepMs;
    } cases[] = {{256, 3}, {512, 7}, {1024, 14}, {38, 0}, {39, 1}, {1048502, 13980}};
    for (const Case& c : cases)
        EXPECT_EQ(UploadSession::stepMs(c.size), c.stepMs) << "packet size " << c.size;
    EXPECT_EQ(UploadSession::finishingMs(true), 19u * 12 * 65 + 12u * 12 * 12);
    EXPECT_EQ(UploadSession::finishingMs(false), 22u * 12 * 65 + 14u * 12 * 12);
}

TEST_F(Session, SendsTheImageAtThePaceOfThePassesAndFinishesLikeTheShows) {
    struct Case {
        int count;
        int size;
        int port;
    } cases[] = {{3, 256, kUsbPort}, {2, 512, kFivePin}, {14, 64, kUsbPort}};
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + " size " + std::to_string(c.size) +
                     " port " + std::to_string(c.port));
        driver.clearCalls();
        out->SetUsing(false);
        open(c.port);
        const vamp::Bytes image = demo(c.count, c.size);
        const size_t before = driver.sent().size();
        Record& r = run(imageOf(image, c.count, c.size));

        ASSERT_EQ(r.ends, 1);
        EXPECT_EQ(r.result.kind, UploadResult::Kind::Sent) << r.result.reason;
        EXPECT_EQ(r.result.packetsSent, c.count);
        EXPECT_EQ(r.result.lostCycles, 0u);
        const auto all = driver.sent();
        const std::vector<SentMessage> sent(all.begin() + long(before), all.end());
        ASSERT_EQ(sent.size(), size_t(c.count) + 1);
        const size_t length = size_t(c.size) + 37;
        EXPECT_EQ(sent[0].bytes, slice(image, 0, 37));
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(sent[size_t(i) + 1].bytes, slice(image, 37 + size_t(i) * length, length))
                << "packet " << i;
        EXPECT_EQ(driver.uploadReport().rfind("upload valid", 0), 0u);

        const uint32_t pass = 12 * UploadSession::stepMs(c.size);
        EXPECT_EQ(sent[1].at - sent[0].at, 2000u);
        for (size_t i = 2; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].at - sent[i - 1].at, pass) << "gap before packet " << i - 1;
        const bool usb = c.port == kUsbPort;
        EXPECT_EQ(r.endAt - (sent.back().at + pass), UploadSession::finishingMs(usb));

        std::vector<UploadPhase> order;
        for (const auto& p : r.phases)
            order.push_back(p.first);
        EXPECT_EQ(order, (std::vector<UploadPhase>{UploadPhase::Header, UploadPhase::Pause,
                                                   UploadPhase::Packets, UploadPhase::Finishing}));

        // One pass per packet: ring 0 runs 0..11, ring 1 moves once per pass, ring 2 once
        // every six packets from the seventh on.
        const auto chase = r.stepsOf(UploadPhase::Packets);
        ASSERT_EQ(chase.size(), size_t(c.count) * 12);
        for (size_t k = 0; k < chase.size(); ++k) {
            const int i = int(k / 12);
            EXPECT_EQ(chase[k].packet, i);
            EXPECT_EQ(chase[k].step, int(k % 12));
            EXPECT_EQ(chase[k].ring1, i % 12);
            EXPECT_EQ(chase[k].ring2, i == 0 ? 0 : ((2 * (i - 1) + 1) / 12) % 12);
        }
        ASSERT_EQ(r.progress.size(), size_t(c.count));
        EXPECT_EQ(r.progress.back().packetsSent, c.count);

        const auto finish = r.stepsOf(UploadPhase::Finishing);
        const auto passes = UploadSession::finishingPasses(usb);
        ASSERT_EQ(finish.size(), size_t(passes.verify + passes.program) * 12);
        EXPECT_EQ(finish[0].show, FinishingShow::Verify);
        EXPECT_EQ(finish[0].step, 0);
        EXPECT_EQ(finish[11].step, 11);
        const size_t firstProgram = size_t(passes.verify) * 12;
        EXPECT_EQ(finish[firstProgram].show, FinishingShow::Program);
        EXPECT_EQ(finish[firstProgram].step, 11);
        EXPECT_EQ(finish.back().step, 0);
    }
}

TEST_F(Session, APacketSlowerThanAPassGetsAnotherWholePass) {
    open(kUsbPort);
    hold(2); // packet 1 stays in the driver ...
    Record& r = run(imageOf(demo(3, 256), 3, 256), [this](const UploadStep& s, UploadSession&) {
        if (s.packet == 1 && s.pass == 1 && s.step == 5)
            release(2); // ... until the middle of its second pass
    });
    ASSERT_EQ(r.result.kind, UploadResult::Kind::Sent);
    const auto sent = driver.sent();
    const uint32_t pass = 12 * UploadSession::stepMs(256);
    EXPECT_EQ(sent[2].at - sent[1].at, pass);
    EXPECT_EQ(sent[3].at - sent[2].at, 2 * pass);
    const auto chase = r.stepsOf(UploadPhase::Packets);
    ASSERT_EQ(chase.size(), 4u * 12);
    EXPECT_EQ(chase[24].packet, 1);
    EXPECT_EQ(chase[24].pass, 1);
    EXPECT_EQ(chase[24].ring1, 2); // ring 1 moved after each pass
}

// The port is told how to pace the packets before the header goes out: the amplifier's own USB
// port at bus speed, any other port (a 5-pin interface) at the cable's pace.
TEST_F(Session, PacesTheAmplifiersUsbPortAsUsbAndAnyOtherPortAsACable) {
    for (const auto& [port, pace] :
         {std::pair{kUsbPort, OutPace::Usb}, {kFivePin, OutPace::Cable}}) {
        out->SetPace(port == kUsbPort ? OutPace::Cable : OutPace::Usb); // the opposite first
        open(port);
        Record& r = run(imageOf(demo(2, 64), 2, 64));
        ASSERT_EQ(r.result.kind, UploadResult::Kind::Sent) << r.result.reason;
        EXPECT_EQ(driver.paceOf(out->FHandle), pace) << "port " << port;
        out->SetUsing(false);
    }
}

TEST_F(Session, CyclesLostWhileThePacketsGoOutAreReported) {
    open(kUsbPort);
    driver.loseCycles(3); // before the upload: not its own
    Record& r = run(imageOf(demo(3, 256), 3, 256), [this](const UploadStep& s, UploadSession&) {
        if (s.phase == UploadPhase::Packets && s.step == 4 && s.packet != 1)
            driver.loseCycles(1); // packets 0 and 2
        if (s.phase == UploadPhase::Finishing && s.step == 0)
            driver.loseCycles(5); // nothing goes out any more
    });
    ASSERT_EQ(r.result.kind, UploadResult::Kind::Sent) << r.result.reason;
    EXPECT_EQ(r.result.lostCycles, 2u);
}

TEST_F(Session, AHeldObserverChangesNoGap) {
    open(kUsbPort);
    const uint32_t step = UploadSession::stepMs(512);
    const auto image = demo(4, 512);
    run(imageOf(image, 4, 512));
    const auto base = driver.sent();

    // The same upload with an observer that keeps the session's thread: 1.5 s in the pause,
    // five steps' time in one step, and most of a step at the end of another pass.
    Record& r = run(
        imageOf(image, 4, 512),
        [&](const UploadStep& s, UploadSession&) {
            if (s.packet == 1 && s.step == 3)
                clock.sleep(5 * step);
            if (s.packet == 2 && s.step == 11)
                clock.sleep(step - 1);
        },
        [&](UploadPhase p) {
            if (p == UploadPhase::Pause)
                clock.sleep(1500);
        });
    ASSERT_EQ(r.result.kind, UploadResult::Kind::Sent);
    const auto all = driver.sent();
    const std::vector<SentMessage> held(all.begin() + long(base.size()), all.end());
    ASSERT_EQ(held.size(), base.size());
    for (size_t i = 1; i < held.size(); ++i)
        EXPECT_EQ(held[i].at - held[i - 1].at, base[i].at - base[i - 1].at) << "message " << i;
}

// Each lamp step ends at its own deadline on the clock (pass start + (j + 1) x step time, and
// likewise in the closing shows), so an observer that keeps the session's thread for a while
// delays the steps it overlaps and nothing after them.
TEST_F(Session, EveryStepEndsAtItsDeadlineHoweverLongTheObserverTakes) {
    open(kUsbPort);
    const int size = 512;
    const uint32_t step = UploadSession::stepMs(size);
    const auto image = demo(4, size);
    struct Slow {
        UploadPhase phase;
        int packet; // Packets: the packet; Finishing: -1
        FinishingShow show;
        int pass;
        int step;
        uint32_t ms;
    };
    const Slow slow[] = {
        {UploadPhase::Packets, 1, FinishingShow::None, 0, 3, 5 * step},
        {UploadPhase::Packets, 2, FinishingShow::None, 0, 11, step - 1},
        {UploadPhase::Finishing, -1, FinishingShow::Verify, 0, 2, 3 * 65 + 10},
        {UploadPhase::Finishing, -1, FinishingShow::Program, 1, 6, 40},
    };
    auto delayOf = [&](const UploadStep& s) -> uint32_t {
        for (const Slow& w : slow)
            if (s.phase == w.phase && s.packet == w.packet && s.show == w.show &&
                s.pass == w.pass && s.step == w.step)
                return w.ms;
        return 0;
    };
    auto timed = [&](bool slowed) {
        auto at = std::make_shared<std::vector<uint64_t>>();
        Record& r =
            run(imageOf(image, 4, size), [&, at, slowed](const UploadStep& s, UploadSession&) {
                at->push_back(clock.now());
                if (slowed)
                    clock.sleep(delayOf(s));
            });
        EXPECT_EQ(r.result.kind, UploadResult::Kind::Sent) << r.result.reason;
        return std::make_pair(&r, at);
    };
    const auto [base, baseAt] = timed(false);
    const size_t baseMessages = driver.sent().size();
    const auto [held, heldAt] = timed(true);
    ASSERT_EQ(heldAt->size(), baseAt->size());
    ASSERT_EQ(held->steps.size(), heldAt->size());
    for (size_t k = 1; k < heldAt->size(); ++k) {
        // A step begins when the one before has ended: at its deadline, or when a slow
        // observer let go after it.
        const uint64_t expected = std::max((*baseAt)[k] - (*baseAt)[0] + (*heldAt)[0],
                                           (*heldAt)[k - 1] + delayOf(held->steps[k - 1]));
        EXPECT_EQ((*heldAt)[k], expected) << "step " << k << " (packet " << held->steps[k].packet
                                          << ", lamp " << held->steps[k].step << ")";
    }
    EXPECT_EQ(held->endAt - (*heldAt)[0], base->endAt - (*baseAt)[0]) << "the whole run's length";
    const auto all = driver.sent();
    for (size_t i = 1; i < baseMessages; ++i)
        EXPECT_EQ(all[baseMessages + i].at - all[baseMessages + i - 1].at,
                  all[i].at - all[i - 1].at)
            << "gap before message " << i;
}

TEST_F(Session, CancelStopsAfterThePacketInFlight) {
    struct Case {
        const char* when;
        int packet; // cancel during this packet; -1: during the pause
        int sent;
    } cases[] = {{"mid-upload", 2, 3}, {"during the last packet", 4, 5}, {"in the pause", -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        out->SetUsing(false);
        open(kUsbPort);
        const size_t before = driver.sent().size();
        Record& r = run(
            imageOf(demo(5, 128), 5, 128),
            [&](const UploadStep& s, UploadSession& session) {
                if (s.packet == c.packet && s.step == 4)
                    session.cancel();
            },
            [&](UploadPhase p) {
                if (p == UploadPhase::Pause && c.packet < 0)
                    current->cancel();
            });
        ASSERT_EQ(r.ends, 1);
        EXPECT_EQ(r.result.kind, UploadResult::Kind::Cancelled);
        EXPECT_EQ(r.result.packetsSent, c.sent);
        EXPECT_EQ(driver.sent().size() - before, size_t(c.sent) + 1);
        EXPECT_TRUE(r.stepsOf(UploadPhase::Finishing).empty());
        const std::string report = driver.uploadReport();
        if (c.sent < 5) {
            EXPECT_NE(report.find("upload incomplete: " + std::to_string(c.sent) + " of 5"),
                      std::string::npos)
                << report;
        }
    }
}

TEST_F(Session, APortThatStopsTakingDataEndsTheUploadAtOnce) {
    struct Case {
        const char* what;
        std::vector<MidiResult> script; // results of the header, then of each packet
        int sent;
    } cases[] = {{"packet 2 refused", {kMidiOk, kMidiOk, kMidiOk, kMidiDeviceGone}, 2},
                 {"header refused", {kMidiDeviceGone}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out->SetUsing(false);
        open(kUsbPort);
        driver.clearCalls();
        driver.scriptLongMsg(c.script);
        const uint64_t began = clock.now();
        Record& r = run(imageOf(demo(5, 256), 5, 256));
        ASSERT_EQ(r.ends, 1);
        EXPECT_EQ(r.result.kind, UploadResult::Kind::Failed);
        EXPECT_EQ(r.result.packetsSent, c.sent);
        EXPECT_EQ(r.result.portResult, kMidiDeviceGone);
        EXPECT_FALSE(r.result.reason.empty());
        // Nothing more went out, and no closing phase ran.
        EXPECT_EQ(driver.count("outLongMsg"), int(c.script.size()));
        EXPECT_TRUE(r.stepsOf(UploadPhase::Finishing).empty());
        if (c.sent == 0)
            EXPECT_EQ(r.endAt, began) << "a refused header must not be followed by the pause";
        else
            EXPECT_LE(r.endAt - began, 2000u + uint64_t(c.sent + 1) * 12 * 3);
    }
}

TEST_F(Session, RefusesBeforeAnythingIsSent) {
    const auto image = demo(3, 256);
    struct Case {
        const char* what;
        bool openPort;
        UploadImage image;
        size_t portLimit = 0; // longest message the port takes; 0: no limit
    } cases[] = {
        {"port not open", false, imageOf(image, 3, 256)},
        {"image shorter than its header says",
         true,
         {std::vector<char>(image.begin(), image.end() - 1), 3, 256}},
        {"more packets than the image holds", true, imageOf(image, 4, 256)},
        {"negative packet count", true, imageOf(image, -1, 256)},
        {"no packets at all", true, imageOf(image, 0, 256)},
        {"negative packet size", true, imageOf(image, 3, -300)},
        // The header would fit; a 293-byte packet does not.
        {"packets longer than the port takes in one message", true, imageOf(image, 3, 256), 292},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        out->SetUsing(false);
        if (c.openPort)
            open(kUsbPort);
        driver.clearCalls();
        driver.setMaxLongMsg(c.portLimit);
        Record& r = run(std::move(c.image));
        ASSERT_EQ(r.ends, 1);
        EXPECT_EQ(r.result.kind, UploadResult::Kind::Refused);
        EXPECT_NE(r.result.reason.find("Nothing was sent"), std::string::npos) << r.result.reason;
        EXPECT_EQ(driver.count("outLongMsg"), 0);
        EXPECT_TRUE(r.phases.empty());
    }
}

TEST_F(Session, AOneMegabytePacketLeavesTheCallerFree) {
    open(kUsbPort);
    const int size = 1048576 - 2 * 37; // one packet filling the whole 1 MiB buffer
    hold(1);
    const auto image = demo(1, size);
    const auto t0 = std::chrono::steady_clock::now();
    Record& r = begin(imageOf(image, 1, size));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    // The packet is in the driver and the session waits for it; this thread goes on.
    ASSERT_TRUE(driver.waitEntered(1));
    EXPECT_FALSE(session->finished());
    session->cancel();
    release(1);
    session->wait();
    EXPECT_EQ(r.result.kind, UploadResult::Kind::Cancelled);
    EXPECT_EQ(r.result.packetsSent, 1); // the packet in flight went out whole
    const auto sent = driver.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes.size(), size_t(size) + 37);
    // Passes of 12 x 13,980 ms ran while the packet was in the driver, each a whole one.
    const uint64_t pass = 12u * 13980;
    EXPECT_GE(r.endAt - sent[1].at, pass);
    EXPECT_EQ((r.endAt - sent[1].at) % pass, 0u);
}

TEST_F(Session, APassOfNoTimeWaitsForThePacketWithoutSpinning) {
    open(kUsbPort);
    hold(1);
    Record& r = begin(imageOf(demo(2, 8), 2, 8));
    ASSERT_TRUE(driver.waitEntered(1));
    std::this_thread::sleep_for(200ms);
    // One pass of twelve steps, then a blocking wait; a loop would have run thousands.
    EXPECT_EQ(r.stepCount.load(), 12);
    release(1);
    session->wait();
    EXPECT_EQ(r.result.kind, UploadResult::Kind::Sent);
    EXPECT_EQ(driver.uploadReport().rfind("upload valid", 0), 0u);
}

TEST_F(Session, AnObserverThatThrowsEndsTheSessionOnce) {
    open(kUsbPort);
    Record& r = run(imageOf(demo(4, 128), 4, 128), [](const UploadStep& s, UploadSession&) {
        if (s.packet == 2 && s.step == 0)
            throw std::runtime_error("lamp lost");
    });
    ASSERT_EQ(r.ends, 1);
    EXPECT_EQ(r.result.kind, UploadResult::Kind::Failed);
    EXPECT_EQ(r.result.packetsSent, 2);
    EXPECT_NE(r.result.reason.find("lamp lost"), std::string::npos);
    EXPECT_EQ(driver.sent().size(), 4u); // packet 2 left before its first step; nothing after
}

TEST_F(Session, DestroyingARunningSessionStopsAfterThePacketInFlight) {
    open(kUsbPort);
    hold(2);
    Record& r = begin(imageOf(demo(6, 128), 6, 128));
    ASSERT_TRUE(driver.waitEntered(2));
    std::thread releaser([this] {
        std::this_thread::sleep_for(50ms);
        release(2);
    });
    std::unique_ptr<UploadSession> ending = std::move(session);
    ending.reset(); // cancels and waits
    releaser.join();
    ASSERT_EQ(r.ends, 1);
    EXPECT_EQ(r.result.kind, UploadResult::Kind::Cancelled);
    EXPECT_EQ(r.result.packetsSent, 2);
    EXPECT_EQ(driver.sent().size(), 3u);
}

} // namespace
