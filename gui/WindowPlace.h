#pragma once
// Where a top-level window opens: the place it was left at, kept on a screen. Positions here are
// those of the window's frame (title bar and borders included), which is what a user sees and
// what a window manager places.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

namespace updater {

// False where the windowing system keeps a window's position from it (Wayland): such a position
// is neither saved nor applied.
bool windowPositionsKnown(const QString& platformName);

// The top-left of a frame of `frameSize` wanted at `wanted`, moved the least so that it lies
// wholly within the screen area (of `areas`, the screens' available areas) that it overlaps most,
// or the nearest one when it overlaps none. A frame larger than the area keeps its top-left corner
// (title bar and menu) on it. With no area at all, `wanted` as it is.
QPoint placeOnScreen(QPoint wanted, QSize frameSize, const QList<QRect>& areas);

// The available areas of the screens the application has now.
QList<QRect> availableScreenAreas();

} // namespace updater
