// The updater's entry point: creates the four windows and runs the message loop until the main
// window closes.

#include "app/Forms.h"
#include "app/Unit1.h"
#include "platform/Dialogs.h"

#include <QApplication>

#include <exception>

namespace {
// An error that reaches the message loop is shown, and the loop goes on.
class UpdaterApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            ShowError(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ShowError("An unexpected error occurred.");
        }
        return false;
    }
};
} // namespace

int main(int argc, char** argv) {
    UpdaterApplication app(argc, argv);
    QApplication::setApplicationName("Kavro_ZUL_Updater");
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        createForms();
        QObject::connect(Form1, &TForm1::closedForGood, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        Form1->show();
        app.exec();
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
    destroyForms();
    return 0;
}
