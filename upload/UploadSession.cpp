#include "upload/UploadSession.h"

#include "platform/ClockCore.h"
#include "platform/ThreadName.h"
#include "upload/AmpPortNames.h"
#include "upload/UploadMessages.h"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace updater {

// The thread that sends the packets: one for the whole session, handed one packet at a time.
// The send blocks in the driver until the port is done with the message; the session's thread
// meanwhile keeps the pace.
class UploadSession::PacketWorker {
  public:
    PacketWorker(TMidiOut& out, std::atomic<bool>& returned) : out_(out), returned_(returned) {
        thread_ = std::thread([this] { loop(); });
    }
    ~PacketWorker() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join(); // a packet in flight is finished first
    }
    PacketWorker(const PacketWorker&) = delete;
    PacketWorker& operator=(const PacketWorker&) = delete;

    void send(char* data, int length) {
        {
            std::lock_guard lock(mutex_);
            data_ = data;
            length_ = length;
            pending_ = true;
            done_ = false;
            returned_.store(false, std::memory_order_release);
        }
        wake_.notify_all();
    }
    bool done() {
        std::lock_guard lock(mutex_);
        return done_;
    }
    void waitDone() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return done_; });
    }
    MidiResult result() {
        std::lock_guard lock(mutex_);
        return result_;
    }

  private:
    void loop() {
        nameThisThread("packet sender");
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_ || quit_; });
            if (!pending_)
                return;
            pending_ = false;
            char* data = data_;
            const int length = length_;
            lock.unlock();
            out_.SysEx(data, length);
            const MidiResult result = out_.LastSendResult();
            lock.lock();
            result_ = result;
            done_ = true;
            returned_.store(true, std::memory_order_release);
            wake_.notify_all();
        }
    }

    TMidiOut& out_;
    std::atomic<bool>& returned_;
    std::mutex mutex_;
    std::condition_variable wake_;
    char* data_ = nullptr;
    int length_ = 0;
    bool pending_ = false;
    bool done_ = true;
    bool quit_ = false;
    MidiResult result_ = kMidiOk;
    std::thread thread_;
};

StartRefusal checkUploadFile(FirmwareKind kind) {
    switch (kind) {
    case FirmwareKind::None:
        return {StartRefusal::Reason::NoFile, kSelectFirmwareText};
    case FirmwareKind::Uploadable:
        return {};
    case FirmwareKind::Old:
        break;
    }
    return {StartRefusal::Reason::OldKind, kOldKindText};
}

StartRefusal checkUploadStart(const UploadStart& s) {
    if (!s.outPortOpen)
        return {StartRefusal::Reason::NoOutPort, kSelectOutPortText};
    if (StartRefusal file = checkUploadFile(s.kind))
        return file;
    if (s.ampReportsVersion && s.fileVersion > kAlwaysSentVersion)
        return {StartRefusal::Reason::VersionRefused,
                versionRefusedText(versionText(s.fileVersion), s.ampVersionText)};
    // A packet longer than the MIDI system carries in one message would fail at once and send
    // the user looking at cables: say what is wrong before anything goes out.
    const size_t packetBytes = static_cast<size_t>(s.packetSize) + kPacketOverhead;
    if (s.maxMessageBytes != 0 && packetBytes > s.maxMessageBytes)
        return {StartRefusal::Reason::PacketTooLarge,
                packetTooLargeText(packetBytes, s.maxMessageBytes)};
    // The amplifier takes one upload from one sender: another program's messages mixed in would
    // spoil it, and it acknowledges nothing.
    if (!s.otherWriters.empty())
        return {StartRefusal::Reason::OtherWriter, otherWritersText(s.otherWriters)};
    return {};
}

void readOutPort(UploadStart& start, const TMidiOut& out) {
    start.maxMessageBytes = out.MaxSysExLength();
    start.otherWriters = out.OtherWriters();
}

uint32_t UploadSession::stepMs(int32_t packetSize) {
    const int64_t length = int64_t{packetSize} + kPacketOverhead;
    if (length <= 0)
        return 0;
    return static_cast<uint32_t>(wireMs(length / 2) / kStepsPerPass);
}

bool UploadSession::isAmpUsbPort(const std::string& listedName) {
    return isAmpUsbPortName(listedName);
}

UploadSession::FinishingPasses UploadSession::finishingPasses(bool ampUsbPort) {
    return ampUsbPort ? FinishingPasses{19, 12} : FinishingPasses{22, 14};
}

uint32_t UploadSession::finishingMs(bool ampUsbPort) {
    const FinishingPasses p = finishingPasses(ampUsbPort);
    return static_cast<uint32_t>(p.verify * kStepsPerPass) * kVerifyStepMs +
           static_cast<uint32_t>(p.program * kStepsPerPass) * kProgramStepMs;
}

UploadSession::UploadSession(TMidiOut& out, UploadImage image, UploadCallbacks callbacks)
    : out_(out), image_(std::move(image)), callbacks_(std::move(callbacks)) {}

UploadSession::~UploadSession() {
    cancel();
    wait();
}

void UploadSession::start() {
    if (thread_.joinable() || finished())
        return; // one run per session
    thread_ = std::thread([this] { run(); });
}

void UploadSession::wait() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void UploadSession::phase(UploadPhase p) {
    if (callbacks_.onPhase)
        callbacks_.onPhase(p);
}

void UploadSession::run() {
    nameThisThread("upload session");
    UploadResult result;
    result.packetCount = image_.packetCount;
    try {
        PacketWorker worker(out_, returned_);
        try {
            result = body(worker);
        } catch (const std::exception& e) {
            result.kind = UploadResult::Kind::Failed;
            result.packetsSent = packetsSent_;
            result.reason = std::string("The upload stopped on an internal error: ") + e.what();
            result.error = std::current_exception();
        } catch (...) {
            result.kind = UploadResult::Kind::Failed;
            result.packetsSent = packetsSent_;
            result.reason = "The upload stopped on an internal error.";
            result.error = std::current_exception();
        }
    } catch (...) {
        // The worker's thread could not be started: nothing was sent.
        result.kind = UploadResult::Kind::Refused;
        result.packetsSent = 0;
        result.reason = "The upload could not start a thread. Nothing was sent.";
    }
    try {
        if (callbacks_.onEnd)
            callbacks_.onEnd(result);
    } catch (...) {
        // Nobody is left to tell; the session still ends.
    }
    finished_.store(true, std::memory_order_release);
}

UploadResult UploadSession::body(PacketWorker& worker) {
    UploadResult r;
    r.packetCount = image_.packetCount;
    const int32_t count = image_.packetCount;
    const int32_t size = image_.packetSize;
    const int64_t sendLength = int64_t{size} + kPacketOverhead;
    auto refuse = [&](std::string why) {
        r.kind = UploadResult::Kind::Refused;
        r.reason = std::move(why);
        return r;
    };
    if (!out_.Using() || out_.FOpenResult != kMidiOk)
        return refuse("The MIDI Out port is not open. Nothing was sent.");
    if (count < 0 || size < 0)
        return refuse("The firmware image's packet count or size is impossible. Nothing was "
                      "sent.");
    if (count == 0)
        return refuse("The firmware image contains no packets. Nothing was sent.");
    const int64_t needed = kHeaderLength + int64_t{count} * sendLength;
    if (needed > static_cast<int64_t>(image_.bytes.size()))
        return refuse("The firmware image is shorter than its header says (" +
                      std::to_string(image_.bytes.size()) + " of " + std::to_string(needed) +
                      " bytes). Nothing was sent.");
    // A packet longer than the MIDI system carries in one message would fail at once, after
    // the header had started an upload on the amplifier.
    const size_t limit = out_.MaxSysExLength();
    if (limit != 0 && count > 0 && static_cast<uint64_t>(sendLength) > limit)
        return refuse(packetTooLargeText(static_cast<size_t>(sendLength), limit));

    const bool usbPort = isAmpUsbPort(out_.ProductName(out_.Port()));
    // The amplifier's own USB port takes data at bus speed; any other port may be a 5-pin
    // interface, whose cable must carry each packet before the next one follows.
    out_.SetPace(usbPort ? OutPace::Usb : OutPace::Cable);
    Clock& clock = clock_ ? *clock_ : currentClock();
    // Sleeps until the tick count reaches `deadline`, at once when it has passed.
    auto SleepUntil = [&clock](uint32_t deadline) {
        const auto left = static_cast<int32_t>(deadline - clock.tickCount());
        if (left > 0)
            clock.sleep(static_cast<uint32_t>(left));
    };
    char* at = image_.bytes.data();
    const uint64_t lostBefore = midiDriver().lostCycles();

    phase(UploadPhase::Header);
    out_.SysEx(at, kHeaderLength);
    if (out_.LastSendResult() != kMidiOk) {
        r.kind = UploadResult::Kind::Failed;
        r.portResult = out_.LastSendResult();
        r.reason = "The MIDI port did not take the header message.";
        return r;
    }
    at += kHeaderLength;
    const uint32_t headerDone = clock.tickCount();
    phase(UploadPhase::Pause);
    SleepUntil(headerDone + kHeaderPauseMs);
    if (cancel_.load(std::memory_order_acquire)) {
        r.kind = UploadResult::Kind::Cancelled;
        return r;
    }

    phase(UploadPhase::Packets);
    const uint32_t step = stepMs(size);
    const uint32_t passMs = step * kStepsPerPass;
    const uint32_t packetsStart = clock.tickCount();
    int ring1 = 0;
    int ring2 = 0;
    for (int32_t i = 0; i < count; ++i) {
        worker.send(at, static_cast<int>(sendLength));
        // At least one whole pass per packet, however fast the port returns: the pass is the
        // pace the amplifier is given, as nothing tells when it is ready for the next packet.
        // A pass that has begun runs to its end; each step ends at its deadline.
        uint32_t passStart = clock.tickCount();
        int pass = 0;
        for (;;) {
            for (int j = 0; j < kStepsPerPass; ++j) {
                if (callbacks_.onStep)
                    callbacks_.onStep(
                        UploadStep{UploadPhase::Packets, i, pass, j, ring1, ring2, {}});
                SleepUntil(passStart + static_cast<uint32_t>(j + 1) * step);
            }
            ring1 = (ring1 + 1) % kStepsPerPass;
            ++pass;
            passStart += passMs;
            if (step == 0)
                worker.waitDone(); // a pass of no time: wait for the packet, never spin
            if (worker.done())
                break;
        }
        if (worker.result() != kMidiOk) {
            r.kind = UploadResult::Kind::Failed;
            r.packetsSent = i;
            r.portResult = worker.result();
            r.reason = "The MIDI port stopped taking data after " + std::to_string(i) + " of " +
                       std::to_string(count) + " packets.";
            return r;
        }
        at += sendLength;
        packetsSent_ = i + 1;
        ring2 = ((2 * i + 1) / 12) % kStepsPerPass;
        if (callbacks_.onProgress)
            callbacks_.onProgress(UploadProgress{i + 1, count, clock.tickCount() - packetsStart});
        if (cancel_.load(std::memory_order_acquire)) {
            r.kind = UploadResult::Kind::Cancelled;
            r.packetsSent = i + 1;
            return r;
        }
    }

    // Read once the last packet's pass has run, so that a cycle lost with it has been reported.
    // A driver that started again counts from 0.
    const uint64_t lostAfter = midiDriver().lostCycles();
    r.lostCycles = lostAfter >= lostBefore ? lostAfter - lostBefore : lostAfter;

    phase(UploadPhase::Finishing);
    const FinishingPasses passes = finishingPasses(usbPort);
    uint32_t deadline = clock.tickCount();
    auto show = [&](FinishingShow which, int showPasses, uint32_t ms) {
        for (int p = 0; p < showPasses; ++p)
            for (int k = 0; k < kStepsPerPass; ++k) {
                if (cancel_.load(std::memory_order_acquire))
                    return false;
                const int lamp = which == FinishingShow::Verify ? k : kStepsPerPass - 1 - k;
                if (callbacks_.onStep)
                    callbacks_.onStep(
                        UploadStep{UploadPhase::Finishing, -1, p, lamp, lamp, lamp, which});
                deadline += ms;
                SleepUntil(deadline);
            }
        return true;
    };
    if (show(FinishingShow::Verify, passes.verify, kVerifyStepMs))
        show(FinishingShow::Program, passes.program, kProgramStepMs);
    r.kind = UploadResult::Kind::Sent;
    r.packetsSent = count;
    return r;
}

} // namespace updater
