#pragma once
// Building blocks shared by the wizard and the two dialogs: fonts, captions, pictures, hot spots,
// the close glyph, the device lists, and the port choice made through the main window's menus.

#include "gui/kit/Controls.h"

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QRect>
#include <QString>

#include <functional>

class QKeyEvent;
class QShowEvent;
class QToolButton;

namespace updater {

// A borderless window of the wizard's family: whenever it is shown it is centred over the main
// window and OnShown runs; Esc runs OnEscape.
class TCentredForm : public TForm {
    Q_OBJECT
  public:
    using TForm::TForm;
    std::function<void()> OnShown;
    std::function<void()> OnEscape;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A drop-down list that tells when the user reaches for it: OnEnter runs before its list opens
// (a click on the arrow or the text, F4 or Alt+Down, an assistive tool's "show menu") and when
// it, or its text, takes the focus, a key or a mouse press. A list filled late fills there, so
// it is never opened empty however it is opened.
class TDropDown : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;
    std::function<void()> OnEnter;
    void showPopup() override;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void reachedFor(const QEvent* event);
};

// A font of the named family at a pixel size, falling back to a similar installed face.
QFont formFont(const QString& family, int pixels, bool bold);

// A word-wrapped caption, centred across its width and starting at its top, on a transparent
// background; it lets the mouse through to whatever lies below.
QLabel* makeCaption(QWidget* parent, const QString& name, const QRect& place, const QString& text,
                    const QFont& font, const QColor& colour);

TImage* makePicture(QWidget* parent, const QString& name, const QRect& place,
                    const QImage& picture);

// An invisible circular hot spot; `name` is what assistive tools and the tool tip call it.
THotSpot* makeHotSpot(QWidget* parent, const QString& objectName, const QRect& place,
                      const QString& name);

// The close glyph of a borderless window: a flat button that never takes the keyboard focus.
QToolButton* makeCloseGlyph(QWidget* parent, const QRect& place, std::function<void()> onClick);

// A drop-down list with an edit field: `text` shows while no item is chosen. `onChange` runs when
// the user picks an item, and when the user types, which leaves no item chosen.
TDropDown* makeDropDown(QWidget* parent, const QString& name, int left, int top, int width,
                        const QString& text, std::function<void()> onChange);
// No item chosen, and `text` in the edit field.
void showDropDownText(QComboBox* list, const QString& text);

// Appends the product name of every output (input) device of the main window's port component,
// in device order.
void appendOutputDevices(QComboBox* list);
void appendInputDevices(QComboBox* list);

// Opens the device chosen in a list as a click on the main window's Out (In) menu would: the
// list's item i is menu item i + 1, and no chosen item means item 0, "None". A list filled
// before the devices were scanned again may name a device that the menu now holds elsewhere or
// not at all: the device is then found by its name, and one that is gone is reported as not
// ready and the port returns to "None".
void chooseOutPort(const QComboBox* list);
void chooseInPort(const QComboBox* list);

} // namespace updater
