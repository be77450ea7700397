#include "gui/panel/PanelArt.h"

#include "gui/panel/ArtKit.h"
#include "gui/panel/LampLayout.h"

#include <QConicalGradient>
#include <QFont>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

namespace updater {

namespace {

using artkit::drawScrew;
using artkit::grey;
using artkit::kPi;
using artkit::polar;

// Panel layout, in panel pixels.
constexpr int kFrame = 7;            // tolex border round the faceplate
constexpr int kFaceBottom = 256;     // the faceplate ends here; below lies a plain strip
constexpr double kLampRadius = 48;   // distance of the lamp centres from the knob centre
constexpr double kTrackInner = 40;   // the recessed track the lamps sit in
constexpr double kTrackOuter = 56;   //
constexpr double kTickInner = 59;    // scale ticks
constexpr double kTickOuter = 64;    //
constexpr double kNumberRadius = 72; // scale numbers
constexpr double kSkirtRadius = 31;  // knob: knurled skirt
constexpr double kCapRadius = 24;    // knob: chrome cap
constexpr double kSocketRadius = 8.2;

QFont panelFont(int pixelSize, bool bold) {
    QFont font;
    const QStringList families = QFontDatabase::families();
    for (const char* family : {"DejaVu Sans", "Liberation Sans", "Arial", "Helvetica"}) {
        if (families.contains(QString::fromLatin1(family))) {
            font.setFamily(QString::fromLatin1(family));
            break;
        }
    }
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void drawFaceplate(QImage& image, QPainter& p) {
    const QRectF face(kFrame, kFrame, kPanelWidth - 2 * kFrame, kFaceBottom - kFrame);
    // A drop shadow of the faceplate on the tolex, then its bevel.
    p.setPen(Qt::NoPen);
    p.setBrush(grey(0, 110));
    p.drawRoundedRect(face.translated(0, 2), 5, 5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(120, 150), 1));
    p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(QPen(grey(0, 200), 1));
    p.drawRoundedRect(face.adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    // The silver piping inset along the edge.
    p.setPen(QPen(QColor(176, 176, 170, 150), 1.2));
    p.drawRoundedRect(face.adjusted(6, 6, -6, -6), 3, 3);
    p.setPen(QPen(grey(0, 120), 1));
    p.drawRoundedRect(face.adjusted(7.2, 7.2, -7.2, -7.2), 3, 3);
    // Corner screws.
    const double in = 16;
    drawScrew(p, {face.left() + in, face.top() + in}, 35);
    drawScrew(p, {face.right() - in, face.top() + in}, 110);
    drawScrew(p, {face.left() + in, face.bottom() - in}, 160);
    drawScrew(p, {face.right() - in, face.bottom() - in}, 70);
    (void)image;
}

// The recessed track under a ring of lamps, lit from above: its outer wall casts a shadow at the
// top and catches the light at the bottom; the inner wall does the opposite.
void drawTrack(QPainter& p, QPointF c) {
    QPainterPath ring;
    ring.addEllipse(c, kTrackOuter, kTrackOuter);
    ring.addEllipse(c, kTrackInner, kTrackInner);
    ring.setFillRule(Qt::OddEvenFill);
    QRadialGradient floor(c, kTrackOuter);
    floor.setColorAt(kTrackInner / kTrackOuter, grey(16));
    floor.setColorAt(0.86, grey(9));
    floor.setColorAt(1, grey(4));
    p.setPen(Qt::NoPen);
    p.setBrush(floor);
    p.drawPath(ring);

    QLinearGradient outerWall(c.x(), c.y() - kTrackOuter, c.x(), c.y() + kTrackOuter);
    outerWall.setColorAt(0, grey(0, 230));
    outerWall.setColorAt(0.55, grey(30, 200));
    outerWall.setColorAt(1, grey(130, 210));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(outerWall), 1.6));
    p.drawEllipse(c, kTrackOuter, kTrackOuter);

    QLinearGradient innerWall(c.x(), c.y() - kTrackInner, c.x(), c.y() + kTrackInner);
    innerWall.setColorAt(0, grey(120, 200));
    innerWall.setColorAt(0.45, grey(40, 200));
    innerWall.setColorAt(1, grey(0, 230));
    p.setPen(QPen(QBrush(innerWall), 1.6));
    p.drawEllipse(c, kTrackInner, kTrackInner);
}

// A socket with a small chrome bezel for each lamp; the lamp's corners and the dark half of an
// unlit lamp show the socket's smoky floor.
void drawSocket(QPainter& p, QPointF c) {
    QRadialGradient floor(c, kSocketRadius);
    floor.setColorAt(0, grey(34));
    floor.setColorAt(0.75, grey(18));
    floor.setColorAt(1, grey(6));
    p.setPen(Qt::NoPen);
    p.setBrush(floor);
    p.drawEllipse(c, kSocketRadius, kSocketRadius);
    QLinearGradient bezel(c.x(), c.y() - kSocketRadius, c.x(), c.y() + kSocketRadius);
    bezel.setColorAt(0, grey(70));
    bezel.setColorAt(0.5, grey(150));
    bezel.setColorAt(1, grey(210));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(bezel), 1.3));
    p.drawEllipse(c, kSocketRadius, kSocketRadius);
}

// The printed scale: eleven ticks and the numbers 0 to 10 from seven to five o'clock.
void drawScale(QPainter& p, QPointF c) {
    p.setFont(panelFont(9, true));
    for (int k = 0; k <= 10; ++k) {
        const double a = -150.0 + 30.0 * k;
        p.setPen(
            QPen(grey(205), k == 0 || k == 5 || k == 10 ? 2.0 : 1.3, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(polar(c, kTickInner, a), polar(c, kTickOuter, a));
        const QPointF at = polar(c, kNumberRadius, a);
        const QRectF box(at.x() - 10, at.y() - 6, 20, 12);
        p.setPen(grey(0, 160));
        p.drawText(box.translated(0, 1), Qt::AlignCenter, QString::number(k));
        p.setPen(grey(215));
        p.drawText(box, Qt::AlignCenter, QString::number(k));
    }
    // Short ticks between the numbers.
    p.setPen(QPen(grey(150), 1.0));
    for (int k = 0; k < 10; ++k) {
        const double a = -135.0 + 30.0 * k;
        p.drawLine(polar(c, kTickInner, a), polar(c, kTickInner + 2.5, a));
    }
}

void drawCaption(QPainter& p, QPointF c, const QString& text) {
    QFont font = panelFont(13, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(font);
    const QRectF box(c.x() - 90, 210, 180, 20);
    p.setPen(grey(0, 190));
    p.drawText(box.translated(0, 1), Qt::AlignCenter, text);
    p.setPen(grey(228));
    p.drawText(box, Qt::AlignCenter, text);
    // A thin rule under the caption, as on a silk-screened panel.
    p.setPen(QPen(grey(150, 170), 1));
    p.drawLine(QPointF(c.x() - 34, 234.5), QPointF(c.x() + 34, 234.5));
}

// A big knob: a knurled black skirt with a white index, and a spun chrome cap with a pointer
// line. Pressed, the cap sits deeper, darker, and glows red round its edge.
void drawKnob(QPainter& p, QPointF c, double pointerDegrees, bool pressed) {
    // Shadow on the panel.
    QRadialGradient shadow(c + QPointF(2, 4), kSkirtRadius + 7);
    shadow.setColorAt(0.75, grey(0, pressed ? 120 : 190));
    shadow.setColorAt(1, grey(0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(c + QPointF(2, 4), kSkirtRadius + 7, kSkirtRadius + 7);

    if (pressed) {
        QRadialGradient glow(c, kSkirtRadius + 2);
        glow.setColorAt(0.7, QColor(255, 30, 20, 0));
        glow.setColorAt(0.86, QColor(255, 40, 25, 170));
        glow.setColorAt(1, QColor(255, 30, 20, 0));
        p.setBrush(glow);
        p.drawEllipse(c, kSkirtRadius + 2, kSkirtRadius + 2);
    }

    // Skirt with knurling.
    QRadialGradient skirt(c + QPointF(-6, -8), kSkirtRadius * 1.6);
    skirt.setColorAt(0, grey(pressed ? 40 : 58));
    skirt.setColorAt(1, grey(8));
    p.setBrush(skirt);
    p.setPen(QPen(grey(0), 1));
    const double skirtR = pressed ? kSkirtRadius - 3 : kSkirtRadius;
    p.drawEllipse(c, skirtR, skirtR);
    for (int i = 0; i < 72; ++i) {
        const double a = i * 5.0;
        const int light = 40 + static_cast<int>(40 * std::max(0.0, -std::cos(a * kPi / 180)));
        p.setPen(QPen(grey(i % 2 ? 6 : (pressed ? light / 2 : light)), 1.2));
        p.drawLine(polar(c, kCapRadius + 2.5, a), polar(c, skirtR - 0.8, a));
    }
    if (!pressed) {
        p.setPen(QPen(grey(240), 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(polar(c, kCapRadius + 2.5, pointerDegrees),
                   polar(c, kSkirtRadius - 1.2, pointerDegrees));
    }

    // Chrome cap: a conical gradient makes the spun-metal flare.
    const double capR = pressed ? kCapRadius - 1.5 : kCapRadius;
    const QPointF cc = pressed ? c + QPointF(0.5, 1) : c;
    const double dim = pressed ? 0.62 : 1.0;
    QConicalGradient spun(cc, 60);
    const int stops[] = {238, 150, 228, 120, 246, 140, 224, 128, 238};
    for (int i = 0; i < 9; ++i)
        spun.setColorAt(i / 8.0, grey(static_cast<int>(stops[i] * dim)));
    p.setPen(QPen(grey(25), 1.2));
    p.setBrush(spun);
    p.drawEllipse(cc, capR, capR);
    // Fine turning rings.
    p.setBrush(Qt::NoBrush);
    for (double r = 3; r < capR - 1; r += 1.6) {
        p.setPen(QPen(grey(r < 12 ? 255 : 0, 14), 0.8));
        p.drawEllipse(cc, r, r);
    }
    // Soft light from above.
    QRadialGradient sheen(cc + QPointF(-capR * 0.35, -capR * 0.5), capR * 1.1);
    sheen.setColorAt(0, QColor(255, 255, 255, pressed ? 25 : 90));
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    p.drawEllipse(cc, capR, capR);
    if (pressed) {
        // Pushed in: the rim throws a shadow inward.
        QRadialGradient inner(cc + QPointF(0, -2), capR + 1);
        inner.setColorAt(0.72, grey(0, 0));
        inner.setColorAt(1, grey(0, 200));
        p.setBrush(inner);
        p.drawEllipse(cc, capR, capR);
    }
    // Bevel edge of the cap.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(255, pressed ? 40 : 120), 1));
    p.drawArc(QRectF(cc.x() - capR + 1, cc.y() - capR + 1, 2 * capR - 2, 2 * capR - 2), 30 * 16,
              120 * 16);
    // The pointer: an engraved line toward the rim.
    p.setPen(QPen(grey(20, pressed ? 150 : 230), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(cc, capR - 9, pointerDegrees), polar(cc, capR - 2.5, pointerDegrees));
}

// Lamp centres in panel coordinates (lamps are 13 x 13 at Left, Top; the panel lies one pixel
// above the client area).
QPointF lampCentre(const LampPlace& lamp) {
    return {lamp.left + 6.5, lamp.top + 6.5 - kPanelTop};
}

// The picture's outer edge carries the transparent key colour; nothing inside may have it.
void reserveKeyColour(QImage& image) {
    const QRgb key = kPanelKey & 0xFFFFFF;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const bool edge = x == 0 || y == 0 || x == image.width() - 1 || y == image.height() - 1;
            if (edge)
                line[x] = kPanelKey;
            else if ((line[x] & 0xFFFFFF) == key)
                line[x] = qRgb(qRed(key) ^ 1, qGreen(key), qBlue(key));
        }
    }
}

constexpr double kPointers[kRingCount] = {-60, 0, 75};

} // namespace

QPointF knobCentre(int ring) {
    double minLeft = 1e9, maxLeft = -1e9, minTop = 1e9, maxTop = -1e9;
    for (const LampPlace& lamp : kLampLayout) {
        if (lamp.ring != ring)
            continue;
        minLeft = std::min<double>(minLeft, lamp.left);
        maxLeft = std::max<double>(maxLeft, lamp.left);
        minTop = std::min<double>(minTop, lamp.top);
        maxTop = std::max<double>(maxTop, lamp.top);
    }
    return {(minLeft + maxLeft) / 2 + 6.5, (minTop + maxTop) / 2 + 6.5 - kPanelTop};
}

namespace {

QImage drawAmpPanel() {
    QImage image(kPanelWidth, kPanelHeight, QImage::Format_RGB32);
    artkit::Grain grain(0x5EED);
    // The faceplate's metal covers most of the tolex.
    const QRect face(kFrame, kFrame, kPanelWidth - 2 * kFrame, kFaceBottom - kFrame);
    artkit::fillTolex(image, image.rect(), 24, 8, grain, face);
    // The strip under the faceplate stays plain, so the note printed over it reads well.
    for (int y = kFaceBottom + 4; y < kPanelHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kPanelWidth; ++x)
            line[x] = grey(17 + grain(1)).rgb();
    }
    artkit::fillBrushedMetal(image, face, 46, grain);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawFaceplate(image, p);

    const QString captions[kRingCount] = {QStringLiteral("inst/stomp"),
                                          QStringLiteral("amplifiers"), QStringLiteral("effects")};
    for (int r = 0; r < kRingCount; ++r) {
        const QPointF c = knobCentre(r);
        drawScale(p, c);
        drawTrack(p, c);
        for (const LampPlace& lamp : kLampLayout)
            if (lamp.ring == r)
                drawSocket(p, lampCentre(lamp));
        drawKnob(p, c, kPointers[r], false);
        drawCaption(p, c, captions[r]);
    }
    p.end();
    reserveKeyColour(image);
    return image;
}

QImage drawCancelPressed(const QImage& panel) {
    const QPoint topLeft(kCancelPos.x(), kCancelPos.y() - kPanelTop);
    QImage image = panel.copy(QRect(topLeft, QSize(kCancelSize, kCancelSize)))
                       .convertToFormat(QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = knobCentre(1) - QPointF(topLeft);
    // Cover the raised knob of the panel before drawing the pushed one.
    QRadialGradient well(c, kSkirtRadius + 2);
    well.setColorAt(0, grey(10));
    well.setColorAt(0.9, grey(6));
    well.setColorAt(1, grey(0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(well);
    p.drawEllipse(c, kSkirtRadius + 2, kSkirtRadius + 2);
    drawKnob(p, c, kPointers[1], true);
    p.end();
    // Outside the pressed knob the picture is all key colour, so that, drawn transparent, it
    // leaves the lamps round the knob and the panel visible; nothing inside has that colour.
    const double outside = kSkirtRadius + 2.5;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double dx = x + 0.5 - c.x();
            const double dy = y + 0.5 - c.y();
            if (dx * dx + dy * dy > outside * outside)
                line[x] = kCancelKey;
            else if ((line[x] & 0xFFFFFF) == (kCancelKey & 0xFFFFFF))
                line[x] = qRgb(qRed(kCancelKey) + 1, qGreen(kCancelKey), qBlue(kCancelKey));
        }
    }
    return image;
}

struct PanelPictures {
    QImage panel;
    QImage pressed;
};

PanelPictures drawPanelPictures() {
    PanelPictures pictures;
    pictures.panel = drawAmpPanel();
    pictures.pressed = drawCancelPressed(pictures.panel);
    return pictures;
}

// The drawing started early, if it was: taken by the first picture asked for.
std::mutex earlyMutex;
std::future<PanelPictures> earlyDrawing;
bool earlyStarted = false;

// Both pictures are drawn once: every main window (and every test that builds one) shares them.
const PanelPictures& panelPictures() {
    static const PanelPictures pictures = [] {
        std::future<PanelPictures> early;
        {
            std::lock_guard lock(earlyMutex);
            early = std::move(earlyDrawing);
            earlyStarted = true; // too late to start now: the pictures are being made here
        }
        return early.valid() ? early.get() : drawPanelPictures();
    }();
    return pictures;
}

} // namespace

void startDrawingPanelArt() {
    std::lock_guard lock(earlyMutex);
    if (earlyStarted)
        return;
    earlyStarted = true;
    try {
        earlyDrawing = std::async(std::launch::async, drawPanelPictures);
    } catch (const std::system_error&) {
        // No thread to spare: the pictures are drawn on first use instead.
    }
}

QImage makeAmpPanel() {
    return panelPictures().panel;
}

QImage makeCancelPressed() {
    return panelPictures().pressed;
}

} // namespace updater
