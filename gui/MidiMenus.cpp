// The Midi menu: device lists, port choice, re-scan, and the main window's small commands.

#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/UploadState.h"
#include "gui/kit/IniFile.h"
#include "gui/kit/SessionLog.h"
#include "platform/SettingsTexts.h"
#include "upload/UploadMessages.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace updater {

// Fills the Midi menu's two port submenus, opens and closes the port the user picks, and keeps
// portSelection in step with the result. populateMidiSelect builds one item per device, tagged
// with its index, and a click reaches onOutPortChosen or onInPortChosen, which opens the port and
// records whether that worked. Other code closes a port by triggering the submenu's first item, so
// closing runs the same handlers. A re-scan destroys and initialises both port objects before the
// menus are rebuilt from them.
void PortSelection::reset() {
    midiOutPortIndex = -1;
    midiInPortIndex = -1;
    midiOutReady = false;
    midiInReady = false;
}

// Qt menus take a single & as the mark of an access key and show && as one &, so a device "A&B"
// becomes "A&&B" here and reads "A&B" in the menu.
QString menuCaption(const QString& deviceName) {
    QString caption = deviceName;
    return caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}

namespace {
QString portName(const char* name) {
    // A null name gives an empty pair of quotes instead of reading through the pointer.
    return "\"" + QString::fromLocal8Bit(name ? name : "") + "\"";
}

// Removes every item after "None" from a port submenu.
void clearDevices(QMenu* menu, QActionGroup* group) {
    // The list is a copy, so removing actions from the menu does not shift the indexes of this
    // loop.
    const auto items = menu->actions();
    for (int i = 1; i < items.size(); ++i) {
        group->removeAction(items[i]);
        menu->removeAction(items[i]);
        // Deletion waits for the event loop, so an action whose signal is still being handled
        // stays valid until then.
        items[i]->deleteLater();
    }
}
} // namespace

void MainWindow::populateMidiSelect() {
    // Ports in use are let go through the first item while the old items and their indexes still
    // exist; clearDevices comes after.
    if (MidiOut1->Using())
        outItem(0)->trigger();
    if (MidiIn1->Using())
        inItem(0)->trigger();
    // These counts are taken before the clearing, so they describe the old menus, first item
    // included.
    Memo1->AddLine(QString::number(Out1->actions().size()));
    Memo1->AddLine(QString::number(In1->actions().size()));
    clearDevices(Out1, OutGroup);
    clearDevices(In1, InGroup);
    for (int i = 0; i < MidiOut1->NumDevs(); ++i) {
        QAction* item =
            Out1->addAction(menuCaption(QString::fromLocal8Bit(MidiOut1->ProductName(i))));
        item->setCheckable(true);
        // The tag is the device index the handler passes to SetPort; it holds only until the
        // device list is read again.
        SetTag(item, i);
        OutGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { onOutPortChosen(item); });
    }
    for (int i = 0; i < MidiIn1->NumDevs(); ++i) {
        QAction* item =
            In1->addAction(menuCaption(QString::fromLocal8Bit(MidiIn1->ProductName(i))));
        item->setCheckable(true);
        SetTag(item, i);
        InGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { onInPortChosen(item); });
    }
}

void MainWindow::onOutPortChosen(QAction* Sender) {
    // The click may already have moved the check mark, so it is put back on the item whose tag
    // matches the port still selected.
    if (uploadState.uploadRunning || versionQuery_.joinable()) {
        // The port is sending: the choice waits until the upload (or the version check) has
        // ended.
        for (QAction* a : Out1->actions())
            if (Tag(a) == portSelection.midiOutPortIndex && a->isCheckable())
                a->setChecked(true);
        refuseDuringUpload();
        return;
    }
    // Logged before the index changes, while Port() still names the port being left.
    if (portSelection.midiOutReady)
        sessionLog().add("MIDI Out closed: " + portName(MidiOut1->ProductName(MidiOut1->Port())));
    portSelection.midiOutPortIndex = Tag(Sender);
    Sender->setChecked(true);
    // Index -1 means no port: the output is switched off and nothing is opened.
    if (portSelection.midiOutPortIndex == -1) {
        portSelection.midiOutReady = false;
        MidiOut1->SetUsing(false);
        return;
    }
    MidiOut1->SetPort(portSelection.midiOutPortIndex);
    MidiOut1->SetUsing(true);
    const QString name = portName(MidiOut1->ProductName(portSelection.midiOutPortIndex));
    // The result is read after SetUsing(true), which asks for the open. On failure the index keeps
    // the user's choice, so midiOutReady, not the index, tells whether the port can be used.
    if (MidiOut1->FOpenResult != kMidiOk) {
        sessionLog().add("MIDI Out did not open: " + name);
        MessageBox(kPortNotReadyText, "MIDI Error", MsgButtons::Ok);
        portSelection.midiOutReady = false;
        MidiOut1->SetUsing(false);
    } else {
        sessionLog().add("MIDI Out opened: " + name);
        lastOutPortName =
            QString::fromLocal8Bit(MidiOut1->ProductName(portSelection.midiOutPortIndex));
        portSelection.midiOutReady = true;
    }
}

// Follows the same steps as onOutPortChosen, for the input port and its own fields.
void MainWindow::onInPortChosen(QAction* Sender) {
    if (uploadState.uploadRunning || versionQuery_.joinable()) {
        for (QAction* a : In1->actions())
            if (Tag(a) == portSelection.midiInPortIndex && a->isCheckable())
                a->setChecked(true);
        refuseDuringUpload();
        return;
    }
    if (portSelection.midiInReady)
        sessionLog().add("MIDI In closed: " + portName(MidiIn1->ProductName(MidiIn1->Port())));
    portSelection.midiInPortIndex = Tag(Sender);
    Sender->setChecked(true);
    if (portSelection.midiInPortIndex == -1) {
        portSelection.midiInReady = false;
        MidiIn1->SetUsing(false);
        return;
    }
    MidiIn1->SetPort(portSelection.midiInPortIndex);
    MidiIn1->SetUsing(true);
    const QString name = portName(MidiIn1->ProductName(portSelection.midiInPortIndex));
    if (MidiIn1->FOpenResult != kMidiOk) {
        sessionLog().add("MIDI In did not open: " + name);
        MessageBox(kPortNotReadyText, "MIDI Error", MsgButtons::Ok);
        portSelection.midiInReady = false;
        MidiIn1->SetUsing(false);
    } else {
        sessionLog().add("MIDI In opened: " + name);
        lastInPortName =
            QString::fromLocal8Bit(MidiIn1->ProductName(portSelection.midiInPortIndex));
        portSelection.midiInReady = true;
    }
}

// The handlers refuse while uploadRunning is set, so endUpload and failUpload call finishUpload
// first; otherwise the ports would stay open.
void MainWindow::deSelectCurrentMidi() {
    if (MidiOut1->FOpenResult == kMidiOk)
        outItem(0)->trigger();
    if (MidiIn1->FOpenResult == kMidiOk)
        inItem(0)->trigger();
}

void MainWindow::reSelectCurrentMidi() {
    populateMidiSelect();
}

void MainWindow::recheckMidiDevices() {
    if (refuseDuringUpload())
        return;
    Label4->setText(QString::number(midiDriver().outCount()));
    Label5->setText(QString::number(midiDriver().inCount()));
    deSelectCurrentMidi();
    MidiOut1->SetUsing(true);
    MidiIn1->SetUsing(true);
    MidiOut1->Destroy();
    MidiIn1->Destroy();
    MidiOut1->Init();
    MidiIn1->Init();
    populateMidiSelect();
    // Storing the signature here keeps the next checkDeviceList from logging a change this re-scan
    // has already taken in.
    deviceSignature_ = midiDriver().deviceListSignature();
    if (const std::string problem = midiDriver().problem(); !problem.empty())
        MessageBox(QString::fromStdString(problem), "MIDI Error", MsgButtons::Ok);
}

void MainWindow::onRecheckMidiDevices() {
    recheckMidiDevices();
}

void MainWindow::onStartupHelp(bool wasChecked) {
    try {
        IniFile ini(settingsPath());
        // The setting is written before the check mark is set: if writing throws, the handler
        // below restores the earlier mark and the menu does not show a choice that was not saved.
        if (wasChecked) {
            ini.WriteBool("FIRST_TIME", "FT", false);
            StartupHelp1->setChecked(false);
        } else {
            ini.WriteBool("FIRST_TIME", "FT", true);
            StartupHelp1->setChecked(true);
            if (hooks.showWizard)
                hooks.showWizard();
        }
    } catch (const IniFileError&) {
        StartupHelp1->setChecked(wasChecked);
        MessageBox(kSettingsNotSavedText, kSettingsNotSavedCaption, MsgButtons::Ok);
    }
}

void MainWindow::onTestMidiConnection() {
    if (refuseDuringUpload())
        return;
    if (hooks.showTestDialog)
        hooks.showTestDialog();
}

void MainWindow::showWizardWhenReady() {
    // A message box during start-up keeps messages flowing before the wizard exists: the timer
    // then stays armed and shows the wizard on a later tick.
    if (!hooks.showWizard)
        return;
    // Stopped before the wizard opens, so no further tick asks for it again while it is being
    // shown.
    wizardTimer->SetEnabled(false);
    hooks.showWizard();
}

void MainWindow::onExit() {
    close();
}

void MainWindow::countOutDevices() {
    Label4->setText(QString::number(midiDriver().outCount()));
}

void MainWindow::countInDevices() {
    Label5->setText(QString::number(midiDriver().inCount()));
}

void MainWindow::logDeviceChange(unsigned code) {
    // Four hex digits padded with zeros: 0x0007 is logged as "0007".
    Memo1->AddLine(QString("%1").arg(code, 4, 16, QChar('0')).toUpper());
}

void MainWindow::checkDeviceList() {
    // The OS sends no device-change message here: compare the device list once a second and
    // log a change of the device tree. The menus are not rebuilt; Re-Check does that.
    const std::string now = midiDriver().deviceListSignature();
    if (now != deviceSignature_) {
        // Must be read before the next line overwrites the old signature. An empty one stands for
        // a MIDI system that was not answering, so going from empty to a list counts as coming up,
        // while one list replacing another is only logged.
        const bool cameUp = deviceSignature_.empty();
        deviceSignature_ = now;
        logDeviceChange(0x0007);
        // The MIDI system answered only after the window opened, or came back after it had
        // stopped answering: the ports are counted again and the menus list them. A port the
        // user still has open is left alone.
        if (cameUp && !uploadState.uploadRunning && !portSelection.midiOutReady &&
            !portSelection.midiInReady) {
            // Both ports are initialised again before the menus are filled, since
            // populateMidiSelect reads the counts and names from them.
            MidiOut1->Destroy();
            MidiIn1->Destroy();
            MidiOut1->Init();
            MidiIn1->Init();
            populateMidiSelect();
        }
    }
}

void MainWindow::setUploadCommandsEnabled(bool enabled) {
    for (QAction* a :
         {Firmware1, ReCheckforMididevices1, TestMidiConnection1, UploadCode1, CheckVersion1})
        a->setEnabled(enabled);
    Out1->setEnabled(enabled);
    In1->setEnabled(enabled);
    // Cancel is the reverse of the other commands: startUpload passes false, which enables it, and
    // finishUpload passes true, which disables it again.
    CancelUpload1->setEnabled(!enabled);
    // The upload's gauge, warning and cancel spot must be seen and reached while it runs.
    if (hooks.uploadUnderway)
        hooks.uploadUnderway(!enabled);
}

} // namespace updater
