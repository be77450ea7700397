#pragma once
// Modal message boxes, the open-file dialog and modal shows of forms, each through one
// replaceable function so that tests can read what the user would be told and answer it.

#include <QString>

#include <functional>

class QWidget;

enum class MsgButtons { Ok, OkCancel };
enum MsgResult { kMsgOk = 1, kMsgCancel = 2 };

// A modal box with a text, a caption and a button set, and no icon. Returns the button pressed.
int MessageBox(const QString& text, const QString& caption, MsgButtons buttons = MsgButtons::Ok);

// The application's standard error display, for errors that reach the message loop.
void ShowError(const QString& text);

// The open-file dialog. Filter uses pairs "Description|pattern|Description|pattern".
class TOpenDialog {
  public:
    QString Filter;
    QString FileName;
    // Runs the dialog modally; true when the user chose a file.
    bool Execute(QWidget* parent = nullptr);
};

// Shows a window modally and returns once it has been hidden.
void ShowModal(QWidget* form);

struct UiHooks {
    std::function<int(const QString& text, const QString& caption, MsgButtons buttons)> messageBox;
    std::function<void(const QString& text)> showError;
    std::function<bool(TOpenDialog& dialog)> openDialog;
    std::function<void(QWidget* form)> showModal;
};

// Tests replace these; an empty member means the real dialog.
UiHooks& uiHooks();
