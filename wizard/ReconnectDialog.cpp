/*
 * Runs the reconnect dialog: a message, an OK button made of two swapped pictures under a hot
 * spot, and two device lists that start hidden. Releasing OK either closes the dialog or, while
 * confirmPending is set, starts a version query whose answer arrives in showVersionVerdict. The
 * confirming_ flag spans that query and blocks a second one. Choosing a device in a list hands
 * that list to the port selection code, and the query starts only once both ports are open.
 */
#include "wizard/ReconnectDialog.h"

#include "app/AmpIdentity.h"
#include "app/LoadedFirmware.h"
#include "app/MainWindow.h"
#include "app/PortSelection.h"
#include "app/VersionCheck.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "upload/UploadMessages.h"
#include "wizard/WizardArt.h"
#include "wizard/WizardControls.h"

#include <QComboBox>
#include <QToolButton>

namespace updater {

TForm5* Form5 = nullptr;

namespace {
QLabel* makeHeading(QWidget* parent, const QString& name, int left, int top, const QString& text) {
    // Width and height are given as 0 here; adjustSize() below sets the real size, and must follow
    // setFont because the size depends on the font.
    QLabel* label = makeLabel(parent, name, left, top, 0, 0, text);
    label->setFont(formFont("Futura Hv", 11, true));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(224, 224, 224));
    label->setPalette(pal);
    label->adjustSize();
    return label;
}
} // namespace

TForm5::TForm5(QWidget* owner) : TCentredForm(owner, 282, 212) {
    Form5 = this;
    setObjectName("Form5");
    setWindowTitle("Form5");
    setAccessibleName("Reconnect");

    Image1 = makePicture(this, "Image1", QRect(0, 0, 282, 212), makeDialogBackground(size()));
    Label1 = makeCaption(this, "Label1", QRect(23, 14, 230, 120), "test",
                         formFont("Futura Hv", 13, true), Qt::white);
    Image2 = makePicture(this, "Image2", QRect(105, 133, 68, 68),
                         makeRoundButton(68, RoundGlyph::Ok, false));
    // Same rectangle as Image2, so showing one and hiding the other looks like a press.
    Image3 = makePicture(this, "Image3", QRect(105, 133, 68, 68),
                         makeRoundButton(68, RoundGlyph::Ok, true));
    Image3->hide();
    // The hot spot lies inside the button picture: x runs from 109 to 168 within 105 to 172, and y
    // from 139 to 193 within 133 to 200.
    Shape1 = makeHotSpot(this, "Shape1", QRect(109, 139, 60, 55), "OK");
    Shape1->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { Shape1MouseDown(b, x, y); };
    Shape1->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { Shape1MouseUp(b, x, y); };
    // Esc closes the dialog, as the close glyph does.
    OnEscape = [this] { SpeedButton1Click(); };
    SpeedButton1 = makeCloseGlyph(this, QRect(262, 3, 15, 15), [this] { SpeedButton1Click(); });

    Label2 = makeHeading(this, "Label2", 57, 77, "Midi In");
    Label2->hide();
    Label3 = makeHeading(this, "Label3", 185, 77, "Midi Out");
    Label3->hide();
    ComboBox2 = makeDropDown(this, "ComboBox2", 12, 95, 128, "Midi In Devices",
                             [this] { ComboBox2Change(); });
    ComboBox2->hide();
    // The lists are filled the first time the user reaches for them.
    ComboBox2->OnEnter = [this] { ComboBox2Enter(); };
    ComboBox1 = makeDropDown(this, "ComboBox1", 146, 95, 127, "Midi Out Devices",
                             [this] { ComboBox1Change(); });
    ComboBox1->hide();
    ComboBox1->OnEnter = [this] { ComboBox1Enter(); };
    setTabOrder(ComboBox2, ComboBox1);
}

TForm5::~TForm5() {
    // Clears the global only if it still points here, so destroying an older instance leaves a
    // newer one registered.
    if (Form5 == this)
        Form5 = nullptr;
}

void TForm5::Shape1MouseDown(Qt::MouseButton, int, int) {
    Image2->hide();
    Image3->show();
}

void TForm5::Shape1MouseUp(Qt::MouseButton, int, int) {
    // The released look is restored before the checks, so it returns even when the click is
    // ignored.
    Image2->show();
    Image3->hide();
    if (confirming_)
        return; // OK again while the amplifier is being asked: the check already runs
    if (confirmPending)
        confirmVersion();
    else
        Close();
}

void TForm5::SpeedButton1Click() {
    // Set before Close() so that the flag is already in place when the modal call returns to its
    // caller.
    closedByGlyph = true;
    Close();
}

void TForm5::ComboBox1Enter() {
    // Later focus leaves the list as it is; the flag drops only after the fill.
    if (!outListFillPending)
        return;
    appendOutputDevices(ComboBox1);
    outListFillPending = false;
}

void TForm5::ComboBox2Enter() {
    if (!inListFillPending)
        return;
    appendInputDevices(ComboBox2);
    inListFillPending = false;
}

void TForm5::ComboBox1Change() {
    chooseOutPort(ComboBox1);
}

void TForm5::ComboBox2Change() {
    chooseInPort(ComboBox2);
}

void TForm5::confirmVersion() {
    // Nothing is asked and confirmPending stays set, so OK can be pressed again once both devices
    // are chosen.
    if (!bothPortsOpen())
        return;
    // Raised before the request, so the callback clears it even if it were to run during the call.
    confirming_ = true;
    askAmpForFileVersion([this](VersionCheck result) { showVersionVerdict(result); });
}

void TForm5::showVersionVerdict(VersionCheck result) {
    confirming_ = false;
    if (result == VersionCheck::NoReply) {
        // No reply leaves confirmPending set and the lists visible, so the user can choose other
        // devices and press OK again.
        Form1->resetCodeUpload();
        MessageBox("An Error occurred. Try again.", "Status", MsgButtons::Ok);
        return;
    }
    const VersionVerdict verdict = verdictOf(result);
    Label1->setText(verdict.text);
    Form1->StatusBar2->SetPanelText(3, verdict.status);
    // Any actual answer, whatever the verdict, ends the check: the next OK closes the dialog.
    confirmPending = false;
    Label2->hide();
    Label3->hide();
    ComboBox1->hide();
    ComboBox2->hide();
}

} // namespace updater
