// The port components over the real driver and a real JACK server: bytes to and from JACK
// clients that are not ours (jack_midi_dump, peer programs), names as other programs chose them,
// refusals instead of silent loss, and peers or servers that go away.
#include "JackSender.h"
#include "midi/MidiInComponent.h"
#include "midi/MidiInputPort.h"
#include "midi/MidiOutComponent.h"
#include "midi/backends/jack/JackBackend.h"
#include "midi/backends/rtmidi/RtMidiDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/JackLateClient.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/Slowdown.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace updater;

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// ThreadSanitizer slows every thread several times over, the JACK clients' included: waits for
// another thread or process grow by this factor there, and so does the pace a test sender may
// keep up without its reader falling behind.
using testsupport::kSlowdown;
constexpr std::chrono::milliseconds kWait = 5s * kSlowdown;

std::string uniqueName(const std::string& stem) {
    static int serial = 0;
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
}

Bytes sysEx(size_t length, uint8_t seed = 3) {
    Bytes v(length);
    for (size_t i = 0; i < length; ++i)
        v[i] = static_cast<uint8_t>((i * 13 + seed) & 0x7F);
    v.front() = 0xF0;
    v.back() = 0xF7;
    return v;
}

// Waits for a condition that another thread or process makes true.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool serverAnswers() {
    jack_set_error_function([](const char*) {}); // "no server" is an answer here, not news
    jack_status_t status{};
    jack_client_t* c = jack_client_open(uniqueName("probe").c_str(), JackNoStartServer, &status);
    if (c == nullptr)
        return false;
    jack_client_close(c);
    return true;
}

// Resident memory of this process, from the kernel's count.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value)
            return value;
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// Messages received by a peer, guarded for the peer's JACK thread.
struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Bytes> messages;

    void add(Bytes b) {
        std::lock_guard lock(m);
        messages.push_back(std::move(b));
        cv.notify_all();
    }
    bool waitFor(size_t n, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, timeout, [&] { return messages.size() >= n; });
    }
    std::vector<Bytes> take() {
        std::lock_guard lock(m);
        return messages;
    }
};

// Counts the cycles that the server reports lost (xruns): every client is told of them. On an
// overloaded machine such a cycle can take an event after it left its port, or hand a late
// client a port buffer that is being written again; neither side's program can see that.
struct LostCycles {
    JackSender client{uniqueName("xrun-watch"), "unused"};
    uint64_t count() const { return client.xruns(); }
};

// A JACK program of someone else's: an input port that our output list shows.
struct PeerInput {
    explicit PeerInput(const std::string& portName)
        : jack(uniqueName("peer-in"), portName, "",
               [this](const Bytes& m, jack_time_t) { inbox.add(m); }),
          fullName(jack.inName()) {
        EXPECT_TRUE(jack.ok()) << fullName;
    }
    Inbox inbox;
    JackMidiPeer jack; // after what its reader fills
    std::string fullName;
};

// An output port that our input list shows.
struct PeerOutput {
    explicit PeerOutput(const std::string& portName)
        : jack(uniqueName("peer-out"), "", portName), fullName(jack.outName()) {
        EXPECT_TRUE(jack.ok()) << fullName;
    }
    void send(const Bytes& b) { EXPECT_TRUE(jack.send(b)) << b.size() << " bytes not sent"; }
    JackMidiPeer jack;
    std::string fullName;
};

class MidiJack : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        ASSERT_TRUE(server != nullptr && *server)
            << "JACK_DEFAULT_SERVER is not set: run these tests through scripts/test.sh, or "
               "start a server with scripts/jack.sh (jack_server_start NAME LOG) first";
        ASSERT_TRUE(serverAnswers())
            << "no JACK server named '" << server << "' answers; start one with scripts/jack.sh";
    }
    void SetUp() override {
        if (!serverAnswers())
            GTEST_SKIP() << "no JACK server (reported above)";
        driver = std::make_unique<RtMidiDriver>();
        installMidiDriver(driver.get());
        ASSERT_EQ(driver->backend(), "JACK");
    }
    void TearDown() override { installMidiDriver(nullptr); }

    // Lists the devices again until the port with this full name shows up; its index or -1.
    int findOut(TMidiOut& out, const std::string& fullName) {
        int found = -1;
        eventually([&] {
            out.Destroy();
            out.Init();
            for (int i = 0; i < out.NumDevs(); ++i)
                if (driver->outPortName(i) == fullName)
                    found = i;
            return found >= 0;
        });
        return found;
    }
    int findIn(TMidiIn& in, const std::string& fullName) {
        int found = -1;
        eventually([&] {
            in.Destroy();
            in.Init();
            for (int i = 0; i < in.NumDevs(); ++i)
                if (driver->inPortName(i) == fullName)
                    found = i;
            return found >= 0;
        });
        return found;
    }
    void openOut(TMidiOut& out, const std::string& fullName) {
        const int i = findOut(out, fullName);
        ASSERT_GE(i, 0) << fullName << " never showed up";
        out.SetPort(i);
        out.SetUsing(true);
        ASSERT_EQ(out.FOpenResult, kMidiOk);
    }

    std::unique_ptr<RtMidiDriver> driver;
};

// Collects what OnSysEx raised.
struct SysExLog {
    Inbox inbox;
    void attach(TMidiIn& in) {
        in.OnSysEx = [this](TMidiIn*, char* data, int size) {
            inbox.add(
                Bytes(reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + size));
        };
    }
};

} // namespace

TEST_F(MidiJack, DeviceListsShowPortsAsOtherProgramsNamedThemAndHideOurOwn) {
    PeerInput amp("USB Audio Device");
    PeerOutput source("Peer Source");
    TMidiOut out;
    TMidiIn in;
    const int o = findOut(out, amp.fullName);
    ASSERT_GE(o, 0);
    EXPECT_STREQ(out.ProductName(o), "USB Audio Device");
    const int i = findIn(in, source.fullName);
    ASSERT_GE(i, 0);
    EXPECT_STREQ(in.ProductName(i), "Peer Source");

    // Our own ports (the input we open shows up as a JACK input) are never listed.
    in.SetPort(i);
    in.SetUsing(true);
    out.SetPort(o);
    out.SetUsing(true);
    out.Destroy();
    out.Init();
    in.Destroy();
    in.Init();
    for (int k = 0; k < out.NumDevs(); ++k)
        EXPECT_NE(driver->outPortName(k).rfind(RtMidiDriver::kClientPrefix, 0), 0u)
            << driver->outPortName(k);
    for (int k = 0; k < in.NumDevs(); ++k)
        EXPECT_NE(driver->inPortName(k).rfind(RtMidiDriver::kClientPrefix, 0), 0u)
            << driver->inPortName(k);

    // A device that comes or goes changes the signature (other programs may add ports of their
    // own meanwhile, so only this device is looked for).
    auto listed = [&](const std::string& full) {
        return driver->deviceListSignature().find(full + "\n") != std::string::npos;
    };
    EXPECT_TRUE(listed(amp.fullName));
    std::string otherName;
    {
        PeerInput other("Another Device");
        otherName = other.fullName;
        EXPECT_TRUE(eventually([&] { return listed(otherName); }));
    }
    EXPECT_TRUE(eventually([&] { return !listed(otherName); }));
}

TEST_F(MidiJack, SysExAndProgramChangeArriveByteExactAtJackMidiDump) {
    const std::string client = uniqueName("dump");
    ChildProcess dump;
    // Line-buffered, so that every event can be read as soon as it is printed.
    ASSERT_TRUE(dump.start({"stdbuf", "-oL", "jack_midi_dump", client})) << dump.error();

    LostCycles lost;
    ASSERT_TRUE(lost.client.ok());
    TMidiOut out;
    openOut(out, client + ":input");
    const Bytes msg = sysEx(300);
    // An exchange during which the server reported lost cycles is tried again.
    for (int attempt = 1;; ++attempt) {
        const uint64_t xruns = lost.count();
        out.SysEx(reinterpret_cast<char*>(const_cast<uint8_t*>(msg.data())),
                  static_cast<int>(msg.size()));
        const MidiResult sent = out.LastSendResult();
        out.Put2(static_cast<char>(0xC0), 2);

        // "   0: f0 ... f7" per event.
        std::vector<Bytes> events;
        std::string printed;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (events.size() < 2 && std::chrono::steady_clock::now() < deadline) {
            const std::optional<std::string> line = dump.readLine(200ms);
            if (!line && !dump.running())
                break; // it ended: nothing more will come
            if (!line)
                continue;
            printed += *line + "\n";
            const size_t colon = line->find(':');
            if (colon == std::string::npos)
                continue;
            std::istringstream words(line->substr(colon + 1));
            Bytes b;
            std::string w;
            while (words >> w && w.size() == 2)
                b.push_back(static_cast<uint8_t>(std::stoi(w, nullptr, 16)));
            if (!b.empty())
                events.push_back(b);
        }
        const bool exact = sent == kMidiOk && events.size() == 2 && events[0] == msg &&
                           events[1] == Bytes{0xC0, 0x02};
        if (!exact && lost.count() != xruns && attempt < 3 && dump.running())
            continue;
        out.SetUsing(false);
        dump.stop();
        EXPECT_EQ(sent, kMidiOk);
        ASSERT_EQ(events.size(), 2u) << "jack_midi_dump printed: " << printed << dump.output();
        EXPECT_EQ(events[0], msg);
        EXPECT_EQ(events[1], (Bytes{0xC0, 0x02}));
        break;
    }
}

TEST_F(MidiJack, SysExFromAPeerRaisesOnSysExWithTheSameBytes) {
    PeerOutput peer("Peer Source");
    LostCycles lost;
    ASSERT_TRUE(lost.client.ok());
    TMidiIn in;
    SysExLog log;
    log.attach(in);
    const int i = findIn(in, peer.fullName);
    ASSERT_GE(i, 0);
    in.SetPort(i);
    in.SetUsing(true);
    ASSERT_EQ(in.FOpenResult, kMidiOk);

    const Bytes reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x00, 0x1B, 0x01,
                         0x00, 0x00, 0x00, 0x03, 0x01, 0x04, 0x01, 0xF7};
    // 20000 bytes in two JACK events, as a long message crosses the wire in pieces.
    const Bytes big = sysEx(20000);
    // An exchange during which the server reported lost cycles is tried again; one without
    // them must arrive byte for byte.
    for (int attempt = 1;; ++attempt) {
        const uint64_t xruns = lost.count();
        const size_t mark = log.inbox.take().size();
        peer.send(reply);
        peer.send(Bytes(big.begin(), big.begin() + 10000));
        peer.send(Bytes(big.begin() + 10000, big.end()));
        const bool arrived = log.inbox.waitFor(mark + 3);
        std::this_thread::sleep_for(100ms); // room for anything more to arrive
        const auto all = log.inbox.take();
        const std::vector<Bytes> got(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
        const bool exact = got.size() == 3 && got[0] == reply && got[1].size() == 16000 &&
                           got[2].size() == 4000 &&
                           std::equal(got[1].begin(), got[1].end(), big.begin()) &&
                           std::equal(got[2].begin(), got[2].end(), big.begin() + 16000);
        if (exact || lost.count() == xruns || attempt == 3) {
            ASSERT_TRUE(arrived);
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[0], reply);
            EXPECT_EQ(got[1].size(), 16000u);
            EXPECT_EQ(got[2].size(), 4000u);
            Bytes joined = got[1];
            joined.insert(joined.end(), got[2].begin(), got[2].end());
            EXPECT_EQ(joined, big);
            break;
        }
    }
    in.SetUsing(false);
    EXPECT_EQ(driver->inputDropped(in.FHandle), 0u);
}

TEST_F(MidiJack, AnUnterminatedSysExIsCappedAndTheReplyAfterItIsStillRead) {
    JackSender peer(uniqueName("peer-raw"), "Broken Source", 64 / kSlowdown);
    ASSERT_TRUE(peer.ok());
    TMidiIn in;
    SysExLog log;
    log.attach(in);
    const int i = findIn(in, peer.fullName());
    ASSERT_GE(i, 0);
    in.SetPort(i);
    in.SetUsing(true);
    ASSERT_EQ(in.FOpenResult, kMidiOk);

    // F0 and then 8 MB of data bytes in 1000-byte events, never an F7: a device that hangs
    // in the middle of a message, or a cable that carries noise.
    constexpr size_t kChunk = 1000;
    constexpr size_t kStream = size_t{8} << 20;
    const long before = residentKiB();
    Bytes first(kChunk, 0x11);
    first[0] = 0xF0;
    peer.send(first);
    peer.send(Bytes(kChunk, 0x22), kStream / kChunk - 1);
    const Bytes reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x00, 0x1B, 0x01,
                         0x00, 0x00, 0x00, 0x30, 0x31, 0x30, 0x34, 0xF7};
    peer.send(reply);
    ASSERT_TRUE(peer.waitSent(60s * kSlowdown));
    const size_t pieces = MidiInputPort::kMaxMessageBytes / TMidiIn::kBufferSize;
    ASSERT_TRUE(log.inbox.waitFor(pieces + 1, 10s * kSlowdown));
    const long grown = residentKiB() - before;
    const auto got = log.inbox.take();

    // What fits the receive buffers arrives, piece by piece; the rest is dropped and counted.
    ASSERT_EQ(got.size(), pieces + 1);
    Bytes kept;
    for (size_t p = 0; p < pieces; ++p)
        kept.insert(kept.end(), got[p].begin(), got[p].end());
    Bytes expected(first);
    expected.resize(MidiInputPort::kMaxMessageBytes, 0x22);
    EXPECT_TRUE(kept == expected);
    EXPECT_EQ(got.back(), reply) << "the reply after the broken message is read whole";
    EXPECT_EQ(driver->inputDropped(in.FHandle), 1u);
    // The stream was not gathered anywhere: 8 MB went by, the process grew by far less. Under
    // AddressSanitizer freed memory waits in a quarantine (the peer's 8 MB of events included),
    // and ThreadSanitizer maps shadow memory for every byte touched, so resident size says
    // nothing there; the plain build of the suite checks it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(grown, long(kStream / 1024 / 4)) << "resident memory grew by " << grown << " KiB";
#else
    (void)grown;
#endif
    in.SetUsing(false);
}

TEST_F(MidiJack, AMessageTooBigForJackIsRefusedNotDropped) {
    // The USB pace keeps the wait for the largest message short.
    PeerInput peer("USB Audio Device");
    LostCycles lost;
    ASSERT_TRUE(lost.client.ok());
    TMidiOut out;
    openOut(out, peer.fullName);
    const size_t limit = driver->maxSysEx(out.FHandle);
    ASSERT_GT(limit, 1000u);

    Bytes tooBig = sysEx(limit + 1);
    out.SysEx(reinterpret_cast<char*>(tooBig.data()), static_cast<int>(tooBig.size()));
    EXPECT_EQ(out.LastSendResult(), kMidiTooBig);
    Bytes largest = sysEx(limit, 9);
    // A message that the server lost in a lost cycle is sent again.
    for (int attempt = 1;; ++attempt) {
        const uint64_t xruns = lost.count();
        out.SysEx(reinterpret_cast<char*>(largest.data()), static_cast<int>(largest.size()));
        const MidiResult sent = out.LastSendResult();
        const bool arrived = peer.inbox.waitFor(1, sent == kMidiOk ? kWait : 1s * kSlowdown);
        if (!arrived && lost.count() != xruns && attempt < 3)
            continue;
        EXPECT_EQ(sent, kMidiOk);
        ASSERT_TRUE(arrived);
        break;
    }
    const auto got = peer.inbox.take();
    ASSERT_EQ(got.size(), 1u); // the refused one never went out
    EXPECT_EQ(got[0], largest);
}

// A port is paced as a cable until its user says it is a USB device, whatever its name.
TEST_F(MidiJack, SysExWaitsForTheCableUnlessThePortIsPacedAsUsb) {
    PeerInput usb("USB Audio Device");
    PeerInput cable("MIDI Cable Interface");
    const Bytes packet = sysEx(549);
    const double wireMs = 549 * RtMidiDriver::kWireMsPerByte;
    auto timeSend = [&](const std::string& fullName, std::optional<OutPace> pace) {
        TMidiOut out;
        if (pace)
            out.SetPace(*pace);
        openOut(out, fullName);
        const auto start = std::chrono::steady_clock::now();
        out.SysEx(reinterpret_cast<char*>(const_cast<uint8_t*>(packet.data())), 549);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        EXPECT_EQ(out.LastSendResult(), kMidiOk);
        return ms;
    };
    EXPECT_GE(timeSend(cable.fullName, std::nullopt), wireMs);
    EXPECT_GE(timeSend(usb.fullName, std::nullopt), wireMs);
    EXPECT_LT(timeSend(usb.fullName, OutPace::Usb), wireMs);
    EXPECT_GE(timeSend(cable.fullName, OutPace::Cable), wireMs);
    EXPECT_TRUE(usb.inbox.waitFor(2));
    EXPECT_TRUE(cable.inbox.waitFor(2));
}

TEST_F(MidiJack, SysExToAPeerThatWentAwayFailsQuickly) {
    auto peer = std::make_unique<PeerInput>("USB Audio Device");
    TMidiOut out;
    openOut(out, peer->fullName);
    Bytes msg = sysEx(293);
    out.SysEx(reinterpret_cast<char*>(msg.data()), 293);
    ASSERT_EQ(out.LastSendResult(), kMidiOk);
    peer.reset();
    const auto start = std::chrono::steady_clock::now();
    out.SysEx(reinterpret_cast<char*>(msg.data()), 293);
    EXPECT_EQ(out.LastSendResult(), kMidiDeviceGone);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(MidiJack, ASysExWaitSleepsAndACloseEndsIt) {
    PeerInput cable("MIDI Cable Interface");
    LostCycles lost;
    ASSERT_TRUE(lost.client.ok());
    TMidiOut out;
    openOut(out, cable.fullName);
    // 8000 bytes take 2.56 s on a cable: the send waits that long unless the port is closed.
    Bytes msg = sysEx(8000);
    // A message that the server lost in a lost cycle is sent again.
    for (int attempt = 1;; ++attempt) {
        const uint64_t xruns = lost.count();
        const size_t mark = cable.inbox.take().size();
        std::atomic<bool> done{false};
        MidiResult result = kMidiOk;
        double cpuMs = 0;
        // Joined also when the message does not arrive: the send then ends by itself.
        std::jthread worker([&] {
            rusage before{}, after{};
            getrusage(RUSAGE_THREAD, &before);
            out.SysEx(reinterpret_cast<char*>(msg.data()), static_cast<int>(msg.size()));
            getrusage(RUSAGE_THREAD, &after);
            auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
            cpuMs =
                ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
            result = out.LastSendResult();
            done = true;
        });
        // The message is out; the wait for the cable goes on.
        if (!cable.inbox.waitFor(mark + 1)) {
            if (lost.count() != xruns && attempt < 3)
                continue;
            FAIL() << "the message never arrived";
        }
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(done);
        const auto start = std::chrono::steady_clock::now();
        out.SetUsing(false);
        worker.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(out.FCloseResult, kMidiOk);
        EXPECT_NE(result, kMidiOk); // cut short by the close: not reported as done
        EXPECT_LT(cpuMs, 100.0) << "the waiting send used the processor";
        break;
    }
}

// The OS's list changes after the component listed its devices, and something counts the
// devices again (the driver then holds the new list): opening the device the component shows at
// a place must reach that device wherever it now is, or none at all when it is gone.
TEST_F(MidiJack, AnOpenReachesTheDeviceOfTheNameShownAfterTheListChanged) {
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "the picked device is gone" : "the picked device came back behind");
        const std::string nameA = uniqueName("DevA"), nameB = uniqueName("DevB");
        auto outA = std::make_unique<PeerInput>(nameA);
        PeerInput outB(nameB);
        auto inA = std::make_unique<PeerOutput>(nameA);
        PeerOutput inB(nameB);
        TMidiOut out;
        TMidiIn in;
        SysExLog log;
        log.attach(in);
        ASSERT_GE(findOut(out, outB.fullName), 0);
        ASSERT_GE(findIn(in, inB.fullName), 0);
        const int a = findOut(out, outA->fullName);
        const int ai = findIn(in, inA->fullName);
        ASSERT_GE(a, 0);
        ASSERT_GE(ai, 0);
        ASSERT_STREQ(out.ProductName(a), nameA.c_str());

        // DevA leaves; unless it is gone for good it comes back, now listed after DevB.
        outA.reset();
        inA.reset();
        if (!gone) {
            outA = std::make_unique<PeerInput>(nameA);
            inA = std::make_unique<PeerOutput>(nameA);
        }
        // Listed as an output and as an input, or not at all.
        ASSERT_TRUE(eventually([&] {
            const std::string s = driver->deviceListSignature(), entry = ":" + nameA + "\n";
            int listed = 0;
            for (size_t at = s.find(entry); at != std::string::npos; at = s.find(entry, at + 1))
                ++listed;
            return listed == (gone ? 0 : 2);
        }));
        driver->outCount();
        driver->inCount();

        out.SetPort(a);
        out.SetUsing(true);
        in.SetPort(ai);
        in.SetUsing(true);
        const Bytes msg = sysEx(40, 5);
        const Bytes fromA = sysEx(20, 7), fromB = sysEx(24, 9);
        if (gone) {
            EXPECT_NE(out.FOpenResult, kMidiOk);
            EXPECT_NE(in.FOpenResult, kMidiOk);
        } else {
            ASSERT_EQ(out.FOpenResult, kMidiOk);
            ASSERT_EQ(in.FOpenResult, kMidiOk);
            out.SysEx(reinterpret_cast<char*>(const_cast<uint8_t*>(msg.data())),
                      static_cast<int>(msg.size()));
            EXPECT_EQ(out.LastSendResult(), kMidiOk);
            EXPECT_TRUE(outA->inbox.waitFor(1)) << "DevA, the device picked, got nothing";
            inA->send(fromA);
            EXPECT_TRUE(log.inbox.waitFor(1));
        }
        inB.send(fromB);
        std::this_thread::sleep_for(300ms); // time for anything misdirected to arrive
        EXPECT_TRUE(outB.inbox.take().empty()) << "DevB was opened and sent to";
        const auto got = log.inbox.take();
        EXPECT_EQ(got, gone ? std::vector<Bytes>{} : std::vector<Bytes>{fromA})
            << "input from DevB reached the component";
        in.SetUsing(false);
        out.SetUsing(false);
    }
}

// ---------------------------------------------------------------------------------------------
// The JACK output that the driver's own client writes in its process callback: whole messages in
// the order they were sent, however many come in one period and however full a period's buffer
// gets, refusals counted instead of lost; and one JACK client for the whole program, active only
// while it has a port.

namespace {

// Another program's JACK input: records every event with the number of the process cycle that
// brought it, and the cycles the server reported lost.
class JackRecorder {
  public:
    struct Event {
        uint64_t cycle;
        Bytes bytes;
    };

    explicit JackRecorder(const std::string& client)
        : client_(client, "in", JackPortIsInput, &JackRecorder::process, this) {}

    bool ok() const { return client_.ok(); }
    const std::string& fullName() const { return client_.portFullName(); }
    uint64_t xruns() const { return client_.xruns(); }
    bool waitFor(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] { return events_.size() >= n; });
    }
    std::vector<Event> take() {
        std::lock_guard lock(mutex_);
        std::vector<Event> all;
        all.swap(events_);
        return all;
    }

  private:
    // The bytes of an event that another client's output wrote into this cycle's port buffer.
    // The server runs the writer's process callback before this one and orders the two through
    // futexes in shared memory, which ThreadSanitizer does not see (scripts/tsan.supp names this
    // function for that reason).
    static Bytes copyOutOfPortBuffer(const jack_midi_event_t& ev) {
        return Bytes(ev.buffer, ev.buffer + ev.size);
    }

    // A test's recorder may lock: only the program under test must not.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackRecorder*>(arg);
        void* buffer = jack_port_get_buffer(self->client_.port(), frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        const uint64_t cycle = ++self->cycle_;
        std::lock_guard lock(self->mutex_);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) == 0)
                self->events_.push_back(Event{cycle, copyOutOfPortBuffer(ev)});
        }
        if (count != 0)
            self->cv_.notify_all();
        return 0;
    }

    uint64_t cycle_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    JackTestClient client_; // last: see JackTestClient
};

std::vector<Bytes> bytesOf(const std::vector<JackRecorder::Event>& events) {
    std::vector<Bytes> all;
    for (const auto& e : events)
        all.push_back(e.bytes);
    return all;
}

// Opens an output of the watch to `destination` and waits until the connection carries data.
int openOutput(JackBackend& watch, const std::string& destination) {
    const int slot = watch.addOutput(destination);
    if (slot < 0 || !watch.waitConnected(watch.portName(slot), destination, 5000 * kSlowdown) ||
        !watch.waitCycles(4, 5000 * kSlowdown))
        return -1;
    return slot;
}

} // namespace

// Messages are queued back to back, faster than one period: the process callback writes them
// in the order queued, each whole, as many per cycle as the port buffer holds. One that fills
// most of the buffer takes the next cycle for itself; one that no empty buffer holds is refused
// and counted, and the messages after it still go out.
TEST_F(MidiJack, QueuedMessagesGoOutWholeInOrderAndNeverShareAnOverfullCycle) {
    auto watch = JackBackend::connect(uniqueName("KavroUpdater-test-w"));
    ASSERT_TRUE(watch) << "no JACK server answers";
    const size_t big = watch->maxMidiEvent() * 3 / 5; // two never fit one buffer
    ASSERT_GT(big, 1000u);

    Bytes tooBig = sysEx(watch->maxMidiEvent() + 100, 1);
    struct Case {
        const char* what;
        std::vector<Bytes> messages; // queued back to back
        std::vector<bool> refused;   // per message: whether JACK cannot carry it at all
    };
    std::vector<Case> cases;
    {
        Case many{"200 short messages and SysEx in one period", {}, {}};
        for (int i = 0; i < 200; ++i) {
            const auto n = static_cast<uint8_t>(i & 0x7F);
            many.messages.push_back(i % 50 == 49 ? sysEx(10 + i % 7, n)
                                    : i % 3 == 0 ? Bytes{0x90, n, 0x40}
                                    : i % 3 == 1 ? Bytes{0xC1, n}
                                                 : Bytes{0xF8});
        }
        cases.push_back(many);
    }
    cases.push_back({"large messages with small ones behind them",
                     {sysEx(big, 2), Bytes{0xC0, 1}, sysEx(big, 3), sysEx(big, 4), Bytes{0xC0, 2},
                      sysEx(watch->maxMidiEvent(), 5), Bytes{0xB0, 7, 100}},
                     {}});
    cases.push_back({"a message no port buffer holds, between two others",
                     {Bytes{0xC0, 3}, tooBig, sysEx(40, 6)},
                     {false, true, false}});

    JackRecorder recorder(uniqueName("recorder"));
    ASSERT_TRUE(recorder.ok());
    const int slot = openOutput(*watch, recorder.fullName());
    ASSERT_GE(slot, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> expected;
        uint64_t refusals = 0;
        for (size_t i = 0; i < c.messages.size(); ++i) {
            const bool refused = i < c.refused.size() && c.refused[i];
            refusals += refused ? 1 : 0;
            if (!refused)
                expected.push_back(c.messages[i]);
        }
        // A run during which the server lost cycles (its events with them) is tried again.
        for (int attempt = 1;; ++attempt) {
            const uint64_t xruns = recorder.xruns();
            const uint64_t taken0 = watch->outputTaken(slot);
            const uint64_t refused0 = watch->outputRefused(slot);
            uint64_t ticket = 0;
            for (const Bytes& m : c.messages) {
                ticket = watch->queueOutput(slot, m.data(), m.size());
                ASSERT_NE(ticket, 0u) << "the queue had no room";
            }
            EXPECT_TRUE(eventually([&] { return watch->outputTaken(slot) >= ticket; }));
            EXPECT_EQ(watch->outputTaken(slot) - taken0, c.messages.size());
            EXPECT_EQ(watch->outputRefused(slot) - refused0, refusals);
            recorder.waitFor(expected.size());
            std::this_thread::sleep_for(50ms); // room for anything more to arrive
            const auto got = recorder.take();
            if (bytesOf(got) != expected && recorder.xruns() != xruns && attempt < 3)
                continue;
            EXPECT_EQ(bytesOf(got), expected);
            // Later messages never left in earlier cycles; no cycle carried two large ones (they
            // do not fit one buffer together, so the second waited, whole, for the next cycle);
            // the period of the small ones held many of them.
            std::map<uint64_t, size_t> perCycle, largePerCycle;
            for (size_t k = 0; k < got.size(); ++k) {
                if (k > 0) {
                    EXPECT_GE(got[k].cycle, got[k - 1].cycle) << "message " << k;
                }
                ++perCycle[got[k].cycle];
                if (got[k].bytes.size() >= big) {
                    EXPECT_EQ(++largePerCycle[got[k].cycle], 1u) << "message " << k;
                }
            }
            if (c.messages.size() > 100) {
                EXPECT_LT(perCycle.size(), got.size() / 4)
                    << "the messages were not written many to a cycle";
            }
            break;
        }
    }
    watch->removeOutput(slot, 1000);
}

// The output and the input open together are ports of one JACK client of the program; with
// neither open, no client of the program is woken by the server at all. The peers run as other
// processes, so that every thread of this one that wakes is the driver's.
TEST_F(MidiJack, OpenPortsShareOneClientAndAnIdleDriverIsNeverWoken) {
    ChildProcess dump, seq;
    const std::string dumpClient = uniqueName("dump"), seqClient = uniqueName("seq");
    ASSERT_TRUE(dump.start({"jack_midi_dump", dumpClient})) << dump.error();
    // One note a second (48000 frames at 48 kHz): input that seldom wakes the reader.
    ASSERT_TRUE(seq.start({"jack_midiseq", seqClient, "48000", "0", "60", "24000"})) << seq.error();

    auto indexIn = [&](bool output, const std::string& full) {
        int found = -1;
        eventually([&] {
            const int n = output ? driver->outCount() : driver->inCount();
            for (int i = 0; i < n; ++i)
                if ((output ? driver->outPortName(i) : driver->inPortName(i)) == full)
                    found = i;
            return found >= 0;
        });
        return found;
    };
    const int o = indexIn(true, dumpClient + ":input");
    const int i = indexIn(false, seqClient + ":out");
    ASSERT_GE(o, 0) << dump.output();
    ASSERT_GE(i, 0) << seq.output();

    // Voluntary context switches of each thread of this process: each is a sleep, and so one
    // wake-up.
    auto wakeUps = [] {
        std::map<std::string, uint64_t> byThread;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream status(task.path() / "status");
            std::string key;
            while (status >> key) {
                uint64_t value = 0;
                if (key == "voluntary_ctxt_switches:" && status >> value)
                    byThread[task.path().filename().string()] = value;
                status.ignore(1 << 16, '\n');
            }
        }
        return byThread;
    };
    // An inactive client of the test's own (never woken by cycles): it reads the port list and
    // the server's frame time, which counts the cycles really run, catch-up cycles after a
    // stall included.
    jack_client_t* probe =
        jack_client_open(uniqueName("probe").c_str(), JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> closeProbe(probe, jack_client_close);
    // Wake-ups per cycle over a second: of the whole process, and of its busiest thread.
    struct Look {
        double total = 0;
        double busiest = 0;
    };
    auto wakeUpsPerCycle = [&] {
        const jack_nframes_t f0 = jack_frame_time(probe);
        const auto w0 = wakeUps();
        std::this_thread::sleep_for(1s);
        const auto w1 = wakeUps();
        const double cycles = std::max(1.0, static_cast<double>(jack_frame_time(probe) - f0) /
                                                static_cast<double>(jack_get_buffer_size(probe)));
        Look look;
        for (const auto& [thread, count] : w1) {
            const auto before = w0.find(thread);
            const double woken =
                static_cast<double>(count - (before == w0.end() ? 0 : before->second));
            look.total += woken / cycles;
            look.busiest = std::max(look.busiest, woken / cycles);
        }
        return look;
    };
    // The fewest of three looks: what else wakes the process (the server's notices of cycles a
    // busy machine lost, to each of its clients) only adds wake-ups, while a thread woken every
    // cycle shows in each look.
    auto fewestWakeUpsPerCycle = [&] {
        Look fewest = wakeUpsPerCycle();
        for (int k = 0; k < 2; ++k) {
            const Look look = wakeUpsPerCycle();
            fewest.total = std::min(fewest.total, look.total);
            fewest.busiest = std::min(fewest.busiest, look.busiest);
        }
        return fewest;
    };
    // The clients of this process that have ports, by the prefix the driver names them with.
    const std::string ours =
        std::string(RtMidiDriver::kClientPrefix) + "-" + std::to_string(::getpid()) + "-";
    auto ourClients = [&] {
        std::set<std::string> clients;
        const char** names = jack_get_ports(probe, nullptr, nullptr, 0);
        for (const char** n = names; n != nullptr && *n != nullptr; ++n) {
            const std::string name = *n;
            if (name.rfind(ours, 0) == 0)
                clients.insert(name.substr(0, name.find(':')));
        }
        jack_free(static_cast<void*>(names));
        return clients;
    };

    MidiHandle out = 0, in = 0;
    ASSERT_EQ(driver->outOpen(&out, o), kMidiOk);
    ASSERT_EQ(driver->inOpen(
                  &in, i, [](MidiHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}, 0),
              kMidiOk);
    const Bytes hello = sysEx(64, 9);
    EXPECT_EQ(driver->outLongMsg(out, hello.data(), hello.size()), kMidiOk);
    const std::set<std::string> clients = ourClients();
    EXPECT_EQ(clients.size(), 1u) << "clients: " << testing::PrintToString(clients);
    // One client: woken once a cycle, not once per port.
    EXPECT_LT(fewestWakeUpsPerCycle().total, 1.5) << "wake-ups per cycle with both ports open";

    EXPECT_EQ(driver->outClose(out), kMidiOk);
    EXPECT_EQ(driver->inClose(in), kMidiOk);
    EXPECT_TRUE(ourClients().empty());
    // Idle, no thread is woken per cycle (a thread that is shows close to 1); on a busy machine
    // the notices of lost cycles wake each client's notice thread now and then.
    EXPECT_LT(fewestWakeUpsPerCycle().busiest, 0.3)
        << "wake-ups per cycle of the busiest thread with no port open";
    dump.stop();
    seq.stop();
}

// A message written into a cycle that the server then reports lost may never reach the device,
// although its send succeeded: the driver counts such cycles while its ports are open, so that an
// upload can warn of them.
TEST_F(MidiJack, CyclesTheServerLosesWhileAPortIsOpenAreCounted) {
    ChildProcess dump;
    const std::string dumpClient = uniqueName("dump");
    ASSERT_TRUE(dump.start({"jack_midi_dump", dumpClient})) << dump.error();
    int o = -1;
    ASSERT_TRUE(eventually([&] {
        const int n = driver->outCount();
        for (int i = 0; i < n; ++i)
            if (driver->outPortName(i) == dumpClient + ":input")
                o = i;
        return o >= 0;
    })) << dump.output();
    MidiHandle out = 0;
    ASSERT_EQ(driver->outOpen(&out, o), kMidiOk);
    JackLateClient late(uniqueName("late"));
    ASSERT_TRUE(late.ok());
    const Bytes hello = sysEx(64, 9);
    ASSERT_EQ(driver->outLongMsg(out, hello.data(), hello.size()), kMidiOk);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("late cycle " + std::to_string(round));
        const uint64_t before = driver->lostCycles();
        late.lateOnce(40); // several periods past the cycle's deadline
        ASSERT_TRUE(eventually([&] { return late.lateCycles() == round; }));
        EXPECT_TRUE(eventually([&] { return driver->lostCycles() > before; }))
            << "lost cycles still " << driver->lostCycles();
    }
    // Sending goes on as before.
    EXPECT_EQ(driver->outLongMsg(out, hello.data(), hello.size()), kMidiOk);
    EXPECT_EQ(driver->outClose(out), kMidiOk);
    dump.stop();
}

// A program's port is listed as soon as it is registered, before the program is active, and the
// server connects only ports of active programs. A device picked in that moment opens once its
// program is active, instead of failing.
TEST_F(MidiJack, APortListedBeforeItsProgramIsActiveOpensOnceItIs) {
    for (const bool output : {true, false}) {
        SCOPED_TRACE(output ? "our output" : "our input");
        jack_client_t* peer =
            jack_client_open(uniqueName("late-peer").c_str(), JackNoStartServer, nullptr);
        ASSERT_NE(peer, nullptr);
        std::unique_ptr<jack_client_t, int (*)(jack_client_t*)> closePeer(peer, jack_client_close);
        jack_port_t* port = jack_port_register(peer, "late", JACK_DEFAULT_MIDI_TYPE,
                                               output ? JackPortIsInput : JackPortIsOutput, 0);
        ASSERT_NE(port, nullptr);
        const std::string full = jack_port_name(port);
        TMidiOut out;
        TMidiIn in;
        const int index = output ? findOut(out, full) : findIn(in, full);
        ASSERT_GE(index, 0);
        std::jthread activate([peer] {
            std::this_thread::sleep_for(100ms);
            jack_activate(peer);
        });
        MidiHandle handle = 0;
        const MidiResult opened =
            output ? driver->outOpen(&handle, index)
                   : driver->inOpen(
                         &handle, index,
                         [](MidiHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}, 0);
        activate.join();
        EXPECT_EQ(opened, kMidiOk);
        if (opened == kMidiOk) {
            EXPECT_EQ(output ? driver->outClose(handle) : driver->inClose(handle), kMidiOk);
        }
        jack_deactivate(peer);
    }
}
