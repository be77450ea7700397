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

VersionCheck judgeUploadedVersion(int32_t ampVersion, uint32_t fileVersion, int32_t before) {
    if (static_cast<uint32_t>(ampVersion) != fileVersion)
        return VersionCheck::Wrong;
    return before >= 0 && static_cast<uint32_t>(before) == fileVersion ? VersionCheck::Unproven
                                                                       : VersionCheck::Confirmed;
}

namespace {
// Both versions in plain words, from what the amplifier reported last and the loaded file.
QString bothVersions() {
    const std::string amp = ampIdentity.ampVersionString().toStdString();
    const std::string file = mainWindow->loadedFirmware.image.versionText();
    const auto order = fileVersionOrder(mainWindow->loadedFirmware.fileVersion,
                                        static_cast<uint32_t>(ampIdentity.ampVersion.load()));
    return QString::fromStdString(versionsText(amp, file, order));
}
} // namespace

VersionVerdict verdictOf(VersionCheck result) {
    switch (result) {
    case VersionCheck::Confirmed:
        return {kVersionConfirmedText, QString(kVersionConfirmedText) + " " + bothVersions(),
                "Status -> Complete."};
    case VersionCheck::Unproven: {
        const QString amp = ampIdentity.ampVersionString();
        return {"Not proven: the amp ran " + amp + " already. Look at the LOW ring.",
                QString::fromStdString(versionCannotProveText(amp.toStdString())),
                "Status -> Not proven: look at the LOW ring."};
    }
    case VersionCheck::NoReply:
    case VersionCheck::Wrong:
        break;
    }
    return {kVersionWrongText, QString(kVersionWrongText) + " " + bothVersions(),
            "Status -> Error."};
}

void askAmpForFileVersion(std::function<void(VersionCheck)> answered) {
    mainWindow->askAmpForVersion([answered = std::move(answered)](const IdentityAnswer& answer) {
        if (answer.kind != IdentityAnswer::Kind::Replied) {
            MessageBox(kNotRespondingText, "Status", MsgButtons::Ok);
            mainWindow->deSelectCurrentMidi();
            answered(VersionCheck::NoReply);
            return;
        }
        answered(mainWindow->judgeVersion(answer.version));
    });
}

VersionCheck MainWindow::judgeVersion(int32_t ampVersion) const {
    // Only the file that was sent last has a "before" to compare with.
    const int32_t before =
        lastSent_.sent && lastSent_.fileVersionRaw == loadedFirmware.fileVersionRaw
            ? lastSent_.ampVersionBefore
            : -1;
    return judgeUploadedVersion(ampVersion, loadedFirmware.fileVersionRaw, before);
}

void MainWindow::askAmpForVersion(std::function<void(const IdentityAnswer&)> answered) {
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
    std::vector<std::function<void(const IdentityAnswer&)>> answered;
    answered.swap(versionAnswered_);
    for (const auto& then : answered)
        then(answer);
}

void MainWindow::holdCommandsWhileAsking(bool hold) {
    // Nothing may change the ports or the file while the amp is asked.
    for (QAction* a :
         {Firmware1, ReCheckforMididevices1, TestMidiConnection1, UploadCode1, CheckVersion1})
        a->setEnabled(!hold);
    Out1->setEnabled(!hold);
    In1->setEnabled(!hold);
}

void MainWindow::onCheckVersion() {
    if (refuseDuringUpload() || checkingVersion_)
        return;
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
    holdCommandsWhileAsking(true);
    const bool withFile = loadedFirmware.fileKind == 2;
    // After an upload of the loaded file the check confirms it; otherwise it only compares.
    const bool afterUpload =
        withFile && lastSent_.sent && lastSent_.fileVersionRaw == loadedFirmware.fileVersionRaw;
    sessionLog().add(withFile ? "Check Amp Version against " +
                                    QFileInfo(loadedFirmware.firmwareFileName).fileName()
                              : QString("Check Amp Version"));
    askAmpForFileVersion([this, withFile, afterUpload](VersionCheck result) {
        holdCommandsWhileAsking(false);
        checkingVersion_ = false;
        if (result == VersionCheck::NoReply)
            return; // the not-responding box has been shown
        const QString ampRuns = ampIdentity.ampVersionString();
        StatusBar2->SetPanelText(1, "Version " + ampRuns);
        if (afterUpload) {
            const VersionVerdict verdict = verdictOf(result);
            StatusBar2->SetPanelText(3, verdict.status);
            MessageBox(verdict.full, "Status", MsgButtons::Ok);
            return;
        }
        // No upload to confirm: the versions as they are, in plain words.
        QString text = "The amp runs " + ampRuns + ".";
        if (withFile)
            text = bothVersions();
        StatusBar2->SetPanelText(3, "Status -> Version checked.");
        MessageBox(text, "Status", MsgButtons::Ok);
    });
}

bool MainWindow::versionCheckUnderway() const {
    return !versionAnswered_.empty();
}

} // namespace updater
