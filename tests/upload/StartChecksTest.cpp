// The checks before an upload, which the window and the command line both ask: which one
// refuses first, and what the user is told.
#include "upload/UploadMessages.h"
#include "upload/UploadSession.h"

#include <gtest/gtest.h>

using namespace updater;

namespace {
// An uploadable 10.00 file of 256-byte packets (293-byte messages), an open port, an amplifier
// that reports 01.04 and a MIDI system without a limit: the version rule refuses it.
UploadStart refusedByVersion() {
    UploadStart s;
    s.outPortOpen = true;
    s.kind = FirmwareKind::Uploadable;
    // One decimal digit per byte: 01 00 00 00 reads 10.00.
    s.fileVersion = 0x01000000;
    s.packetSize = 256;
    // This makes the file's version count: with it false, the same 10.00 file passes.
    s.ampReportsVersion = true;
    s.ampVersionText = "01.04";
    return s;
}
} // namespace

// Each case changes a start that the version rule already refuses. The no-file and old-kind cases
// therefore also prove that those checks come before the version rule, and a case meant to reach a
// later check must first set ampReportsVersion to false.
TEST(StartChecks, TheFirstCheckThatFailsSaysWhy) {
    using Reason = StartRefusal::Reason;
    struct Case {
        const char* what;
        // A plain function pointer, so a case's lambda cannot capture anything.
        void (*change)(UploadStart&);
        Reason reason;
        std::string text;
    } cases[] = {
        {"no out port, and no file either",
         [](UploadStart& s) {
             // Port and file are both missing, and the port is what gets reported, so it is
             // checked first.
             s.outPortOpen = false;
             s.kind = FirmwareKind::None;
         },
         Reason::NoOutPort, "Select a MIDI Out Port"},
        {"no file", [](UploadStart& s) { s.kind = FirmwareKind::None; }, Reason::NoFile,
         "Select Firmware file"},
        {"old kind", [](UploadStart& s) { s.kind = FirmwareKind::Old; }, Reason::OldKind,
         "This firmware file is of an old kind that cannot be uploaded. Nothing was sent."},
        {"version above 09.09 for an amp that reports its own, packets too large as well",
         [](UploadStart& s) { s.maxMessageBytes = 100; }, Reason::VersionRefused,
         "Firmware version 10.00 cannot be sent to an amp that reports its version (the amp "
         "runs 01.04). Nothing was sent."},
        {"09.09 goes to any amp", [](UploadStart& s) { s.fileVersion = 0x00090909; }, Reason::None,
         ""},
        {"an amp that does not report its version",
         [](UploadStart& s) { s.ampReportsVersion = false; }, Reason::None, ""},
        {"a packet one byte longer than the MIDI system carries",
         [](UploadStart& s) {
             // Otherwise the version rule would answer first and the size would not show in the
             // result.
             s.ampReportsVersion = false;
             // One less than the 293-byte message that a 256-byte packet makes, so it is refused.
             // The next case allows 293 and passes: the limit itself is still accepted.
             s.maxMessageBytes = 292;
         },
         Reason::PacketTooLarge,
         "This firmware's packets (293 bytes) are larger than this MIDI system can send in one "
         "message (292 bytes). Nothing was sent."},
        {"a packet exactly as long as the MIDI system carries",
         [](UploadStart& s) {
             s.ampReportsVersion = false;
             s.maxMessageBytes = 293;
         },
         Reason::None, ""},
        {"other writers to the amp, the version refused as well",
         [](UploadStart& s) { s.otherWriters = {"keys:out"}; }, Reason::VersionRefused,
         "Firmware version 10.00 cannot be sent to an amp that reports its version (the amp "
         "runs 01.04). Nothing was sent."},
        {"two other writers to the amp",
         [](UploadStart& s) {
             s.ampReportsVersion = false;
             // The text quotes the names in list order, joined by "and".
             s.otherWriters = {"keys:out", "KavroUpdater-77-w1:out-0"};
         },
         Reason::OtherWriter,
         "Another program already sends to the amp through this MIDI Out port: \"keys:out\" and "
         "\"KavroUpdater-77-w1:out-0\". Its messages would mix with the firmware and spoil the "
         "upload. Close that program or disconnect it from the amp, then try again. Nothing was "
         "sent."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh start for each case, so that no change carries over into the next.
        UploadStart s = refusedByVersion();
        c.change(s);
        const StartRefusal r = checkUploadStart(s);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.text, c.text);
        // A refusal converts to true when it has a reason, so a result of Reason::None must read
        // as false.
        EXPECT_EQ(bool(r), c.reason != Reason::None);
    }
}
