// Every step of the wizard and both dialogs as the user sees them: each text fits its label and
// does not run into the controls below it, and the pictures are where the hot spots catch the
// mouse. With WIZARD_SHOTS naming a folder, each screen is also saved there as a PNG to look at.

#include "gui/wizard/WizardArt.h"
#include "tests/gui/panel/PictureCompare.h"
#include "tests/gui/wizard/WizardFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QPushButton>

#include <functional>
#include <utility>
#include <vector>

using namespace updater;

using namespace wizard_test;

namespace {

// The height a word-wrapped label's text needs at the label's width.
int textHeight(const QLabel* label) {
    const QFontMetrics fm(label->font());
    return fm
        .boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap | Qt::AlignHCenter,
                      label->text())
        .height();
}

class Screens : public WizardFixture {
  protected:
    // Checks what the user reads on a window and saves a picture of it.
    void look(QWidget* window, const QString& name) {
        SCOPED_TRACE(name.toStdString());
        ProcessMessages();
        const QRect client = window->rect();
        std::vector<std::pair<QLabel*, QRect>> texts;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(window) || label->text().isEmpty() || !label->wordWrap())
                continue;
            const int needed = textHeight(label);
            for (const auto& [otherLabel, otherText] : texts) {
                EXPECT_FALSE(
                    otherText.intersects(QRect(label->x(), label->y(), label->width(), needed)))
                    << label->objectName().toStdString() << " runs into "
                    << otherLabel->objectName().toStdString();
            }
            texts.emplace_back(label, QRect(label->x(), label->y(), label->width(), needed));
            EXPECT_LE(needed, label->height())
                << label->objectName().toStdString() << " cuts its text";
            // The text's own area, inside the window, clear of the controls in front of it.
            const QRect text(label->x(), label->y(), label->width(), needed);
            EXPECT_TRUE(client.contains(text)) << label->objectName().toStdString();
            for (QWidget* other : window->findChildren<QWidget*>()) {
                const bool control = qobject_cast<QComboBox*>(other) ||
                                     qobject_cast<QCheckBox*>(other) ||
                                     (qobject_cast<TImage*>(other) && other->width() < 100);
                if (control && other->parentWidget() == window && other->isVisibleTo(window)) {
                    EXPECT_FALSE(text.intersects(other->geometry()))
                        << label->objectName().toStdString() << " runs into "
                        << other->objectName().toStdString();
                }
            }
        }
        const QString folder = qEnvironmentVariable("WIZARD_SHOTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            EXPECT_TRUE(window->grab().save(QDir(folder).filePath(name + ".png")));
        }
    }
    // A hot spot covers the middle of its picture.
    static void expectOver(const QWidget* spot, const QWidget* picture) {
        EXPECT_LE((spot->geometry().center() - picture->geometry().center()).manhattanLength(), 3)
            << spot->objectName().toStdString() << " over " << picture->objectName().toStdString();
    }
};
} // namespace

TEST_F(Screens, EveryWizardStepReadsWell) {
    for (const bool usb : {false, true}) {
        const QString kind = usb ? "usb" : "midi";
        look(welcomeWizard, "wizard-" + kind + "-1-welcome");
        choose(welcomeWizard->ComboBox5, usb ? 1 : 0);
        next();
        look(welcomeWizard, "wizard-" + kind + "-2-wiring");
        next();
        look(welcomeWizard, "wizard-" + kind + "-3-devices");
        choose(welcomeWizard->ComboBox1, 0);
        if (usb)
            choose(welcomeWizard->ComboBox6, 0);
        next();
        expectOver(welcomeWizard->Shape1, welcomeWizard->Image3);
        expectOver(welcomeWizard->Shape2, welcomeWizard->Image4);
        press(welcomeWizard->Shape2);
        look(welcomeWizard, "wizard-" + kind + "-4-test-pressed");
        release(welcomeWizard->Shape2);
        if (!mainWindow->portSelection.midiInReady)
            pickIn(0);
        reply("0301");
        look(welcomeWizard, "wizard-" + kind + "-4-test-replied");
        ui.openAnswers.push_back(firmware());
        next();
        look(welcomeWizard, "wizard-" + kind + "-5-ready");
        press(welcomeWizard->Shape1);
        look(welcomeWizard, "wizard-" + kind + "-5-next-pressed");
        release(welcomeWizard->Shape1);
        look(welcomeWizard, "wizard-" + kind + "-6-sent");
        next();
        welcomeWizard->show();
        look(welcomeWizard, "wizard-" + kind + "-7-welcome-again");
    }
    // An upload that sent nothing.
    choose(welcomeWizard->ComboBox5, 0);
    next();
    next();
    choose(welcomeWizard->ComboBox1, 0);
    next();
    ui.openAnswers.push_back(firmware());
    next();
    pickOut(-1);
    next();
    look(welcomeWizard, "wizard-not-sent");
}

TEST_F(Screens, DialogsReadWell) {
    welcomeWizard->hide();
    pickOut(0);
    pickIn(0);
    expectOver(midiTestDialog->Shape1, midiTestDialog->Image2);
    expectOver(reconnectDialog->Shape1, reconnectDialog->Image2);
    ui.onModal = [this](QWidget*) {
        look(midiTestDialog, "test-dialog");
        press(midiTestDialog->Shape1);
        look(midiTestDialog, "test-dialog-pressed");
        release(midiTestDialog->Shape1);
        reply("0301");
        look(midiTestDialog, "test-dialog-replied");
    };
    mainWindow->TestMidiConnection1->trigger();

    mainWindow->loadedFirmware.fileKind = mainWindow->readFirmwareFile(firmware());
    int showing = 0;
    ui.onModal = [&](QWidget*) {
        ++showing;
        look(reconnectDialog, QString("reconnect-%1").arg(showing));
        if (showing < 3)
            return;
        focus(reconnectDialog->ComboBox1);
        choose(reconnectDialog->ComboBox1, 0);
        focus(reconnectDialog->ComboBox2);
        choose(reconnectDialog->ComboBox2, 0);
        look(reconnectDialog, "reconnect-3-chosen");
        press(reconnectDialog->Shape1);
        look(reconnectDialog, "reconnect-3-ok-pressed");
        At answer(100, [this] {
            ASSERT_TRUE(midi.injectSysEx(identityReply("0301")));
            ASSERT_TRUE(midi.waitDelivered());
        });
        release(reconnectDialog->Shape1);
        look(reconnectDialog, "reconnect-4-confirmed");
    };
    mainWindow->Button1->click();
    EXPECT_EQ(showing, 3);
}

// The wizard's and the dialogs' pictures against the references drawn before. None of them holds
// a text (every text is a label over them), so no font can change them. The round buttons and
// the close glyph are compared pixel for pixel within the few levels another processor's
// rounding may move them (PictureCompare.h): without SSE4.1 Qt turns the pressed buttons' red
// glow into other straight ARGB values. The backgrounds share their tolex, metal and screws with
// the main window's panel, whose random grain is not the one these pictures were first drawn
// with: they are compared as means over 8 x 8 squares (kGrainTolerance), which a missing screw,
// or a piping line or plate edge moved into the next square, changes by far more than the grain
// does (PictureCompareTest.cpp).
TEST(WizardPictures, LookAsBefore) {
    struct Case {
        const char* file;
        QImage drawn;
        PictureTolerance tolerance;
    };
    const Case cases[] = {
        {"wizard.png", makeWizardBackground(QSize(477, 358), QSize(467, 350)), kGrainTolerance},
        {"dialog-test.png", makeDialogBackground(QSize(288, 216)), kGrainTolerance},
        {"dialog-reconnect.png", makeDialogBackground(QSize(282, 212)), kGrainTolerance},
        {"next.png", makeRoundButton(68, RoundGlyph::Next, false), kRenderingTolerance},
        {"next-pressed.png", makeRoundButton(68, RoundGlyph::Next, true), kRenderingTolerance},
        {"test.png", makeRoundButton(66, RoundGlyph::Test, false), kRenderingTolerance},
        {"test-pressed.png", makeRoundButton(66, RoundGlyph::Test, true), kRenderingTolerance},
        {"ok.png", makeRoundButton(68, RoundGlyph::Ok, false), kRenderingTolerance},
        {"ok-pressed.png", makeRoundButton(68, RoundGlyph::Ok, true), kRenderingTolerance},
        {"close.png", makeCloseIcon(QSize(15, 15)).pixmap(QSize(15, 15)).toImage(),
         kRenderingTolerance},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(matchesReference(c.drawn, referencePicture("gui/wizard", c.file), c.tolerance))
            << c.file;
}
