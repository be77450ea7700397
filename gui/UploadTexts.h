#pragma once
// Texts the upload and the commands it guards show.

namespace updater {

// Shown when a command would disturb an upload that is running.
inline constexpr const char* kUploadBusyText =
    "Firmware upload in progress. Wait until it has finished, or push to cancel it.";
inline constexpr const char* kUploadBusyCaption = "Status";
// Shown when a command would change or use the ports while the amp is asked for its version.
inline constexpr const char* kVersionCheckBusyText =
    "The amp is being asked for its firmware version. Wait for its answer, then try again.";
// Asked before Run > Cancel Upload stops a running upload.
inline constexpr const char* kCancelUploadQuestion =
    "Firmware upload in progress. Stopping now leaves the amp half-programmed: it must be sent "
    "again. Stop the upload after the packet that is being sent?";

// Asked after the words that say the file is older than what the amp runs.
inline constexpr const char* kSendOlderQuestion = "Send it anyway?";
inline constexpr const char* kOlderFirmwareCaption = "Older Firmware";

} // namespace updater
