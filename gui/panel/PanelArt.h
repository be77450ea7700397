#pragma once
// The main window's pictures, drawn by the program: the amplifier's control panel behind the
// lamps (Image1) and the pressed look of the cancel spot on the middle knob (Image2). They are
// decoration only: every text the user needs is a real widget.

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRgb>

namespace updater {

// Image1: 700 x 284, placed at client (0, -1). Its lower-left pixel, and every pixel on its outer
// edge, has the colour kPanelKey, which appears nowhere else in the picture, so a transparent
// picture control shows the window's background exactly along that edge and nowhere inside.
QImage makeAmpPanel();

// Image2: 66 x 66, placed at client (315, 98) over the middle knob: the knob pushed in, glowing
// red. Outside the knob every pixel, the lower-left one among them, has the colour kCancelKey,
// which appears nowhere on the knob: drawn transparent, the picture covers only the knob and the
// lamps round it stay in sight.
QImage makeCancelPressed();

// Starts drawing both pictures on a thread of their own, so that the program builds its other
// windows meanwhile; makeAmpPanel() and makeCancelPressed() then wait for that drawing instead
// of drawing again. Call it once the application object exists (the panel's texts need its
// fonts); without it the two functions draw on first use. Calling it again does nothing.
void startDrawingPanelArt();

inline constexpr int kPanelWidth = 700;
inline constexpr int kPanelHeight = 284;
inline constexpr int kPanelTop = -1; // the panel's top in client coordinates
inline constexpr int kCancelSize = 66;
inline constexpr QPoint kCancelPos{315, 98}; // client coordinates
inline constexpr QRgb kPanelKey = 0xFF000000;
inline constexpr QRgb kCancelKey = 0xFF080808;

// Centre of knob `ring` (0, 1 or 2) in panel coordinates, from the lamp positions round it.
QPointF knobCentre(int ring);

} // namespace updater
