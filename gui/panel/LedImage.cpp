#include "gui/panel/LedImage.h"

#include "gui/kit/Clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>

#include <array>
#include <cstring>
#include <memory>

namespace updater {

namespace {

// The lamp's shape: S silver corner (transparent), K black rim, W white highlight, D lamp.
constexpr std::array<const char*, 13> kLampMask = {
    "SSSSKKKKKSSSS", "SSKKDDDDDKKSS", "SKDDDDDDDDDKS", "SKDDWWWDDDDKS", "KDDWWWDDDDDDK",
    "KDDWWDDDDDDDK", "KDDWDDDDDDDDK", "KDDDDDDDDDDDK", "KDDDDDDDDDDDK", "SKDDDDDDDDDKS",
    "SKDDDDDDDDDKS", "SSKKDDDDDKKSS", "SSSSKKKKKSSSS"};

constexpr int kLampSize = 13;

struct LampColours {
    QRgb full;
    QRgb half;
};

bool coloursOf(TColor color, LampColours& out) {
    switch (color) {
    case clRed:
        out = {qRgb(255, 0, 0), qRgb(128, 0, 0)};
        return true;
    case clGreen:
        out = {qRgb(0, 255, 0), qRgb(0, 128, 0)};
        return true;
    case clYellow:
        out = {qRgb(255, 255, 0), qRgb(128, 128, 0)};
        return true;
    case clGray:
        out = {qRgb(192, 192, 192), qRgb(128, 128, 128)};
        return true;
    default:
        return false;
    }
}

// The seven shared pictures, in the order in which they are created.
enum Picture { Gray, Red, Green, Yellow, BrightRed, BrightGreen, BrightYellow, PictureCount };

constexpr std::array<const char*, PictureCount> kPictureNames = {
    "LED_GRAY", "LED_RED", "LED_GRE", "LED_YEL", "LED_BRIRED", "LED_BRIGRE", "LED_BRIYEL"};

struct PictureRecipe {
    TColor color;
    bool bright;
};

constexpr std::array<PictureRecipe, PictureCount> kRecipes = {{{clGray, false},
                                                               {clRed, false},
                                                               {clGreen, false},
                                                               {clYellow, false},
                                                               {clRed, true},
                                                               {clGreen, true},
                                                               {clYellow, true}}};

std::array<std::unique_ptr<QImage>, PictureCount> sharedPictures;
int instanceCount = 0;

void createSharedPictures() {
    for (size_t i = 0; i < sharedPictures.size(); ++i)
        sharedPictures[i] =
            std::make_unique<QImage>(makeLampPicture(kRecipes[i].color, kRecipes[i].bright));
}

void freeSharedPictures() {
    for (auto& picture : sharedPictures)
        picture.reset();
}

// The picture of a lamp colour; grey has only its normal picture.
const QImage* pictureOf(TColor c, bool bright) {
    int index = Gray;
    switch (c) {
    case clRed:
        index = Red;
        break;
    case clGreen:
        index = Green;
        break;
    case clYellow:
        index = Yellow;
        break;
    default:
        return sharedPictures[Gray].get();
    }
    if (bright)
        index += BrightRed - Red;
    return sharedPictures[static_cast<size_t>(index)].get();
}

} // namespace

QImage makeLampPicture(TColor color, bool bright) {
    LampColours colours{};
    if (!coloursOf(color, colours))
        return {};
    if (color == clGray)
        bright = false;
    QImage image(kLampSize, kLampSize, QImage::Format_RGB32);
    for (int y = 0; y < kLampSize; ++y) {
        for (int x = 0; x < kLampSize; ++x) {
            QRgb pixel = 0;
            switch (kLampMask[static_cast<size_t>(y)][x]) {
            case 'S':
                pixel = qRgb(192, 192, 192);
                break;
            case 'K':
                pixel = qRgb(0, 0, 0);
                break;
            case 'W':
                pixel = qRgb(255, 255, 255);
                break;
            default:
                pixel = bright || (x + y) % 2 == 0 ? colours.full : colours.half;
                break;
            }
            image.setPixel(x, y, pixel);
        }
    }
    return image;
}

TLEDImage::TLEDImage(QWidget* owner)
    : TImage(owner), FColor(clGray), FOnColor(clRed), FOffColor(clGray) {
    // Lamps always sit on a background picture: the silver corners must let it show.
    SetTransparent(true);
    SetAutoSize(true);
    resize(kLampSize, kLampSize);
    if (instanceCount == 0)
        createSharedPictures();
    ++instanceCount;
}

TLEDImage::~TLEDImage() {
    --instanceCount;
    if (instanceCount == 0)
        freeSharedPictures();
}

const QImage* TLEDImage::SharedPicture(const char* name) {
    if (!name)
        return nullptr;
    for (size_t i = 0; i < kPictureNames.size(); ++i)
        if (std::strcmp(kPictureNames[i], name) == 0)
            return sharedPictures[i].get();
    return nullptr;
}

int TLEDImage::InstanceCount() {
    return instanceCount;
}

bool TLEDImage::IsLampColor(TColor c) {
    return c == clRed || c == clGreen || c == clYellow || c == clGray;
}

void TLEDImage::SetColor(TColor c) {
    if (!IsLampColor(c))
        return;
    // Unchanged looks cost nothing: a chase step paints only the lamps that change.
    if (c == FColor && HasPicture())
        return;
    FColor = c;
    showPicture(pictureOf(c, false));
    lookChanged();
}

void TLEDImage::TurnOn(bool on) {
    if (on)
        FTurnOnTick = GetTickCount();
    FLEDOn = on;
    SetColor(on ? FOnColor : FOffColor);
}

void TLEDImage::SetOnColor(TColor c) {
    if (IsLampColor(c))
        FOnColor = c;
}

void TLEDImage::SetOffColor(TColor c) {
    if (IsLampColor(c))
        FOffColor = c;
}

void TLEDImage::MakeBright(bool b) {
    FBrightness = b;
    if (FColor != clGray)
        showPicture(pictureOf(FColor, b));
    lookChanged();
}

bool TLEDImage::ShouldExtinguish() {
    // Unsigned subtraction keeps the elapsed time right across the wrap of the tick counter.
    const uint32_t elapsed = GetTickCount() - FTurnOnTick;
    const bool result = ExtinguishTimeout < 0 || elapsed > static_cast<uint32_t>(ExtinguishTimeout);
    if (result)
        TurnOn(false);
    return result;
}

void TLEDImage::showPicture(const QImage* picture) {
    if (picture)
        SetPicture(*picture);
}

void TLEDImage::lookChanged() {
    changed_ = true;
    update();
}

void TLEDImage::paintEvent(QPaintEvent* event) {
    TImage::paintEvent(event);
    if (changed_)
        ++repaints_;
    changed_ = false;
}

void paintChangedLamps(QWidget* widget) {
    // update() asks the top-level window for a paint by posting it an UpdateRequest event of low
    // priority; delivering that now paints every dirty region of the window in one pass and
    // flushes the backing store to the display once, instead of one paint and one flush per
    // lamp.
    if (widget)
        QCoreApplication::sendPostedEvents(widget->window(), QEvent::UpdateRequest);
}

} // namespace updater
