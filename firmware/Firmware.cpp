/*
 * Reads a syx firmware file into one shared buffer, decodes its header into globals and shows the
 * result on the status bar. Firmware1Click picks the path and ReadFile does the work: it loads the
 * bytes, decodes the fields of type 22 or 25, and only then tests whether the header holds.
 * fileKind carries the outcome, 0 for a refused file, 1 for type 22 and 2 for type 25. The other
 * globals can hold values of a refused file, so fileKind has to be looked at first.
 */
#include "firmware/Firmware.h"

#include "app/Unit1.h"
#include "upload/UploadState.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

char codeBuffer[kCodeBufferSize];
char* codePtr = codeBuffer;
int32_t sendLength = 0;
int32_t fileKind = 0;
int32_t packetCount = 0;
int32_t packetSize = 0;
uint32_t fileVersion = 0;
uint32_t fileVersionRaw = 0;
QString firmwareFileName;
int32_t codeBytesLoaded = 0;

namespace {
const char* const kFileOpsText =
    "Can't perform one of the following file operations: Open, Seek, Read, Close.";
const char* const kInvalidText = "Not a valid KAVRO code file";
const char* const kFileErrorCaption = "File Error";

// char may be signed, so without the cast a byte such as 0xF0 could read as -16 and fail the
// comparison with 0xF0.
uint8_t byteAt(int offset) {
    return static_cast<uint8_t>(codeBuffer[offset]);
}

void blankPanels(TForm1* form) {
    for (int i = 1; i <= 4; ++i)
        form->StatusBar1->SetPanelText(i, " ");
}

// Returns 0 so that ReadFile can report, blank the panels and leave in one statement; it also
// takes back a fileKind set before the header test.
int refuse(TForm1* form, const QString& text) {
    MessageBox(text, kFileErrorCaption, MsgButtons::Ok);
    blankPanels(form);
    fileKind = 0;
    return 0;
}
} // namespace

// The lowest digit comes first: bytes 5, 2, 0, 0, 0, 0, 0, 0 give 0x25, which is 37. Bytes are not
// masked, so one above 0x0F spills into the next digit.
uint32_t decodeDigits(const char* bytes) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (4 * i);
    return value;
}

void resetFirmwareState() {
    std::memset(codeBuffer, 0, sizeof codeBuffer);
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
    if (refuseDuringUpload())
        return;
    OpenDialog1.Filter = "Syx files (*.syx)|*.syx";
    if (!OpenDialog1.Execute(this))
        return;
    // During an upload ReadFile returns the current fileKind, so this assignment then changes
    // nothing.
    fileKind = ReadFile(OpenDialog1.FileName);
}

int TForm1::ReadFile(const QString& path) {
    // Loading a file replaces the bytes an upload may be sending.
    if (refuseDuringUpload())
        return fileKind;

    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        MessageBox(kFileOpsText, kFileErrorCaption, MsgButtons::OkCancel);
        fileKind = 0;
        return 0;
    }
    codePtr = codeBuffer;
    firmwareFileName = path;

    const qint64 length = file.size();
    // Tested before the read, which stores straight into codeBuffer with length as its only limit.
    if (length > kCodeBufferSize) {
        return refuse(this, QString("The firmware file is too large: it holds %1 bytes, and a "
                                    "firmware file holds at most %2 bytes.")
                                .arg(length)
                                .arg(kCodeBufferSize));
    }
    // One read of the whole file; a file that changed size meanwhile reads short or long and is
    // refused rather than half-loaded.
    const qint64 got = length > 0 ? file.read(codeBuffer, length) : 0;
    char extra;
    if (got != length || file.read(&extra, 1) != 0) {
        MessageBox(kFileOpsText, kFileErrorCaption, MsgButtons::OkCancel);
        fileKind = 0;
        return 0;
    }
    file.close();
    sendLength = static_cast<int32_t>(got);
    codeBytesLoaded = sendLength;

    // Too short for the header: what lies past the end would be bytes of an earlier file.
    if (sendLength < kHeaderLength)
        return refuse(this, kInvalidText);

    const uint8_t b0 = byteAt(0);
    const uint32_t maker = (uint32_t(byteAt(1)) << 16) | (uint32_t(byteAt(2)) << 8) | byteAt(3);
    const uint8_t b4 = byteAt(4);
    const uint8_t type = byteAt(6);

    QString versionText;
    int encryption = 0;
    int64_t sizeShown = 0;
    if (type == 22) {
        fileVersion = 1;
        versionText = "Old  ";
        encryption = byteAt(15) & 0x0F;
        fileKind = 1;
        sizeShown = sendLength;
    } else if (type == 25) {
        const uint8_t d[4] = {
            static_cast<uint8_t>(byteAt(31) & 0x0F), static_cast<uint8_t>(byteAt(32) & 0x0F),
            static_cast<uint8_t>(byteAt(33) & 0x0F), static_cast<uint8_t>(byteAt(34) & 0x0F)};
        fileVersion =
            (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
        // Keeps the bytes unmasked: a first byte of 0x43 stays 0x43 here, while its digit in
        // fileVersion is 3.
        fileVersionRaw = (uint32_t(byteAt(31)) << 24) | (uint32_t(byteAt(32)) << 16) |
                         (uint32_t(byteAt(33)) << 8) | byteAt(34);
        versionText = QString("%1%2.%3%4")
                          .arg(QChar(d[0] + 0x30))
                          .arg(QChar(d[1] + 0x30))
                          .arg(QChar(d[2] + 0x30))
                          .arg(QChar(d[3] + 0x30));
        encryption = byteAt(35) & 0x0F;
        // A last digit of 8 or more makes the int32_t negative, which is refused below before the
        // sizes are multiplied.
        packetCount = static_cast<int32_t>(decodeDigits(codeBuffer + 7));
        packetSize = static_cast<int32_t>(decodeDigits(codeBuffer + 15));
        sizeShown = static_cast<int32_t>(decodeDigits(codeBuffer + 23));
        fileKind = 2;
    }

    if (b0 != 0xF0 || maker != 0x1B || b4 != 0x12 || (type != 22 && type != 25))
        return refuse(this, kInvalidText);

    if (type == 25) {
        // The upload sends packetCount messages of packetSize + 37 bytes after the header; a
        // header that promises more than the file holds could never be sent whole.
        if (packetCount < 0 || packetSize < 0)
            return refuse(this, kInvalidText);
        // The 64-bit product cannot overflow for two non-negative int32_t fields. A count of 10
        // and a size of 256 need 10 * 293 = 2930 bytes beyond the header.
        const int64_t needed = kHeaderLength + int64_t(packetCount) * (int64_t(packetSize) + 37);
        if (needed > sendLength)
            return refuse(this, QString("The firmware file is incomplete: its header describes "
                                        "%1 bytes, but the file holds only %2 bytes.")
                                    .arg(needed)
                                    .arg(sendLength));
    }

    StatusBar1->SetPanelText(2, "File Name: " + QFileInfo(path).fileName());
    StatusBar1->SetPanelText(1, "Version " + versionText);
    StatusBar1->SetPanelText(3, "File Size: " + QString::number(sizeShown) + " Bytes");
    // Type 22 takes this value from byte 15 and type 25 from byte 35; anything but 1 leaves the
    // panel blank.
    StatusBar1->SetPanelText(4, encryption == 1 ? "Encrypted" : " ");
    return fileKind;
}
