#pragma once
// TLEDImage: one round indicator lamp, 13 x 13 pixels. It shows one of seven shared pictures
// (grey, red, green, yellow, and bright red, green, yellow); every change of look is painted at
// once, because the animations run while the GUI thread sleeps between steps.

#include "platform/Controls.h"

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

    // Number of immediate repaints this lamp has made (a change of look costs one). Only paints
    // that really happened inside the lamp's own synchronous repaint are counted, so a hidden
    // lamp counts none.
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
    void repaintNow();

    TColor FColor;
    bool FLEDOn = false;
    TColor FOnColor;
    TColor FOffColor;
    bool FBrightness = false;
    int repaints_ = 0;
    bool repainting_ = false;
};

// Draws one lamp picture, 13 x 13: a round lamp with a black rim, a white highlight and silver
// corners (the transparent colour). A normal picture has a checkerboard of the full and the half
// colour; a bright one is all full colour. Grey has no bright look: it always gives the normal
// grey picture. A colour other than the four lamp colours gives a null image.
QImage makeLampPicture(TColor color, bool bright);

} // namespace updater
