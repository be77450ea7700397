#include "gui/WindowPlace.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace updater {

namespace {
// Wide integers: a stored position may be any int, and its sums must not overflow.
struct Span {
    int64_t begin, end; // [begin, end)
};

int64_t overlap(Span a, Span b) {
    return std::max<int64_t>(0, std::min(a.end, b.end) - std::max(a.begin, b.begin));
}

int64_t gap(Span a, Span b) {
    if (a.end <= b.begin)
        return b.begin - a.end;
    if (b.end <= a.begin)
        return a.begin - b.end;
    return 0;
}

// The start of a span of `length` moved into `area` as little as possible; a span longer than
// the area starts where the area does.
int64_t fit(int64_t start, int64_t length, Span area) {
    if (length >= area.end - area.begin)
        return area.begin;
    return std::clamp(start, area.begin, area.end - length);
}
} // namespace

bool windowPositionsKnown(const QString& platformName) {
    return !platformName.startsWith(QLatin1String("wayland"), Qt::CaseInsensitive);
}

QPoint placeOnScreen(QPoint wanted, QSize frameSize, const QList<QRect>& areas) {
    const int64_t width = std::max(frameSize.width(), 1);
    const int64_t height = std::max(frameSize.height(), 1);
    const Span across{wanted.x(), wanted.x() + width};
    const Span down{wanted.y(), wanted.y() + height};
    const QRect* best = nullptr;
    int64_t bestShared = 0;
    double bestGap = std::numeric_limits<double>::infinity();
    for (const QRect& area : areas) {
        if (area.isEmpty())
            continue;
        const Span h{area.x(), int64_t(area.x()) + area.width()};
        const Span v{area.y(), int64_t(area.y()) + area.height()};
        const int64_t shared = overlap(across, h) * overlap(down, v);
        // The shortest distance between the frame and the area.
        const double apart = std::hypot(double(gap(across, h)), double(gap(down, v)));
        if (shared > bestShared || (bestShared == 0 && shared == 0 && apart < bestGap)) {
            best = &area;
            bestShared = shared;
            bestGap = apart;
        }
    }
    if (!best)
        return wanted;
    const Span h{best->x(), int64_t(best->x()) + best->width()};
    const Span v{best->y(), int64_t(best->y()) + best->height()};
    return QPoint(int(fit(wanted.x(), width, h)), int(fit(wanted.y(), height, v)));
}

QList<QRect> availableScreenAreas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

} // namespace updater
