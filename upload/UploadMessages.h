#pragma once
// What the user is told about an upload, the same words whichever front end runs it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace updater {

inline constexpr const char* kFirmwareSentText =
    "Firmware Sent! IMPORTANT: Wait for all LED movement to stop on amp. LOW ring should be lit "
    "all green to show success. Turn amp off, wait 5 seconds,\nturn back on. You should now be "
    "running the new code. (To verify version on ZUL1/ZUL2, power up holding A and D. Three "
    "version digits will sequence.)";
// A cancelled upload leaves the amplifier with part of the new firmware: it must not be used
// until a whole upload has gone through.
inline constexpr const char* kUploadTerminatedText =
    "User terminated code upload. Switch the amp off, wait 5 seconds, then turn the amp back on. "
    "The amp is now half-programmed: repeat the upload before you use the amp.";
inline constexpr const char* kSelectOutPortText = "Select a MIDI Out Port";
inline constexpr const char* kSelectFirmwareText = "Select Firmware file";
inline constexpr const char* kOldKindText =
    "This firmware file is of an old kind that cannot be uploaded. Nothing was sent.";
inline constexpr const char* kPortNotReadyText = "That port is not ready.";
inline constexpr const char* kNotRespondingText =
    "Error. Device not responding. Power cycle amp and try again.";
inline constexpr const char* kVersionConfirmedText = "Success, new code rev is confirmed. Rock On!";
inline constexpr const char* kVersionWrongText =
    "Fail, code rev is wrong. Power cycle the amp and try again.";

// How a time is cut to whole seconds when it is shown.
enum class SecondsRounding {
    Nearest, // a time that has passed, or an estimate
    Up,      // a time left: it reads 0:00 only when nothing is left
};

// A time in milliseconds as minutes and two digits of seconds: "2:05".
inline std::string minutesText(uint64_t ms, SecondsRounding rounding) {
    const uint64_t s = (ms + (rounding == SecondsRounding::Up ? 999 : 500)) / 1000;
    const uint64_t seconds = s % 60;
    return std::to_string(s / 60) + (seconds < 10 ? ":0" : ":") + std::to_string(seconds);
}

// The highest file version that is sent whatever the amplifier runs.
inline constexpr uint32_t kAlwaysSentVersion = 0x00090909;

inline std::string versionRefusedText(const std::string& fileVersion, const std::string& ampRuns) {
    return "Firmware version " + fileVersion +
           " cannot be sent to an amp that reports its version (the amp runs " + ampRuns +
           "). Nothing was sent.";
}

// How the file's version stands to the one the amplifier runs; both hold one digit per byte,
// the first digit highest, so they order as numbers.
enum class FileVersionOrder { Older, Same, Newer };

inline FileVersionOrder fileVersionOrder(uint32_t fileVersion, uint32_t ampVersion) {
    if (fileVersion < ampVersion)
        return FileVersionOrder::Older;
    return fileVersion == ampVersion ? FileVersionOrder::Same : FileVersionOrder::Newer;
}

// Both versions in plain words: "The amp runs 03.02, the file is 03.01, an older version."
inline std::string versionsText(const std::string& ampRuns, const std::string& fileVersion,
                                FileVersionOrder order) {
    const char* how = order == FileVersionOrder::Older  ? ", an older version."
                      : order == FileVersionOrder::Same ? ", the same version."
                                                        : ", a newer version.";
    return "The amp runs " + ampRuns + ", the file is " + fileVersion + how;
}

// Asked before the first packet of a downgrade (the window) or given as the refusal (the CLI,
// unless the user allows it).
inline std::string olderFileText(const std::string& ampRuns, const std::string& fileVersion) {
    return versionsText(ampRuns, fileVersion, FileVersionOrder::Older) +
           " Sending it puts the amp back to the older firmware.";
}

// After an upload of the version the amplifier already ran, its version says nothing about
// whether this upload went through.
inline std::string versionCannotProveText(const std::string& version) {
    return "The amp already ran version " + version +
           " before this upload, so its version cannot prove that this upload went through. "
           "Look at the LOW ring: it ends all green after a good upload. If it does not, repeat "
           "the upload.";
}

// `reason`: what stopped the upload when it was not the port; only a port that stopped taking
// data sends the user to the cable.
inline std::string uploadFailedText(int packetsSent, int packetCount,
                                    const std::string& reason = {}) {
    const bool portFault = reason.empty();
    return "The firmware upload failed: " +
           (portFault ? std::string("the MIDI port stopped taking data") : reason) + " after " +
           std::to_string(packetsSent) + " of " + std::to_string(packetCount) +
           " packets. Switch the amp off, wait 5 seconds, turn it back on, " +
           (portFault ? "check the MIDI connection, " : "") +
           "select the ports again and repeat the upload.";
}

// An upload that went out whole while the MIDI system lost cycles: the amplifier acknowledges
// nothing, so only its own signs tell whether a packet went missing.
inline std::string lostCyclesText(uint64_t cycles) {
    return "Warning: the MIDI system lost " + std::to_string(cycles) +
           " of its processing cycles while the packets went out, so the amp may have missed a "
           "packet although every "
           "send went through. If the LOW ring does not end all green, or the amp does not run "
           "the new version after you turn it off and on, repeat the upload.";
}

inline std::string packetTooLargeText(size_t packetBytes, size_t limit) {
    return "This firmware's packets (" + std::to_string(packetBytes) +
           " bytes) are larger than this MIDI system can send in one message (" +
           std::to_string(limit) + " bytes). Nothing was sent.";
}

// Another program writes to the amplifier's input: named, so that the user can close it or
// disconnect it.
inline std::string otherWritersText(const std::vector<std::string>& writers) {
    std::string names;
    for (size_t i = 0; i < writers.size(); ++i)
        names += (i == 0 ? "\"" : i + 1 == writers.size() ? " and \"" : ", \"") + writers[i] + "\"";
    return "Another program already sends to the amp through this MIDI Out port: " + names +
           ". Its messages would mix with the firmware and spoil the upload. Close that program "
           "or disconnect it from the amp, then try again. Nothing was sent.";
}

} // namespace updater
