#pragma once
// The drawing shared by the program's pictures (the main window's panel, the wizard and the
// dialogs), so that they are cut from the same materials: greys, black tolex, brushed dark metal
// and slotted screws.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <random>

namespace updater {

namespace artkit {

inline constexpr double kPi = 3.14159265358979323846;

// A neutral grey of brightness `v` (clamped to 0 .. 255).
QColor grey(int v, int alpha = 255);

// The point `radius` from `centre` at `degrees` clockwise from twelve o'clock.
QPointF polar(QPointF centre, double radius, double degrees);

// The random grain of the materials. A fixed seed: a picture looks the same at every start.
class Grain {
  public:
    explicit Grain(uint32_t seed) : engine_(seed) {}
    // A whole number in [-amount, amount]; each call takes one step of the sequence.
    int operator()(int amount) {
        return static_cast<int>(engine_() % static_cast<uint32_t>(2 * amount + 1)) - amount;
    }
    // Takes `steps` steps of the sequence, as that many calls would.
    void skip(int steps) { engine_.discard(static_cast<unsigned long long>(steps)); }

  private:
    std::mt19937 engine_;
};

// Black tolex over `area` (clipped to the image, which must be Format_RGB32): a fine pebbled
// grain round brightness `base`, `amount` deep. The pixels inside `hidden`, which the caller
// paints over next, are left as they are; the grain after them is the same as if they had been
// drawn.
void fillTolex(QImage& image, const QRect& area, int base, int amount, Grain& grain,
               const QRect& hidden = QRect());

// Brushed dark metal over `area` (clipped to the image, which must be Format_RGB32): horizontal
// streaks of slowly varying brightness round `base`, with the faint blue cast of anodised metal.
void fillBrushedMetal(QImage& image, const QRect& area, int base, Grain& grain);

// A small slotted screw head centred on `c`, lit from the upper left; the slot lies at
// `slotDegrees` clockwise from twelve o'clock.
void drawScrew(QPainter& p, QPointF c, double slotDegrees);

} // namespace artkit

} // namespace updater
