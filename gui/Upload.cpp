// Run > Upload Code: the start checks, then an UploadSession sends the header, the pause and the
// packets on a thread of its own. Starting returns at once; the session's reports reach the
// window through the session bridge, and its end arrives there as an event. The cancel spot,
// the closing shows, the figures on the gauge and the end.

#include "amp/IdentityQuery.h"
#include "firmware/FirmwareTexts.h"
#include "gui/AmpIdentity.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/SessionBridge.h"
#include "gui/UploadState.h"
#include "gui/UploadTexts.h"
#include "gui/kit/SessionLog.h"
#include "gui/panel/LedImage.h"
#include "gui/panel/LedShows.h"
#include "upload/UploadMessages.h"
#include "upload/UploadSession.h"

#include <QMetaObject>
#include <QPushButton>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

namespace updater {

void UploadState::reset() {
    cancelUpload = false;
    uploadCancelled = false;
    uploadRunning = false;
    uploadFinishing = false;
    lastUploadOutcome = UploadOutcome::None;
}

namespace {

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

QString reasonOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return thrownReason();
    }
}

// The caption of a start check's refusal box.
const char* captionOf(StartRefusal::Reason reason) {
    switch (reason) {
    case StartRefusal::Reason::NoFile:
    case StartRefusal::Reason::OldKind:
        return kFileErrorCaption;
    case StartRefusal::Reason::VersionRefused:
        return "Status";
    case StartRefusal::Reason::NoOutPort:
    case StartRefusal::Reason::PacketTooLarge:
    case StartRefusal::Reason::OtherWriter:
    case StartRefusal::Reason::None:
        break;
    }
    return "Midi Error";
}

// A time left on the gauge.
QString timeLeft(uint64_t ms) {
    return QString::fromStdString(minutesText(ms, SecondsRounding::Up));
}

} // namespace

// What the window shows of a running upload, drawn from the session's reports on the GUI
// thread, and the figures on the gauge.
class UploadView {
  public:
    UploadView(MainWindow& form, int packets, uint32_t stepMs, int packetBytes, bool usbPort)
        : form_(form), count_(packets), stepMs_(stepMs), packetBytes_(packetBytes),
          passes_(UploadSession::finishingPasses(usbPort)),
          finishingMs_(UploadSession::finishingMs(usbPort)) {}

    void phase(UploadPhase p) {
        phase_ = p;
        switch (p) {
        case UploadPhase::Header:
            text("Starting the upload…");
            break;
        case UploadPhase::Pause:
            for (updater::RingLed& ring : form_.RingLed)
                ring.lightOnly(0);
            text("Starting the upload: the amp is getting ready…");
            break;
        case UploadPhase::Packets:
            form_.Label1->show();
            progressAt_ = GetTickCount();
            packetText(0);
            break;
        case UploadPhase::Finishing:
            // Every packet is out: the cancel spot goes, and with it the keyboard's cancel.
            form_.Label1->hide();
            form_.CancelUpload1->setEnabled(false);
            form_.uploadState.uploadFinishing = true;
            form_.CGauge1->SetProgress(form_.CGauge1->MaxValue());
            finishingText(0);
            break;
        }
    }

    void step(const UploadStep& s) {
        if (s.phase == UploadPhase::Finishing) {
            showStep(form_.RingLed, s.step, s.show == FinishingShow::Program);
            int done = s.pass * UploadSession::kStepsPerPass +
                       (s.show == FinishingShow::Verify ? s.step : 11 - s.step);
            uint32_t doneMs = 0;
            if (s.show == FinishingShow::Verify)
                doneMs = uint32_t(done) * kVerifyStepMs;
            else
                doneMs = uint32_t(passes_.verify * UploadSession::kStepsPerPass) * kVerifyStepMs +
                         uint32_t(done) * kProgramStepMs;
            finishingText(doneMs);
            return;
        }
        if (s.phase != UploadPhase::Packets)
            return;
        form_.RingLed[0].lightOnly(s.step);
        if (s.ring1 != ring1_) {
            form_.RingLed[1].lightOnly(s.ring1);
            ring1_ = s.ring1;
        }
        ring2(s.ring2);
        packet_ = s.packet;
        packetText(GetTickCount() - progressAt_);
    }

    void progress(const UploadProgress& p) {
        sent_ = p.packetsSent;
        elapsedMs_ = p.packetsElapsedMs;
        progressAt_ = GetTickCount();
        form_.CGauge1->SetProgress(count_ < 2 ? 1 : p.packetsSent - 1);
        // Ring 2 steps once every six packets.
        ring2(((2 * (p.packetsSent - 1) + 1) / 12) % UploadSession::kStepsPerPass);
        packetText(0);
    }

    int packetsSent() const { return sent_; }

    // Ends a drawing call: whatever it changed on the window (lamps, gauge, labels) is painted
    // now, in one pass, so the step is on screen while the session waits out the step.
    void paint() { paintChangedLamps(&form_); }

  private:
    void ring2(int lamp) {
        if (lamp != ring2_) {
            form_.RingLed[2].lightOnly(lamp);
            ring2_ = lamp;
        }
    }
    void text(const QString& t) { form_.CGauge1->SetText(t); }

    // The time one packet takes: its chase pass, or the port's pace once packets have gone
    // out (a port slower than a pass makes every packet take longer).
    uint64_t packetMs() const {
        const uint64_t pass = uint64_t{stepMs_} * UploadSession::kStepsPerPass;
        const uint64_t wire = UploadSession::wireMs(packetBytes_);
        const uint64_t measured = sent_ > 0 ? elapsedMs_ / uint64_t(sent_) : 0;
        return std::max({pass, wire, measured});
    }
    void packetText(uint32_t sinceProgressMs) {
        if (phase_ != UploadPhase::Packets)
            return;
        const int inFlight = std::min(std::max(sent_, packet_) + 1, count_);
        uint64_t left = packetMs() * uint64_t(count_ - sent_);
        left = left > sinceProgressMs ? left - sinceProgressMs : 0;
        text(QString("Packet %1 of %2 · %3 left")
                 .arg(inFlight)
                 .arg(count_)
                 .arg(timeLeft(left + finishingMs_)));
    }
    void finishingText(uint32_t doneMs) {
        const uint32_t left = finishingMs_ > doneMs ? finishingMs_ - doneMs : 0;
        text(QString("All %1 packets sent · the amp is finishing · %2 left")
                 .arg(count_)
                 .arg(timeLeft(left)));
    }

    MainWindow& form_;
    const int count_;
    const uint32_t stepMs_;
    const int packetBytes_;
    const UploadSession::FinishingPasses passes_;
    const uint32_t finishingMs_;
    UploadPhase phase_ = UploadPhase::Header;
    int sent_ = 0;
    int packet_ = 0;
    uint32_t elapsedMs_ = 0;
    uint32_t progressAt_ = 0;
    int ring1_ = 0;
    int ring2_ = 0;
};

namespace {
// The gauge, the cancel spot and its timer as an upload starts.
void showUploadStart(MainWindow& form, bool usbPort) {
    form.warningBlinkTimer->SetEnabled(true);
    form.CGauge1->show();
    form.CGauge1->SetForeColor(usbPort ? clGreen : clYellow);
    form.CGauge1->SetMinValue(0);
    // With fewer than two packets the range 0 .. count-1 is empty or a single value: the gauge
    // then counts 0 .. 1 and fills when the packets are out.
    const int32_t packets = form.loadedFirmware.image.header.packetCount;
    form.CGauge1->SetMaxValue(packets < 2 ? 1 : packets - 1);
    form.CGauge1->SetProgress(0);
    form.Button1->setEnabled(true);
    form.Button1->setFocus();
}

} // namespace

// The upload that runs: what the window shows of it and its session.
struct MainWindow::RunningUpload {
    RunningUpload(MainWindow& form, int packets, uint32_t stepMs, int packetBytes, bool usbPort)
        : view(form, packets, stepMs, packetBytes, usbPort) {}
    UploadView view;
    std::unique_ptr<UploadSession> session;
    // An error thrown on the GUI thread while the upload ran stopped it: the upload ends as
    // failed with this error, after the packets confirmed then.
    std::exception_ptr thrown;
    int packetsWhenThrown = 0;
};

// The session's own end cancels it and waits for its thread: an upload left behind never runs
// on without its window.
void MainWindow::EndRunningUpload::operator()(RunningUpload* run) const {
    delete run;
}

namespace {
// What the start checks judge, as the window stands now: the version is the one the amplifier
// reported last, when an input is open to hear it (`withVersion`).
UploadStart uploadStartNow(MainWindow& form, bool withVersion) {
    const FirmwareImage& image = form.loadedFirmware.image;
    UploadStart start;
    start.outPortOpen = form.portSelection.midiOutReady;
    start.kind = static_cast<FirmwareKind>(form.loadedFirmware.fileKind);
    start.fileVersion = image.header.fileVersion;
    start.packetSize = image.header.packetSize;
    start.ampReportsVersion =
        withVersion && form.portSelection.midiInReady && ampIdentity.ampVersion.load() != -1;
    start.ampVersionText = ampIdentity.ampVersionString().toStdString();
    readOutPort(start, *form.MidiOut1);
    return start;
}
} // namespace

void MainWindow::requestUpload() {
    if (uploadState.uploadRunning || askingBeforeUpload_) {
        refuseDuringUpload();
        return;
    }
    // Everything but the version first: the amplifier is asked only for a start that can go on.
    const StartRefusal refusal = checkUploadStart(uploadStartNow(*this, false));
    if (refusal.reason == StartRefusal::Reason::NoOutPort) {
        // Nothing else changes.
        MessageBox(QString::fromStdString(refusal.text), captionOf(refusal.reason), MsgButtons::Ok);
        uploadState.lastUploadOutcome = UploadOutcome::Refused;
        return;
    }
    StatusBar2->SetPanelText(3, " ");
    StatusBar2->SetPanelText(2, " ");
    uploadState.lastUploadOutcome = UploadOutcome::Refused;

    if (refusal) {
        MessageBox(QString::fromStdString(refusal.text), captionOf(refusal.reason), MsgButtons::Ok);
        resetCodeUpload();
        return;
    }
    if (!portSelection.midiInReady) {
        // No input: nothing tells which version the amplifier runs.
        versionBeforeUpload_ = -1;
        startUpload();
        return;
    }
    askingBeforeUpload_ = true;
    holdCommandsWhileAsking(true);
    sessionLog().add("Asking the amp which version it runs, before the upload");
    askAmpForVersion([this](const IdentityAnswer& answer) { continueUploadAfterAsking(answer); });
}

void MainWindow::continueUploadAfterAsking(const IdentityAnswer& answer) {
    askingBeforeUpload_ = false;
    if (answer.kind != IdentityAnswer::Kind::Replied) {
        // An amplifier waiting for its firmware may not answer: the upload goes on, judged by
        // what it said earlier, if anything.
        sessionLog().add("The amp did not say which version it runs");
    }
    const UploadStart start = uploadStartNow(*this, true);
    if (const StartRefusal refusal = checkUploadStart(start)) {
        refuseAfterAsking(QString::fromStdString(refusal.text), captionOf(refusal.reason));
        return;
    }
    versionBeforeUpload_ = start.ampReportsVersion ? ampIdentity.ampVersion.load() : -1;
    if (start.ampReportsVersion &&
        fileVersionOrder(loadedFirmware.fileVersion, static_cast<uint32_t>(versionBeforeUpload_)) ==
            FileVersionOrder::Older) {
        // A downgrade may be meant, never silent: asked before the first packet.
        const QString question = QString::fromStdString(olderFileText(
                                     start.ampVersionText, loadedFirmware.image.versionText())) +
                                 " " + kSendOlderQuestion;
        if (MessageBox(question, kOlderFirmwareCaption, MsgButtons::OkCancelSafe) != kMsgOk) {
            sessionLog().add("Upload not started: the file is older than what the amp runs");
            refuseAfterAsking(QString(), QString());
            return;
        }
    }
    holdCommandsWhileAsking(false);
    startUpload();
}

void MainWindow::refuseAfterAsking(const QString& text, const QString& caption) {
    holdCommandsWhileAsking(false);
    if (!text.isEmpty())
        MessageBox(text, caption, MsgButtons::Ok);
    resetCodeUpload();
    uploadState.lastUploadOutcome = UploadOutcome::Refused;
    if (logUploadEnd_) {
        logUploadEnd_ = false;
        logUploadOutcome();
    }
    emit uploadEnded();
}

void MainWindow::startUpload() {
    // Nothing of an earlier upload, or of a close asked before it, carries into this one.
    uploadState.startRun();
    lastSent_.sent = false;
    closeAfterUpload = false;
    uploadState.uploadRunning = true;
    setUploadCommandsEnabled(false);
    try {
        const bool usbPort = UploadSession::isAmpUsbPort(MidiOut1->ProductName(MidiOut1->Port()));
        showUploadStart(*this, usbPort);
        // The session sends a copy of the loaded file's bytes; the window keeps its image for
        // the next upload.
        const FirmwareCheck& header = loadedFirmware.image.header;
        std::unique_ptr<RunningUpload, EndRunningUpload> run(
            new RunningUpload(*this, header.packetCount, UploadSession::stepMs(header.packetSize),
                              header.packetSize + kPacketOverhead, usbPort));
        run->session = std::make_unique<UploadSession>(
            *MidiOut1,
            UploadImage{loadedFirmware.image.bytes, header.packetCount, header.packetSize},
            bridge_->uploadCallbacks());
        run->session->start();
        upload_ = std::move(run);
    } catch (...) {
        failUpload(0, thrownReason());
        uploadHasEnded(true);
    }
}

void MainWindow::stopUploadOnError(std::exception_ptr error) {
    if (!upload_ || upload_->thrown)
        return;
    upload_->thrown = std::move(error);
    upload_->packetsWhenThrown = upload_->view.packetsSent();
    upload_->session->cancel();
}

void MainWindow::drawUploadPhase(UploadPhase phase) {
    if (!upload_)
        return;
    upload_->view.phase(phase);
    upload_->view.paint();
}

void MainWindow::drawUploadReports(const std::optional<UploadStep>& step,
                                   const std::optional<UploadProgress>& progress) {
    if (!upload_)
        return;
    if (progress)
        upload_->view.progress(*progress);
    if (step)
        upload_->view.step(*step);
    upload_->view.paint();
}

void MainWindow::uploadSessionEnded(const UploadResult& result) {
    if (!upload_)
        return;
    // The session's thread has reported its end: it is over once it has returned.
    const std::unique_ptr<RunningUpload, EndRunningUpload> run = std::move(upload_);
    run->session->wait();
    bool stopped = true;
    if (run->thrown) {
        try {
            std::rethrow_exception(run->thrown);
        } catch (...) {
            failUpload(run->packetsWhenThrown, thrownReason());
        }
    } else {
        stopped = endUpload(result);
    }
    uploadHasEnded(stopped);
}

void MainWindow::uploadHasEnded(bool stopped) {
    finishUpload();
    // A close asked during the upload happens now that it has ended, whichever way.
    if (closeAfterUpload) {
        closeAfterUpload = false;
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
    if (!stopped)
        resetCodeUpload();
    if (logUploadEnd_) {
        logUploadEnd_ = false;
        logUploadOutcome();
    }
    emit uploadEnded();
}

bool MainWindow::uploadUnderway() const {
    return upload_ != nullptr || askingBeforeUpload_;
}

bool MainWindow::endUpload(const UploadResult& result) {
    switch (result.kind) {
    case UploadResult::Kind::Cancelled:
        cancelPath();
        return true;
    case UploadResult::Kind::Failed:
        if (result.error)
            return failUpload(result.packetsSent, reasonOf(result.error));
        return failUpload(result.packetsSent, QString());
    case UploadResult::Kind::Refused:
        // The window's own checks come first, so this is rare: say why, as the session does.
        resetCodeUpload();
        finishUpload();
        uploadState.lastUploadOutcome = UploadOutcome::Refused;
        MessageBox(QString::fromStdString(result.reason), "Midi Error", MsgButtons::Ok);
        return true;
    case UploadResult::Kind::Sent:
        break;
    }

    // Normal end.
    CGauge1->hide();
    uploadState.lastUploadOutcome = UploadOutcome::Sent;
    lastSent_ = {true, loadedFirmware.fileVersionRaw, versionBeforeUpload_};
    if (result.lostCycles > 0) {
        // A packet may be missing although every send went through: say so in a box of its own
        // (the log is never seen), with the upload shown as over, before the end message whose
        // signs on the amp tell.
        warningBlinkTimer->SetEnabled(false);
        Label3->hide();
        const QString warning = QString::fromStdString(lostCyclesText(result.lostCycles));
        Memo1->AddLine(warning);
        MessageBox(warning, "Warning", MsgButtons::Ok);
    }
    if (wizardRunning) {
        if (hooks.raiseWizard)
            hooks.raiseWizard();
    } else {
        resetCodeUpload();
        MessageBox(kFirmwareSentText, "Status", MsgButtons::Ok);
    }
    finishUpload();
    deSelectCurrentMidi();
    return false;
}

void MainWindow::finishUpload() {
    uploadState.uploadRunning = false;
    uploadState.uploadFinishing = false;
    uploadState.cancelUpload = false;
    warningBlinkTimer->SetEnabled(false);
    Label3->hide();
    Label1->hide();
    Image2->hide();
    CGauge1->hide();
    CGauge1->SetText(QString());
    setUploadCommandsEnabled(true);
}

void MainWindow::cancelPath() {
    warningBlinkTimer->SetEnabled(false);
    Label3->hide();
    ProcessMessages();
    MessageBox(kUploadTerminatedText, "Status", MsgButtons::Ok);
    StatusBar2->SetPanelText(3, "Status -> Upload Terminated.");
    uploadState.cancelUpload = false;
    for (updater::RingLed& ring : RingLed)
        ring.allOff();
    CGauge1->hide();
    uploadState.uploadCancelled = true;
    uploadState.lastUploadOutcome = UploadOutcome::Cancelled;
    finishUpload();
    if (hooks.restartWizard)
        hooks.restartWizard();
}

bool MainWindow::failUpload(int packetsSent, const QString& reason) {
    // Stop at once, never report success, and put the window back so the user can check the
    // connection and start again.
    resetCodeUpload();
    finishUpload();
    StatusBar2->SetPanelText(3, "Status -> Upload Failed.");
    uploadState.lastUploadOutcome = UploadOutcome::Failed;
    // Only a port that stopped taking data is a MIDI error.
    const bool portFault = reason.isEmpty();
    QString text = QString::fromStdString(uploadFailedText(
        packetsSent, loadedFirmware.image.header.packetCount, reason.toStdString()));
    // A MIDI system that stopped answering is named, so the user looks there first.
    if (const std::string problem = midiDriver().problem(); !problem.empty())
        text += "\n\n" + QString::fromStdString(problem);
    MessageBox(text, portFault ? "Midi Error" : "Status", MsgButtons::Ok);
    deSelectCurrentMidi();
    return true;
}

void MainWindow::resetCodeUpload() {
    warningBlinkTimer->SetEnabled(false);
    Label3->hide();
    for (updater::RingLed& ring : RingLed)
        ring.allOff();
    CGauge1->hide();
    StatusBar2->SetPanelText(2, " ");
}

void MainWindow::onCancelPress(Qt::MouseButton, int, int) {
    Image2->show();
}

void MainWindow::requestUploadCancel() {
    uploadState.cancelUpload = true;
    if (upload_)
        upload_->session->cancel();
}

void MainWindow::onCancelRelease(Qt::MouseButton, int, int) {
    requestUploadCancel();
    Label1->hide();
    Image2->hide();
}

void MainWindow::onCancelUpload() {
    // Once every packet is out there is nothing left to stop: the amp finishes on its own.
    if (!uploadState.uploadRunning || uploadState.cancelUpload || uploadState.uploadFinishing)
        return;
    const int answer = MessageBox(kCancelUploadQuestion, "Status", MsgButtons::OkCancel);
    // The last packet may have gone out, or the upload ended, while the question was open.
    if (answer != kMsgOk || !uploadState.uploadRunning || uploadState.uploadFinishing)
        return;
    onCancelPress(Qt::LeftButton, 0, 0);
    onCancelRelease(Qt::LeftButton, 0, 0);
}

void MainWindow::blinkWarning() {
    Label3->setVisible(!Label3->isVisible());
}

} // namespace updater
