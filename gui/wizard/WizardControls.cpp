/*
 * Builds the widgets that borderless windows share and turns a device picked in a list into a
 * click on the main window's port menu. A drop-down starts with no item chosen and a text in its
 * edit field; its OnEnter callback runs when the user reaches for it, which is the moment to
 * append the devices. A pick or typing then runs the caller's onChange, and choosePort matches the
 * chosen item to a menu action and triggers it. The port components and menus are read through the
 * global mainWindow, which must exist before a window is shown or a device function is called.
 */
#include "gui/wizard/WizardControls.h"

#include "gui/AmpIdentity.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/kit/Dialogs.h"
#include "gui/wizard/WizardArt.h"
#include "upload/UploadMessages.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>

#include <cstring>

namespace updater {

void TCentredForm::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    CenterOver(mainWindow);
    // Last, so the callback finds the window already placed over the main one.
    if (OnShown)
        OnShown();
}

void TCentredForm::keyPressEvent(QKeyEvent* event) {
    // With no OnEscape set, Esc falls through to the base form's own handling.
    if (event->key() == Qt::Key_Escape && OnEscape) {
        event->accept();
        OnEscape();
        return;
    }
    TForm::keyPressEvent(event);
}

void TDropDown::showPopup() {
    // One click can run OnEnter several times, for the focus, for the press and again here, so the
    // callback must tolerate being repeated. It precedes the base call so that items it adds are
    // in the list when it opens.
    if (OnEnter)
        OnEnter();
    QComboBox::showPopup();
}

// Looks at the event without consuming it. The wheel and keys count because they can change the
// choice without opening the list.
void TDropDown::reachedFor(const QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        if (OnEnter)
            OnEnter();
        break;
    default:
        break;
    }
}

bool TDropDown::event(QEvent* event) {
    reachedFor(event);
    return QComboBox::event(event);
}

bool TDropDown::eventFilter(QObject* watched, QEvent* event) {
    // The edit field takes the presses on the text before the list sees them.
    if (watched == lineEdit())
        reachedFor(event);
    return QComboBox::eventFilter(watched, event);
}

QFont formFont(const QString& family, int pixels, bool bold) {
    QFont font;
    // Futura's narrow letters fit the texts to their labels; a condensed face comes closest.
    font.setFamilies({family, QStringLiteral("Futura"), QStringLiteral("DejaVu Sans Condensed"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    // A pixel size, unlike a point size, does not grow with the screen's resolution setting, so
    // texts keep fitting their fixed pixel rectangles.
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLabel* makeCaption(QWidget* parent, const QString& name, const QRect& place, const QString& text,
                    const QFont& font, const QColor& colour) {
    QLabel* label =
        makeLabel(parent, name, place.left(), place.top(), place.width(), place.height(), text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

TImage* makePicture(QWidget* parent, const QString& name, const QRect& place,
                    const QImage& picture) {
    auto* image = new TImage(parent);
    image->setObjectName(name);
    image->setGeometry(place);
    image->SetPicture(picture);
    return image;
}

THotSpot* makeHotSpot(QWidget* parent, const QString& objectName, const QRect& place,
                      const QString& name) {
    auto* spot = new THotSpot(parent);
    spot->setObjectName(objectName);
    spot->setGeometry(place);
    spot->setAccessibleName(name);
    spot->setToolTip(name);
    return spot;
}

QToolButton* makeCloseGlyph(QWidget* parent, const QRect& place, std::function<void()> onClick) {
    auto* button = new QToolButton(parent);
    button->setObjectName("SpeedButton1");
    button->setGeometry(place);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(makeCloseIcon(place.size()));
    button->setIconSize(place.size());
    button->setStyleSheet("QToolButton { border: none; padding: 0px; background: transparent; }");
    button->setAccessibleName("Close");
    button->setToolTip("Close");
    button->setCursor(Qt::PointingHandCursor);
    // The parent is the connection's context, so the callback is dropped once the parent is
    // destroyed. It is called unchecked and must not be empty.
    QObject::connect(button, &QToolButton::clicked, parent, [onClick] { onClick(); });
    return button;
}

TDropDown* makeDropDown(QWidget* parent, const QString& name, int left, int top, int width,
                        const QString& text, std::function<void()> onChange) {
    auto* list = new TDropDown(parent);
    list->setObjectName(name);
    list->setEditable(true);
    // Must follow setEditable(true), which creates the edit field; before that lineEdit() is null.
    list->lineEdit()->installEventFilter(list);
    // Enter on a typed text must not add an item, or the list would hold entries that are no
    // device.
    list->setInsertPolicy(QComboBox::NoInsert);
    list->setCompleter(nullptr);
    list->setMaxVisibleItems(12);
    list->setFont(formFont("MS Sans Serif", 11, false));
    list->move(left, top);
    list->resize(width, list->sizeHint().height());
    list->setAccessibleName(text);
    showDropDownText(list, text);
    QLineEdit* edit = list->lineEdit();
    // Emitted for the user's picks, not for index changes made by the program, so filling the list
    // does not run onChange.
    QObject::connect(list, &QComboBox::activated, parent, [edit, onChange](int) {
        edit->setCursorPosition(0); // a long name shows its start
        onChange();
    });
    // textEdited is not emitted by setText, so restoring the text below cannot call this again.
    QObject::connect(edit, &QLineEdit::textEdited, parent, [list, edit, onChange](const QString&) {
        // Typing leaves no item chosen, whatever the text.
        const QString typed = edit->text();
        // Clearing the index also empties the edit field, so text and cursor are saved first and
        // put back after. Without this the cursor would jump to the end when the user types in the
        // middle.
        const int cursor = edit->cursorPosition();
        {
            const QSignalBlocker quiet(list);
            list->setCurrentIndex(-1);
            edit->setText(typed);
            edit->setCursorPosition(cursor);
        }
        onChange();
    });
    return list;
}

void showDropDownText(QComboBox* list, const QString& text) {
    const QSignalBlocker quiet(list);
    // The index goes first: setting it to -1 wipes the edit text, so the other order would lose
    // `text`.
    list->setCurrentIndex(-1);
    list->setEditText(text);
}

namespace {
// Adding to an empty list would choose its first item: the list keeps showing its text instead.
template <typename Port> void appendDevices(QComboBox* list, const Port* port) {
    // Both are read before the first addItem, which may change them. An existing choice needs no
    // repair, since new items go in after it. Nothing is cleared here: a second call on the same
    // list appends the devices again.
    const bool noChoice = list->currentIndex() < 0;
    const QString text = list->currentText();
    {
        const QSignalBlocker quiet(list);
        for (int i = 0; i < port->NumDevs(); ++i)
            list->addItem(QString::fromLocal8Bit(port->ProductName(i)));
    }
    if (noChoice)
        showDropDownText(list, text);
}
} // namespace

void appendOutputDevices(QComboBox* list) {
    appendDevices(list, mainWindow->MidiOut1);
}

void appendInputDevices(QComboBox* list) {
    appendDevices(list, mainWindow->MidiIn1);
}

namespace {
void choosePort(const QComboBox* list, QMenu* menu) {
    const QList<QAction*> items = menu->actions();
    const int index = list->currentIndex();
    QAction* item = nullptr;
    if (index < 0) {
        // value(0) gives null for an empty menu instead of reading past its end.
        item = items.value(0);
    } else {
        const QString name = menuCaption(list->itemText(index));
        // The expected place is tried first, so two devices with the same name stay distinct: list
        // item 2 checks menu item 3, and a match there wins over an equal name at menu item 1.
        if (index + 1 < items.size() && items[index + 1]->text() == name)
            item = items[index + 1];
        // Starts at 1 to pass over "None"; the first equal name wins.
        for (int i = 1; !item && i < items.size(); ++i)
            if (items[i]->text() == name)
                item = items[i];
    }
    if (item) {
        item->trigger();
        return;
    }
    // The port goes back to "None" before the message appears, not after the user has answered it.
    if (QAction* none = items.value(0))
        none->trigger();
    MessageBox(kPortNotReadyText, "MIDI Error", MsgButtons::Ok);
}
} // namespace

void chooseOutPort(const QComboBox* list) {
    choosePort(list, mainWindow->Out1);
}

void chooseInPort(const QComboBox* list) {
    choosePort(list, mainWindow->In1);
}

} // namespace updater
