#pragma once
// Records what the user would be told (message boxes, errors) and answers the dialogs, so that
// tests drive the real windows without a person at the keyboard.

#include "gui/kit/Clock.h"
#include "gui/kit/Dialogs.h"

#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <ostream>
#include <vector>

using namespace updater;

// Readable test failures for Qt strings.
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
    return os << '"' << s.toStdString() << '"';
}

struct RecordedBox {
    QString text;
    QString caption;
    MsgButtons buttons;
};

class UiRecorder {
  public:
    UiRecorder();
    ~UiRecorder();
    UiRecorder(const UiRecorder&) = delete;
    UiRecorder& operator=(const UiRecorder&) = delete;

    std::vector<RecordedBox> boxes;
    std::vector<QString> errors;
    // Answers for the open-file dialog, in order; an empty string cancels. None left: cancel.
    std::deque<QString> openAnswers;
    std::vector<QString> openFilters;
    // What happens while a form is shown modally; by default it is hidden again at once.
    std::function<void(QWidget*)> onModal;
    std::vector<QWidget*> modalShows;
    // Runs while a message box is "open" (messages keep flowing under a real modal box).
    std::function<void(const RecordedBox&)> onBox;
    // The answer to a box with OK and Cancel.
    int okCancelAnswer = kMsgOk;

    std::vector<QString> texts() const;
    void clear();
};

// A fresh folder per test.
QString tempPath(QTemporaryDir& dir, const QString& name);
// Writes bytes to a file; returns its path.
QString writeFile(const QString& path, const QByteArray& bytes);
