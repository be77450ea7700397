#pragma once
// What the user is told when the program's settings file cannot be written, wherever a setting
// is saved from.

namespace updater {

inline constexpr const char* kSettingsNotSavedText = "Could not save program settings.";
inline constexpr const char* kSettingsNotSavedCaption = "ini";

} // namespace updater
