/*
 * Takes over the program's UI hooks for as long as a recorder lives, so that boxes, errors and
 * dialogs land in its lists and get scripted replies. The hooks capture this recorder by pointer,
 * so the destructor must put default ones back before it is gone. Two small file helpers for tests
 * follow.
 */
#include "tests/support/UiRecorder.h"

#include <QFile>
#include <QWidget>

UiRecorder::UiRecorder() {
    UiHooks& h = uiHooks();
    h.messageBox = [this](const QString& text, const QString& caption, MsgButtons buttons) {
        boxes.push_back({text, caption, buttons});
        if (onBox)
            onBox(boxes.back());
        // A box with OK alone ignores okCancelAnswer: a test that scripts Cancel still gets kMsgOk
        // here.
        return buttons == MsgButtons::Ok ? static_cast<int>(kMsgOk) : okCancelAnswer;
    };
    h.showError = [this](const QString& text) { errors.push_back(text); };
    h.openDialog = [this](TOpenDialog& dialog) {
        openFilters.push_back(dialog.Filter);
        if (openAnswers.empty())
            return false;
        const QString answer = openAnswers.front();
        openAnswers.pop_front();
        if (answer.isEmpty())
            return false;
        dialog.FileName = answer;
        return true;
    };
    h.showModal = [this](QWidget* form) {
        modalShows.push_back(form);
        form->show();
        if (onModal)
            onModal(form);
        form->hide();
    };
}

UiRecorder::~UiRecorder() {
    uiHooks() = UiHooks{};
}

std::vector<QString> UiRecorder::texts() const {
    std::vector<QString> out;
    for (const auto& b : boxes)
        out.push_back(b.text);
    return out;
}

void UiRecorder::clear() {
    // Scripted answers, callbacks and openFilters stay as they were.
    boxes.clear();
    errors.clear();
    modalShows.clear();
}

QString tempPath(QTemporaryDir& dir, const QString& name) {
    return dir.filePath(name);
}

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}
