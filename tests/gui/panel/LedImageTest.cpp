// The lamp control: its seven pictures, when it is painted, the time-out test and the life of the
// shared pictures.
#include "tests/gui/panel/LampFixture.h"
#include "tests/gui/panel/PaintedPicture.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// The lamp's shape, row by row: S silver corner, K black rim, W white highlight, D lamp.
const char* const kMask[13] = {"SSSSKKKKKSSSS", "SSKKDDDDDKKSS", "SKDDDDDDDDDKS", "SKDDWWWDDDDKS",
                               "KDDWWWDDDDDDK", "KDDWWDDDDDDDK", "KDDWDDDDDDDDK", "KDDDDDDDDDDDK",
                               "KDDDDDDDDDDDK", "SKDDDDDDDDDKS", "SKDDDDDDDDDKS", "SSKKDDDDDKKSS",
                               "SSSSKKKKKSSSS"};

struct PictureCase {
    const char* name;
    TColor color;
    bool bright;
    QRgb full;
    QRgb half;
};

const PictureCase kPictures[] = {
    {"LED_GRAY", clGray, false, qRgb(192, 192, 192), qRgb(128, 128, 128)},
    {"LED_RED", clRed, false, qRgb(255, 0, 0), qRgb(128, 0, 0)},
    {"LED_GRE", clGreen, false, qRgb(0, 255, 0), qRgb(0, 128, 0)},
    {"LED_YEL", clYellow, false, qRgb(255, 255, 0), qRgb(128, 128, 0)},
    {"LED_BRIRED", clRed, true, qRgb(255, 0, 0), qRgb(255, 0, 0)},
    {"LED_BRIGRE", clGreen, true, qRgb(0, 255, 0), qRgb(0, 255, 0)},
    {"LED_BRIYEL", clYellow, true, qRgb(255, 255, 0), qRgb(255, 255, 0)},
};

QRgb expectedPixel(const PictureCase& pc, int x, int y) {
    switch (kMask[y][x]) {
    case 'S':
        return qRgb(192, 192, 192);
    case 'K':
        return qRgb(0, 0, 0);
    case 'W':
        return qRgb(255, 255, 255);
    default:
        return (x + y) % 2 == 0 ? pc.full : pc.half;
    }
}

// True if the lamp shows exactly the shared picture of that name (the same data, not a copy).
bool shows(const TLEDImage& lamp, const char* name) {
    const QImage* shared = TLEDImage::SharedPicture(name);
    return shared && lamp.Picture().cacheKey() == shared->cacheKey();
}

class LampTest : public ::testing::Test {
  protected:
    LampTest() {
        window.resize(60, 40);
        lamp = new TLEDImage(&window);
        lamp->move(10, 10);
        showAndSettle(window);
    }
    // Ends a step: the changes so far are painted; returns the lamp's count of changes painted.
    int paintsAfterFlush() {
        paintChangedLamps(lamp);
        return lamp->RepaintCount();
    }
    QRgb painted() const { return paintedLampPixel(paintedPicture(window), *lamp); }

    ClockScope clock{1000};
    QWidget window;
    TLEDImage* lamp = nullptr;
};

} // namespace

TEST(LampPictures, SevenSharedPicturesFollowTheMaskAndColours) {
    QWidget owner;
    TLEDImage lamp(&owner);
    for (const PictureCase& pc : kPictures) {
        SCOPED_TRACE(pc.name);
        const QImage* picture = TLEDImage::SharedPicture(pc.name);
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->size(), QSize(13, 13));
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(picture->pixel(x, y) & 0xFFFFFF, expectedPixel(pc, x, y) & 0xFFFFFF)
                    << "pixel " << x << "," << y;
        EXPECT_EQ(makeLampPicture(pc.color, pc.bright), *picture);
    }
    // Grey has no bright look; other colours have no picture at all.
    EXPECT_EQ(makeLampPicture(clGray, true), *TLEDImage::SharedPicture("LED_GRAY"));
    EXPECT_TRUE(makeLampPicture(clNavy, false).isNull());
    EXPECT_EQ(TLEDImage::SharedPicture("LED_BLUE"), nullptr);
}

TEST(LampPictures, SilverLetsTheBackgroundThrough) {
    ClockScope clock;
    QWidget window;
    window.resize(40, 40);
    auto* backdrop = new TImage(&window);
    QImage blue(40, 40, QImage::Format_RGB32);
    blue.fill(qRgb(0, 0, 200));
    backdrop->SetAutoSize(true);
    backdrop->SetPicture(blue);
    auto* grey = new TLEDImage(&window);
    grey->move(0, 0);
    grey->SetColor(clGray);
    auto* red = new TLEDImage(&window);
    red->move(20, 0);
    red->SetColor(clRed);
    showAndSettle(window);
    const QImage shot = window.grab().toImage();
    const QRgb backdropColour = qRgb(0, 0, 200);
    EXPECT_EQ(shot.pixel(0, 0), backdropColour);   // silver corner
    EXPECT_EQ(shot.pixel(20, 12), backdropColour); // lower-left corner
    EXPECT_EQ(shot.pixel(26, 0), qRgb(0, 0, 0));   // rim
    EXPECT_EQ(shot.pixel(26, 8), qRgb(255, 0, 0)); // lamp, full colour
    EXPECT_EQ(shot.pixel(27, 8), qRgb(128, 0, 0)); // lamp, half colour
    // The grey lamp's silver half shows the background; its dark half stays.
    EXPECT_EQ(shot.pixel(6, 8), backdropColour);
    EXPECT_EQ(shot.pixel(7, 8), qRgb(128, 128, 128));
}

TEST_F(LampTest, StartsGreyWithoutPictureAtThirteenByThirteen) {
    EXPECT_EQ(lamp->Color(), clGray);
    EXPECT_EQ(lamp->OnColor(), clRed);
    EXPECT_EQ(lamp->OffColor(), clGray);
    EXPECT_FALSE(lamp->LEDOn());
    EXPECT_FALSE(lamp->Brightness());
    EXPECT_EQ(lamp->ExtinguishTimeout, 0);
    EXPECT_FALSE(lamp->HasPicture());
    EXPECT_EQ(lamp->size(), QSize(13, 13));
    // The first grey is a real change: there was no picture yet.
    lamp->SetColor(clGray);
    EXPECT_TRUE(shows(*lamp, "LED_GRAY"));
    EXPECT_EQ(paintsAfterFlush(), 1);
    EXPECT_EQ(painted(), kPaintedGrey);
}

// A change of look is painted by the flush that ends the step, not while it is made; a step that
// changes nothing paints nothing.
TEST_F(LampTest, SetColorPaintsOnlyRealChangesAtTheFlush) {
    lamp->SetColor(clRed);
    EXPECT_TRUE(shows(*lamp, "LED_RED"));
    EXPECT_EQ(paintsAfterFlush(), 1);
    EXPECT_EQ(painted(), kPaintedRed);
    lamp->SetColor(clRed);
    EXPECT_EQ(paintsAfterFlush(), 1);
    // A colour the lamp does not know changes nothing.
    lamp->SetColor(clNavy);
    EXPECT_EQ(lamp->Color(), clRed);
    EXPECT_TRUE(shows(*lamp, "LED_RED"));
    EXPECT_EQ(paintsAfterFlush(), 1);
    lamp->SetColor(clYellow);
    EXPECT_TRUE(shows(*lamp, "LED_YEL"));
    EXPECT_EQ(painted(), kPaintedRed) << "painted before the step ended";
    EXPECT_EQ(lamp->RepaintCount(), 1);
    EXPECT_EQ(paintsAfterFlush(), 2);
    EXPECT_EQ(painted(), kPaintedYellow);
}

TEST_F(LampTest, TurnOnShowsTheOnAndOffColoursAndRenewsTheTick) {
    lamp->SetOnColor(clGreen);
    lamp->SetOffColor(clYellow);
    // Unknown colours are dropped; choosing a colour does not touch the picture.
    lamp->SetOnColor(clNavy);
    lamp->SetOffColor(clWhite);
    EXPECT_EQ(lamp->OnColor(), clGreen);
    EXPECT_EQ(lamp->OffColor(), clYellow);
    EXPECT_FALSE(lamp->HasPicture());

    lamp->TurnOn(true);
    EXPECT_TRUE(lamp->LEDOn());
    EXPECT_TRUE(shows(*lamp, "LED_GRE"));
    EXPECT_EQ(lamp->FTurnOnTick, 1000u);
    EXPECT_EQ(paintsAfterFlush(), 1);

    clock.clock().advance(250);
    lamp->TurnOn(true);
    EXPECT_EQ(lamp->FTurnOnTick, 1250u);
    EXPECT_EQ(paintsAfterFlush(), 1);

    lamp->TurnOn(false);
    EXPECT_FALSE(lamp->LEDOn());
    EXPECT_TRUE(shows(*lamp, "LED_YEL"));
    EXPECT_EQ(lamp->FTurnOnTick, 1250u);
    EXPECT_EQ(paintsAfterFlush(), 2);
    EXPECT_EQ(painted(), kPaintedYellow);

    // Changes within one step are painted once, as the step ends.
    lamp->TurnOn(true);
    lamp->TurnOn(false);
    lamp->TurnOn(true);
    EXPECT_EQ(paintsAfterFlush(), 3);
    EXPECT_EQ(painted(), kPaintedGreen);
}

TEST_F(LampTest, MakeBrightSwapsPicturesUntilTheNextColourChange) {
    lamp->TurnOn(true); // red
    lamp->MakeBright(true);
    EXPECT_TRUE(lamp->Brightness());
    EXPECT_TRUE(shows(*lamp, "LED_BRIRED"));
    EXPECT_EQ(paintsAfterFlush(), 1);
    EXPECT_EQ(painted(), qRgb(255, 0, 0) & 0xFFFFFF);
    lamp->MakeBright(false);
    EXPECT_TRUE(shows(*lamp, "LED_RED"));
    EXPECT_EQ(paintsAfterFlush(), 2);
    EXPECT_EQ(painted(), kPaintedRed);
    lamp->MakeBright(true);
    // SetColor always shows the normal picture, whatever Brightness says.
    lamp->TurnOn(false);
    lamp->TurnOn(true);
    EXPECT_TRUE(shows(*lamp, "LED_RED"));
    EXPECT_TRUE(lamp->Brightness());
}

TEST_F(LampTest, MakeBrightOnGreyKeepsGreyButStillRepaints) {
    lamp->SetColor(clGray);
    const int before = paintsAfterFlush();
    lamp->MakeBright(true);
    EXPECT_TRUE(lamp->Brightness());
    EXPECT_TRUE(shows(*lamp, "LED_GRAY"));
    EXPECT_EQ(paintsAfterFlush(), before + 1);
}

TEST(LampRepaint, HiddenLampPaintsNothing) {
    ClockScope clock;
    QWidget window;
    TLEDImage* lamp = new TLEDImage(&window);
    lamp->TurnOn(true);
    paintChangedLamps(lamp);
    ProcessMessages();
    EXPECT_TRUE(shows(*lamp, "LED_RED"));
    EXPECT_EQ(lamp->RepaintCount(), 0);
    EXPECT_TRUE(paintedPicture(window).isNull());
    paintChangedLamps(nullptr); // no window to paint: nothing happens
}

namespace {

struct ExtinguishCase {
    const char* what;
    uint32_t startTick;
    int32_t timeout;
    uint32_t elapsed;
    bool expected;
};

const ExtinguishCase kExtinguishCases[] = {
    {"timeout 0, same millisecond", 5000, 0, 0, false},
    {"timeout 0, a millisecond later", 5000, 0, 1, true},
    {"timeout 500, exactly 500 ms", 5000, 500, 500, false},
    {"timeout 500, 501 ms", 5000, 500, 501, true},
    {"negative timeout", 5000, -1, 0, true},
    {"most negative timeout", 5000, INT32_MIN, 0, true},
    {"largest timeout", 5000, INT32_MAX, 100000, false},
    {"across the wrap, 500 ms", 0xFFFFFF00u, 500, 500, false},
    {"across the wrap, 501 ms", 0xFFFFFF00u, 500, 501, true},
    {"lit at the last tick before the wrap", 0xFFFFFFFFu, 500, 1, false},
};

} // namespace

TEST(LampExtinguish, TimeOutTestAcrossTheTickWrap) {
    for (const ExtinguishCase& c : kExtinguishCases) {
        SCOPED_TRACE(c.what);
        ClockScope clock(c.startTick);
        QWidget window;
        auto* lamp = new TLEDImage(&window);
        lamp->ExtinguishTimeout = c.timeout;
        lamp->TurnOn(true);
        clock.clock().sleep(c.elapsed);
        EXPECT_EQ(lamp->ShouldExtinguish(), c.expected);
        // A true result switches the lamp off; a false one leaves it lit.
        EXPECT_EQ(lamp->LEDOn(), !c.expected);
        EXPECT_TRUE(shows(*lamp, c.expected ? "LED_GRAY" : "LED_RED"));
    }
}

TEST(LampExtinguish, UnlitLampLongAgoIsTrueAndStaysOff) {
    ClockScope clock(100);
    QWidget window;
    auto* lamp = new TLEDImage(&window);
    lamp->ExtinguishTimeout = 500;
    lamp->TurnOn(true);
    lamp->TurnOn(false);
    clock.clock().sleep(600);
    EXPECT_TRUE(lamp->ShouldExtinguish());
    EXPECT_FALSE(lamp->LEDOn());
    EXPECT_TRUE(shows(*lamp, "LED_GRAY"));
}

TEST(LampSharedPictures, FreedWithTheLastLampAndMadeAgain) {
    ASSERT_EQ(TLEDImage::InstanceCount(), 0);
    ASSERT_EQ(TLEDImage::SharedPicture("LED_RED"), nullptr);
    QWidget window;
    auto* first = new TLEDImage(&window);
    auto* second = new TLEDImage(&window);
    EXPECT_EQ(TLEDImage::InstanceCount(), 2);
    first->SetColor(clRed);
    second->SetColor(clRed);
    // One picture serves every lamp.
    EXPECT_EQ(first->Picture().cacheKey(), second->Picture().cacheKey());
    delete first;
    EXPECT_NE(TLEDImage::SharedPicture("LED_RED"), nullptr);
    delete second;
    EXPECT_EQ(TLEDImage::InstanceCount(), 0);
    for (const PictureCase& pc : kPictures)
        EXPECT_EQ(TLEDImage::SharedPicture(pc.name), nullptr) << pc.name;

    auto* again = new TLEDImage(&window);
    EXPECT_EQ(TLEDImage::InstanceCount(), 1);
    again->SetColor(clGreen);
    EXPECT_TRUE(shows(*again, "LED_GRE"));
    EXPECT_EQ(again->Picture(), makeLampPicture(clGreen, false));
    delete again;
    EXPECT_EQ(TLEDImage::SharedPicture("LED_GRAY"), nullptr);
}
