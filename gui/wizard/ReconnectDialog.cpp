/*
 * Builds the reconnect dialog and turns each OK release into one of two actions: closing it, or
 * starting a firmware version check. The check needs both MIDI ports open, which the two device
 * lists provide through chooseInPort and chooseOutPort. Its result comes back through a callback
 * that either leaves the dialog ready for another try or replaces the message with the verdict,
 * after which the next OK closes. The flags confirmPending and confirming_ carry this state
 * between clicks.
 */
#include "gui/wizard/ReconnectDialog.h"

#include "gui/AmpIdentity.h"
#include "gui/LoadedFirmware.h"
#include "gui/MainWindow.h"
#include "gui/PortSelection.h"
#include "gui/VersionCheck.h"
#include "gui/kit/Clock.h"
#include "gui/kit/Dialogs.h"
#include "gui/wizard/WizardArt.h"
#include "gui/wizard/WizardControls.h"
#include "upload/UploadMessages.h"

#include <QComboBox>
#include <QToolButton>

namespace updater {

ReconnectDialog* reconnectDialog = nullptr;

namespace {
// Width and height are passed as 0 because adjustSize sizes the label to its text; that call must
// follow setFont, or the size would be measured with another font.
QLabel* makeHeading(QWidget* parent, const QString& name, int left, int top, const QString& text) {
    QLabel* label = makeLabel(parent, name, left, top, 0, 0, text);
    label->setFont(formFont("Futura Hv", 11, true));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(224, 224, 224));
    label->setPalette(pal);
    label->adjustSize();
    return label;
}
} // namespace

ReconnectDialog::ReconnectDialog(QWidget* owner) : TCentredForm(owner, 282, 212) {
    reconnectDialog = this;
    setObjectName("Form5");
    setWindowTitle("Form5");
    setAccessibleName("Reconnect");

    Image1 = makePicture(this, "Image1", QRect(0, 0, 282, 212), makeDialogBackground(size()));
    Label1 = makeCaption(this, "Label1", QRect(23, 14, 230, 120), "test",
                         formFont("Futura Hv", 13, true), Qt::white);
    // The normal and pressed pictures share one rectangle, and the handlers swap which is visible.
    Image2 = makePicture(this, "Image2", QRect(105, 133, 68, 68),
                         makeRoundButton(68, RoundGlyph::Ok, false));
    Image3 = makePicture(this, "Image3", QRect(105, 133, 68, 68),
                         makeRoundButton(68, RoundGlyph::Ok, true));
    Image3->hide();
    Shape1 = makeHotSpot(this, "Shape1", QRect(109, 139, 60, 55), "OK");
    Shape1->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { onOkPress(b, x, y); };
    Shape1->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { onOkRelease(b, x, y); };
    // Esc closes the dialog, as the close glyph does.
    OnEscape = [this] { onCloseGlyph(); };
    SpeedButton1 = makeCloseGlyph(this, QRect(262, 3, 15, 15), [this] { onCloseGlyph(); });

    Label2 = makeHeading(this, "Label2", 57, 77, "Midi In");
    Label2->hide();
    Label3 = makeHeading(this, "Label3", 185, 77, "Midi Out");
    Label3->hide();
    ComboBox2 = makeDropDown(this, "ComboBox2", 12, 95, 128, "Midi In Devices",
                             [this] { onInDeviceChosen(); });
    ComboBox2->hide();
    // The lists are filled the first time the user reaches for them.
    ComboBox2->OnEnter = [this] { fillInList(); };
    ComboBox1 = makeDropDown(this, "ComboBox1", 146, 95, 127, "Midi Out Devices",
                             [this] { onOutDeviceChosen(); });
    ComboBox1->hide();
    ComboBox1->OnEnter = [this] { fillOutList(); };
    setTabOrder(ComboBox2, ComboBox1);
}

// The global is cleared only if it still points here, so destroying an older dialog leaves a newer
// one's pointer intact.
ReconnectDialog::~ReconnectDialog() {
    if (reconnectDialog == this)
        reconnectDialog = nullptr;
}

void ReconnectDialog::onOkPress(Qt::MouseButton, int, int) {
    Image2->hide();
    Image3->show();
}

void ReconnectDialog::onOkRelease(Qt::MouseButton, int, int) {
    Image2->show();
    Image3->hide();
    if (confirming_)
        return; // OK again while the amplifier is being asked: the check already runs
    if (confirmPending)
        confirmVersion();
    else
        Close();
}

// The flag is set before Close, so code that runs on closing already sees why it happened.
void ReconnectDialog::onCloseGlyph() {
    closedByGlyph = true;
    Close();
}

// The devices are appended, so a second fill would list each one twice; the flag makes later focus
// changes do nothing.
void ReconnectDialog::fillOutList() {
    if (!outListFillPending)
        return;
    appendOutputDevices(ComboBox1);
    outListFillPending = false;
}

void ReconnectDialog::fillInList() {
    if (!inListFillPending)
        return;
    appendInputDevices(ComboBox2);
    inListFillPending = false;
}

void ReconnectDialog::onOutDeviceChosen() {
    chooseOutPort(ComboBox1);
}

void ReconnectDialog::onInDeviceChosen() {
    chooseInPort(ComboBox2);
}

// With either port closed nothing is asked and confirmPending stays set, so OK can be pressed
// again once both devices are chosen.
void ReconnectDialog::confirmVersion() {
    if (!bothPortsOpen())
        return;
    // Set before the request, so a result delivered during the call itself would not leave the
    // flag stuck on.
    confirming_ = true;
    askAmpForFileVersion([this](VersionCheck result) { showVersionVerdict(result); });
}

void ReconnectDialog::showVersionVerdict(VersionCheck result) {
    confirming_ = false;
    // confirmPending stays set and the lists stay as they are, so the next OK asks again.
    if (result == VersionCheck::NoReply) {
        mainWindow->resetCodeUpload();
        MessageBox("An Error occurred. Try again.", "Status", MsgButtons::Ok);
        return;
    }
    const VersionVerdict verdict = verdictOf(result);
    Label1->setText(verdict.text);
    mainWindow->StatusBar2->SetPanelText(3, verdict.status);
    confirmPending = false;
    Label2->hide();
    Label3->hide();
    ComboBox1->hide();
    ComboBox2->hide();
}

} // namespace updater
