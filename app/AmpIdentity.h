#pragma once
// What the updater knows of the amplifier's identity. Written by the reply handler on the MIDI
// driver's thread and read on the GUI thread: the version is published before lastReplyKind.

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

extern const char identityRequest[6];
extern std::atomic<int32_t> lastReplyKind;
extern std::atomic<int32_t> ampVersion;
extern bool replyTimedOut;
extern std::atomic<bool> wizardShowsReply;

// The version as text: digit, digit, point, digit, digit, NUL (all NUL before the first reply).
std::array<char, 6> ampVersionText();
void setAmpVersionText(const std::array<char, 6>& text);
QString ampVersionString();

void resetIdentityState();
