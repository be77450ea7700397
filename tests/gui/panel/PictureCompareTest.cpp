// The picture comparison itself (PictureCompare.h): the reference pictures, changed as another
// processor's rounding changes them, still match; changed as a mistake in the drawing code would
// change them, they no longer do. Each case changes a copy of a reference picture and compares it
// with the reference, in the tolerance that picture's own test uses.
#include "tests/gui/panel/PictureCompare.h"

#include <QColor>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

using Change = std::function<void(QImage&)>; // on a copy in Format_ARGB32_Premultiplied

// Every channel of every pixel moved by `levels` up or down at random, as far as a premultiplied
// pixel allows (alpha within 0..255, each colour within 0..alpha).
Change noise(int levels) {
    return [levels](QImage& image) {
        std::mt19937 random(20240607);
        std::uniform_int_distribution<int> sign(0, 1);
        const auto move = [&](int value, int most) {
            return std::clamp(value + (sign(random) ? levels : -levels), 0, most);
        };
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                const int a = move(qAlpha(p), 255);
                const int r = move(qRed(p), 255);
                const int g = move(qGreen(p), 255);
                const int b = move(qBlue(p), 255);
                line[x] = qRgba(std::min(r, a), std::min(g, a), std::min(b, a), a);
            }
        }
    };
}

// Every colour channel within `area` made `levels` brighter.
Change brighter(QRect area, int levels) {
    return [area, levels](QImage& image) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                const int a = qAlpha(p);
                const auto up = [&](int c) { return std::min(c + levels, a); };
                image.setPixel(x, y, qRgba(up(qRed(p)), up(qGreen(p)), up(qBlue(p)), a));
            }
    };
}

// What lies within `area` drawn `dx`, `dy` pixels further on: its edges moved by that much.
Change moved(QRect area, int dx, int dy) {
    return [area, dx, dy](QImage& image) {
        const QImage before = image.copy();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QPoint from(x - dx, y - dy);
                if (before.rect().contains(from))
                    image.setPixel(x, y, before.pixel(from));
            }
    };
}

// A disc round `centre` painted over in the colour at `like`, as if nothing were drawn there.
Change paintedOver(QPointF centre, double radius, QPoint like) {
    return [=](QImage& image) {
        const QColor colour = QColor::fromRgba(qUnpremultiply(image.pixel(like)));
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(centre, radius, radius);
    };
}

// The hue of every pixel within `area` turned by `degrees` (grey ones have none and stay).
Change hueTurned(QRect area, int degrees) {
    return [area, degrees](QImage& image) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                QColor c = QColor::fromRgba(qUnpremultiply(image.pixel(x, y))).toHsv();
                if (c.hsvHue() < 0)
                    continue;
                c.setHsv((c.hsvHue() + degrees + 360) % 360, c.hsvSaturation(), c.value(),
                         c.alpha());
                image.setPixel(x, y, qPremultiply(c.rgba()));
            }
    };
}

struct Case {
    const char* what;
    const char* folder;
    const char* file;
    PictureTolerance tolerance;
    Change change;
    bool matches;
};

// Places in the pictures, found by looking at them.
constexpr QRect kNextArrow(20, 22, 30, 25);       // next.png: the dark arrow on the chrome cap
constexpr QRect kPanelLowerEdge(300, 255, 40, 2); // panel.png: the faceplate's lower edge, y 255
constexpr QRect kAmplifiersCaption(290, 208, 120, 26); // panel.png: "amplifiers"
constexpr QPointF kLampSocket17(335.5, 85.5);          // panel.png: LEDImage17's socket
constexpr QPoint kTrackBeside17(346, 85);              //   and the dark track beside it
constexpr QPointF kPanelScrew(22.5, 22.5);             // panel.png: the upper left screw
constexpr QPointF kWizardScrew(21.5, 136.5);           // wizard.png: the plate's upper left screw
constexpr QRect kWizardPiping(10, 119, 457, 2);        // wizard.png: the silver line at y 119

const Case kCases[] = {
    // What another processor's rounding does: passes.
    {"unchanged", "gui/panel", "panel.png", kRenderingTolerance, [](QImage&) {}, true},
    {"1 level of noise everywhere", "gui/panel", "panel.png", kRenderingTolerance, noise(1), true},
    {"2 levels of noise everywhere", "gui/panel", "panel.png", kRenderingTolerance, noise(2), true},
    {"2 levels of noise on a button with transparent corners and a glow", "gui/wizard",
     "next-pressed.png", kRenderingTolerance, noise(2), true},
    {"2 levels of noise on a grained background", "gui/wizard", "wizard.png", kGrainTolerance,
     noise(2), true},
    // A change to the drawing: fails.
    {"a 4 x 4 spot 3 levels brighter", "gui/panel", "panel.png", kRenderingTolerance,
     brighter(QRect(200, 40, 4, 4), 3), false},
    {"40 pixels of the faceplate's lower edge one pixel lower", "gui/panel", "panel.png",
     kRenderingTolerance, moved(kPanelLowerEdge, 0, 1), false},
    {"a caption one pixel to the right", "gui/panel", "panel.png", kRenderingTolerance,
     moved(kAmplifiersCaption, 1, 0), false},
    {"the arrow one pixel to the right", "gui/wizard", "next.png", kRenderingTolerance,
     moved(kNextArrow, 1, 0), false},
    {"the whole pressed button one pixel lower", "gui/wizard", "next-pressed.png",
     kRenderingTolerance, moved(QRect(0, 0, 68, 68), 0, 1), false},
    {"a lamp socket missing", "gui/panel", "panel.png", kRenderingTolerance,
     paintedOver(kLampSocket17, 11, kTrackBeside17), false},
    {"a screw missing", "gui/panel", "panel.png", kRenderingTolerance,
     paintedOver(kPanelScrew, 7, QPoint(32, 22)), false},
    {"the pressed glow's hue turned by 10 degrees", "gui/wizard", "next-pressed.png",
     kRenderingTolerance, hueTurned(QRect(0, 0, 68, 68), 10), false},
    {"the pushed-in knob's glow turned green", "gui/panel", "cancel-pressed.png",
     kRenderingTolerance, hueTurned(QRect(0, 0, 66, 66), 120), false},
    {"a screw missing on a grained background", "gui/wizard", "wizard.png", kGrainTolerance,
     paintedOver(kWizardScrew, 7, QPoint(32, 136)), false},
    // Into the next row of squares (y 120): a move within a square leaves its mean as it was.
    {"the piping line one pixel lower on a grained background", "gui/wizard", "wizard.png",
     kGrainTolerance, moved(kWizardPiping, 0, 1), false},
};

} // namespace

TEST(PictureCompare, PassesRoundingAndFailsRealChanges) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.what) + " in " + c.file);
        QImage reference;
        ASSERT_TRUE(reference.load(referencePicture(c.folder, c.file)));
        QImage changed = reference.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        c.change(changed);
        const ::testing::AssertionResult result =
            picturesMatch(changed, reference, c.tolerance, c.file);
        EXPECT_EQ(bool(result), c.matches) << result.message();
    }
}

// Tolerance 0 would pass only on the machine that drew the reference: it is refused, even for
// the very same picture.
TEST(PictureCompare, RefusesToleranceZero) {
    QImage reference;
    ASSERT_TRUE(reference.load(referencePicture("gui/wizard", "next.png")));
    EXPECT_FALSE(picturesMatch(reference, reference, PictureTolerance{0}));
    EXPECT_FALSE(picturesMatch(reference, reference, PictureTolerance{6, 0}));
    EXPECT_TRUE(picturesMatch(reference, reference, kRenderingTolerance));
}
