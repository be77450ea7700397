// The invisible round hot spots on a real (offscreen) window: a press reaches the spot only
// inside the circle centred in its rectangle, whose diameter is the rectangle's shorter side.

#include "gui/kit/Controls.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

using namespace updater;

namespace {
// Presses and releases at `at` (window coordinates) through the window, as the mouse would, so
// that the press goes to whatever control is under the pointer there.
bool hits(QWidget& window, THotSpot* spot, QPoint at) {
    int presses = 0;
    spot->OnMouseDown = [&](Qt::MouseButton, int, int) { ++presses; };
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    spot->OnMouseDown = nullptr;
    return presses == 1;
}
} // namespace

TEST(HotSpot, TakesPressesOnlyInsideTheCentredCircle) {
    QWidget window;
    window.resize(300, 300);
    struct Case {
        const char* what;
        QSize size;
        QPoint at; // inside the spot's rectangle
        bool hit;
    };
    const std::vector<Case> cases = {
        // The wizard's test dialog spot, taller than wide: a 57-pixel circle, 4 pixels from the
        // top and from the bottom.
        {"tall: centre", {57, 66}, {28, 33}, true},
        {"tall: above the circle", {57, 66}, {28, 1}, false},
        {"tall: below the circle", {57, 66}, {28, 64}, false},
        {"tall: just inside the top", {57, 66}, {28, 7}, true},
        {"tall: just inside the bottom", {57, 66}, {28, 58}, true},
        {"tall: left edge at mid height", {57, 66}, {2, 33}, true},
        {"tall: corner", {57, 66}, {3, 3}, false},
        {"wide: left of the circle", {66, 57}, {1, 28}, false},
        {"wide: right of the circle", {66, 57}, {64, 28}, false},
        {"wide: centre", {66, 57}, {33, 28}, true},
        {"square: near the edge", {60, 60}, {30, 2}, true},
    };
    for (const Case& c : cases) {
        auto* spot = new THotSpot(&window);
        spot->setGeometry(QRect(QPoint(100, 100), c.size));
        spot->show();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(hits(window, spot, spot->pos() + c.at), c.hit) << c.what;
        delete spot;
    }
}

TEST(HotSpot, CircleFollowsAResize) {
    QWidget window;
    window.resize(300, 300);
    auto* spot = new THotSpot(&window);
    spot->setGeometry(100, 100, 40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(hits(window, spot, QPoint(120, 150)));
    spot->resize(40, 80);
    EXPECT_FALSE(hits(window, spot, QPoint(120, 105)));
    EXPECT_TRUE(hits(window, spot, QPoint(120, 150)));
    spot->setEnabled(false);
    EXPECT_FALSE(hits(window, spot, QPoint(120, 150))) << "a disabled spot takes no press";
}
