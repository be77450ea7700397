#pragma once
// The three knob rings together: setting them up on a window and the two closing shows, which
// imitate the lamp movement the amplifier itself shows after it has received new firmware. Each
// step lights one lamp per ring, paints the step in one pass, lets the window process its pending
// messages and sleeps, so menus and timers keep working during a show.

#include "gui/panel/RingLed.h"
#include "platform/ClosingShows.h"

#include <cstdint>

namespace updater {

using Rings = RingLed[3];

// Gathers ring r from the lamps of `window` whose Tag is r; ring 2 lights green, rings 0 and 1
// keep their red; then every lamp is switched off.
void setUpRings(Rings& rings, QWidget* window);

// One step of either show: lamp `lamp` alone on every ring, lit from ring 0 to ring 2 in the
// verify show and from ring 2 to ring 0 in the program show. The shows below are made of these
// steps, and the upload draws the same steps from its own schedule.
void showStep(Rings& rings, int lamp, bool programShow);

// Clockwise: each pass lights lamps 0 .. n-1 on rings 0, 1, 2 in step, kVerifyStepMs a step.
void runVerifyShow(Rings& rings, int passes);

// Anticlockwise: each pass lights lamps n-1 .. 0 on rings 2, 1, 0 in step, kProgramStepMs a
// step.
void runProgramShow(Rings& rings, int passes);

} // namespace updater
