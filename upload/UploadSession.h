#pragma once
// UploadSession: one firmware upload through an open output port, on a thread of its own. It
// sends the image's header message, waits 2000 ms, then sends the packets one by one through a
// packet worker while it runs the lamp chase that paces them, and ends with the closing phase
// during which the amplifier programs itself. Every wait ends at an absolute deadline on the
// clock, so an observer that is slow to return (a window busy painting) never stretches the pace.
// It reports through callbacks only; the window and the command line draw from them.

#include "firmware/FirmwareImage.h"
#include "midi/MidiCable.h"
#include "midi/MidiOutComponent.h"
#include "platform/ClockCore.h"
#include "platform/ClosingShows.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace updater {

// What the checks before an upload look at.
struct UploadStart {
    bool outPortOpen = false;
    FirmwareKind kind = FirmwareKind::None;
    uint32_t fileVersion = 0; // the four version digits, one per byte
    int32_t packetSize = 0;
    // The amplifier has reported its version (an input port is open and a reply came), and the
    // version as it is shown.
    bool ampReportsVersion = false;
    std::string ampVersionText;
    // The longest message the MIDI system carries; 0 when it sets no limit.
    size_t maxMessageBytes = 0;
    // Other programs' ports already writing to the output's device: what they send would mix
    // with the upload's messages at the amplifier.
    std::vector<std::string> otherWriters;
};

// Fills in what the open output `out` tells the start checks (the longest message, the other
// writers to its device): both front ends take it from here, just before the checks.
void readOutPort(UploadStart& start, const TMidiOut& out);

// Why an upload may not start; nothing has been sent when it says so.
struct StartRefusal {
    enum class Reason {
        None,           // the upload may start
        NoOutPort,      // no MIDI Out port is open
        NoFile,         // no usable firmware file is loaded
        OldKind,        // the file is of the old kind, which is never uploaded
        VersionRefused, // a version above 09.09 for an amplifier that reports its version
        PacketTooLarge, // a packet is longer than the MIDI system carries in one message
        OtherWriter,    // another program already writes to the amplifier's input
    };
    Reason reason = Reason::None;
    std::string text; // what the user is told; empty when the upload may start
    explicit operator bool() const { return reason != Reason::None; }
};

// The checks before an upload, in the order the user meets them: the port, the file, the
// amplifier's version, the link (the message size, then no other writer to the device). Every
// front end refuses with these words.
StartRefusal checkUploadStart(const UploadStart& start);
// The file's part of them alone, for a front end that looks at the file before it opens a port.
StartRefusal checkUploadFile(FirmwareKind kind);

// The loaded image as the upload needs it: the bytes exactly as in the file, and the header's
// packet count and size.
struct UploadImage {
    std::vector<char> bytes;
    int32_t packetCount = 0;
    int32_t packetSize = 0;
};

enum class UploadPhase {
    Header,    // the header message is going out
    Pause,     // the pause after the header; every ring shows lamp 0
    Packets,   // the packets, each with at least one chase pass
    Finishing, // the closing shows while the amplifier programs itself
};

enum class FinishingShow { None, Verify, Program };

// One step of the lamps. In Packets: ring 0 lights `step`, ring 1 `ring1`, ring 2 `ring2`.
// In Finishing: every ring lights `step` (the verify show runs clockwise, the program show
// anticlockwise).
struct UploadStep {
    UploadPhase phase = UploadPhase::Packets;
    int packet = -1; // packet in flight (Packets)
    int pass = 0;    // pass of ring 0 for this packet, or pass of the show
    int step = 0;    // lamp index 0 .. 11
    int ring1 = 0;
    int ring2 = 0;
    FinishingShow show = FinishingShow::None;
};

struct UploadProgress {
    int packetsSent = 0;
    int packetCount = 0;
    uint32_t packetsElapsedMs = 0; // since the first packet was handed to the worker
};

struct UploadResult {
    enum class Kind {
        Sent,      // every byte went out and the closing phase ran
        Cancelled, // stopped on request after the packet in flight
        Failed,    // the port stopped taking data; packetsSent tells how far it got
        Refused,   // nothing was sent; reason says why
    };
    Kind kind = Kind::Refused;
    int packetsSent = 0;
    int packetCount = 0;
    MidiResult portResult = kMidiOk; // the port's answer to the send that failed
    std::string reason;
    // Failed on a thrown error (from the driver or a callback): the error itself, so that a
    // front end can say what it was in its own words.
    std::exception_ptr error;
    // Sent: cycles the MIDI system reported lost while the header and the packets went out. The
    // amplifier acknowledges nothing, so a packet written into a lost cycle may be missing
    // although every send succeeded; a front end warns when this is not 0.
    uint64_t lostCycles = 0;
};

struct UploadCallbacks {
    std::function<void(UploadPhase)> onPhase;
    std::function<void(const UploadStep&)> onStep;
    std::function<void(const UploadProgress&)> onProgress;
    // Runs exactly once, on the session's thread, however the session ends (also when a
    // callback threw), after the port is no longer in use by the session.
    std::function<void(const UploadResult&)> onEnd;
};

class UploadSession {
  public:
    static constexpr uint32_t kHeaderPauseMs = 2000;
    static constexpr int kStepsPerPass = 12;
    // The closing shows: passes of 12 steps, kVerifyStepMs a step for the verify show and
    // kProgramStepMs for the program show. The amplifier's own USB port gets fewer passes than
    // a 5-pin interface.
    struct FinishingPasses {
        int verify;
        int program;
    };

    // The time `bytes` take on a MIDI cable, in whole milliseconds.
    static uint64_t wireMs(int64_t bytes) { return cableMs(bytes); }
    // The step time of the chase for packets of `packetSize` payload bytes: the wire time of
    // half the packet shared by 12 steps, in whole milliseconds.
    static uint32_t stepMs(int32_t packetSize);
    // Whether a port of this listed name is the amplifier's own USB port.
    static bool isAmpUsbPort(const std::string& listedName);
    static FinishingPasses finishingPasses(bool ampUsbPort);
    // Length of the closing phase: 19 x 12 x 65 + 12 x 12 x 12 = 16,548 ms on the USB port.
    static uint32_t finishingMs(bool ampUsbPort);

    // `out` must stay open and alive until onEnd has run; the session sends nothing else
    // through it meanwhile, and the caller must not send either.
    UploadSession(TMidiOut& out, UploadImage image, UploadCallbacks callbacks);
    // Asks the session to stop (as cancel() does) and waits for its end.
    ~UploadSession();
    UploadSession(const UploadSession&) = delete;
    UploadSession& operator=(const UploadSession&) = delete;

    // The clock the session waits on instead of the installed one; set before start().
    void setClock(Clock& clock) { clock_ = &clock; }
    // Starts the session's thread and returns at once.
    void start();
    // Stops after the packet in flight (also when it is the last one): from any thread. During
    // the closing phase it ends the wait early; the upload still counts as sent.
    void cancel() { cancel_.store(true, std::memory_order_release); }
    // Waits until the session has ended and onEnd has returned.
    void wait();
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Whether the packet handed to the worker last has left the port (its send returned).
    bool packetReturned() const { return returned_.load(std::memory_order_acquire); }

  private:
    class PacketWorker;
    void run();
    UploadResult body(PacketWorker& worker);
    void phase(UploadPhase p);

    TMidiOut& out_;
    UploadImage image_;
    UploadCallbacks callbacks_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> returned_{true};
    int packetsSent_ = 0;
    Clock* clock_ = nullptr;
    std::thread thread_;
};

} // namespace updater
