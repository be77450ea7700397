#include "gui/kit/Dialogs.h"

#include "gui/kit/SessionLog.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace updater {

UiHooks& uiHooks() {
    static UiHooks hooks;
    return hooks;
}

int MessageBox(const QString& text, const QString& caption, MsgButtons buttons) {
    sessionLog().add(QString("Message \"%1\": %2").arg(caption, text));
    if (uiHooks().messageBox)
        return uiHooks().messageBox(text, caption, buttons);
    std::unique_ptr<QMessageBox> box(makeMessageBox(text, caption, buttons));
    return box->exec() == QMessageBox::Cancel ? kMsgCancel : kMsgOk;
}

namespace {
// True when `text`, word-wrapped at `width` pixels in `font` with each '\n' starting a new line,
// has a line that holds a single word while the paragraph has more than one.
bool leavesWordAlone(const QString& text, const QFont& font, int width) {
    for (const QString& paragraph : text.split('\n')) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        bool alone = false;
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
            const QString words = paragraph.mid(line.textStart(), line.textLength()).trimmed();
            alone = alone || (!words.isEmpty() && !words.contains(' '));
        }
        layout.endLayout();
        if (alone && lines > 1)
            return true;
    }
    return false;
}

// A long text wraps at about half the screen's width. Where that leaves a word alone on a line,
// the label is given the narrowest wider width at which no line does, with some room either side
// so that the label's own layout, which may differ from this one by a few pixels, agrees. Only
// the label's minimum width is set: the box still sizes itself, and its height follows the width
// the label really gets, so nothing is cut.
void keepWordsTogether(QMessageBox* box, const QString& text) {
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
    if (!label || !screen)
        return;
    const QFont font = label->font();
    const int screenWidth = screen->availableGeometry().width();
    const int usual = std::min(screenWidth / 2, 500);
    if (QFontMetrics(font).horizontalAdvance(text) <= usual)
        return; // one line
    constexpr int kSlack = 8;
    const auto clear = [&](int width) {
        for (int w = width - kSlack; w <= width + kSlack; w += kSlack / 2)
            if (leavesWordAlone(text, font, w))
                return false;
        return true;
    };
    bool fault = false;
    for (int w = usual - 60; w <= usual && !fault; w += 4)
        fault = leavesWordAlone(text, font, w);
    if (!fault)
        return;
    // Past this the box would no longer fit beside the screen's edges.
    const int widest = std::min(screenWidth - 200, 760);
    for (int width = usual; width <= widest; width += 4) {
        if (clear(width)) {
            label->setMinimumWidth(width);
            return;
        }
    }
}
} // namespace

QMessageBox* makeMessageBox(const QString& text, const QString& caption, MsgButtons buttons) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text,
                                buttons == MsgButtons::Ok ? QMessageBox::Ok
                                                          : QMessageBox::Ok | QMessageBox::Cancel,
                                QApplication::activeWindow());
    if (buttons == MsgButtons::OkCancelSafe)
        box->setDefaultButton(QMessageBox::Cancel);
    keepWordsTogether(box, text);
    return box;
}

void ShowError(const QString& text) {
    sessionLog().add("Error: " + text);
    if (uiHooks().showError) {
        uiHooks().showError(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

namespace {
// "Syx files (*.syx)|*.syx" becomes "Syx files (*.syx)"; the pattern after each bar is used
// when the description does not already show it.
QString qtFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& desc = parts[i];
        const QString& pattern = parts[i + 1];
        out << (desc.contains('(') ? desc : desc + " (" + pattern + ")");
    }
    return out.join(";;");
}

class HideWatcher : public QObject {
  public:
    explicit HideWatcher(QEventLoop* loop) : loop_(loop) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide || e->type() == QEvent::Close)
            loop_->quit();
        return false;
    }

  private:
    QEventLoop* loop_;
};
} // namespace

bool TOpenDialog::Execute(QWidget* parent) {
    if (uiHooks().openDialog)
        return uiHooks().openDialog(*this);
    const QString chosen =
        QFileDialog::getOpenFileName(parent, QString(), InitialDir, qtFilter(Filter));
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

bool TSaveDialog::Execute(QWidget* parent) {
    if (uiHooks().saveDialog)
        return uiHooks().saveDialog(*this);
    const QString chosen =
        QFileDialog::getSaveFileName(parent, QString(), FileName, qtFilter(Filter));
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

void ShowModal(QWidget* form) {
    if (uiHooks().showModal) {
        uiHooks().showModal(form);
        return;
    }
    QPointer<QWidget> guard(form);
    form->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    HideWatcher watcher(&loop);
    form->installEventFilter(&watcher);
    form->show();
    form->raise();
    form->activateWindow();
    if (form->isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (guard) {
        guard->removeEventFilter(&watcher);
        guard->setWindowModality(Qt::NonModal);
    }
}

} // namespace updater
