#pragma once
// The USB reconnect sequence: unplug and power cycle, plug in again, then choose the devices
// again and confirm the new firmware's version, in the reconnect dialog.

namespace updater {

// Runs the whole sequence; returns when it has ended or the user closed the dialog.
void runReconnectSequence();

} // namespace updater
