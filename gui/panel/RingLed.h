#pragma once
// RingLed: the lamps of one knob ring in the order in which they run round the knob, clockwise
// from about seven o'clock, with the two operations the animations need.

#include "gui/kit/Controls.h"

#include <vector>

namespace updater {

class TLEDImage;

class RingLed {
  public:
    RingLed() = default;

    // Collects the direct children of `parent` that are exactly lamps (not a subclass, not
    // another picture) whose Tag is ringIndex, marks the right half and orders the ring.
    void gatherLeds(QWidget* parent, int ringIndex);
    // Appends a lamp (a lamp already in the ring, or a widget that is no lamp, is ignored).
    void addLed(QWidget* lamp);
    // ORs kRightHalfMark into the Tag of every lamp right of the ring's midpoint.
    void splitHalves();
    // Left half bottom to top, then right half top to bottom.
    void sortLeds();
    int ledCount() const { return static_cast<int>(FLeds.size()); }
    void rewind() { FNextIndex = 0; }
    bool nextLed(TLEDImage*& lamp);
    // Switches every lamp off, then lamp `index` on. An index outside the ring lights nothing.
    void lightOnly(int index);
    void allOff();
    void setOnColorAll(TColor c);

    std::vector<TLEDImage*> FLeds;
    int FMaxLeft = 0;
    int FMinLeft = 3453456;
    int FNextIndex = 0;

    static constexpr int kRightHalfMark = 0x70000000;
};

} // namespace updater
