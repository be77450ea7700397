// The updater's entry point: creates the four windows and runs the message loop until the main
// window closes.

#include "app/Forms.h"
#include "app/Unit1.h"
#include "midi/MidiDriver.h"
#include "platform/Dialogs.h"

#include <QApplication>

#include <exception>
#include <thread>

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
    // Connecting to the MIDI system waits on its server; it runs while the window toolkit
    // starts, and the window's first look at the devices waits only for what is left of it.
    std::thread midiConnect([] {
        try {
            midiDriver().deviceListSignature();
        } catch (...) {
        }
    });
    UpdaterApplication app(argc, argv);
    QApplication::setApplicationName("Kavro_ZUL_Updater");
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        createForms();
        QObject::connect(Form1, &TForm1::closedForGood, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        Form1->show();
        midiConnect.join();
        app.exec();
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
    if (midiConnect.joinable())
        midiConnect.join();
    destroyForms();
    return 0;
}
