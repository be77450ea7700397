#include "gui/panel/RingLed.h"

#include "gui/panel/LedImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <typeinfo>

namespace updater {

namespace {

// Only lamps of exactly the lamp class join a ring: the background picture shares ring 1's Tag,
// and a derived lamp class is some other control. The type check also refuses a subclass that
// declares no meta-object of its own (and so reports the lamp's class name).
TLEDImage* exactLamp(QObject* object) {
    if (!object || std::strcmp(object->metaObject()->className(),
                               TLEDImage::staticMetaObject.className()) != 0)
        return nullptr;
    if (typeid(*object) != typeid(TLEDImage))
        return nullptr;
    return static_cast<TLEDImage*>(object);
}

} // namespace

void RingLed::gatherLeds(QWidget* parent, int ringIndex) {
    if (!parent)
        return;
    for (QObject* child : parent->children()) {
        TLEDImage* lamp = exactLamp(child);
        if (lamp && Tag(lamp) == ringIndex)
            addLed(lamp);
    }
    splitHalves();
    sortLeds();
}

void RingLed::addLed(QWidget* lamp) {
    auto* led = qobject_cast<TLEDImage*>(lamp);
    if (!led || std::find(FLeds.begin(), FLeds.end(), led) != FLeds.end())
        return;
    const int left = led->x();
    if (left >= FMaxLeft)
        FMaxLeft = left;
    if (left <= FMinLeft)
        FMinLeft = left;
    FLeds.push_back(led);
}

void RingLed::splitHalves() {
    // Truncating division: a lamp exactly at the midpoint stays in the left half.
    const int mid = static_cast<int>((int64_t{FMaxLeft} + FMinLeft) / 2);
    for (TLEDImage* lamp : FLeds)
        if (lamp->x() > mid)
            SetTag(lamp, Tag(lamp) | kRightHalfMark);
}

void RingLed::sortLeds() {
    std::stable_sort(FLeds.begin(), FLeds.end(), [](const TLEDImage* a, const TLEDImage* b) {
        const int tagA = Tag(a);
        const int tagB = Tag(b);
        if (tagA != tagB)
            return tagA < tagB;
        if (tagA & kRightHalfMark)
            return a->y() < b->y();
        return a->y() > b->y();
    });
}

bool RingLed::nextLed(TLEDImage*& lamp) {
    if (FNextIndex < 0 || FNextIndex >= ledCount())
        return false;
    lamp = FLeds[static_cast<size_t>(FNextIndex)];
    ++FNextIndex;
    return true;
}

void RingLed::lightOnly(int index) {
    allOff();
    if (index >= 0 && index < ledCount())
        FLeds[static_cast<size_t>(index)]->TurnOn(true);
}

void RingLed::allOff() {
    rewind();
    TLEDImage* lamp = nullptr;
    while (nextLed(lamp))
        lamp->TurnOn(false);
}

void RingLed::setOnColorAll(TColor c) {
    rewind();
    TLEDImage* lamp = nullptr;
    while (nextLed(lamp))
        lamp->SetOnColor(c);
}

} // namespace updater
