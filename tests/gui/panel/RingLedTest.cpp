// The knob rings: which lamps a ring gathers and in what order, the half marks, lighting one
// lamp, and the two closing shows in virtual time.
#include "gui/kit/Clock.h"
#include "gui/panel/LedShows.h"
#include "tests/gui/panel/LampFixture.h"
#include "tests/gui/panel/PaintedPicture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <numeric>

namespace {

// A lamp class derived from the lamp: not a ring lamp, with or without its own meta-object.
class TDerivedLamp : public TLEDImage {
    Q_OBJECT
  public:
    using TLEDImage::TLEDImage;
};

class TPlainDerivedLamp : public TLEDImage {
  public:
    using TLEDImage::TLEDImage;
};

std::vector<std::string> layoutNames(int ring) {
    std::vector<std::string> names;
    for (int i = 0; i < kLampsPerRing; ++i)
        names.push_back(lampAt(ring, i).name);
    return names;
}

std::vector<size_t> reversedOrder() {
    std::vector<size_t> order(kLampLayout.size());
    std::iota(order.rbegin(), order.rend(), size_t{0});
    return order;
}

std::vector<size_t> layoutOrder() {
    std::vector<size_t> order(kLampLayout.size());
    std::iota(order.begin(), order.end(), size_t{0});
    return order;
}

struct RingsOnPanel {
    explicit RingsOnPanel(uint32_t seed = 7) : panel(seed) {
        showAndSettle(panel.window);
        setUpRings(rings, &panel.window);
        paintChangedLamps(&panel.window);
    }
    ClockScope clock;
    LampPanel panel;
    RingLed rings[3];
};

} // namespace

TEST(RingGathering, RingOrderAndHalfMarksWhateverTheCreationOrder) {
    struct OrderCase {
        const char* what;
        std::vector<size_t> order;
        uint32_t seed;
    };
    const OrderCase cases[] = {{"ring order", layoutOrder(), 0},
                               {"reversed", reversedOrder(), 0},
                               {"shuffled 1", {}, 1},
                               {"shuffled 2", {}, 2},
                               {"shuffled 3", {}, 3}};
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        ClockScope clock;
        LampPanel panel(c.seed, c.order);
        RingLed rings[3];
        for (int r = 0; r < 3; ++r) {
            rings[r].gatherLeds(&panel.window, r);
            EXPECT_EQ(namesOf(rings[r].FLeds), layoutNames(r)) << "ring " << r;
            for (int i = 0; i < kLampsPerRing; ++i) {
                const int expectedTag = i < 6 ? r : (r | RingLed::kRightHalfMark);
                EXPECT_EQ(Tag(panel.lampAtPlace(r, i)), expectedTag) << "ring " << r << " " << i;
            }
        }
        EXPECT_EQ(rings[0].FMinLeft, 67);
        EXPECT_EQ(rings[0].FMaxLeft, 162);
        EXPECT_EQ(Tag(panel.lamp("LEDImage7")), 0x70000000);
        EXPECT_EQ(Tag(panel.lamp("LEDImage6")), 0);
    }
}

TEST(RingGathering, OnlyExactLampsOfTheRingJoin) {
    ClockScope clock;
    LampPanel panel;
    // The background picture carries Tag 1 too; so do lamps of derived classes, and a lamp that
    // is not a direct child of the window.
    auto* derived = new TDerivedLamp(&panel.window);
    SetTag(derived, 1);
    derived->move(340, 20);
    auto* plainDerived = new TPlainDerivedLamp(&panel.window);
    SetTag(plainDerived, 1);
    plainDerived->move(341, 21);
    auto* nested = new TLEDImage(panel.background);
    SetTag(nested, 1);
    nested->move(342, 22);

    RingLed ring;
    ring.gatherLeds(&panel.window, 1);
    EXPECT_EQ(namesOf(ring.FLeds), layoutNames(1));
    EXPECT_EQ(Tag(panel.background), 1);
    EXPECT_EQ(Tag(derived), 1);
}

TEST(RingGathering, MidpointLampStaysInTheLeftHalf) {
    // Lefts 10 and 31 put the midpoint at 20 (20.5 truncated): 20 is left, 21 is right.
    struct Place {
        const char* name;
        int left;
        int top;
        bool right;
    };
    const Place places[] = {{"a", 10, 50, false},
                            {"b", 20, 10, false},
                            {"c", 21, 30, true},
                            {"d", 31, 20, true},
                            {"e", 15, 90, false}};
    ClockScope clock;
    QWidget window;
    for (const Place& p : places) {
        auto* lamp = new TLEDImage(&window);
        lamp->setObjectName(p.name);
        SetTag(lamp, 2);
        lamp->move(p.left, p.top);
    }
    RingLed ring;
    ring.gatherLeds(&window, 2);
    // Left half bottom to top (e, a, b), then right half top to bottom (d, c).
    EXPECT_EQ(namesOf(ring.FLeds), (std::vector<std::string>{"e", "a", "b", "d", "c"}));
    for (const Place& p : places) {
        const int tag = Tag(window.findChild<TLEDImage*>(p.name));
        EXPECT_EQ(tag, p.right ? (2 | RingLed::kRightHalfMark) : 2) << p.name;
    }
}

TEST(RingGathering, GatheringAgainAddsNoLampTwice) {
    ClockScope clock;
    LampPanel panel;
    RingLed ring;
    ring.gatherLeds(&panel.window, 0);
    ring.gatherLeds(&panel.window, 0);
    EXPECT_EQ(namesOf(ring.FLeds), layoutNames(0));
}

TEST(RingIteration, NextLedStopsAtTheEndAndLeavesTheLampAlone) {
    RingsOnPanel s;
    RingLed& ring = s.rings[0];
    ring.rewind();
    TLEDImage* lamp = nullptr;
    int count = 0;
    while (ring.nextLed(lamp))
        ++count;
    EXPECT_EQ(count, 12);
    TLEDImage* last = lamp;
    EXPECT_FALSE(ring.nextLed(lamp));
    EXPECT_EQ(lamp, last);
    EXPECT_EQ(ring.FNextIndex, 12);
}

TEST(RingSetUp, AllLampsGreyRingTwoLightsGreen) {
    RingsOnPanel s;
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(s.rings[r].ledCount(), 12);
        EXPECT_EQ(s.rings[r].FNextIndex, 0);
        for (TLEDImage* lamp : s.rings[r].FLeds) {
            EXPECT_FALSE(lamp->LEDOn());
            EXPECT_EQ(lamp->Color(), clGray);
            EXPECT_EQ(lamp->OnColor(), r == 2 ? clGreen : clRed);
        }
    }
    s.rings[2].lightOnly(4);
    EXPECT_EQ(s.rings[2].FLeds[4]->Color(), clGreen);
    // A colour the lamps do not know leaves their on colour alone.
    s.rings[0].setOnColorAll(clNavy);
    EXPECT_EQ(s.rings[0].FLeds[0]->OnColor(), clRed);
}

// How often each lamp of a ring is painted for a step made of an action and the flush that ends
// it.
template <typename Action> std::vector<int> paintsOfStep(const RingLed& ring, Action action) {
    std::vector<int> counts;
    for (const TLEDImage* lamp : ring.FLeds)
        counts.push_back(-lamp->RepaintCount());
    action();
    paintChangedLamps(ring.FLeds.front());
    for (size_t i = 0; i < counts.size(); ++i)
        counts[i] += ring.FLeds[i]->RepaintCount();
    return counts;
}

TEST(RingLightOnly, PaintsOnlyTheLampsThatChange) {
    RingsOnPanel s;
    RingLed& ring = s.rings[1];
    ring.lightOnly(3);
    paintChangedLamps(&s.panel.window);
    // Lamp 3 goes off and on again within the step: painted once; no other lamp changes.
    std::vector<int> expected(12, 0);
    expected[3] = 1;
    EXPECT_EQ(paintsOfStep(ring, [&] { ring.lightOnly(3); }), expected);
    EXPECT_EQ(litPositions(ring), std::vector<int>{3});
    // A chase step: the lamp that goes off and the one that comes on.
    expected.assign(12, 0);
    expected[3] = expected[4] = 1;
    EXPECT_EQ(paintsOfStep(ring, [&] { ring.lightOnly(4); }), expected);
    const QImage painted = paintedPicture(s.panel.window);
    EXPECT_EQ(paintedLampPixel(painted, *ring.FLeds[3]), kPaintedGrey);
    EXPECT_EQ(paintedLampPixel(painted, *ring.FLeds[4]), kPaintedRed);
}

TEST(RingLightOnly, IndexOutsideTheRingSwitchesAllOffAndLightsNothing) {
    RingsOnPanel s;
    RingLed& ring = s.rings[0];
    for (int index : {-1, 12, 1000, INT32_MIN}) {
        ring.lightOnly(5);
        ring.lightOnly(index);
        EXPECT_TRUE(litPositions(ring).empty()) << index;
    }
    RingLed empty;
    empty.lightOnly(0);
    empty.allOff();
    EXPECT_EQ(empty.ledCount(), 0);
}

namespace {

enum class Show { Verify, Program };

struct ShowCase {
    Show show;
    int passes;
    uint32_t stepMs;
    int finalPosition; // -1: nothing lit
};

void runShow(RingLed (&rings)[3], Show show, int passes) {
    if (show == Show::Verify)
        runVerifyShow(rings, passes);
    else
        runProgramShow(rings, passes);
}

} // namespace

// What the window had painted of the rings as one step ended.
struct PaintedStep {
    std::vector<std::vector<int>> lit; // by ring: the positions painted lit
    std::vector<TLEDImage*> painted;   // the lamps painted since the previous step ended
    bool paintedTwice = false;         // a lamp painted more than once in the step
};

// Records, as each step of a show ends (as its wait begins), the lamps the window has painted
// lit and the lamps painted during the step.
class ShowCamera {
  public:
    explicit ShowCamera(RingsOnPanel& s) : s_(s) {
        remember();
        s.clock.clock().beforeSleep = [this](uint32_t) { take(); };
    }
    ~ShowCamera() { s_.clock.clock().beforeSleep = nullptr; }
    ShowCamera(const ShowCamera&) = delete;
    ShowCamera& operator=(const ShowCamera&) = delete;
    std::vector<PaintedStep> steps;

  private:
    void remember() {
        counts_.clear();
        for (RingLed& ring : s_.rings)
            for (TLEDImage* lamp : ring.FLeds)
                counts_[lamp] = lamp->RepaintCount();
    }
    void take() {
        const QImage picture = paintedPicture(s_.panel.window);
        PaintedStep step;
        for (int r = 0; r < 3; ++r) {
            const QRgb lit = r == 2 ? kPaintedGreen : kPaintedRed;
            std::vector<int> positions;
            for (int i = 0; i < s_.rings[r].ledCount(); ++i) {
                TLEDImage* lamp = s_.rings[r].FLeds[static_cast<size_t>(i)];
                if (paintedLampPixel(picture, *lamp) == lit)
                    positions.push_back(i);
                const int paints = lamp->RepaintCount() - counts_[lamp];
                if (paints > 0)
                    step.painted.push_back(lamp);
                step.paintedTwice = step.paintedTwice || paints > 1;
            }
            step.lit.push_back(positions);
        }
        steps.push_back(step);
        remember();
    }
    RingsOnPanel& s_;
    std::map<TLEDImage*, int> counts_;
};

// Every step of a show is on the window before the step's wait begins: each ring painted with the
// step's lamp lit and no other, and painted once for the step, only the lamps that changed.
TEST(RingShows, EachStepIsPaintedBeforeItsWait) {
    const ShowCase cases[] = {
        {Show::Verify, 22, 65, 11}, {Show::Verify, 19, 65, 11}, {Show::Verify, 1, 65, 11},
        {Show::Program, 14, 12, 0}, {Show::Program, 12, 12, 0}, {Show::Verify, 0, 65, -1},
        {Show::Program, 0, 12, -1},
    };
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.show == Show::Verify ? "verify " : "program ") << c.passes);
        RingsOnPanel s;
        // Some lamps lit and painted beforehand: every show starts with all rings off.
        for (RingLed& ring : s.rings)
            ring.lightOnly(7);
        paintChangedLamps(&s.panel.window);
        s.clock.clock().clearSleeps();
        ShowCamera camera(s);

        runShow(s.rings, c.show, c.passes);

        const size_t steps = static_cast<size_t>(12 * c.passes);
        EXPECT_EQ(s.clock.clock().sleeps(), std::vector<uint32_t>(steps, c.stepMs));
        ASSERT_EQ(camera.steps.size(), steps);
        int before = 7;
        for (size_t k = 0; k < steps; ++k) {
            SCOPED_TRACE(::testing::Message() << "step " << k);
            const int j = c.show == Show::Verify ? int(k % 12) : 11 - int(k % 12);
            const PaintedStep& step = camera.steps[k];
            for (int r = 0; r < 3; ++r)
                EXPECT_EQ(step.lit[size_t(r)], std::vector<int>{j}) << "ring " << r;
            // The lamp that went off and the one that came on, on each ring, once.
            std::vector<TLEDImage*> changed;
            for (int r = 0; r < 3; ++r)
                for (int i = 0; i < 12; ++i)
                    if (i == j || i == before)
                        changed.push_back(s.rings[r].FLeds[size_t(i)]);
            EXPECT_EQ(step.painted, changed);
            EXPECT_FALSE(step.paintedTwice);
            before = j;
        }
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(litPositions(s.rings[r]),
                      c.finalPosition < 0 ? std::vector<int>{} : std::vector<int>{c.finalPosition})
                << "ring " << r;
            EXPECT_EQ(s.rings[r].FNextIndex, 12);
        }
    }
}

TEST(RingShows, TheWindowKeepsWorkingBetweenSteps) {
    RingsOnPanel s;
    TTimer timer(nullptr, true, 200);
    std::vector<uint64_t> firedAt;
    timer.OnTimer = [&] { firedAt.push_back(s.clock.clock().now()); };
    runVerifyShow(s.rings, 1); // 12 steps of 65 ms: 780 ms
    // Messages are processed before each sleep (at 0, 65, ... 715 ms), so a 200 ms timer fires
    // at the first step at or past each due time.
    EXPECT_EQ(firedAt, (std::vector<uint64_t>{260, 520}));
}

TEST(RingShows, ShorterRingsDoNotBreakTheShows) {
    ClockScope clock;
    LampPanel panel;
    showAndSettle(panel.window);
    // Ring 2 loses four lamps: the shows step it with ring 0's count.
    for (int i = 8; i < 12; ++i)
        delete panel.lampAtPlace(2, i);
    RingLed rings[3];
    setUpRings(rings, &panel.window);
    ASSERT_EQ(rings[2].ledCount(), 8);
    runVerifyShow(rings, 1);
    EXPECT_TRUE(litPositions(rings[2]).empty());
    EXPECT_EQ(litPositions(rings[0]), std::vector<int>{11});
    runProgramShow(rings, 1);
    EXPECT_EQ(litPositions(rings[2]), std::vector<int>{0});
    EXPECT_EQ(clock.clock().sleeps().size(), 24u);
}

#include "RingLedTest.moc"

using namespace updater;
