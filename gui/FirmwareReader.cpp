#include "gui/LoadedFirmware.h"

#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareTexts.h"

#include "gui/MainWindow.h"
#include "gui/UploadState.h"
#include "gui/kit/SessionLog.h"

#include <QFile>
#include <QFileInfo>

namespace updater {

namespace {
void blankPanels(MainWindow* form) {
    for (int i = 1; i <= 4; ++i)
        form->StatusBar1->SetPanelText(i, " ");
}

// Tells why the file read last cannot be used; no file is usable afterwards.
int refuse(MainWindow* form) {
    const FirmwareImage& image = form->loadedFirmware.image;
    // A file that could not be opened or read gets the file-operation box with its two buttons.
    MessageBox(QString::fromLocal8Bit(image.refusal), kFileErrorCaption,
               image.fileOperationFailed() ? MsgButtons::OkCancel : MsgButtons::Ok);
    blankPanels(form);
    form->loadedFirmware.fileKind = 0;
    return 0;
}
} // namespace

void LoadedFirmware::reset() {
    *this = LoadedFirmware();
}

void MainWindow::onOpenFirmware() {
    if (refuseDuringUpload())
        return;
    OpenDialog1.Filter = "Syx files (*.syx)|*.syx";
    OpenDialog1.InitialDir = loadedFirmware.firmwareFileName.isEmpty()
                                 ? QString()
                                 : QFileInfo(loadedFirmware.firmwareFileName).absolutePath();
    if (!OpenDialog1.Execute(this))
        return;
    loadedFirmware.fileKind = readFirmwareFile(OpenDialog1.FileName);
}

int MainWindow::readFirmwareFile(const QString& path) {
    // Loading a file replaces the image an upload may be sending.
    if (refuseDuringUpload())
        return loadedFirmware.fileKind;

    // Whatever happens next, no file is usable until this one is.
    loadedFirmware.fileKind = 0;
    loadedFirmware.image = readFirmwareImage(QFile::encodeName(path).toStdString());
    const FirmwareImage& image = loadedFirmware.image;
    if (image.fileOperationFailed())
        return refuse(this);
    // The path of a file that could be opened is kept, usable or not.
    loadedFirmware.firmwareFileName = path;
    // The decoded fields are kept even for a refused file; only fileKind marks it unusable.
    static_cast<FirmwareFields&>(loadedFirmware) = image.header.over(loadedFirmware);
    if (image.kind == FirmwareKind::None)
        return refuse(this);
    loadedFirmware.fileKind = static_cast<int32_t>(image.kind);
    const QString versionText = QString::fromStdString(image.versionText());

    StatusBar1->SetPanelText(2, "File Name: " + QFileInfo(path).fileName());
    StatusBar1->SetPanelText(1, "Version " + versionText);
    StatusBar1->SetPanelText(3, "File Size: " + QString::number(image.header.sizeShown) + " Bytes");
    StatusBar1->SetPanelText(4, image.header.encryption == 1 ? "Encrypted" : " ");
    sessionLog().add(QString("Firmware file loaded: %1, version %2, %3 bytes, ")
                         .arg(path, versionText)
                         .arg(image.bytes.size()) +
                     (image.kind == FirmwareKind::Uploadable
                          ? QString("%1 packets of %2 bytes")
                                .arg(loadedFirmware.packetCount)
                                .arg(loadedFirmware.packetSize)
                          : QString("old kind, not uploadable")));
    return loadedFirmware.fileKind;
}

} // namespace updater
