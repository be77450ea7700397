#include "gui/wizard/WizardArt.h"

#include "gui/panel/ArtKit.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace updater {

namespace {

using artkit::drawScrew;
using artkit::grey;
using artkit::kPi;
constexpr int kTolex = 7;       // width of the tolex frame round the visible area
constexpr int kGrilleEnd = 118; // the grille cloth ends here (window pixels)
// The materials, as on the main window's panel; each picture has a grain of its own.
constexpr int kTolexBase = 24;
constexpr int kTolexDepth = 8;
constexpr int kMetalBase = 46;
constexpr uint32_t kWizardSeed = 0x3A7D;
constexpr uint32_t kDialogSeed = 0x6C1F;

// A repeatable pseudo-random value in [0, 1) for a lattice point: the pictures look the same at
// every start.
double lattice(int x, int y, uint32_t salt) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
                 salt * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return (h & 0xFFFFFF) / double(0x1000000);
}

// Writes one pixel value per point of `area` from `value(x, y)`.
template <typename F> void fillPixels(QImage& image, const QRect& area, F value) {
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            line[x] = value(x, y);
    }
}

// Speaker grille cloth: a basket weave of dark threads with a silver fleck.
void paintGrilleCloth(QImage& image, const QRect& area) {
    fillPixels(image, area, [](int x, int y) {
        const int cx = x / 3;
        const int cy = y / 3;
        const bool warpOnTop = ((cx + cy) & 1) == 0;
        // Across a thread the light falls off towards its edges.
        const int across = warpOnTop ? x % 3 : y % 3;
        const int profile = across == 1 ? 14 : 0;
        const double fleck = lattice(cx, cy, warpOnTop ? 31 : 32);
        const int v =
            20 + profile + (fleck > 0.9 ? 12 : 0) + static_cast<int>((lattice(x, y, 33) - 0.5) * 4);
        return qRgb(std::clamp(v, 0, 255), std::clamp(v, 0, 255), std::clamp(v + 2, 0, 255));
    });
}

struct Stop {
    double at;
    QColor colour;
};

// A disc of `radius` round `centre` filled with a radial gradient that starts at `focus`; the
// stops are fractions of the gradient's radius, which reaches `radius` from the centre.
void softDisc(QPainter& p, QPointF centre, double radius, QPointF focus,
              std::initializer_list<Stop> stops, const QPen& pen = Qt::NoPen) {
    const double reach = radius + std::hypot(focus.x() - centre.x(), focus.y() - centre.y());
    QRadialGradient g(centre, reach, focus);
    for (const Stop& s : stops)
        g.setColorAt(s.at, s.colour);
    p.setPen(pen);
    p.setBrush(g);
    p.drawEllipse(centre, radius, radius);
}

// A raised plate: a shadow on the tolex, a bevel, and silver piping just inside its edge.
void drawPlateEdge(QPainter& p, const QRectF& plate) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(0, 150), 2));
    p.drawRoundedRect(plate.translated(0, 1.5), 4, 4);
    p.setPen(QPen(grey(125, 150), 1));
    p.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(QPen(QColor(178, 178, 172, 140), 1.2));
    p.drawRoundedRect(plate.adjusted(5, 5, -5, -5), 3, 3);
    p.setPen(QPen(grey(0, 110), 1));
    p.drawRoundedRect(plate.adjusted(6.2, 6.2, -6.2, -6.2), 3, 3);
}

// The window's one-pixel border along the visible edge.
void drawWindowBorder(QPainter& p, QSize visible) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(grey(96), 1));
    p.drawRect(QRectF(0.5, 0.5, visible.width() - 1, visible.height() - 1));
}

// Chrome: a spun cap whose conical highlights turn as the light catches it.
QConicalGradient spunChrome(QPointF c, double dim) {
    QConicalGradient g(c, 62);
    const int stops[] = {236, 148, 226, 118, 244, 138, 222, 126, 236};
    for (int i = 0; i < 9; ++i)
        g.setColorAt(i / 8.0, grey(static_cast<int>(stops[i] * dim)));
    return g;
}

void strokeGlyph(QPainter& p, RoundGlyph glyph, QPointF c, double r, const QColor& colour) {
    QPen pen(colour, std::max(1.6, r * 0.17), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case RoundGlyph::Next: {
        QPainterPath arrow;
        arrow.moveTo(c + QPointF(-r * 0.52, 0));
        arrow.lineTo(c + QPointF(r * 0.5, 0));
        arrow.moveTo(c + QPointF(r * 0.08, -r * 0.42));
        arrow.lineTo(c + QPointF(r * 0.52, 0));
        arrow.lineTo(c + QPointF(r * 0.08, r * 0.42));
        p.drawPath(arrow);
        break;
    }
    case RoundGlyph::Ok: {
        QPainterPath tick;
        tick.moveTo(c + QPointF(-r * 0.5, r * 0.02));
        tick.lineTo(c + QPointF(-r * 0.14, r * 0.38));
        tick.lineTo(c + QPointF(r * 0.52, -r * 0.36));
        p.drawPath(tick);
        break;
    }
    case RoundGlyph::Test: {
        // A five-pin socket: its ring with the key notch at the top, the pins on the lower half.
        pen.setWidthF(std::max(1.2, r * 0.11));
        p.setPen(pen);
        const double ring = r * 0.62;
        p.drawEllipse(c, ring, ring);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRect(QRectF(c.x() - r * 0.09, c.y() - ring, r * 0.18, r * 0.2));
        for (int pin = 0; pin < 5; ++pin) {
            const double a = (90 + 45 * pin) * kPi / 180;
            const QPointF at = c + QPointF(std::sin(a), -std::cos(a)) * (r * 0.36);
            p.drawEllipse(at, r * 0.085, r * 0.085);
        }
        break;
    }
    }
}

} // namespace

QImage makeWizardBackground(QSize size, QSize visible) {
    QImage image(size, QImage::Format_RGB32);
    artkit::Grain grain(kWizardSeed);
    const QRect grille(kTolex, kTolex, visible.width() - 2 * kTolex, kGrilleEnd - kTolex);
    const QRect plate(kTolex, kGrilleEnd + 4, visible.width() - 2 * kTolex,
                      visible.height() - kGrilleEnd - 4 - kTolex);
    artkit::fillTolex(image, image.rect(), kTolexBase, kTolexDepth, grain, plate);
    paintGrilleCloth(image, grille);
    artkit::fillBrushedMetal(image, plate, kMetalBase, grain);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The cloth darkens towards its edges, where it wraps round the baffle.
    QLinearGradient wrapTop(0, grille.top(), 0, grille.bottom());
    wrapTop.setColorAt(0, grey(0, 120));
    wrapTop.setColorAt(0.18, grey(0, 0));
    wrapTop.setColorAt(0.85, grey(0, 0));
    wrapTop.setColorAt(1, grey(0, 140));
    p.fillRect(grille, wrapTop);
    QLinearGradient wrapSides(grille.left(), 0, grille.right(), 0);
    wrapSides.setColorAt(0, grey(0, 110));
    wrapSides.setColorAt(0.08, grey(0, 0));
    wrapSides.setColorAt(0.92, grey(0, 0));
    wrapSides.setColorAt(1, grey(0, 110));
    p.fillRect(grille, wrapSides);
    // Silver piping between the cloth and the plate.
    p.setPen(QPen(QColor(182, 182, 176), 1.6));
    p.drawLine(QPointF(kTolex, kGrilleEnd + 1.5),
               QPointF(visible.width() - kTolex, kGrilleEnd + 1.5));
    p.setPen(QPen(grey(0, 170), 1));
    p.drawLine(QPointF(kTolex, kGrilleEnd + 3), QPointF(visible.width() - kTolex, kGrilleEnd + 3));

    drawPlateEdge(p, QRectF(plate));
    const double in = 15;
    drawScrew(p, {plate.left() + in, plate.top() + in}, 120);
    drawScrew(p, {plate.right() - in, plate.top() + in}, 205);
    drawScrew(p, {plate.left() + in, plate.bottom() - in}, 250);
    drawScrew(p, {plate.right() - in, plate.bottom() - in}, 165);
    drawWindowBorder(p, visible);
    return image;
}

QImage makeDialogBackground(QSize size) {
    constexpr int frame = 5;
    QImage image(size, QImage::Format_RGB32);
    artkit::Grain grain(kDialogSeed);
    const QRect plate(frame, frame, size.width() - 2 * frame, size.height() - 2 * frame);
    artkit::fillTolex(image, image.rect(), kTolexBase, kTolexDepth, grain, plate);
    artkit::fillBrushedMetal(image, plate, kMetalBase, grain);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawPlateEdge(p, QRectF(plate));
    // Screws only at the bottom: the close glyph sits in the top right corner.
    const double in = 14;
    drawScrew(p, {plate.left() + in, plate.bottom() - in}, 240);
    drawScrew(p, {plate.right() - in, plate.bottom() - in}, 150);
    drawWindowBorder(p, size);
    return image;
}

QImage makeRoundButton(int size, RoundGlyph glyph, bool pressed) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size / 2.0, size / 2.0);
    const double outer = size / 2.0 - 1.5;
    const double bezel = pressed ? outer * 0.9 - 1.5 : outer * 0.9;
    const double cap = outer * 0.64;

    // Its shadow on the panel and, pressed, a red glow round it.
    const QPointF drop = c + QPointF(1, 2);
    softDisc(p, drop, outer + 0.5, drop, {{0.78, grey(0, pressed ? 110 : 180)}, {1, grey(0, 0)}});
    if (pressed)
        softDisc(p, c, outer + 0.5, c,
                 {{0.78, QColor(255, 30, 20, 0)},
                  {0.9, QColor(255, 46, 28, 190)},
                  {1, QColor(255, 30, 20, 0)}});

    // Black bezel, lit from above, with knurling.
    softDisc(p, c, bezel, c + QPointF(-4, -6), {{0, grey(pressed ? 38 : 60)}, {0.62, grey(7)}},
             QPen(grey(0), 1));
    for (int i = 0; i < 60; ++i) {
        const double a = i * 6.0 * kPi / 180;
        const QPointF dir(std::sin(a), -std::cos(a));
        const int light = 36 + static_cast<int>(44 * std::max(0.0, -dir.y()));
        p.setPen(QPen(grey(i % 2 ? 5 : (pressed ? light / 2 : light)), 1.1));
        p.drawLine(c + dir * (cap + 2.2), c + dir * (bezel - 0.8));
    }

    // The chrome cap; pressed, it sits lower and darker under its rim's shadow.
    const QPointF cc = pressed ? c + QPointF(0.4, 1.0) : c;
    const double capR = pressed ? cap - 1.2 : cap;
    p.setPen(QPen(grey(22), 1.1));
    p.setBrush(spunChrome(cc, pressed ? 0.6 : 1.0));
    p.drawEllipse(cc, capR, capR);
    const QColor light(255, 255, 255, pressed ? 20 : 85);
    softDisc(p, cc, capR, cc + QPointF(-capR * 0.35, -capR * 0.5),
             {{0, light}, {1, QColor(255, 255, 255, 0)}});
    if (pressed)
        softDisc(p, cc, capR, cc + QPointF(0, -2), {{0.7, grey(0, 0)}, {1, grey(0, 190)}});

    // The engraved mark: a light lower edge under a dark cut; pressed, it lights up red.
    if (pressed) {
        strokeGlyph(p, glyph, cc, capR, QColor(255, 70, 50, 120));
        strokeGlyph(p, glyph, cc, capR, QColor(255, 92, 72));
    } else {
        strokeGlyph(p, glyph, cc + QPointF(0, 0.9), capR, QColor(255, 255, 255, 150));
        strokeGlyph(p, glyph, cc, capR, grey(28));
    }
    return image;
}

QIcon makeCloseIcon(QSize size) {
    auto draw = [size](const QColor& cross) {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const double r = std::min(size.width(), size.height()) / 2.0 - 0.8;
        const QPointF c(size.width() / 2.0, size.height() / 2.0);
        QRadialGradient disc(c + QPointF(-r * 0.3, -r * 0.4), r * 1.5);
        disc.setColorAt(0, grey(70));
        disc.setColorAt(1, grey(10));
        p.setPen(QPen(grey(150), 0.9));
        p.setBrush(disc);
        p.drawEllipse(c, r, r);
        const double arm = r * 0.42;
        p.setPen(QPen(cross, std::max(1.3, r * 0.24), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
        p.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
        return pixmap;
    };
    QIcon icon;
    icon.addPixmap(draw(grey(222)), QIcon::Normal);
    icon.addPixmap(draw(QColor(255, 90, 70)), QIcon::Active);
    return icon;
}

} // namespace updater
