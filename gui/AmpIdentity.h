#pragma once
// What the updater knows of the amplifier's identity. Written by the reply handler on the MIDI
// driver's thread and read on the GUI thread (a thread hand-off: the fields the driver's thread
// writes are atomics): the version is published before lastReplyKind.

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

namespace updater {

struct AmpIdentity {
    std::atomic<int32_t> lastReplyKind{0};
    std::atomic<int32_t> ampVersion{-1};
    // GUI thread only: the reply's time-out has run out.
    bool replyTimedOut = false;
    std::atomic<bool> wizardShowsReply{true};

    // The version as text: digit, digit, point, digit, digit, NUL (all NUL before the first
    // reply).
    std::array<char, 6> ampVersionText() const;
    void setAmpVersionText(const std::array<char, 6>& text);
    QString ampVersionString() const;

    // Back to the state at program start: nothing heard from the amplifier.
    void reset();

  private:
    // The six characters packed into one word, so that they are published in one store.
    std::atomic<uint64_t> versionTextWord_{0};
};

extern AmpIdentity ampIdentity;

} // namespace updater
