#include "gui/VersionCheck.h"

#include "amp/IdentityQuery.h"
#include "firmware/FirmwareTexts.h"
#include "gui/AmpIdentity.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/SessionBridge.h"
#include "gui/UploadState.h"
#include "gui/kit/Clock.h"
#include "gui/kit/SessionLog.h"
#include "platform/ThreadName.h"
#include "upload/UploadMessages.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>

#include <system_error>
#include <vector>

namespace updater {

namespace {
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
    if (!mainWindow->portSelection.midiOutReady) {
        MessageBox("Please select Midi Out Device", "Status", MsgButtons::Ok);
        return false;
    }
    if (!mainWindow->portSelection.midiInReady) {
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

void askAmpForFileVersion(std::function<void(VersionCheck)> answered) {
    mainWindow->askAmpForVersion(std::move(answered));
}

void MainWindow::askAmpForVersion(std::function<void(VersionCheck)> answered) {
    // A question already on its way answers this one too.
    const bool asking = versionCheckUnderway();
    versionAnswered_.push_back(std::move(answered));
    if (asking)
        return;
    // The window stays live and the cursor busy until the answer arrives through the bridge.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        versionQuery_ = std::thread([this] {
            nameThisThread("version query");
            bridge_->postIdentityAnswer(identityQuery_->ask());
        });
    } catch (const std::system_error&) {
        // No thread to wait on: nothing was asked, and the user hears as much.
        IdentityAnswer none;
        none.kind = IdentityAnswer::Kind::NotSent;
        bridge_->postIdentityAnswer(none);
    }
}

void MainWindow::versionQueryAnswered(const IdentityAnswer& answer) {
    if (versionQuery_.joinable())
        versionQuery_.join();
    QApplication::restoreOverrideCursor();
    VersionCheck result = VersionCheck::NoReply;
    if (answer.kind != IdentityAnswer::Kind::Replied) {
        MessageBox(kNotRespondingText, "Status", MsgButtons::Ok);
        deSelectCurrentMidi();
    } else {
        // The reply's digits and the file's header bytes both hold one digit value per byte.
        result = static_cast<uint32_t>(answer.version) == loadedFirmware.fileVersionRaw
                     ? VersionCheck::Confirmed
                     : VersionCheck::Wrong;
    }
    std::vector<std::function<void(VersionCheck)>> answered;
    answered.swap(versionAnswered_);
    for (const auto& then : answered)
        then(result);
}

void MainWindow::onCheckVersion() {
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
    const std::vector<QAction*> held = {Firmware1, ReCheckforMididevices1, TestMidiConnection1,
                                        UploadCode1, CheckVersion1};
    for (QAction* a : held)
        a->setEnabled(false);
    Out1->setEnabled(false);
    In1->setEnabled(false);
    sessionLog().add("Check Amp Version against " +
                     QFileInfo(loadedFirmware.firmwareFileName).fileName());
    askAmpForFileVersion([this, held](VersionCheck result) {
        for (QAction* a : held)
            a->setEnabled(true);
        Out1->setEnabled(true);
        In1->setEnabled(true);
        checkingVersion_ = false;
        if (result == VersionCheck::NoReply)
            return; // the not-responding box has been shown
        StatusBar2->SetPanelText(1, "Version " + ampIdentity.ampVersionString());
        const VersionVerdict verdict = verdictOf(result);
        StatusBar2->SetPanelText(3, verdict.status);
        MessageBox(verdict.text, "Status", MsgButtons::Ok);
    });
}

bool MainWindow::versionCheckUnderway() const {
    return !versionAnswered_.empty();
}

} // namespace updater
