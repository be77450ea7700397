// The panel pictures: sizes, the transparent key kept to the edge, dark sockets under every lamp,
// a light knob cap under "Push to Cancel", plain strips under the window's texts, and the pressed
// cancel spot fitting the panel round it. Set UPDATER_SAVE_PICTURES to a folder to get the
// pictures (and a shown window with lit rings) as PNG files for a look.
#include "gui/panel/LedShows.h"
#include "tests/gui/panel/LampFixture.h"
#include "tests/gui/panel/PictureCompare.h"

#include <QDir>
#include <QFontDatabase>

#include <gtest/gtest.h>

using namespace updater;

namespace {

// Before the application object exists: the panel's texts rasterised as in the references.
const bool textRenderingPinned = pinTextRendering();

void saveIfAsked(const QImage& image, const char* name) {
    const QByteArray dir = qgetenv("UPDATER_SAVE_PICTURES");
    if (!dir.isEmpty())
        image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
}

int brightness(QRgb c) {
    return (qRed(c) + qGreen(c) + qBlue(c)) / 3;
}

struct AreaStats {
    int mean = 0;
    int min = 255;
    int max = 0;
};

AreaStats statsOf(const QImage& image, const QRect& area) {
    AreaStats s;
    long sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const int b = brightness(image.pixel(x, y));
            sum += b;
            s.min = std::min(s.min, b);
            s.max = std::max(s.max, b);
        }
    s.mean = static_cast<int>(sum / (area.width() * area.height()));
    return s;
}

// A client rectangle in panel coordinates.
QRect onPanel(int left, int top, int width, int height) {
    return {left, top - kPanelTop, width, height};
}

} // namespace

// The panel pictures as drawn before: a change to their drawing moves pixels by more than the
// few levels another processor's rounding may (PictureCompare.h). The drawing is started on its
// own thread here as the updater starts it; when this test runs first in its process (ctest's
// leds_panel_drawn_early), the pictures checked are that thread's, so the font checks come last.
TEST(PanelArt, PicturesAreUnchanged) {
    startDrawingPanelArt();
    startDrawingPanelArt(); // a second start draws nothing again
    EXPECT_TRUE(matchesReference(makeAmpPanel(), referencePicture("gui/panel", "panel.png")));
    EXPECT_TRUE(
        matchesReference(makeCancelPressed(), referencePicture("gui/panel", "cancel-pressed.png")));
    // The panel's numbers and captions are DejaVu Sans Bold, asked for by name: without that face
    // the panel falls back to another and every text in it differs.
    EXPECT_TRUE(QFontDatabase::styles(QStringLiteral("DejaVu Sans")).contains("Bold"))
        << "DejaVu Sans Bold is missing: scripts/setup.sh installs it (fonts-dejavu-core)";
    EXPECT_TRUE(textRenderingPinned) << "tests/gui/panel/pictures/fonts.conf not found";
}

TEST(PanelArt, TransparentKeyOnlyAlongTheEdge) {
    const QImage panel = makeAmpPanel();
    saveIfAsked(panel, "panel.png");
    ASSERT_EQ(panel.size(), QSize(kPanelWidth, kPanelHeight));
    EXPECT_EQ(panel.pixel(0, kPanelHeight - 1), kPanelKey);
    for (int y = 0; y < kPanelHeight; ++y)
        for (int x = 0; x < kPanelWidth; ++x) {
            const bool edge = x == 0 || y == 0 || x == kPanelWidth - 1 || y == kPanelHeight - 1;
            ASSERT_EQ((panel.pixel(x, y) & 0xFFFFFF) == (kPanelKey & 0xFFFFFF), edge)
                << x << "," << y;
        }
}

TEST(PanelArt, LampsSitInDarkSocketsRoundLightKnobs) {
    const QImage panel = makeAmpPanel();
    for (const LampPlace& lamp : kLampLayout) {
        // The lamp's area inside its rim, and the socket ring just outside the lamp's corners.
        const AreaStats inside = statsOf(panel, onPanel(lamp.left + 3, lamp.top + 3, 7, 7));
        EXPECT_LT(inside.max, 60) << lamp.name;
    }
    for (int r = 0; r < 3; ++r) {
        const QPointF c = knobCentre(r);
        // The cap is chrome: light enough for black text in its middle.
        const AreaStats cap = statsOf(panel, QRect(int(c.x()) - 12, int(c.y()) - 12, 24, 24));
        EXPECT_GT(cap.mean, 120) << "knob " << r;
    }
    // The cancel label over the middle knob: black bold text must read.
    EXPECT_GT(statsOf(panel, onPanel(333, 118, 32, 24)).mean, 110);
}

TEST(PanelArt, PlainDarkUnderTheWindowTexts) {
    const QImage panel = makeAmpPanel();
    // The silver note near the bottom and the red warning at the top.
    const AreaStats note = statsOf(panel, onPanel(137, 266, 437, 14));
    EXPECT_LT(note.max, 30);
    EXPECT_LT(note.max - note.min, 6);
    const AreaStats warning = statsOf(panel, onPanel(170, 3, 355, 19));
    EXPECT_LT(warning.max, 110);
    EXPECT_LT(warning.mean, 60);
}

TEST(PanelArt, PressedCancelSpotCoversOnlyTheKnob) {
    const QImage pressed = makeCancelPressed();
    saveIfAsked(pressed, "cancel-pressed.png");
    ASSERT_EQ(pressed.size(), QSize(kCancelSize, kCancelSize));
    EXPECT_EQ(pressed.pixel(0, kCancelSize - 1), kCancelKey);
    // Key colour exactly outside the knob's circle (radius 33.5 round the middle).
    for (int y = 0; y < kCancelSize; ++y)
        for (int x = 0; x < kCancelSize; ++x) {
            const double dx = x + 0.5 - 33, dy = y + 0.5 - 33;
            ASSERT_EQ(pressed.pixel(x, y) == kCancelKey, dx * dx + dy * dy > 33.5 * 33.5)
                << x << "," << y;
        }
    // Pushed in: darker than the panel's knob at the same place, with a red glow round it.
    const QImage panel = makeAmpPanel();
    const QPoint at(kCancelPos.x(), kCancelPos.y() - kPanelTop);
    const QRect cap(21, 21, 24, 24);
    EXPECT_LT(statsOf(pressed, cap).mean + 30, statsOf(panel, cap.translated(at)).mean);
    int reddish = 0;
    for (int y = 0; y < kCancelSize; ++y)
        for (int x = 0; x < kCancelSize; ++x) {
            const QRgb c = pressed.pixel(x, y);
            if (qRed(c) > 120 && qRed(c) > 3 * qGreen(c))
                ++reddish;
        }
    EXPECT_GT(reddish, 100);
}

TEST(PanelArt, ShownWindowWithLitRings) {
    ClockScope clock;
    LampPanel panel;
    panel.window.setStyleSheet("background: #404040");
    showAndSettle(panel.window);
    RingLed rings[3];
    setUpRings(rings, &panel.window);
    rings[0].lightOnly(3);
    rings[1].lightOnly(6);
    rings[2].lightOnly(11);
    rings[2].FLeds[11]->MakeBright(true);
    // The pressed cancel spot over the middle knob, on top of the lamps as on the main window.
    auto* pressed = new TImage(&panel.window);
    pressed->SetAutoSize(true);
    pressed->SetTransparent(true);
    pressed->SetPicture(makeCancelPressed());
    pressed->move(kCancelPos);
    pressed->show();
    rings[1].lightOnly(4); // LEDImage16 at 307, 90: its lower-right corner lies under the spot
    const QImage shot = panel.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    saveIfAsked(shot, "window-lit.png");
    // Lit lamps show their colour, unlit ones their dark half on the dark socket.
    const auto centreOf = [](const TLEDImage* lamp) { return lamp->pos() + QPoint(6, 8); };
    EXPECT_EQ(shot.pixel(centreOf(rings[0].FLeds[3])), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(centreOf(rings[1].FLeds[4])), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(rings[1].FLeds[4]->pos() + QPoint(9, 9)), qRgb(255, 0, 0));
    EXPECT_LT(brightness(shot.pixel(kCancelPos + QPoint(33, 33))), 120);
    EXPECT_EQ(shot.pixel(centreOf(rings[2].FLeds[11])), qRgb(0, 255, 0));
    EXPECT_EQ(shot.pixel(centreOf(rings[2].FLeds[11]) + QPoint(1, 0)), qRgb(0, 255, 0));
    EXPECT_LT(brightness(shot.pixel(centreOf(rings[0].FLeds[4]))), 60);
    EXPECT_EQ(shot.pixel(centreOf(rings[0].FLeds[4]) + QPoint(1, 0)), qRgb(128, 128, 128));
    // The panel's edge lets the window's own background through.
    EXPECT_EQ(shot.pixel(0, 100), qRgb(0x40, 0x40, 0x40));
}
