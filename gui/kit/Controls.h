#pragma once
// The handful of window controls that the forms need beyond Qt's own widgets: pictures with
// transparency, circular hot spots, status bars of fixed panels, the progress gauge, the log memo
// and borderless forms.

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

namespace updater {

// Colours as 0x00BBGGRR values.
using TColor = uint32_t;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clBlack = 0x000000;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNavy = 0x800000;
QColor toQColor(TColor c);

// Every control and menu item may carry an integer Tag.
int Tag(const QObject* object);
void SetTag(QObject* object, int tag);

// Mouse handler: the button, and the position within the control.
using MouseHandler = std::function<void(Qt::MouseButton button, int x, int y)>;

// A picture. With Transparent set, pixels of the picture's lower-left colour are not drawn, so
// what lies below shows through. With AutoSize set, the control takes the picture's size.
class TImage : public QWidget {
    Q_OBJECT
  public:
    explicit TImage(QWidget* parent);

    const QImage& Picture() const { return picture_; }
    void SetPicture(const QImage& picture);
    bool HasPicture() const { return !picture_.isNull(); }
    void SetTransparent(bool on);
    bool Transparent() const { return transparent_; }
    void SetAutoSize(bool on);

    MouseHandler OnMouseDown;
    MouseHandler OnMouseUp;

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    void updateShown();
    QImage picture_;
    QImage shown_;
    bool transparent_ = false;
    bool autoSize_ = false;
};

// An invisible circular hot spot: paints nothing and catches the mouse only inside the circle
// inscribed in its rectangle (diameter the shorter side, centred). Disabled, it ignores the
// mouse.
class THotSpot : public QWidget {
    Q_OBJECT
  public:
    explicit THotSpot(QWidget* parent);
    MouseHandler OnMouseDown;
    MouseHandler OnMouseUp;

  protected:
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// A label that reports mouse presses and releases.
class TClickLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
    MouseHandler OnMouseDown;
    MouseHandler OnMouseUp;

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// A status bar of fixed-width panels with centred texts; every panel is a real label. The last
// panel reaches to the bar's right edge.
class TStatusBar : public QWidget {
    Q_OBJECT
  public:
    TStatusBar(QWidget* parent, const std::vector<int>& widths, TColor background);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    QString PanelText(int index) const;
    void SetPanelText(int index, const QString& text);
    QLabel* Panel(int index) const { return panels_.at(static_cast<size_t>(index)); }

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    std::vector<QLabel*> panels_;
    std::vector<int> widths_;
};

// The progress gauge: a progress bar with settable colours and range.
class TCGauge : public QProgressBar {
    Q_OBJECT
  public:
    explicit TCGauge(QWidget* parent);
    void SetForeColor(TColor c);
    void SetBackColor(TColor c);
    TColor ForeColor() const { return fore_; }
    void SetMinValue(int v) { setMinimum(v); }
    void SetMaxValue(int v) { setMaximum(v); }
    void SetProgress(int v) { setValue(v); }
    int Progress() const { return value(); }
    int MaxValue() const { return maximum(); }
    // The words shown on the gauge instead of a percentage, also given to assistive tools as
    // the gauge's description; empty goes back to the percentage.
    void SetText(const QString& text);
    QString Text() const { return text(); }

  private:
    void restyle();
    TColor fore_ = clLime;
    TColor back_ = clBlack;
    QString text_; // as last set: empty, the percentage
};

// The diagnostic log: a read-only text whose lines can be counted, added and deleted. Adding
// and deleting touch only the lines concerned, never the rest of the text, so trimming the
// first line costs the same however long the log is.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit TMemo(QWidget* parent);
    int LineCount() const { return static_cast<int>(lines_.size()); }
    const QStringList& Lines() const { return lines_; }
    void AddLine(const QString& line);
    // Appends the lines in one edit of the text.
    void AddLines(const QStringList& lines);
    void DeleteLine(int index);
    // Deletes `count` lines from `first` on (as many as there are).
    void DeleteLines(int first, int count);
    void Clear();

  private:
    QStringList lines_;
};

// A borderless form: a top-level window without decoration, shown and hidden, never destroyed
// while the application runs.
class TForm : public QWidget {
    Q_OBJECT
  public:
    TForm(QWidget* owner, int clientWidth, int clientHeight);
    void Close() { hide(); }
    void CenterOver(QWidget* other);
    void BringToFront();
};

// Creates a label at a position with the given size, text and look.
QLabel* makeLabel(QWidget* parent, const QString& name, int left, int top, int width, int height,
                  const QString& text);

} // namespace updater
