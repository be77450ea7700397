// The USB reconnect sequence, run by the main window's hidden Cancel button: unplug and power
// cycle, plug in again, then choose the devices again and confirm the new firmware's version.
// The close glyph of any of its showings ends the sequence there.

#include "gui/wizard/Reconnect.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/kit/SessionLog.h"
#include "gui/wizard/ReconnectDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QMenuBar>
#include <QPushButton>

#include <algorithm>

namespace updater {

namespace {
constexpr uint32_t kEnumerationWaitMs = 3000;
// The wait is cut into steps so that the windows are painted and the countdown moves.
constexpr uint32_t kWaitStepMs = 100;

// Shows the dialog modally and tells whether the sequence goes on (false: closed by its glyph).
bool showStep(const QString& text) {
    reconnectDialog->Label1->setText(text);
    reconnectDialog->closedByGlyph = false;
    ShowModal(reconnectDialog);
    return !reconnectDialog->closedByGlyph;
}

// The USB enumeration wait. The dialog has closed with its button released; the status text is
// painted first, then the window counts the seconds down with a busy cursor. It stays painted;
// its menus and the button that started the sequence take no input meanwhile.
void waitForEnumeration(MainWindow* form, TStatusBar* status) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    form->menuBar()->setEnabled(false);
    form->Button1->setEnabled(false);
    uint32_t left = kEnumerationWaitMs;
    while (left > 0) {
        status->SetPanelText(2, QString("Ready in %1 s").arg((left + 999) / 1000));
        ProcessMessages();
        const uint32_t step = std::min(left, kWaitStepMs);
        Sleep(step);
        left -= step;
    }
    status->SetPanelText(2, " ");
    form->Button1->setEnabled(true);
    form->menuBar()->setEnabled(true);
    QApplication::restoreOverrideCursor();
}
} // namespace

void runReconnectSequence() {
    MainWindow* const form = mainWindow;
    const auto leave = [form] {
        reconnectDialog->confirmPending = false;
        for (QWidget* w : {static_cast<QWidget*>(reconnectDialog->Label2),
                           static_cast<QWidget*>(reconnectDialog->Label3),
                           static_cast<QWidget*>(reconnectDialog->ComboBox1),
                           static_cast<QWidget*>(reconnectDialog->ComboBox2)})
            w->hide();
        form->StatusBar2->SetPanelText(3, " ");
        sessionLog().add("Reconnect sequence closed by the user");
    };
    if (!showStep("Looks good! Unplug the USB cable and power cycle the amp."))
        return leave();
    if (!showStep("Now plug in the USB cable and wait for the KAVRO to enumerate."))
        return leave();
    form->StatusBar2->SetPanelText(3, "Status -> Waiting for USB enumeration.");
    waitForEnumeration(form, form->StatusBar2);
    form->populateMidiSelect();
    reconnectDialog->Label2->show();
    reconnectDialog->Label3->show();
    reconnectDialog->ComboBox1->show();
    reconnectDialog->ComboBox2->show();
    // OK on this last showing proves that the amplifier runs the firmware just sent: once the
    // devices are chosen it asks the amplifier its version and compares it with the file's.
    // Without a loaded firmware file there is nothing to compare, and OK just closes.
    reconnectDialog->confirmPending = mainWindow->loadedFirmware.fileKind == 2;
    if (!showStep("Now select the MIDI device.") && reconnectDialog->confirmPending)
        return leave(); // closed before the version was confirmed
    // Closed without confirming: later showings of the dialog close with OK again.
    reconnectDialog->confirmPending = false;
}

} // namespace updater
