// The rings on the real main window: gathered while the window is built from lamps created in
// name order, switched off, and run through the closing shows in virtual time.
#include "tests/gui/panel/LampFixture.h"
#include "tests/gui/panel/PictureCompare.h"
#include "tests/support/MainWindowFixture.h"

#include <QDir>
#include <QRegion>

#include <algorithm>

namespace {

// Before the application object exists: the panel's texts rasterised as in the references.
const bool textRenderingPinned = pinTextRendering();

class MainWindowLeds : public MainWindowFixture {
  protected:
    std::vector<std::string> ringNames(int r) const {
        return namesOf(mainWindow->RingLed[r].FLeds);
    }
    std::vector<int> litOnRing(int r) const { return litPositions(mainWindow->RingLed[r]); }
};

} // namespace

TEST_F(MainWindowLeds, RingsAreGatheredInRingOrderAndSwitchedOff) {
    for (int r = 0; r < 3; ++r) {
        std::vector<std::string> expected;
        for (int i = 0; i < kLampsPerRing; ++i)
            expected.push_back(lampAt(r, i).name);
        EXPECT_EQ(ringNames(r), expected) << "ring " << r;
        EXPECT_EQ(mainWindow->RingLed[r].FNextIndex, 0);
        for (const TLEDImage* lamp : mainWindow->RingLed[r].FLeds) {
            EXPECT_FALSE(lamp->LEDOn());
            EXPECT_EQ(lamp->Color(), clGray);
            EXPECT_EQ(lamp->OnColor(), r == 2 ? clGreen : clRed);
        }
    }
    EXPECT_EQ(Tag(mainWindow->lamp("LEDImage7")), 0x70000000);
    EXPECT_EQ(Tag(mainWindow->lamp("LEDImage6")), 0);
    // The panel picture shares ring 1's Tag but is no lamp.
    EXPECT_EQ(Tag(mainWindow->Image1), 1);
    EXPECT_EQ(mainWindow->RingLed[1].ledCount(), 12);
}

// Every lamp of the window is one of the lamp table's, at the table's place and on its ring, and
// the window creates them in name order.
TEST_F(MainWindowLeds, LampsAreTheTablesLampsAtTheirPlaces) {
    std::vector<std::string> expectedOrder{"sLED1"};
    for (int n = 1; n < static_cast<int>(kLampLayout.size()); ++n)
        expectedOrder.push_back("LEDImage" + std::to_string(n));
    EXPECT_EQ(namesOf(mainWindow->Lamps), expectedOrder);
    for (const LampPlace& place : kLampLayout) {
        SCOPED_TRACE(place.name);
        const TLEDImage* lamp = mainWindow->lamp(place.name);
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->pos(), QPoint(place.left, place.top));
        EXPECT_EQ(Tag(lamp) & ~RingLed::kRightHalfMark, place.ring);
        EXPECT_EQ(lamp->size(), QSize(13, 13));
    }
    // No lamp of the window is missing from the table.
    int lampsOnClient = 0;
    for (QObject* child : mainWindow->Client->children())
        lampsOnClient += qobject_cast<TLEDImage*>(child) != nullptr;
    EXPECT_EQ(lampsOnClient, static_cast<int>(kLampLayout.size()));
}

TEST_F(MainWindowLeds, ClosingShowsAfterAnUpload) {
    struct Case {
        bool verify;
        int passes;
        uint32_t stepMs;
        std::vector<int> finalLit;
    };
    const Case cases[] = {{true, 19, 65, {11}}, {false, 12, 12, {0}}, {true, 22, 65, {11}},
                          {false, 14, 12, {0}}, {true, 0, 65, {}},    {false, 0, 12, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.verify ? "flashVfyShow(" : "flashPrgShow(") << c.passes << ")");
        mainWindow->RingLed[0].lightOnly(2);
        mainWindow->RingLed[2].lightOnly(9);
        clock.clearSleeps();
        LitPaintLog log;
        for (TLEDImage* lamp : mainWindow->Lamps)
            log.watch(lamp);
        if (c.verify)
            mainWindow->flashVfyShow(c.passes);
        else
            mainWindow->flashPrgShow(c.passes);
        const size_t steps = static_cast<size_t>(12 * c.passes);
        EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(steps, c.stepMs));
        EXPECT_EQ(log.lit.size(), 3 * steps);
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(litOnRing(r), c.finalLit) << "ring " << r;
        if (c.passes > 0) {
            // The last step's lamps, painted together as the step ended.
            std::vector<std::string> last =
                namesOf(std::vector<TLEDImage*>(log.lit.end() - 3, log.lit.end()));
            std::sort(last.begin(), last.end());
            const std::vector<std::string> expected =
                c.verify ? std::vector<std::string>{"LEDImage18", "LEDImage30", "LEDImage7"}
                         : std::vector<std::string>{"LEDImage2", "LEDImage24", "sLED1"};
            EXPECT_EQ(last, expected);
        }
    }
}

TEST_F(MainWindowLeds, LitRingsAndThePressedCancelSpotOnScreen) {
    mainWindow->RingLed[0].lightOnly(0);
    mainWindow->RingLed[1].lightOnly(4); // LEDImage16: its corner lies under the cancel spot
    mainWindow->RingLed[2].lightOnly(8);
    // As while the cancel spot is held during an upload.
    mainWindow->Label3->show();
    mainWindow->Label1->show();
    mainWindow->Image2->show();
    ProcessMessages();
    const QImage shot = mainWindow->Client->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QByteArray dir = qgetenv("UPDATER_SAVE_PICTURES");
    if (!dir.isEmpty())
        shot.save(QDir(QString::fromLocal8Bit(dir)).filePath("main-window.png"));
    // Lamp pixel (6, 8) has the full colour; (9, 9) of LEDImage16 lies under the cancel spot.
    const auto at = [&](const char* name, int x, int y) {
        return shot.pixel(mainWindow->lamp(name)->pos() + QPoint(x, y));
    };
    EXPECT_EQ(at("sLED1", 6, 8), qRgb(255, 0, 0));
    EXPECT_EQ(at("LEDImage16", 6, 8), qRgb(255, 0, 0));
    EXPECT_EQ(at("LEDImage16", 9, 9), qRgb(255, 0, 0));
    EXPECT_EQ(at("LEDImage33", 6, 8), qRgb(0, 255, 0));
    EXPECT_EQ(at("LEDImage33", 7, 8), qRgb(0, 128, 0));
    EXPECT_EQ(at("LEDImage32", 7, 8), qRgb(128, 128, 128));
    // The pushed-in knob is dark in the middle; the panel's chrome knob left of it is light.
    const auto light = [](QRgb c) { return (qRed(c) + qGreen(c) + qBlue(c)) / 3; };
    EXPECT_LT(light(shot.pixel(kCancelPos + QPoint(33, 33))), 120);
    const QPointF knob0 = knobCentre(0);
    EXPECT_GT(light(shot.pixel(int(knob0.x()), int(knob0.y()) + kPanelTop)), 150);
}

// The window shows the panel pictures as drawn before: the pictures it was given, and on screen
// every pixel of the panel that no other control covers and that is not its transparent edge,
// each within the few levels another processor's rounding may move it (PictureCompare.h).
TEST_F(MainWindowLeds, ShowsThePanelAsDrawnBefore) {
    EXPECT_TRUE(textRenderingPinned) << "tests/gui/panel/pictures/fonts.conf not found";
    EXPECT_TRUE(matchesReference(mainWindow->Image1->Picture(),
                                 referencePicture("gui/panel", "panel.png")));
    EXPECT_TRUE(matchesReference(mainWindow->Image2->Picture(),
                                 referencePicture("gui/panel", "cancel-pressed.png")));
    ProcessMessages();
    const QImage shot = mainWindow->Client->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage reference;
    ASSERT_TRUE(reference.load(referencePicture("gui/panel", "panel.png")));
    reference = reference.convertToFormat(QImage::Format_RGB32);
    QRegion covered;
    for (QWidget* child : mainWindow->Client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != mainWindow->Image1 && child->isVisible())
            covered += child->geometry();
    const QPoint panelAt = mainWindow->Image1->pos();
    // The panel as the screen shows it: the reference where the screen cannot show the panel.
    QImage seen = reference;
    int compared = 0;
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x) {
            const QPoint at = panelAt + QPoint(x, y);
            if (!shot.rect().contains(at) || covered.contains(at) ||
                (reference.pixel(x, y) & 0xFFFFFF) == (kPanelKey & 0xFFFFFF))
                continue;
            ++compared;
            seen.setPixel(x, y, shot.pixel(at));
        }
    EXPECT_TRUE(picturesMatch(seen, reference, kRenderingTolerance, "the panel on screen"));
    EXPECT_GT(compared, reference.width() * reference.height() / 2);
}
