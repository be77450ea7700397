#pragma once
// TLEDImage: one round indicator lamp, 13 x 13 pixels. It shows one of seven shared pictures
// (grey, red, green, yellow, and bright red, green, yellow). A change of look only marks the lamp
// for painting: whoever changes lamps ends the step with paintChangedLamps(), which paints the
// whole step in one pass, so the animations still show every step although the GUI thread
// sleeps between steps.

#include "gui/kit/Controls.h"

#include <cstdint>

namespace updater {

class TLEDImage : public TImage {
    Q_OBJECT
  public:
    explicit TLEDImage(QWidget* owner);
    ~TLEDImage() override;

    TColor Color() const { return FColor; }
    bool LEDOn() const { return FLEDOn; }
    TColor OnColor() const { return FOnColor; }
    TColor OffColor() const { return FOffColor; }
    bool Brightness() const { return FBrightness; }

    void SetColor(TColor c);
    void TurnOn(bool on);
    void SetOnColor(TColor c);
    void SetOffColor(TColor c);
    void MakeBright(bool b);
    bool ShouldExtinguish();

    int32_t ExtinguishTimeout = 0;
    uint32_t FTurnOnTick = 0;

    // Number of paints that showed a change of this lamp's look: however often the look changes
    // between two paints, the next paint counts once; paints of an unchanged lamp (the window
    // exposed again, a neighbour's change) do not count, and a hidden lamp counts none.
    int RepaintCount() const { return repaints_; }

    // The shared pictures, by name: "LED_GRAY", "LED_RED", "LED_GRE", "LED_YEL", "LED_BRIRED",
    // "LED_BRIGRE", "LED_BRIYEL". Null while no lamp exists.
    static const QImage* SharedPicture(const char* name);
    static int InstanceCount();

    // The lamp colours the control knows: clRed, clGreen, clYellow and clGray.
    static bool IsLampColor(TColor c);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void showPicture(const QImage* picture);
    void lookChanged();

    TColor FColor;
    bool FLEDOn = false;
    TColor FOnColor;
    TColor FOffColor;
    bool FBrightness = false;
    int repaints_ = 0;
    bool changed_ = false;
};

// Draws one lamp picture, 13 x 13: a round lamp with a black rim, a white highlight and silver
// corners (the transparent colour). A normal picture has a checkerboard of the full and the half
// colour; a bright one is all full colour. Grey has no bright look: it always gives the normal
// grey picture. A colour other than the four lamp colours gives a null image.
QImage makeLampPicture(TColor color, bool bright);

// Ends a step of lamp changes: paints now, in one pass, everything of `widget`'s window that
// changed since its last paint, and hands the picture to the display once. Without it the
// changes are painted when the window next processes its messages.
void paintChangedLamps(QWidget* widget);

} // namespace updater
