// Run > Upload Code: the header message, the pause, then the packets, each sent by a worker
// while the GUI thread chases the lamps; the cancel spot, the closing shows and the end.

#include "app/AmpIdentity.h"
#include "app/LoadedFirmware.h"
#include "app/PortSelection.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/UploadState.h"

#include <QMetaObject>
#include <QPushButton>

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

char* codeStart = loadedFirmware.codeBuffer;
std::atomic<bool> packetDone{false};
std::atomic<MidiResult> packetResult{kMidiOk};
bool cancelUpload = false;
bool uploadCancelled = false;
bool uploadRunning = false;
bool uploadFinishing = false;
UploadOutcome lastUploadOutcome = UploadOutcome::None;

void resetUploadState() {
    codeStart = loadedFirmware.codeBuffer;
    packetDone = false;
    packetResult = kMidiOk;
    cancelUpload = false;
    uploadCancelled = false;
    uploadRunning = false;
    uploadFinishing = false;
    lastUploadOutcome = UploadOutcome::None;
}

namespace {
constexpr uint32_t kHeaderPauseMs = 2000;
constexpr uint32_t kAlwaysSentVersion = 0x00090909;

bool isAmpUsbPort(const char* name) {
    return std::strcmp(name, "USB Audio Device") == 0 ||
           std::strcmp(name, "KAVRO USB Interface") == 0;
}

// Packets confirmed sent in the upload that is running, for the failure message.
int packetsConfirmed = 0;

// Runs the end of an upload however the send ends, a thrown error included.
class UploadEnd {
  public:
    explicit UploadEnd(TForm1& form) : form_(form) {}
    ~UploadEnd() { form_.finishUpload(); }
    UploadEnd(const UploadEnd&) = delete;
    UploadEnd& operator=(const UploadEnd&) = delete;

  private:
    TForm1& form_;
};

// What stopped the upload when an error was thrown, in the user's words.
QString thrownReason() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "the computer ran out of memory";
    } catch (const std::system_error& e) {
        return QString("the computer could not start the task that sends the packets (%1)")
            .arg(QString::fromLocal8Bit(e.what()));
    } catch (const std::exception& e) {
        return QString("an unexpected error (%1)").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return "an unexpected error";
    }
}

QString versionText(uint32_t v) {
    return QString("%1%2.%3%4")
        .arg(QChar(((v >> 24) & 0x0F) + 0x30))
        .arg(QChar(((v >> 16) & 0x0F) + 0x30))
        .arg(QChar(((v >> 8) & 0x0F) + 0x30))
        .arg(QChar((v & 0x0F) + 0x30));
}
} // namespace

threader::threader(bool CreateSuspended)
    : data_(loadedFirmware.codePtr), length_(loadedFirmware.sendLength) {
    (void)CreateSuspended; // always created running
    thread_ = std::thread([this] { Execute(); });
}

threader::~threader() {
    if (thread_.joinable())
        thread_.join();
}

void threader::Execute() {
    Form1->MidiOut1->SysEx(data_, length_);
    packetResult.store(Form1->MidiOut1->LastSendResult(), std::memory_order_relaxed);
    packetDone.store(true, std::memory_order_release);
}

void TForm1::Button2Click() {
    if (uploadRunning) {
        refuseDuringUpload();
        return;
    }
    if (!portSelection.midiOutReady) {
        MessageBox("Select a MIDI Out Port", "Midi Error", MsgButtons::Ok);
        lastUploadOutcome = UploadOutcome::Refused;
        return;
    }
    codeStart = loadedFirmware.codePtr;
    StatusBar2->SetPanelText(3, " ");
    StatusBar2->SetPanelText(2, " ");
    lastUploadOutcome = UploadOutcome::Refused;

    bool send = false;
    if (loadedFirmware.fileKind == 0) {
        MessageBox("Select Firmware file", "File Error", MsgButtons::Ok);
    } else if (loadedFirmware.fileKind == 2) {
        send = !portSelection.midiInReady || loadedFirmware.fileVersion <= kAlwaysSentVersion ||
               ampIdentity.ampVersion.load() == -1;
        if (!send)
            MessageBox(
                QString("Firmware version %1 cannot be sent to an amp that reports its "
                        "version (the amp runs %2). Nothing was sent.")
                    .arg(versionText(loadedFirmware.fileVersion), ampIdentity.ampVersionString()),
                "Status", MsgButtons::Ok);
        // A packet longer than the MIDI system carries in one message would fail at once and
        // send the user looking at cables: say what is wrong before anything goes out.
        const size_t packetBytes = static_cast<size_t>(loadedFirmware.packetSize) + 37;
        const size_t limit = send ? MidiOut1->MaxSysExLength() : 0;
        if (limit != 0 && packetBytes > limit) {
            send = false;
            MessageBox(QString("This firmware's packets (%1 bytes) are larger than this MIDI "
                               "system can send in one message (%2 bytes). Nothing was sent.")
                           .arg(packetBytes)
                           .arg(limit),
                       "Midi Error", MsgButtons::Ok);
        }
    } else {
        MessageBox("This firmware file is of an old kind that cannot be uploaded. Nothing was "
                   "sent.",
                   "File Error", MsgButtons::Ok);
    }

    if (send) {
        // Nothing of an earlier upload, or of a close asked before it, carries into this one.
        cancelUpload = false;
        closeAfterUpload = false;
        uploadCancelled = false;
        uploadFinishing = false;
        packetDone = false;
        packetResult = kMidiOk;
        packetsConfirmed = 0;
        uploadRunning = true;
        setUploadCommandsEnabled(false);
        bool stopped = true;
        {
            UploadEnd end(*this);
            try {
                stopped = sendImage();
            } catch (...) {
                failUpload(packetsConfirmed, thrownReason());
            }
        }
        // A close asked during the upload happens now that it has ended, whichever way.
        if (closeAfterUpload) {
            closeAfterUpload = false;
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
        }
        if (stopped)
            return;
    }
    resetCodeUpload();
}

void TForm1::finishUpload() {
    uploadRunning = false;
    uploadFinishing = false;
    cancelUpload = false;
    loadedFirmware.codePtr = codeStart;
    Timer3->SetEnabled(false);
    Label3->hide();
    Label1->hide();
    Image2->hide();
    CGauge1->hide();
    setUploadCommandsEnabled(true);
}

bool TForm1::sendImage() {
    const char* portName = MidiOut1->ProductName(MidiOut1->Port());
    const bool usbPort = isAmpUsbPort(portName);

    // Preparation.
    Timer3->SetEnabled(true);
    CGauge1->show();
    CGauge1->SetForeColor(usbPort ? clGreen : clYellow);
    CGauge1->SetMinValue(0);
    // With fewer than two packets the range 0 .. count-1 is empty or a single value: the gauge
    // then counts 0 .. 1 and fills when the packets are out.
    const bool smallImage = loadedFirmware.packetCount < 2;
    CGauge1->SetMaxValue(smallImage ? 1 : loadedFirmware.packetCount - 1);
    CGauge1->SetProgress(0);
    Button1->setEnabled(true);
    Button1->setFocus();

    // The header message, on this thread.
    MidiOut1->SysEx(loadedFirmware.codePtr, kHeaderLength);
    if (MidiOut1->LastSendResult() != kMidiOk)
        return failUpload(0, QString(), nullptr);
    ProcessMessages();
    for (::RingLed& ring : RingLed)
        ring.lightOnly(0);
    Sleep(kHeaderPauseMs);
    Label1->show();
    loadedFirmware.codePtr += kHeaderLength;
    loadedFirmware.sendLength = loadedFirmware.packetSize + 37;
    const uint32_t stepMs = static_cast<uint32_t>((loadedFirmware.sendLength / 2) * 2 / 75);
    int ring1Pos = 0;
    int ring2Pos = 0;

    std::unique_ptr<threader> worker;
    for (int i = 0; i < loadedFirmware.packetCount; ++i) {
        packetDone.store(false, std::memory_order_relaxed);
        worker = std::make_unique<threader>(false);
        // At least one whole pass per packet, however fast the port returns: the pass is the
        // pace the amplifier is given, as nothing tells when it is ready for the next packet.
        do {
            ProcessMessages();
            for (int j = 0; j < RingLed[0].ledCount(); ++j) {
                RingLed[0].lightOnly(j);
                ProcessMessages();
                Sleep(stepMs);
                ProcessMessages();
            }
            const int next = (ring1Pos + 1) % RingLed[1].ledCount();
            if (next != ring1Pos)
                RingLed[1].lightOnly(next);
            ring1Pos = next;
        } while (!packetDone.load(std::memory_order_acquire));
        if (packetResult.load(std::memory_order_relaxed) != kMidiOk)
            return failUpload(i, QString(), &worker);
        packetsConfirmed = i + 1;
        loadedFirmware.codePtr += loadedFirmware.sendLength;
        CGauge1->SetProgress(smallImage ? 1 : i);
        const int p = ((2 * i + 1) / 12) % RingLed[2].ledCount();
        if (p != ring2Pos) {
            RingLed[2].lightOnly(p);
            ring2Pos = p;
        }
        if (cancelUpload) {
            cancelPath(worker);
            return true;
        }
        worker.reset();
    }
    if (smallImage)
        CGauge1->SetProgress(1);
    Label1->hide();
    uploadFinishing = true;

    // Normal end.
    if (usbPort) {
        flashVfyShow(19);
        flashPrgShow(12);
    } else {
        flashVfyShow(22);
        flashPrgShow(14);
    }
    loadedFirmware.codePtr = codeStart;
    CGauge1->hide();
    lastUploadOutcome = UploadOutcome::Sent;
    if (wizardRunning) {
        if (hooks.raiseWizard)
            hooks.raiseWizard();
    } else {
        resetCodeUpload();
        MessageBox("Firmware Sent! IMPORTANT: Wait for all LED movement to stop on amp. LOW ring "
                   "should be lit all green to show success. Turn amp off, wait 5 seconds,\n"
                   "turn back on. You should now be running the new code. (To verify version on "
                   "ZUL1/ZUL2, power up holding A and D. Three version digits will sequence.)",
                   "Status", MsgButtons::Ok);
    }
    finishUpload();
    deSelectCurrentMidi();
    return false;
}

void TForm1::cancelPath(std::unique_ptr<threader>& worker) {
    Timer3->SetEnabled(false);
    Label3->hide();
    ProcessMessages();
    MessageBox("User terminated code upload. Switch the amp off, wait 5 seconds, then turn the "
               "amp back on.",
               "Status", MsgButtons::Ok);
    StatusBar2->SetPanelText(3, "Status -> Upload Terminated.");
    cancelUpload = false;
    loadedFirmware.codePtr = codeStart;
    worker.reset();
    for (::RingLed& ring : RingLed)
        ring.allOff();
    CGauge1->hide();
    uploadCancelled = true;
    lastUploadOutcome = UploadOutcome::Cancelled;
    finishUpload();
    if (hooks.restartWizard)
        hooks.restartWizard();
}

bool TForm1::failUpload(int packetsSent, const QString& reason, std::unique_ptr<threader>* worker) {
    // Stop at once, never report success, and put the window back so the user can check the
    // connection and start again.
    if (worker)
        worker->reset();
    resetCodeUpload();
    finishUpload();
    StatusBar2->SetPanelText(3, "Status -> Upload Failed.");
    lastUploadOutcome = UploadOutcome::Failed;
    // Only a port that stopped taking data sends the user to the cable.
    const bool portFault = reason.isEmpty();
    MessageBox(QString("The firmware upload failed: %1 after %2 of %3 packets. Switch the amp "
                       "off, wait 5 seconds, turn it back on, %4select the ports again and "
                       "repeat the upload.")
                   .arg(portFault ? QString("the MIDI port stopped taking data") : reason,
                        QString::number(packetsSent), QString::number(loadedFirmware.packetCount),
                        portFault ? QString("check the MIDI connection, ") : QString()),
               portFault ? "Midi Error" : "Status", MsgButtons::Ok);
    deSelectCurrentMidi();
    return true;
}

void TForm1::resetCodeUpload() {
    Timer3->SetEnabled(false);
    Label3->hide();
    for (::RingLed& ring : RingLed)
        ring.allOff();
    loadedFirmware.codePtr = codeStart;
    CGauge1->hide();
    StatusBar2->SetPanelText(2, " ");
}

void TForm1::CancelMouseDown(Qt::MouseButton, int, int) {
    Image2->show();
}

void TForm1::CancelMouseUp(Qt::MouseButton, int, int) {
    cancelUpload = true;
    Label1->hide();
    Image2->hide();
}

void TForm1::Timer3Timer() {
    Label3->setVisible(!Label3->isVisible());
}
