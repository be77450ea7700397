#pragma once
// A stand-in for the main window's client area: the panel picture (a plain TImage with Tag 1, as
// on the real window) and the 36 lamps at their places, created in a shuffled order, shown on the
// offscreen platform so that paints really paint. A manual clock is installed first, so the
// lamps' ticks and the shows' sleeps run in virtual time.

#include "gui/kit/Clock.h"
#include "gui/panel/LampLayout.h"
#include "gui/panel/LedImage.h"
#include "gui/panel/PanelArt.h"
#include "gui/panel/RingLed.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace updater;

// A manual clock that lets a test look at the window as each sleep begins, that is, as each step
// of an animation has ended.
class StepClock : public ManualClock {
  public:
    using ManualClock::ManualClock;
    std::function<void(uint32_t ms)> beforeSleep;
    void sleep(uint32_t ms) override {
        if (beforeSleep)
            beforeSleep(ms);
        ManualClock::sleep(ms);
    }
};

// Installs a manual clock for the lifetime of the object.
class ClockScope {
  public:
    explicit ClockScope(uint32_t startTick = 0) : clock_(startTick) { installClock(&clock_); }
    ~ClockScope() { installClock(nullptr); }
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;
    StepClock& clock() { return clock_; }

  private:
    StepClock clock_;
};

// Creates a lamp as the window's form description does: at its place, with its Tag, red and lit.
inline TLEDImage* makeLamp(QWidget* parent, const LampPlace& place) {
    auto* lamp = new TLEDImage(parent);
    lamp->setObjectName(QString::fromLatin1(place.name));
    SetTag(lamp, place.ring);
    lamp->move(place.left, place.top);
    lamp->SetColor(clRed);
    lamp->TurnOn(true);
    return lamp;
}

// Shows a window and lets the platform expose it, so that paints reach its backing store.
inline void showAndSettle(QWidget& window) {
    window.show();
    ProcessMessages();
}

struct LampPanel {
    // order: indexes into kLampLayout, in creation order; empty for a shuffle from `seed`.
    explicit LampPanel(uint32_t seed = 1, std::vector<size_t> order = {}) {
        window.resize(703, 375);
        background = new TImage(&window);
        background->setObjectName("Image1");
        SetTag(background, 1);
        background->SetAutoSize(true);
        background->SetTransparent(true);
        background->move(0, kPanelTop);
        background->SetPicture(makeAmpPanel());
        if (order.empty()) {
            for (size_t i = 0; i < kLampLayout.size(); ++i)
                order.push_back(i);
            std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        }
        for (size_t i : order)
            lamps[kLampLayout[i].name] = makeLamp(&window, kLampLayout[i]);
    }

    TLEDImage* lamp(const char* name) const { return lamps.at(name); }
    TLEDImage* lampAtPlace(int ring, int position) const {
        return lamp(lampAt(ring, position).name);
    }

    QWidget window;
    TImage* background = nullptr;
    std::map<std::string, TLEDImage*> lamps;
};

// Records the lamps that were painted while lit, in the order of their paints (a step's lamps are
// painted together as the step ends, in the window's order of its controls).
class LitPaintLog : public QObject {
  public:
    void watch(TLEDImage* lamp) { lamp->installEventFilter(this); }
    std::vector<TLEDImage*> lit;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* lamp = static_cast<TLEDImage*>(watched);
            if (lamp->LEDOn())
                lit.push_back(lamp);
        }
        return false;
    }
};

// The lamps' designer names, in order.
inline std::vector<std::string> namesOf(const std::vector<TLEDImage*>& lamps) {
    std::vector<std::string> names;
    for (const TLEDImage* lamp : lamps)
        names.push_back(lamp->objectName().toStdString());
    return names;
}

// The lit lamps of a ring, by ring position.
inline std::vector<int> litPositions(const RingLed& ring) {
    std::vector<int> lit;
    for (int i = 0; i < ring.ledCount(); ++i)
        if (ring.FLeds[static_cast<size_t>(i)]->LEDOn())
            lit.push_back(i);
    return lit;
}
