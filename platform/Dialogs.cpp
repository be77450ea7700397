/*
 * Shows message boxes, errors, file dialogs and modal forms, each asking uiHooks() first and
 * leaving the real window unopened when a hook is set. Messages and errors go to the session log
 * before that check, so hooked runs leave the same entries. Without a hook, the call blocks in a
 * nested event loop until the user is done.
 */
#include "platform/Dialogs.h"

#include "platform/SessionLog.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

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
    // QMessageBox takes Cancel as its escape button, so closing an OkCancel box by Escape counts
    // as kMsgCancel.
    return box->exec() == QMessageBox::Cancel ? kMsgCancel : kMsgOk;
}

// Builds the box without showing it; the caller owns the result, as MessageBox() does through its
// unique_ptr.
QMessageBox* makeMessageBox(const QString& text, const QString& caption, MsgButtons buttons) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text,
                                buttons == MsgButtons::Ok ? QMessageBox::Ok
                                                          : QMessageBox::Ok | QMessageBox::Cancel,
                                QApplication::activeWindow());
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
    // Walks the description and pattern pairs; a last part without a partner is dropped. "All
    // files|*.*" becomes "All files (*.*)", and ";;" is Qt's separator between filters.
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
        // Only watches: the form still handles the event itself.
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
    // An empty name means the user cancelled; FileName then keeps its earlier value.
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
    // The form may be destroyed while the loop runs; the guard then turns null and the clean-up
    // below is skipped.
    QPointer<QWidget> guard(form);
    // Qt applies a change of modality only when the window is next shown, so this comes before
    // show().
    form->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    HideWatcher watcher(&loop);
    form->installEventFilter(&watcher);
    form->show();
    form->raise();
    form->activateWindow();
    // A form that hid itself while being shown has already sent its quit(), which does nothing to
    // a loop not yet running; entering the loop then would wait for a hide that has already
    // happened.
    if (form->isVisible())
        loop.exec(QEventLoop::DialogExec);
    if (guard) {
        guard->removeEventFilter(&watcher);
        // Makes the form ordinary again, so that a later plain show() does not block the other
        // windows.
        guard->setWindowModality(Qt::NonModal);
    }
}

} // namespace updater
