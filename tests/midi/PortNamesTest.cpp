// The names ports are listed, shown and matched by: whole, unique among their direction, never
// empty, and safe to show.
#include "midi/PortNames.h"

#include <gtest/gtest.h>

#include <set>

using namespace updater;

namespace {
// A JACK port "client:port".
PortIdentity jack(const std::string& client, const std::string& port) {
    // The second and third names are equal here, so nothing more can be added from the port
    // itself: two such ports alike in both get a number, as the "c:" case with " #2" shows.
    return {port, client + ":" + port, client + ":" + port};
}
// An ALSA sequencer port as RtMidi names it, "client:port C:P".
PortIdentity alsa(const std::string& client, const std::string& port, const std::string& numbers) {
    // The first name is the client's alone, so all ports of one client share it and need the
    // second name. Only the third carries the numbers that tell two identical devices apart.
    return {client, client + ":" + port, client + ":" + port + " " + numbers};
}
} // namespace

// A name grows only for ports that clash: the first name, then the second, then the third, then a
// number. In the last case two ports share "x" and become "a:x" and "b:x"; the third port's own
// name is also "a:x", so it moves on to "z:a:x".
TEST(PortNames, EachNameIsTheShortestThatTellsThePortApart) {
    // U+FFFD written as its UTF-8 bytes. One stands for each byte that can't be decoded, but for a
    // whole character that decodes to a control: \xED\xA0\x80 gives three, \xC2\x9B gives one.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::vector<PortIdentity> ports;
        // In the order of the ports: entry i is the name expected for port i.
        std::vector<std::string> listed;
    } cases[] = {
        {"a port's own name where it is unique",
         {jack("virtual-amp in", "USB Audio Device"), jack("synth", "midi_in")},
         {"USB Audio Device", "midi_in"}},
        {"long names alike in their first 31 bytes stay whole",
         {jack("a", "Guitar Amp Interface Port Number 1"),
          jack("b", "Guitar Amp Interface Port Number 2")},
         {"Guitar Amp Interface Port Number 1", "Guitar Amp Interface Port Number 2"}},
        {"two clients with a port of one name: the client's name before each",
         {jack("virtual-amp in", "USB Audio Device"), jack("other in", "USB Audio Device"),
          jack("synth", "midi_in")},
         {"virtual-amp in:USB Audio Device", "other in:USB Audio Device", "midi_in"}},
        {"two identical USB devices on the sequencer: their numbers tell them apart",
         {alsa("USB Audio Device", "USB Audio Device MIDI 1", "24:0"),
          alsa("USB Audio Device", "USB Audio Device MIDI 1", "28:0")},
         {"USB Audio Device:USB Audio Device MIDI 1 24:0",
          "USB Audio Device:USB Audio Device MIDI 1 28:0"}},
        {"two ports of one sequencer client",
         {alsa("Virtual Raw MIDI 1-0", "VirMIDI 1-0", "20:0"),
          alsa("Virtual Raw MIDI 1-0", "VirMIDI 1-1", "20:1")},
         {"Virtual Raw MIDI 1-0:VirMIDI 1-0", "Virtual Raw MIDI 1-0:VirMIDI 1-1"}},
        {"bytes that are not UTF-8 and control characters are shown as U+FFFD",
         {jack("c", "Amp\xFF\xC3"), jack("d", "Line\nFeed\x1B[2J"), jack("e", "Caf\xC3\xA9")},
         {"Amp" + fffd + fffd, "Line" + fffd + "Feed" + fffd + "[2J", "Caf\xC3\xA9"}},
        {"overlong forms, surrogates and C1 controls are not shown as characters",
         {jack("c", "\xC0\xAF"), jack("c", "\xED\xA0\x80"), jack("c", "\xC2\x9B")},
         {fffd + fffd, fffd + fffd + fffd, fffd}},
        {"names that differ only in bytes that cannot be shown are numbered",
         {jack("c", "\xFF"), jack("c", "\xFE"), jack("d", "\xFF")},
         {"c:" + fffd, "c:" + fffd + " #2", "d:" + fffd}},
        {"an empty name takes the client's, and a port without any name is still listed",
         {{"", "client:", "client:"}, {"", "", ""}},
         {"client:", "(unnamed port)"}},
        {"a qualified name that collides with another port's own name",
         {jack("a", "x"), jack("b", "x"), {"a:x", "z:a:x", "z:a:x"}},
         {"a:x", "b:x", "z:a:x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> listed = listedPortNames(c.ports);
        EXPECT_EQ(listed, c.listed);
        // A set drops duplicates, so the sizes agree only when no two names are equal.
        const std::set<std::string> distinct(listed.begin(), listed.end());
        EXPECT_EQ(distinct.size(), listed.size());
        // Cleaning a name again must change nothing; a difference means that something unshowable
        // got through.
        for (const std::string& name : listed)
            EXPECT_EQ(displayableName(name), name) << name;
    }
}

// However the names fall, every listed name is unique, never empty and shows as it reads.
TEST(PortNames, AnyListIsUniqueAndShowable) {
    std::vector<PortIdentity> ports;
    // "#2", " #2" and "x #2" look like the numbers given to clashing names, so a number that is
    // added may itself meet a name already in the list.
    const std::string pieces[] = {"", "a", "a:b", "\xFF", "#2", " #2", "x #2", "\x01"};
    for (const std::string& own : pieces)
        for (const std::string& client : pieces)
            ports.push_back({own, client + ":" + own, client + own});
    // The 8 pieces in both places make 64 ports. The third name has no colon, so different pairs
    // can share it: "" with "a" and "a" with "" both give "a".
    const std::vector<std::string> listed = listedPortNames(ports);
    // One name per port, with none left out as a duplicate; the checks below mean little
    // otherwise, so the test stops here.
    ASSERT_EQ(listed.size(), ports.size());
    const std::set<std::string> distinct(listed.begin(), listed.end());
    EXPECT_EQ(distinct.size(), listed.size());
    for (const std::string& name : listed) {
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(displayableName(name), name) << name;
    }
}
