#pragma once
// What a window has really painted: the picture in its backing store, the one the display is
// given. QWidget::grab() paints the widget afresh and so shows what would be painted; this shows
// only paints that have already happened.

#include <QBackingStore>
#include <QImage>
#include <QPaintDevice>
#include <QWidget>

// A copy of the backing store of `widget`'s window; a null image while the window has none (not
// shown yet) or keeps it elsewhere than in memory.
inline QImage paintedPicture(const QWidget& widget) {
    QBackingStore* store = widget.window()->backingStore();
    if (!store || !store->paintDevice() || store->paintDevice()->devType() != QInternal::Image)
        return {};
    return static_cast<const QImage*>(store->paintDevice())->copy();
}

// A lamp's look as painted: its pixel (7, 8) has the lamp's half colour (grey 128,128,128, red
// 128,0,0, green 0,128,0, yellow 128,128,0), or the full colour on a bright lamp.
inline QRgb paintedLampPixel(const QImage& painted, const QWidget& lamp) {
    const QPoint at = lamp.mapTo(lamp.window(), QPoint(7, 8)) * painted.devicePixelRatio();
    return painted.valid(at) ? painted.pixel(at) & 0xFFFFFF : 0xFFFFFFFF;
}

inline constexpr QRgb kPaintedGrey = 0x808080;
inline constexpr QRgb kPaintedRed = 0x800000;
inline constexpr QRgb kPaintedGreen = 0x008000;
inline constexpr QRgb kPaintedYellow = 0x808000;
