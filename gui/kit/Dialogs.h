#pragma once
// Modal message boxes, the open-file dialog and modal shows of forms, each through one
// replaceable function so that tests can read what the user would be told and answer it.

#include <QString>

#include <functional>

class QWidget;
class QMessageBox;

namespace updater {

// OkCancelSafe: OK and Cancel, with Cancel taking Return, for a question whose OK does what
// cannot be undone.
enum class MsgButtons { Ok, OkCancel, OkCancelSafe };
enum MsgResult { kMsgOk = 1, kMsgCancel = 2 };

// A modal box with a text, a caption and a button set, and no icon. Returns the button pressed.
// Every box shown is written to the session log.
int MessageBox(const QString& text, const QString& caption, MsgButtons buttons = MsgButtons::Ok);

// The box MessageBox shows, not yet shown. A long text gets a width at which no line of it holds
// a single word alone.
QMessageBox* makeMessageBox(const QString& text, const QString& caption, MsgButtons buttons);

// The application's standard error display, for errors that reach the message loop.
void ShowError(const QString& text);

// The open-file dialog. Filter uses pairs "Description|pattern|Description|pattern".
class TOpenDialog {
  public:
    QString Filter;
    QString FileName;
    // The folder the dialog starts in (empty: the toolkit's choice).
    QString InitialDir;
    // Runs the dialog modally; true when the user chose a file.
    bool Execute(QWidget* parent = nullptr);
};

// The save-file dialog: FileName is the proposed name going in and the chosen path coming out.
class TSaveDialog {
  public:
    QString Filter;
    QString FileName;
    bool Execute(QWidget* parent = nullptr);
};

// Shows a window modally and returns once it has been hidden.
void ShowModal(QWidget* form);

struct UiHooks {
    std::function<int(const QString& text, const QString& caption, MsgButtons buttons)> messageBox;
    std::function<void(const QString& text)> showError;
    std::function<bool(TOpenDialog& dialog)> openDialog;
    std::function<bool(TSaveDialog& dialog)> saveDialog;
    std::function<void(QWidget* form)> showModal;
};

// Tests replace these; an empty member means the real dialog.
UiHooks& uiHooks();

} // namespace updater
