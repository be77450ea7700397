#pragma once
// Waiting, as the user does, for what the main window started to end: the upload (until its end
// event has been handled) and the version check (until its answer has been handled). Starting
// either returns at once; the test then processes the window's messages here, which on virtual
// time (WindowPacedClock) also lets the session's sleeps go on.

#include "gui/MainWindow.h"
#include "gui/kit/Clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <exception>

inline void waitForSessionEnd() {
    using updater::mainWindow;
    // Wakes the wait now and then: a message that is late never leaves it asleep for long.
    QTimer wake;
    wake.start(50);
    while (mainWindow && (mainWindow->uploadUnderway() || mainWindow->versionCheckUnderway())) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        try {
            updater::ProcessMessages();
        } catch (...) {
            // Thrown on the GUI thread while the window waits (by a window timer on virtual
            // time): as in the program's message loop, the upload that runs stops on it and
            // ends as failed, saying what it was.
            if (!mainWindow || !mainWindow->uploadUnderway())
                throw;
            mainWindow->stopUploadOnError(std::current_exception());
        }
    }
}
