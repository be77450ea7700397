#include "midi/MidiOutComponent.h"

#include "platform/ClockCore.h"

#include <new>
#include <string>

namespace updater {

TMidiOut::TMidiOut(TComponent* owner) : TComponent(owner) {
    Init();
}

TMidiOut::~TMidiOut() {
    Destroy();
}

void TMidiOut::Init() {
    FDevCaps.reset(new (std::nothrow) MidiOutCaps[kMaxDevices]);
    FNumDevs = 0;
    if (!FDevCaps)
        return; // no list: no device can be chosen
    MidiDriver& driver = midiDriver();
    const int count = driver.outCount();
    FNumDevs = count < 0 ? 0 : (count > kMaxDevices ? kMaxDevices : count);
    for (int i = 0; i < FNumDevs; ++i)
        FDevCaps[static_cast<size_t>(i)].szPname = driver.outName(i);
}

void TMidiOut::Destroy() {
    if (FUsing)
        closeLoop();
    FDevCaps.reset();
    FNumDevs = 0;
}

const char* TMidiOut::ProductName(int i) const {
    if (!FDevCaps || i < 0 || i >= FNumDevs)
        return "";
    return FDevCaps[static_cast<size_t>(i)].szPname.c_str();
}

void TMidiOut::closeLoop() {
    // A device still busy with a message is asked again, but only for so long: a driver that
    // never stops answering "still busy" must not hang the program.
    const uint32_t start = GetTickCount();
    for (;;) {
        FCloseResult = midiDriver().outClose(FHandle);
        if (FCloseResult != kMidiStillBusy)
            return;
        if (GetTickCount() - start >= static_cast<uint32_t>(kCloseRetryMs))
            return;
        Sleep(1);
    }
}

MidiResult TMidiOut::openPicked() {
    // The OS's list may have changed since this component's list was taken (anything that
    // counts the devices takes it again): the device is found by the name the user saw, at its
    // old place if it is still there, and one that is gone does not open.
    FHandle = 0;
    if (!FDevCaps || FPort < 0 || FPort >= FNumDevs)
        return kMidiBadDevice;
    const std::string name = FDevCaps[static_cast<size_t>(FPort)].szPname;
    MidiDriver& driver = midiDriver();
    const int count = driver.outCount();
    int index = -1;
    if (FPort < count && driver.outName(FPort) == name)
        index = FPort;
    for (int i = 0; index < 0 && i < count; ++i)
        if (driver.outName(i) == name)
            index = i;
    if (index < 0)
        return kMidiBadDevice;
    const MidiResult opened = driver.outOpen(&FHandle, index);
    if (opened == kMidiOk)
        driver.outSetPace(FHandle, FPace);
    return opened;
}

void TMidiOut::SetPace(OutPace pace) {
    FPace = pace;
    if (FUsing && FOpenResult == kMidiOk)
        midiDriver().outSetPace(FHandle, pace);
}

void TMidiOut::SetUsing(bool v) {
    if (v && !FUsing)
        FOpenResult = openPicked();
    else if (!v && FUsing)
        closeLoop();
    FUsing = v;
}

void TMidiOut::SetPort(int p) {
    if (p < 0 || p >= FNumDevs)
        return; // no such device: nothing changes
    if (!FUsing) {
        FPort = p;
        return;
    }
    closeLoop();
    FPort = p;
    FOpenResult = openPicked();
}

void TMidiOut::shortMsg(uint32_t packed) {
    if (FUsing)
        midiDriver().outShortMsg(FHandle, packed);
}

// Bytes go through unsigned char, so that a status byte such as 0xC0 in a signed char is not
// widened into the bits of the data bytes.
void TMidiOut::Put1(char b) {
    shortMsg(static_cast<unsigned char>(b));
}

void TMidiOut::Put2(char status, char first) {
    shortMsg(static_cast<unsigned char>(status) |
             (uint32_t{static_cast<unsigned char>(first)} << 8));
}

void TMidiOut::Put3(char status, char first, char second) {
    shortMsg(static_cast<unsigned char>(status) |
             (uint32_t{static_cast<unsigned char>(first)} << 8) |
             (uint32_t{static_cast<unsigned char>(second)} << 16));
}

void TMidiOut::Put2Direct(unsigned long msg) {
    shortMsg(static_cast<uint32_t>(msg));
}

void TMidiOut::SysEx(char* data, int length) {
    MidiResult result = kMidiOk;
    if (!FUsing)
        result = kMidiInvalidHandle;
    else if (data == nullptr || length <= 2)
        result = kMidiInvalidParam; // three bytes is the shortest message; nothing is sent
    else
        result = midiDriver().outLongMsg(FHandle, reinterpret_cast<const uint8_t*>(data),
                                         static_cast<size_t>(length));
    FLastSendResult.store(result, std::memory_order_release);
}

size_t TMidiOut::MaxSysExLength() const {
    return FUsing ? midiDriver().outMaxLongMsg(FHandle) : 0;
}

std::vector<std::string> TMidiOut::OtherWriters() const {
    if (!FUsing || FOpenResult != kMidiOk)
        return {};
    return midiDriver().outOtherWriters(FHandle);
}

void TMidiOut::Reset() {
    if (FUsing)
        midiDriver().outReset(FHandle);
}

} // namespace updater
