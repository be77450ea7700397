#pragma once
// The amplifier's behaviour towards the updater, apart from any MIDI system: it takes each
// received message with its arrival time and answers with report lines and reply messages.
// The program around it (main.cpp) moves the bytes; this class decides what they mean.

#include "FirmwareImage.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vamp {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct AmpSettings {
    Version version{0, 1, 0, 4};
    // Reached through a 5-pin MIDI interface: packets must not come faster than a
    // 31,250-baud wire carries them.
    bool fivePin = false;
    std::chrono::milliseconds minPause{1900}; // between the header and the first packet
    std::chrono::milliseconds idle{5000};     // an unfinished upload quiet this long is over
    std::chrono::milliseconds tolerance{20};  // slack for arrival times on the wire check
};

// What one step produced: lines for the log and messages to send back, in order.
struct Reaction {
    std::vector<std::string> lines;
    std::vector<Bytes> replies;
};

// Wire time of one MIDI byte on a 5-pin cable: 10 bits at 31,250 baud.
constexpr std::chrono::microseconds kWireTimePerByte{320};

// The amplifier's device ID in its Identity Reply, and its family and member codes.
constexpr uint8_t kDeviceId = 0x00;
constexpr uint8_t kFamily[2] = {0x19, 0x00};
constexpr uint8_t kMember[2] = {0x01, 0x00};

class Amplifier {
  public:
    explicit Amplifier(const AmpSettings& settings);

    // One message as the MIDI system delivered it, received at time t.
    void receive(const Bytes& message, TimePoint t, Reaction& out);
    // When an unfinished upload will count as abandoned; nullopt while none is running.
    std::optional<TimePoint> idleDeadline() const;
    // Reports the running upload as incomplete if nothing came for the idle time.
    void checkIdle(TimePoint now, Reaction& out);
    // At exit: reports a running upload as incomplete.
    void finish(Reaction& out);

    // The MIDI system's count of lost cycles so far (JACK's xruns; data may be lost in each).
    // Uploads that saw some say so in their report.
    void setXruns(uint64_t count) { xruns_ = count; }

    std::string summary() const;
    // 0, or 3 when an upload was invalid or incomplete or upload data came outside an upload.
    int exitCode() const;

    const Version& version() const { return settings_.version; }
    int preset() const { return preset_; }
    Bytes identityReply() const;

  private:
    struct Upload {
        Header header;
        TimePoint headerTime;
        TimePoint lastActivity;
        bool pauseUnmeasurable = false; // the header came joined to the first packet
        uint32_t received = 0;
        uint32_t faultyPackets = 0;
        uint64_t bytes = 0;
        TimePoint lastStart;
        std::size_t lastLength = 0;
        uint64_t xrunsAtStart = 0;
    };

    void handleSysEx(const uint8_t* m, std::size_t n, TimePoint t, bool moreFollows, Reaction& out);
    void handleHeader(const uint8_t* m, TimePoint t, bool moreFollows, Reaction& out);
    void handlePacket(const uint8_t* m, std::size_t n, TimePoint t, Reaction& out);
    void handleShort(const Bytes& message, Reaction& out);
    void endIncomplete(const std::string& why, Reaction& out);
    std::string xrunNote(const Upload& u) const;
    static bool isHeader(const uint8_t* m, std::size_t n);

    AmpSettings settings_;
    std::optional<Upload> upload_;
    int preset_ = 0;
    unsigned identityRequests_ = 0;
    unsigned programChanges_ = 0;
    unsigned uploadsValid_ = 0;
    unsigned uploadsInvalid_ = 0;
    unsigned uploadsIncomplete_ = 0;
    unsigned faults_ = 0;        // every fault line
    unsigned faultsOutside_ = 0; // refused headers and upload data with no upload running
    unsigned ignored_ = 0;
    uint64_t xruns_ = 0;
};

// "F0 7E 7F 06 01 F7", at most `limit` bytes, then "..." when longer.
std::string hexBytes(const uint8_t* m, std::size_t n, std::size_t limit = 16);

} // namespace vamp
