#include "app/VersionCheck.h"

#include "app/AmpIdentity.h"
#include "app/LoadedFirmware.h"
#include "app/MainWindow.h"
#include "app/PortSelection.h"
#include "app/UploadState.h"
#include "firmware/FirmwareTexts.h"
#include "identity/IdentityQuery.h"
#include "platform/Clock.h"
#include "platform/SessionLog.h"
#include "upload/UploadMessages.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>

namespace updater {

namespace {
// Restores the cursor however the wait ends.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Reopens the port last opened in `menu` when none is open now: the end of an upload closes
// the ports, and the check comes after it.
void reopen(QMenu* menu, const QString& name, const std::function<QString(int)>& productName) {
    if (name.isEmpty())
        return;
    const auto items = menu->actions();
    for (int i = 1; i < items.size(); ++i)
        if (productName(Tag(items[i])) == name) {
            items[i]->trigger();
            return;
        }
}
} // namespace

bool bothPortsOpen() {
    if (!Form1->portSelection.midiOutReady) {
        MessageBox("Please select Midi Out Device", "Status", MsgButtons::Ok);
        return false;
    }
    if (!Form1->portSelection.midiInReady) {
        MessageBox("Please select Midi In Device", "Status", MsgButtons::Ok);
        return false;
    }
    return true;
}

VersionVerdict verdictOf(VersionCheck result) {
    if (result == VersionCheck::Confirmed)
        return {kVersionConfirmedText, "Status -> Complete."};
    return {kVersionWrongText, "Status -> Error."};
}

VersionCheck askAmpForFileVersion() {
    BusyCursor busy;
    ampIdentity.lastReplyKind.store(0, std::memory_order_release);
    Form1->initTimeout(IdentityQuery::kReplyWaitMs);
    for (int i = 0; i < 3; ++i)
        Form1->sendIdentityRequest();
    while (ampIdentity.lastReplyKind.load(std::memory_order_acquire) != 0x7E) {
        ProcessMessages();
        if (Form1->timeoutCheck())
            return VersionCheck::NoReply;
        // The window stays responsive and the processor is not kept busy.
        Sleep(IdentityQuery::kPollMs);
    }
    // The reply's digits and the file's header bytes both hold one digit value per byte.
    return static_cast<uint32_t>(ampIdentity.ampVersion.load(std::memory_order_acquire)) ==
                   Form1->loadedFirmware.fileVersionRaw
               ? VersionCheck::Confirmed
               : VersionCheck::Wrong;
}

void TForm1::CheckVersion1Click() {
    if (refuseDuringUpload() || checkingVersion_)
        return;
    if (loadedFirmware.fileKind != 2) {
        MessageBox(kSelectFirmwareText, kFileErrorCaption, MsgButtons::Ok);
        return;
    }
    if (!portSelection.midiOutReady && !portSelection.midiInReady)
        populateMidiSelect();
    if (!portSelection.midiOutReady)
        reopen(Out1, lastOutPortName,
               [this](int i) { return QString::fromLocal8Bit(MidiOut1->ProductName(i)); });
    if (!portSelection.midiInReady)
        reopen(In1, lastInPortName,
               [this](int i) { return QString::fromLocal8Bit(MidiIn1->ProductName(i)); });
    if (!bothPortsOpen())
        return;
    checkingVersion_ = true;
    // The window stays live while it waits: nothing may change the ports or the file meanwhile.
    const std::initializer_list<QAction*> held = {Firmware1, ReCheckforMididevices1,
                                                  TestMidiConnection1, UploadCode1, CheckVersion1};
    for (QAction* a : held)
        a->setEnabled(false);
    Out1->setEnabled(false);
    In1->setEnabled(false);
    sessionLog().add("Check Amp Version against " +
                     QFileInfo(loadedFirmware.firmwareFileName).fileName());
    const VersionCheck result = askAmpForFileVersion();
    for (QAction* a : held)
        a->setEnabled(true);
    Out1->setEnabled(true);
    In1->setEnabled(true);
    checkingVersion_ = false;
    if (result == VersionCheck::NoReply)
        return; // the not-responding box has been shown
    // The reply's display reaches the window by a queued call: the version is shown now.
    StatusBar2->SetPanelText(1, "Version " + ampIdentity.ampVersionString());
    const VersionVerdict verdict = verdictOf(result);
    StatusBar2->SetPanelText(3, verdict.status);
    MessageBox(verdict.text, "Status", MsgButtons::Ok);
}

} // namespace updater
