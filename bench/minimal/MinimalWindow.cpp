// A main window with one label and nothing else: what any Qt Widgets program pays to put a
// window on the screen. The updater's start-up is measured beside it.
//
//   minimal_window              the window alone
//   minimal_window --steps MS   the window also runs a chase on a ring of 12 lamps of 13 x 13
//                               pixels, one step every MS milliseconds, each step painted and
//                               flushed to the display before the next: the least a window that
//                               shows every step of an upload's chase must do. The updater's CPU
//                               share during an upload is measured beside it.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

class Lamp : public QWidget {
  public:
    explicit Lamp(QWidget* parent) : QWidget(parent) { setFixedSize(13, 13); }
    void light(bool on) {
        if (on == on_)
            return;
        on_ = on;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::black);
        p.setBrush(on_ ? QColor(255, 40, 40) : QColor(128, 128, 128));
        p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
    }

  private:
    bool on_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int stepMs = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--steps") == 0)
            stepMs = std::atoi(argv[i + 1]);

    QMainWindow window;
    window.setWindowTitle("minimal window");
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel("A minimal Qt window"));
    std::array<Lamp*, 12> lamps{};
    QTimer timer;
    int step = 0;
    if (stepMs > 0) {
        auto* ring = new QWidget;
        ring->setFixedSize(12 * 16, 13);
        for (int i = 0; i < 12; ++i) {
            lamps[size_t(i)] = new Lamp(ring);
            lamps[size_t(i)]->move(i * 16, 0);
        }
        layout->addWidget(ring);
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(stepMs);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // Each change asks for a paint; the event loop paints the step and flushes it to
            // the display before it waits for the next step.
            lamps[size_t(step)]->light(false);
            step = (step + 1) % 12;
            lamps[size_t(step)]->light(true);
        });
        timer.start();
    }
    window.setCentralWidget(central);
    window.resize(703, 375);
    window.show();
    return app.exec();
}
