#include "leds/LedShows.h"

#include "platform/Clock.h"

namespace updater {

void setUpRings(Rings& rings, QWidget* window) {
    for (int r = 0; r < 3; ++r)
        rings[r].gatherLeds(window, r);
    rings[2].setOnColorAll(clGreen);
    for (RingLed& ring : rings) {
        ring.allOff();
        ring.rewind();
    }
}

namespace {

void allRingsOff(Rings& rings) {
    for (RingLed& ring : rings)
        ring.allOff();
}

// One step of a show: the rings' lamps are already set; let the window breathe, then wait.
void endStep(uint32_t ms) {
    ProcessMessages();
    Sleep(ms);
}

} // namespace

void showStep(Rings& rings, int lamp, bool programShow) {
    for (int i = 0; i < 3; ++i)
        rings[programShow ? 2 - i : i].lightOnly(lamp);
}

void runVerifyShow(Rings& rings, int passes) {
    allRingsOff(rings);
    // Every ring is stepped with ring 0's count; a shorter ring lights nothing past its end.
    const int count = rings[0].ledCount();
    for (int pass = 0; pass < passes; ++pass) {
        for (int j = 0; j < count; ++j) {
            showStep(rings, j, false);
            endStep(kVfyStepMs);
        }
    }
}

void runProgramShow(Rings& rings, int passes) {
    allRingsOff(rings);
    const int count = rings[0].ledCount();
    for (int pass = 0; pass < passes; ++pass) {
        for (int j = count - 1; j >= 0; --j) {
            showStep(rings, j, true);
            endStep(kPrgStepMs);
        }
    }
}

} // namespace updater
