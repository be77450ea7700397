// A main window with one label and nothing else: what any Qt Widgets program pays to put a
// window on the screen. The updater's start-up is measured beside it.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("minimal window");
    window.setCentralWidget(new QLabel("A minimal Qt window"));
    window.resize(703, 375);
    window.show();
    return app.exec();
}
