// The main window's LED rings: set up once while the window is built, and the two closing shows.
#include "gui/MainWindow.h"
#include "gui/panel/LedShows.h"

namespace updater {

void MainWindow::initLeds() {
    // The lamps are children of the client area, beside the panel picture.
    setUpRings(RingLed, Client ? Client : static_cast<QWidget*>(this));
}

void MainWindow::flashVfyShow(int passes) {
    runVerifyShow(RingLed, passes);
}

void MainWindow::flashPrgShow(int passes) {
    runProgramShow(RingLed, passes);
}

} // namespace updater
