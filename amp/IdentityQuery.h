#pragma once
// IdentityQuery: asks the amplifier for its firmware version with the Identity Request and
// reads the Identity Reply, apart from any window. The input's SysEx handler hands every
// received message to received() (on the MIDI driver's thread); ask() waits on the clock.

#include "amp/SysExReading.h"
#include "midi/MidiInComponent.h"
#include "midi/MidiOutComponent.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace updater {

// The Identity Request to all devices: F0 7E 7F 06 01 F7.
inline constexpr uint8_t kIdentityRequest[6] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

struct IdentityAnswer {
    enum class Kind {
        Replied,   // a reply came: version and versionText are set
        TimedOut,  // no reply within the time-out
        NotSent,   // the output port did not take the request
        Malformed, // an Identity Reply came whose version bytes are not digits: malformedDigits
    };
    Kind kind = Kind::TimedOut;
    int32_t version = -1;        // one digit value per byte, first digit most significant
    std::string versionText;     // as the window shows it, e.g. "01.04"
    std::string malformedDigits; // Malformed: the four version bytes as hex, e.g. "1B 3A 7F 30"
    MidiResult sendResult = kMidiOk;
};

class IdentityQuery {
  public:
    // How long the window waits for a reply before it says the device is not responding.
    static constexpr uint32_t kReplyWaitMs = 5000;
    // How often a waiting ask() looks for a reply.
    static constexpr uint32_t kPollMs = 10;
    // A request still unanswered after this long is sent again: a request or reply lost on the
    // way (a MIDI system that dropped a cycle under load) must not pass for an amplifier that
    // does not say its version, which would let a file through that its answer refuses.
    static constexpr uint32_t kResendMs = 1000;

    // `out` and `in` must outlive the query. The query does not open them; bind handler() to
    // the input's OnSysEx before the input is opened.
    IdentityQuery(TMidiOut& out, TMidiIn& in);

    // The SysEx handler for the input: reads each message and hands it to received().
    TMidiSysExEvent handler();
    // One received SysEx message (any thread).
    void received(const uint8_t* bytes, int size);
    // Called for every SysEx message received, on the MIDI driver's thread: its hex log line.
    std::function<void(const std::string& logLine)> onLog;
    // Called for every SysEx message received, on the MIDI driver's thread, with what was read
    // from it (for a window that shows the log line and the version), before a reply counts for
    // ask().
    std::function<void(const SysExReading& reading)> onMessage;

    // Sends the Identity Request and waits up to `timeoutMs` on the clock for a reply that
    // arrives after the request went out, sending it again every kResendMs while none has. A
    // wait that `stop` (looked at as often as for a reply) ends early counts as timed out. A
    // malformed reply ends the wait at once: the amplifier answered, and not with a version.
    IdentityAnswer ask(uint32_t timeoutMs = kReplyWaitMs, const std::function<bool()>& stop = {});

  private:
    TMidiOut& out_;
    TMidiIn& in_;
    std::mutex mutex_;
    uint64_t replies_ = 0;
    uint64_t malformed_ = 0;
    std::string malformedDigits_;
    int32_t version_ = -1;
    std::string versionText_;
};

} // namespace updater
