/*
 * Two fills write noisy pixels straight into a QImage; the rest supplies greys, points on a circle
 * and a screw drawn with a painter. The fills take their noise row by row from the caller's Grain,
 * whose sequence runs on from call to call. The same picture therefore needs the same seed, areas
 * and order of fills.
 */
#include "gui/panel/ArtKit.h"

#include <QPen>
#include <QRadialGradient>
#include <QRgb>

#include <algorithm>
#include <cmath>
#include <vector>

namespace updater {

namespace artkit {

QColor grey(int v, int alpha) {
    v = std::clamp(v, 0, 255);
    return QColor(v, v, v, alpha);
}

// y grows downwards, so the cosine is subtracted: 0 degrees lies straight above the centre, 90 to
// its right.
QPointF polar(QPointF centre, double radius, double degrees) {
    const double a = degrees * kPi / 180.0;
    return {centre.x() + radius * std::sin(a), centre.y() - radius * std::cos(a)};
}

void fillTolex(QImage& image, const QRect& area, int base, int amount, Grain& grain,
               const QRect& hidden) {
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty())
        return;
    // The pebbles' sines of a column and of a row are the same for every pixel in it.
    std::vector<double> column(static_cast<size_t>(r.width()));
    for (int x = r.left(); x <= r.right(); ++x)
        column[static_cast<size_t>(x - r.left())] = std::sin(x * 0.7) * 2.0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double row = std::sin(y * 0.9) * 2.0;
        const bool rowHidden = y >= hidden.top() && y <= hidden.bottom();
        for (int x = r.left(); x <= r.right(); ++x) {
            if (rowHidden && x >= hidden.left() && x <= hidden.right()) {
                // Painted over later: only the grain moves on, so that the grain of the pixels
                // after it is what it would be.
                const int skip = std::min(hidden.right(), r.right()) - x + 1;
                // A drawn pixel takes one step of the grain, so a hidden run skips one per pixel:
                // from x = 10 to a right edge of 19 that is 10 steps, and the loop goes on at 20.
                grain.skip(skip);
                x += skip - 1;
                continue;
            }
            const double pebble = std::sin(x * 1.7 + row) *
                                  std::sin(y * 1.9 + column[static_cast<size_t>(x - r.left())]);
            const int v = std::clamp(
                base + static_cast<int>(pebble * amount * 0.6) + grain(amount / 2), 0, 255);
            line[x] = qRgb(v, v, v);
        }
    }
}

void fillBrushedMetal(QImage& image, const QRect& area, int base, Grain& grain) {
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        double streak = base + grain(4);
        const int rowTint = grain(2);
        for (int x = r.left(); x <= r.right(); ++x) {
            // The streak keeps 93% of its last value, so noise of 14 adds at most 0.98 of a level
            // and the brightness drifts along the row instead of flickering.
            streak = 0.93 * streak + 0.07 * (base + grain(14));
            const int v = static_cast<int>(std::lround(streak)) + rowTint + grain(1);
            line[x] =
                qRgb(std::clamp(v, 0, 255), std::clamp(v + 1, 0, 255), std::clamp(v + 4, 0, 255));
        }
    }
}

// The painter keeps the pen and brush set here, so a caller that needs its own must set them
// again.
void drawScrew(QPainter& p, QPointF c, double slotDegrees) {
    QRadialGradient head(c + QPointF(-1.5, -1.5), 6);
    head.setColorAt(0, grey(225));
    head.setColorAt(0.6, grey(140));
    head.setColorAt(1, grey(70));
    p.setPen(QPen(grey(10), 1));
    p.setBrush(head);
    p.drawEllipse(c, 4.5, 4.5);
    p.setPen(QPen(grey(35), 1.4));
    p.drawLine(polar(c, 3.6, slotDegrees), polar(c, 3.6, slotDegrees + 180));
}

} // namespace artkit

} // namespace updater
