/*
 * Loads the firmware file the user picks into the shared loadedFirmware object, checks it and
 * shows the result in the status bar. Firmware1Click() gets the path and ReadFile() does the work,
 * reading straight into codeBuffer and then decoding the header there. fileKind is the gate for
 * the rest of the program: it drops to 0 before the buffer is touched and becomes nonzero only
 * once the check has found the file valid. Both entry points turn back while an upload runs.
 */
#include "app/LoadedFirmware.h"

#include "firmware/FirmwareCheck.h"
#include "firmware/FirmwareFile.h"

#include "app/MainWindow.h"
#include "app/UploadState.h"
#include "platform/SessionLog.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace updater {

namespace {
const char* const kFileOpsText =
    "Can't perform one of the following file operations: Open, Seek, Read, Close.";
const char* const kInvalidText = "Not a valid KAVRO code file";
const char* const kFileErrorCaption = "File Error";

// Which file, and what is wrong with it, in the user's words.
QString fileProblemText(const QString& path, FileProblem problem) {
    if (path.isEmpty())
        return "No file name was given.";
    const QString named = "\"" + path + "\"";
    switch (problem) {
    case FileProblem::NotFound:
        return named + " was not found.";
    case FileProblem::NotReadable:
        return named + " cannot be read: this user may not read it.";
    case FileProblem::NotRegularFile:
        return named + " is not a regular file (it is a folder, a device, a pipe or a socket).";
    case FileProblem::ReadFailed:
        return named + " could not be read to its end; it may have changed while it was read.";
    // ReadFile() reports a file that is too large with its own message, so that case needs no
    // wording here and shares the general sentence below.
    case FileProblem::TooLarge:
    case FileProblem::None:
        break;
    }
    return named + " could not be read.";
}

void blankPanels(TForm1* form) {
    for (int i = 1; i <= 4; ++i)
        form->StatusBar1->SetPanelText(i, " ");
}

// The way out for a file that was read or measured but cannot be used. The 0 returned matters as
// much as the one stored, because Firmware1Click() writes ReadFile()'s result into fileKind again.
int refuse(TForm1* form, const QString& text) {
    MessageBox(text, kFileErrorCaption, MsgButtons::Ok);
    blankPanels(form);
    form->loadedFirmware.fileKind = 0;
    return 0;
}
} // namespace

void LoadedFirmware::reset() {
    std::memset(codeBuffer, 0, sizeof codeBuffer);
    // An upload moves codePtr through the buffer, so it has to go back to the start along with the
    // bytes.
    codePtr = codeBuffer;
    sendLength = 0;
    fileKind = 0;
    packetCount = 0;
    packetSize = 0;
    fileVersion = 0;
    fileVersionRaw = 0;
    firmwareFileName.clear();
    codeBytesLoaded = 0;
}

void TForm1::Firmware1Click() {
    // Asked before the dialog opens, so that the user does not pick a file in vain; ReadFile()
    // asks again for itself.
    if (refuseDuringUpload())
        return;
    OpenDialog1.Filter = "Syx files (*.syx)|*.syx";
    OpenDialog1.InitialDir = loadedFirmware.firmwareFileName.isEmpty()
                                 ? QString()
                                 : QFileInfo(loadedFirmware.firmwareFileName).absolutePath();
    // A cancelled dialog leaves the file loaded before as it was, still ready to upload.
    if (!OpenDialog1.Execute(this))
        return;
    // ReadFile() has already set fileKind. When it turns back because of an upload it returns the
    // current value, so this assignment then changes nothing.
    loadedFirmware.fileKind = ReadFile(OpenDialog1.FileName);
}

int TForm1::ReadFile(const QString& path) {
    // Loading a file replaces the bytes an upload may be sending.
    if (refuseDuringUpload())
        return loadedFirmware.fileKind;

    loadedFirmware.codePtr = loadedFirmware.codeBuffer;
    // The bytes of the file loaded before are overwritten below: whatever happens next, no
    // file is loaded until this one is.
    loadedFirmware.fileKind = 0;
    const FileLoad load = loadFirmwareFile(QFile::encodeName(path).toStdString(),
                                           loadedFirmware.codeBuffer, kCodeBufferSize);
    if (load.problem == FileProblem::TooLarge) {
        loadedFirmware.firmwareFileName = path;
        return refuse(this, QString("The firmware file is too large: it holds %1 bytes, and a "
                                    "firmware file holds at most %2 bytes.")
                                .arg(load.size)
                                .arg(kCodeBufferSize));
    }
    if (load.problem != FileProblem::None) {
        // Missing, unreadable, not a regular file, or changed while it was read.
        MessageBox(QString(kFileOpsText) + "\n\n" + fileProblemText(path, load.problem),
                   kFileErrorCaption, MsgButtons::OkCancel);
        blankPanels(this);
        // Nothing usable is in the buffer, so both lengths go to 0. firmwareFileName stays, and
        // the next dialog still starts in the folder of the file it names.
        loadedFirmware.sendLength = 0;
        loadedFirmware.codeBytesLoaded = 0;
        return 0;
    }
    loadedFirmware.firmwareFileName = path;
    loadedFirmware.sendLength = static_cast<int32_t>(load.size);
    // Kept apart from sendLength, which sendImage() later cuts down to the length of one packet;
    // this one goes on holding the size of the whole file.
    loadedFirmware.codeBytesLoaded = loadedFirmware.sendLength;

    // The decoded fields are kept even for a refused file; only fileKind marks it unusable.
    const FirmwareCheck c = checkFirmware(loadedFirmware.codeBuffer, loadedFirmware.sendLength);
    // A file without these fields leaves the earlier values standing. Button2Click() looks at the
    // packet size and the version only when fileKind is 2.
    if (c.hasPacketFields) {
        loadedFirmware.packetCount = c.packetCount;
        loadedFirmware.packetSize = c.packetSize;
        loadedFirmware.fileVersionRaw = c.fileVersionRaw;
    }
    if (c.hasVersion)
        loadedFirmware.fileVersion = c.fileVersion;
    // Taken before the general test below because this verdict can tell the user both sizes; the
    // other verdicts that are not Valid share one text.
    if (c.verdict == FirmwareCheck::Verdict::Incomplete)
        return refuse(this, QString("The firmware file is incomplete: its header describes %1 "
                                    "bytes, but the file holds only %2 bytes.")
                                .arg(c.bytesNeeded)
                                .arg(loadedFirmware.sendLength));
    if (c.verdict != FirmwareCheck::Verdict::Valid)
        return refuse(this, kInvalidText);
    loadedFirmware.fileKind = c.kind;
    const QString versionText = QString::fromStdString(c.versionText);
    const int encryption = c.encryption;
    const int64_t sizeShown = c.sizeShown;

    StatusBar1->SetPanelText(2, "File Name: " + QFileInfo(path).fileName());
    StatusBar1->SetPanelText(1, "Version " + versionText);
    StatusBar1->SetPanelText(3, "File Size: " + QString::number(sizeShown) + " Bytes");
    // The blank clears an "Encrypted" left by the file loaded before.
    StatusBar1->SetPanelText(4, encryption == 1 ? "Encrypted" : " ");
    sessionLog().add(QString("Firmware file loaded: %1, version %2, %3 bytes, ")
                         .arg(path, versionText)
                         .arg(loadedFirmware.sendLength) +
                     (loadedFirmware.fileKind == 2 ? QString("%1 packets of %2 bytes")
                                                         .arg(loadedFirmware.packetCount)
                                                         .arg(loadedFirmware.packetSize)
                                                   : QString("old kind, not uploadable")));
    return loadedFirmware.fileKind;
}

} // namespace updater
