#include "gui/panel/LedShows.h"

#include "gui/kit/Clock.h"
#include "gui/panel/LedImage.h"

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

// Any lamp of the rings, to find their window by; null while the rings are empty.
QWidget* anyLamp(Rings& rings) {
    for (RingLed& ring : rings)
        if (!ring.FLeds.empty())
            return ring.FLeds.front();
    return nullptr;
}

// One step of a show: the rings' lamps are already set. The step is painted before anything
// else runs, so it is on screen for the whole wait; then the window breathes, then the wait.
void endStep(Rings& rings, uint32_t ms) {
    paintChangedLamps(anyLamp(rings));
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
            endStep(rings, kVerifyStepMs);
        }
    }
}

void runProgramShow(Rings& rings, int passes) {
    allRingsOff(rings);
    const int count = rings[0].ledCount();
    for (int pass = 0; pass < passes; ++pass) {
        for (int j = count - 1; j >= 0; --j) {
            showStep(rings, j, true);
            endStep(rings, kProgramStepMs);
        }
    }
}

} // namespace updater
