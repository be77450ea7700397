// The window's commands that feed and save the session log: File > Save Log, and Run > Upload
// Code with the record of how the upload ended.

#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/UploadState.h"
#include "gui/kit/SessionLog.h"
#include "upload/UploadMessages.h"

#include <QDir>
#include <QFileInfo>

namespace updater {

namespace {
QString outcomeText(UploadOutcome outcome) {
    switch (outcome) {
    case UploadOutcome::Sent:
        return "every packet sent";
    case UploadOutcome::Cancelled:
        return "cancelled by the user";
    case UploadOutcome::Failed:
        return "failed";
    case UploadOutcome::Refused:
        return "refused, nothing sent";
    case UploadOutcome::None:
        break;
    }
    return "not started";
}

QString openPortsText() {
    if (mainWindow->portSelection.midiOutReady && mainWindow->portSelection.midiInReady)
        return "Ports: Out and In open";
    if (mainWindow->portSelection.midiOutReady)
        return "Ports: Out open";
    if (mainWindow->portSelection.midiInReady)
        return "Ports: In open";
    return "Ports: closed";
}

} // namespace

void MainWindow::onUploadCode() {
    if (uploadState.uploadRunning) {
        requestUpload(); // refuses with its message
        return;
    }
    const QString file = loadedFirmware.fileKind != 0
                             ? QFileInfo(loadedFirmware.firmwareFileName).fileName()
                             : QString();
    const int packets = loadedFirmware.packetCount;
    uploadAskedAt_ = GetTickCount();
    sessionLog().add(
        QString("Upload Code: %1, %2 packets").arg(file.isEmpty() ? "no file" : file).arg(packets));
    // An upload that starts is logged when it has ended; one refused, at once.
    logUploadEnd_ = true;
    requestUpload();
    if (!uploadUnderway() && logUploadEnd_) {
        logUploadEnd_ = false;
        logUploadOutcome();
    }
}

void MainWindow::logUploadOutcome() {
    sessionLog().add(QString("Upload ended after %1: %2")
                         .arg(QString::fromStdString(minutesText(GetTickCount() - uploadAskedAt_,
                                                                 SecondsRounding::Nearest)),
                              outcomeText(uploadState.lastUploadOutcome)));
    // Which ports the end left open, whichever way it ended.
    if (uploadState.lastUploadOutcome != UploadOutcome::Refused &&
        uploadState.lastUploadOutcome != UploadOutcome::None)
        StatusBar2->SetPanelText(2, openPortsText());
    // The end message and the wizard's last step keep their words; the status bar points to the
    // check that confirms the new version once the amp has been power cycled.
    if (uploadState.lastUploadOutcome == UploadOutcome::Sent)
        StatusBar2->SetPanelText(3,
                                 "Status -> Sent. After the power cycle: Run > Check Amp Version.");
}

void MainWindow::onSaveLog() {
    TSaveDialog dialog;
    dialog.Filter = "Text files (*.txt)|*.txt|All files (*)|*";
    const QString folder = loadedFirmware.firmwareFileName.isEmpty()
                               ? QDir::homePath()
                               : QFileInfo(loadedFirmware.firmwareFileName).absolutePath();
    dialog.FileName = QDir(folder).filePath("updater-session.txt");
    if (!dialog.Execute(this))
        return;
    const QString problem = sessionLog().save(dialog.FileName);
    if (!problem.isEmpty())
        MessageBox("The log was not saved: " + problem, "Save Log", MsgButtons::Ok);
}

} // namespace updater
