/*
 * Draws and drives the window's basic controls on top of Qt widgets: pictures, round press areas,
 * status panels, a gauge, a log and dialog frames. Presses and releases go out through the
 * OnMouseDown and OnMouseUp callbacks, in the widget's own coordinates. Several controls hold
 * their own copy of what was set beside what Qt shows, and their setters keep the two in step. The
 * log depends on this most: it deletes by line index, taken as the block number in the text.
 */
#include "gui/kit/Controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVariant>

#include <algorithm>

namespace updater {

// A TColor holds red in its lowest byte, then green, then blue: 0x0000FF gives pure red and
// 0xFF0000 pure blue.
QColor toQColor(TColor c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The tag is kept as a property of the object, so any QObject can carry one; an object that was
// never given a tag reads as 0.
int Tag(const QObject* object) {
    const QVariant v = object->property("Tag");
    return v.isValid() ? v.toInt() : 0;
}

void SetTag(QObject* object, int tag) {
    object->setProperty("Tag", tag);
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
    SetTag(this, 0);
}

void TImage::SetPicture(const QImage& picture) {
    picture_ = picture;
    updateShown();
    if (autoSize_ && !picture_.isNull())
        resize(picture_.size());
}

void TImage::SetTransparent(bool on) {
    transparent_ = on;
    updateShown();
}

void TImage::SetAutoSize(bool on) {
    autoSize_ = on;
    if (autoSize_ && !picture_.isNull())
        resize(picture_.size());
}

// Works out the image to paint from picture_, which stays untouched, so that switching
// transparency off brings the full picture back.
void TImage::updateShown() {
    if (picture_.isNull() || !transparent_) {
        shown_ = picture_;
        return;
    }
    shown_ = picture_.convertToFormat(QImage::Format_ARGB32);
    // The bottom left pixel sets the transparent colour. Its alpha is masked off here and in the
    // comparison, so only the colour counts, and every pixel of that colour turns clear, also
    // those inside the figure.
    const QRgb key = picture_.pixel(0, picture_.height() - 1) & 0xFFFFFF;
    for (int y = 0; y < shown_.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shown_.scanLine(y));
        for (int x = 0; x < shown_.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key)
                line[x] = 0;
    }
}

void TImage::paintEvent(QPaintEvent*) {
    if (shown_.isNull())
        return;
    QPainter p(this);
    p.drawImage(0, 0, shown_);
}

void TImage::mousePressEvent(QMouseEvent* e) {
    if (OnMouseDown)
        OnMouseDown(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

// Qt sends the release to the widget that took the press, so the position may lie outside the
// widget and even be negative.
void TImage::mouseReleaseEvent(QMouseEvent* e) {
    if (OnMouseUp)
        OnMouseUp(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

THotSpot::THotSpot(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
}

void THotSpot::resizeEvent(QResizeEvent*) {
    // A circle, not an ellipse over the whole rectangle: the spot sits on a round button, and a
    // taller or wider rectangle must not take presses beside the button.
    const int d = std::min(width(), height());
    // A spot of 60 by 40 gets a circle 40 wide that starts at x = 10, y = 0.
    const QRect circle((width() - d) / 2, (height() - d) / 2, d, d);
    setMask(QRegion(circle, QRegion::Ellipse));
}

void THotSpot::mousePressEvent(QMouseEvent* e) {
    if (OnMouseDown)
        OnMouseDown(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void THotSpot::mouseReleaseEvent(QMouseEvent* e) {
    if (OnMouseUp)
        OnMouseUp(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TClickLabel::mousePressEvent(QMouseEvent* e) {
    if (OnMouseDown)
        OnMouseDown(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* e) {
    if (OnMouseUp)
        OnMouseUp(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

TStatusBar::TStatusBar(QWidget* parent, const std::vector<int>& widths, TColor background)
    : QWidget(parent), widths_(widths) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, toQColor(background));
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    int x = 0;
    for (int w : widths) {
        auto* panel = new QLabel(this);
        panel->setAlignment(Qt::AlignCenter);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setGeometry(x, 0, w, 32);
        panels_.push_back(panel);
        x += w;
    }
}

// The last panel stretches to the right edge but never gets narrower than its set width. With
// widths 100 and 200, a bar 500 wide gives the last panel 400; a bar 250 wide leaves it 200, cut
// off at the edge.
void TStatusBar::resizeEvent(QResizeEvent*) {
    int x = 0;
    for (size_t i = 0; i < panels_.size(); ++i) {
        int w = widths_[i];
        if (i + 1 == panels_.size())
            w = std::max(w, width() - x);
        panels_[i]->setGeometry(x, 0, w, height());
        x += widths_[i];
    }
}

QString TStatusBar::PanelText(int index) const {
    return Panel(index)->text();
}

void TStatusBar::SetPanelText(int index, const QString& text) {
    QLabel* panel = Panel(index);
    panel->setText(text);
    panel->setAccessibleName(text);
}

TCGauge::TCGauge(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setMinimum(0);
    setMaximum(100);
    setValue(0);
    setAccessibleName("Upload progress");
    restyle();
}

void TCGauge::SetForeColor(TColor c) {
    fore_ = c;
    restyle();
}

void TCGauge::SetBackColor(TColor c) {
    back_ = c;
    restyle();
}

void TCGauge::SetText(const QString& text) {
    // Called at every step of an upload's lamps, mostly with the words already shown: only a
    // change is passed on (a new format repaints the gauge, a new description tells assistive
    // tools).
    if (text == text_)
        return;
    text_ = text;
    if (text.isEmpty()) {
        // Without words the gauge returns to the toolkit's own format, which shows the percentage.
        resetFormat();
    } else {
        QString format = text;
        setFormat(format.replace('%', "%%"));
    }
    setAccessibleDescription(text);
}

// Builds the whole style sheet anew from both colours, so each colour setter has to call it.
// Yellow and lime fills get grey words, as white ones would hardly show on them.
void TCGauge::restyle() {
    setStyleSheet(QString("QProgressBar { border: none; background: %1; color: %3; }"
                          "QProgressBar::chunk { background: %2; }")
                      .arg(toQColor(back_).name(), toQColor(fore_).name(),
                           fore_ == clYellow || fore_ == clLime ? "#808080" : "#ffffff"));
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setFocusPolicy(Qt::NoFocus);
    setUndoRedoEnabled(false); // a log: nothing to undo, and no history that grows with it
}

namespace {
// One line of the log is one block of the text: a line break inside a line would split it.
QString oneBlock(const QString& line) {
    QString s = line;
    // Each break character becomes one space, so a "\r\n" leaves two.
    for (QChar& c : s)
        if (c == QChar('\n') || c == QChar('\r') || c == QChar::ParagraphSeparator ||
            c == QChar::LineSeparator)
            c = QChar(' ');
    return s;
}
} // namespace

// lines_ keeps the line as given, while the text shows it without its breaks.
void TMemo::AddLine(const QString& line) {
    lines_.append(line);
    appendPlainText(oneBlock(line));
}

void TMemo::AddLines(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    QStringList blocks;
    blocks.reserve(lines.size());
    for (const QString& line : lines)
        blocks.append(oneBlock(line));
    lines_.append(lines);
    // One append for the whole batch; each '\n' starts a new block, which gives every line its
    // own.
    appendPlainText(blocks.join('\n'));
}

void TMemo::DeleteLine(int index) {
    DeleteLines(index, 1);
}

// Removes lines from the list and the same blocks from the text. A start outside the list does
// nothing, and a count that runs too far is cut: with 10 lines, first 8 and count 5 remove 2.
void TMemo::DeleteLines(int first, int count) {
    if (first < 0 || count <= 0 || first >= lines_.size())
        return;
    count = static_cast<int>(std::min<qsizetype>(count, lines_.size() - first));
    lines_.remove(first, count);
    QTextDocument* doc = document();
    const QTextBlock from = doc->findBlockByNumber(first);
    // The first block that stays. The text is still unchanged here, so the old numbers hold; the
    // block is invalid when the deletion reaches the end. Of A, B, C, D, deleting two from 1 cuts
    // from the start of B to the start of D; deleting two from 2 also takes the break after B, or
    // an empty line would remain.
    const QTextBlock to = doc->findBlockByNumber(first + count);
    QTextCursor cursor(doc);
    if (to.isValid()) {
        // The lines and the line break after each.
        cursor.setPosition(from.position());
        cursor.setPosition(to.position(), QTextCursor::KeepAnchor);
    } else if (first > 0) {
        // Up to the end: the line break before the first one goes with them.
        cursor.setPosition(from.position() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    } else {
        // A new cursor stands at position 0, so this selects the whole text.
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
}

void TMemo::Clear() {
    lines_.clear();
    QPlainTextEdit::clear();
}

TForm::TForm(QWidget* owner, int clientWidth, int clientHeight)
    : QWidget(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setFixedSize(clientWidth, clientHeight);
    // Closing only hides the form, so it can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

// Needs a top-level window: the frame of a child widget is measured in its parent's coordinates,
// while move() places this form on the screen.
void TForm::CenterOver(QWidget* other) {
    if (!other)
        return;
    const QRect r = other->frameGeometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
}

void TForm::BringToFront() {
    show();
    raise();
    activateWindow();
}

// The parent owns the label. If the parent is already visible, the label stays hidden until it is
// shown.
QLabel* makeLabel(QWidget* parent, const QString& name, int left, int top, int width, int height,
                  const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(left, top, width, height);
    return label;
}

} // namespace updater
