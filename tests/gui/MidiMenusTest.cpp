// The Midi menu and the main window's small commands, on the scripted MIDI driver.

#include "gui/kit/IniFile.h"
#include "gui/wizard/MidiTestDialog.h"
#include "gui/wizard/WelcomeWizard.h"
#include "gui/wizard/WizardControls.h"
#include "tests/support/MainWindowFixture.h"

#include <QAccessible>
#include <QComboBox>
#include <QMenu>

using namespace updater;

namespace {
// Drives the Midi menus and nearby commands of the real main window against a scripted driver, and
// checks the menu captions, the chosen port, the driver's calls and the boxes shown. The device
// lists come from the fixture's virtual outDevices() and inDevices(), which the derived fixtures
// replace to get awkward names or many ports. Picks use device indexes from 0, with -1 for None,
// while menu items are counted with None at 0, so device i is outItem(i + 1). The driver's list
// can change later without the menus following, and several tests depend on that gap.
QStringList captions(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << a->text();
    return out;
}

// What a user (and an assistive tool) reads on each item of a menu: the caption with its access
// key marks taken out.
QStringList shownCaptions(QMenu* menu) {
    QStringList out;
    // Without an accessible interface the loop does not run, and the empty list fails the caller's
    // comparison instead of crashing.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; list && i < list->childCount(); ++i)
        out << list->child(i)->text(QAccessible::Name);
    return out;
}

class MidiMenus : public MainWindowFixture {};

// Device names that hold the access-key character somewhere.
class AmpersandDevices : public MainWindowFixture {
  protected:
    // The mark stands between spaces, between letters, first, last and doubled, since a caption
    // could treat each of these differently.
    std::vector<std::string> outDevices() const override {
        return {"Drum & Bass", "R&D", "&Lead", "Tail&", "A&&B"};
    }
    std::vector<std::string> inDevices() const override { return {"In & Out"}; }
};

class ManyDevices : public MainWindowFixture {
  protected:
    // Three more than the menu takes, so that the cut can be told from the count.
    std::vector<std::string> outDevices() const override {
        std::vector<std::string> names;
        for (int i = 0; i < 15; ++i)
            names.push_back("Port " + std::to_string(i));
        return names;
    }
};
} // namespace

TEST_F(MidiMenus, SubmenusListDevicesAfterNone) {
    EXPECT_EQ(captions(mainWindow->Out1),
              (QStringList{"None", "USB Audio Device", "MIDI Interface"}));
    EXPECT_EQ(captions(mainWindow->In1), (QStringList{"None", "USB Audio Device"}));
    // The tag holds the device index, one less than the place in the menu: None has -1 and the
    // second device has 1.
    EXPECT_EQ(Tag(mainWindow->outItem(0)), -1);
    EXPECT_EQ(Tag(mainWindow->outItem(2)), 1);
    EXPECT_EQ(mainWindow->Memo1->Lines(), (QStringList{"1", "1"}));
    mainWindow->ReCheckforMididevices1->trigger();
    // The re-check adds two lines and keeps the old ones. The new numbers match the items in the
    // menus, 3 for Out and 2 for In, with None counted.
    EXPECT_EQ(mainWindow->Memo1->Lines(), (QStringList{"1", "1", "3", "2"}));
    EXPECT_EQ(captions(mainWindow->Out1).size(), 3) << "a re-check does not duplicate the items";
}

TEST_F(ManyDevices, TwelveListedButTheRawCountShown) {
    // None and twelve devices; the other three can't be picked from the menu.
    EXPECT_EQ(mainWindow->Out1->actions().size(), 13);
    mainWindow->ReCheckforMididevices1->trigger();
    EXPECT_EQ(mainWindow->Label4->text(), "15");
    EXPECT_EQ(mainWindow->Label5->text(), "1");
    // The button counts the outputs as well and gets the same uncut number.
    mainWindow->Button4->click();
    EXPECT_EQ(mainWindow->Label4->text(), "15");
}

TEST_F(MidiMenus, PickingPortsOpensThemAndNoneClosesThem) {
    pickOut(1);
    EXPECT_TRUE(mainWindow->portSelection.midiOutReady);
    EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 1);
    // Device 1 is item 2, because None comes first.
    EXPECT_TRUE(mainWindow->outItem(2)->isChecked());
    EXPECT_FALSE(mainWindow->None->isChecked());
    EXPECT_TRUE(midi.outIsOpen(midi.lastOutHandle()));
    pickIn(0);
    EXPECT_TRUE(mainWindow->portSelection.midiInReady);
    EXPECT_TRUE(ui.boxes.empty());

    // The device already open is closed and opened again.
    const int opens = midi.count("outOpen");
    pickOut(1);
    // Exactly one more open: picking the port in use is not skipped.
    EXPECT_EQ(midi.count("outOpen"), opens + 1);
    EXPECT_TRUE(mainWindow->portSelection.midiOutReady);

    pickOut(-1);
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady);
    // None resets the index as well as the ready flag, unlike a failed open, which keeps the
    // index.
    EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, -1);
    EXPECT_FALSE(mainWindow->MidiOut1->Using());
    EXPECT_TRUE(mainWindow->None->isChecked());
}

TEST_F(MidiMenus, PortThatDoesNotOpen) {
    // The script holds one answer, so only the next open fails and the later pick of port 1 gets
    // through.
    midi.scriptOutOpen({kMidiBadDevice});
    pickOut(0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "That port is not ready.");
    EXPECT_EQ(ui.boxes[0].caption, "MIDI Error");
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady);
    EXPECT_FALSE(mainWindow->MidiOut1->Using());
    // The choice and its readiness are kept apart: the index and the check mark stay on the port
    // that failed, while midiOutReady says it can't be used.
    EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 0);
    EXPECT_TRUE(mainWindow->outItem(1)->isChecked());

    // Deselecting leaves the failed choice as it is.
    mainWindow->deSelectCurrentMidi();
    EXPECT_TRUE(mainWindow->outItem(1)->isChecked());
    EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, 0);

    // A good device right after opens without a box.
    ui.clear();
    pickOut(1);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(mainWindow->portSelection.midiOutReady);
}

TEST_F(MidiMenus, ReCheckWhileOpenEndsWithBothPortsAtNone) {
    pickOut(0);
    pickIn(0);
    // Both ports are open at this point, so the rebuild has to close them and not merely forget
    // them; the Using() checks below tell the two apart.
    mainWindow->ReCheckforMididevices1->trigger();
    EXPECT_FALSE(mainWindow->portSelection.midiOutReady);
    EXPECT_FALSE(mainWindow->portSelection.midiInReady);
    EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, -1);
    EXPECT_EQ(mainWindow->portSelection.midiInPortIndex, -1);
    EXPECT_FALSE(mainWindow->MidiOut1->Using());
    EXPECT_FALSE(mainWindow->MidiIn1->Using());
    EXPECT_TRUE(mainWindow->None->isChecked());
    // The ports can be picked again from the rebuilt menus.
    pickOut(0);
    EXPECT_TRUE(mainWindow->portSelection.midiOutReady);
}

TEST_F(MidiMenus, StartupHelpTogglesTheSettingAndShowsTheWizard) {
    ASSERT_TRUE(mainWindow->StartupHelp1->isChecked());
    mainWindow->StartupHelp1->trigger();
    EXPECT_FALSE(mainWindow->StartupHelp1->isChecked());
    // The default is the opposite of the expected value, here and below, so a key that was never
    // written fails the check.
    EXPECT_FALSE(IniFile(iniPath).ReadBool("FIRST_TIME", "FT", true));
    // Turning the setting off must not open the wizard; only turning it on does.
    EXPECT_FALSE(welcomeWizard->isVisible());
    mainWindow->StartupHelp1->trigger();
    EXPECT_TRUE(mainWindow->StartupHelp1->isChecked());
    EXPECT_TRUE(IniFile(iniPath).ReadBool("FIRST_TIME", "FT", false));
    EXPECT_TRUE(welcomeWizard->isVisible());
}

TEST_F(MidiMenus, DeviceListChangesAreLoggedNotRescanned) {
    const int lines = mainWindow->Memo1->LineCount();
    // The test clock moves three seconds with the list unchanged, to show that the passing of time
    // alone logs nothing.
    clock.advance(3000);
    EXPECT_EQ(mainWindow->Memo1->LineCount(), lines) << "no change, no line";
    midi.setOutDevices({"USB Audio Device"});
    clock.advance(1000);
    ASSERT_EQ(mainWindow->Memo1->LineCount(), lines + 1);
    EXPECT_EQ(mainWindow->Memo1->Lines().last(), "0007");
    EXPECT_EQ(mainWindow->Out1->actions().size(), 3)
        << "the menu keeps the old list until a re-check";
    // The value is logged as four hex digits without a prefix.
    mainWindow->logDeviceChange(0x8000);
    EXPECT_EQ(mainWindow->Memo1->Lines().last(), "8000");
}

TEST_F(MidiMenus, TestConnectionHidesTheOldReplyAndShowsTheDialog) {
    // Shown first, so that finding it hidden is the command's doing.
    midiTestDialog->Label2->show();
    bool labelHidden = false;
    ui.onModal = [&](QWidget* form) {
        EXPECT_EQ(form, midiTestDialog);
        // Looked at while the dialog is up. isVisibleTo asks whether the label itself is hidden,
        // whatever the state of the dialog around it. The flag starts as false, so a hook that
        // never ran fails too.
        labelHidden = !midiTestDialog->Label2->isVisibleTo(midiTestDialog);
    };
    mainWindow->TestMidiConnection1->trigger();
    EXPECT_TRUE(labelHidden);
    EXPECT_EQ(ui.modalShows.size(), 1u);
}

TEST_F(AmpersandDevices, MenuCaptionsShowTheNamesAsTheyAre) {
    for (int pass = 0; pass < 2; ++pass) { // as built at start, then after a re-check
        EXPECT_EQ(shownCaptions(mainWindow->Out1),
                  (QStringList{"None", "Drum & Bass", "R&D", "&Lead", "Tail&", "A&&B"}));
        EXPECT_EQ(shownCaptions(mainWindow->In1), (QStringList{"None", "In & Out"}));
        // In a Qt caption a single & marks an access key and a doubled one is shown as &. A raw
        // "R&D" would lose its mark and make Alt+D a key, and "A&&B" needs four to be shown with
        // two.
        for (QAction* a : mainWindow->Out1->actions())
            EXPECT_TRUE(QKeySequence::mnemonic(a->text()).isEmpty())
                << a->text().toStdString() << " makes an access key of a device name";
        mainWindow->ReCheckforMididevices1->trigger();
    }
}

TEST_F(AmpersandDevices, ListsOfTheWizardOpenTheDeviceOfTheNameShown) {
    // The main window owns the list and deletes it.
    auto* list = new QComboBox(mainWindow);
    appendOutputDevices(list);
    ASSERT_EQ(list->itemText(4), "A&&B");
    // This list has no None entry, so its index is the device index and the menu item is one
    // further on. The order jumps about so that each pick has to change the port.
    for (int i : {0, 4, 1}) {
        list->setCurrentIndex(i);
        chooseOutPort(list);
        EXPECT_TRUE(mainWindow->portSelection.midiOutReady) << list->itemText(i).toStdString();
        EXPECT_EQ(mainWindow->portSelection.midiOutPortIndex, i);
        EXPECT_TRUE(mainWindow->outItem(i + 1)->isChecked());
    }
    EXPECT_TRUE(ui.boxes.empty());
}

// The OS's device list changes after the menus were built, and a button that counts the devices
// takes the new list; a pick in the unchanged menu must still open the device it names.
TEST_F(MidiMenus, APickOpensTheDeviceOfItsNameAfterTheListChanged) {
    using Names = std::vector<std::string>;
    const struct {
        const char* what;
        bool input;
        Names now;       // the OS's list when the user picks
        int pick;        // menu position picked (0 = the first device)
        int openedIndex; // where the OS now lists that device; -1: it is gone
    } cases[] = {
        {"a device came before it",
         false,
         {"New Synth", "USB Audio Device", "MIDI Interface"},
         0,
         1},
        {"another took its place", false, {"MIDI Interface", "USB Audio Device"}, 1, 0},
        {"it is gone", false, {"MIDI Interface"}, 0, -1},
        {"an input came before it", true, {"New Synth", "USB Audio Device"}, 0, 1},
        {"the input is gone", true, {"MIDI Interface"}, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The names the menus were built from, which are still the fixture's lists after the
        // driver's have changed.
        const Names shown = c.input ? inDevices() : outDevices();
        (c.input ? midi.setInDevices(c.now) : midi.setOutDevices(c.now));
        (c.input ? mainWindow->Button9 : mainWindow->Button4)->click();
        ui.clear();
        // Drops the calls of earlier rounds, so that the opens counted below belong to this pick.
        midi.clearCalls();
        c.input ? pickIn(c.pick) : pickOut(c.pick);
        const auto opens = midi.callsOf(c.input ? "inOpen" : "outOpen");
        const bool ready = c.input ? mainWindow->portSelection.midiInReady
                                   : mainWindow->portSelection.midiOutReady;
        if (c.openedIndex >= 0) {
            ASSERT_EQ(opens.size(), 1u);
            // Compares names across the two lists. For "another took its place", item 1 of the
            // menu is "MIDI Interface", which the driver now lists at 0, so the open must use
            // index 0.
            EXPECT_EQ(c.now[size_t(opens[0].index)], shown[size_t(c.pick)])
                << "opened another device";
            EXPECT_EQ(opens[0].index, c.openedIndex);
            EXPECT_TRUE(ready);
            EXPECT_TRUE(ui.boxes.empty());
        } else {
            // The text after << is evaluated only when the check fails, so opens[0] is not touched
            // while the list is empty.
            EXPECT_TRUE(opens.empty()) << "opened " << c.now[size_t(opens[0].index)];
            EXPECT_FALSE(ready);
            EXPECT_EQ(ui.texts(), std::vector<QString>{"That port is not ready."});
        }
        // Back to the lists the menus show, with both ports closed.
        pickOut(-1);
        pickIn(-1);
        midi.setOutDevices(outDevices());
        midi.setInDevices(inDevices());
    }
}
