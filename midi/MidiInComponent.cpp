#include "midi/MidiInComponent.h"

#include <algorithm>
#include <new>
#include <string>

namespace updater {

void MidiInCallback(MidiHandle, uint32_t message, uintptr_t instance, uintptr_t param1,
                    uintptr_t param2) {
    auto* component = reinterpret_cast<TMidiIn*>(instance);
    if (component == nullptr)
        return;
    TMessage m;
    m.LParam = param1;
    m.WParam = param2;
    switch (message) {
    case MIM_DATA:
        component->ShortIn(m);
        break;
    case MIM_LONGDATA:
        component->LongIn(m);
        break;
    case MIM_LONGERROR:
        component->LongError(m);
        break;
    default: // open, close, errors in short messages: nothing to do
        break;
    }
}

TMidiIn::TMidiIn(TComponent* owner) : TComponent(owner) {
    Init();
}

TMidiIn::~TMidiIn() {
    Destroy();
}

void TMidiIn::Init() {
    FUseShort = true;
    FClosing = false;
    FUseSysEx = true;
    // Without the receive area no buffer is lent and no SysEx is received; everything else
    // still works.
    if (FBufferArea == nullptr)
        FBufferArea = new (std::nothrow) char[size_t{kBufferCount} * kBufferSize];
    if (FHeaderArea == nullptr)
        FHeaderArea = new (std::nothrow) MidiHeader[kBufferCount];
    FDevCaps.reset(new (std::nothrow) MidiInCaps[kMaxDevices]);
    FNumDevs = 0;
    if (!FDevCaps)
        return;
    MidiDriver& driver = midiDriver();
    const int count = driver.inCount();
    FNumDevs = std::clamp(count, 0, kMaxDevices);
    for (int i = 0; i < FNumDevs; ++i)
        FDevCaps[static_cast<size_t>(i)].szPname = driver.inName(i);
}

void TMidiIn::Destroy() {
    // UnPrepare returns only when the driver holds no buffer and runs no handler any more, so
    // the receive area can go.
    if (FUsing)
        UnPrepare();
    delete[] FBufferArea;
    FBufferArea = nullptr;
    delete[] FHeaderArea;
    FHeaderArea = nullptr;
    FDevCaps.reset();
    FNumDevs = 0;
}

const char* TMidiIn::ProductName(int i) const {
    if (!FDevCaps || i < 0 || i >= FNumDevs)
        return "";
    return FDevCaps[static_cast<size_t>(i)].szPname.c_str();
}

void TMidiIn::SetUsing(bool v) {
    if (v && !FUsing)
        Prepare();
    else if (!v && FUsing)
        UnPrepare();
    FUsing = v;
}

void TMidiIn::SetPort(int p) {
    if (p < 0 || p >= FNumDevs)
        return; // no such device: nothing changes
    if (!FUsing) {
        FPort = p;
        return;
    }
    UnPrepare();
    FPort = p;
    Prepare();
}

int TMidiIn::pickedIndex() {
    // As for output: the device is found by the name the user saw, at its old place if it is
    // still there; -1 when it is gone.
    if (!FDevCaps || FPort < 0 || FPort >= FNumDevs)
        return -1;
    const std::string name = FDevCaps[static_cast<size_t>(FPort)].szPname;
    MidiDriver& driver = midiDriver();
    const int count = driver.inCount();
    if (FPort < count && driver.inName(FPort) == name)
        return FPort;
    for (int i = 0; i < count; ++i)
        if (driver.inName(i) == name)
            return i;
    return -1;
}

void TMidiIn::Prepare() {
    MidiDriver& driver = midiDriver();
    const int index = pickedIndex();
    FHandle = 0;
    FOpenResult = index < 0 ? kMidiBadDevice
                            : driver.inOpen(&FHandle, index, MidiInCallback,
                                            reinterpret_cast<uintptr_t>(this));
    driver.inStart(FHandle);
    PrepSysEx();
}

void TMidiIn::UnPrepare() {
    FClosing = true;
    MidiDriver& driver = midiDriver();
    driver.inStop(FHandle);
    driver.inReset(FHandle);
    UnPrepSysEx();
    FCloseResult = driver.inClose(FHandle);
    FBuffersAdded = false;
}

void TMidiIn::PrepSysEx() {
    FClosing = false;
    if (FBufferArea == nullptr || FHeaderArea == nullptr)
        return;
    MidiDriver& driver = midiDriver();
    for (int i = 0; i < kBufferCount; ++i) {
        MidiHeader& h = FHeaderArea[i];
        h.lpData = FBufferArea + static_cast<size_t>(i) * kBufferSize;
        h.dwBufferLength = kBufferSize;
        h.dwBytesRecorded = 0;
        h.dwFlags = 0;
        driver.inPrepareHeader(FHandle, &h);
        if (!FBuffersAdded)
            driver.inAddBuffer(FHandle, &h);
    }
    FBuffersAdded = true;
}

void TMidiIn::UnPrepSysEx() {
    if (FHeaderArea == nullptr)
        return;
    for (int i = 0; i < kBufferCount; ++i)
        midiDriver().inUnprepareHeader(FHandle, &FHeaderArea[i]);
}

void TMidiIn::ShortIn(TMessage& m) {
    if (OnShort && FUseShort)
        OnShort(this, static_cast<uint8_t>(m.LParam), static_cast<uint8_t>(m.LParam >> 8),
                static_cast<uint8_t>(m.LParam >> 16));
}

namespace {
// The header a driver returned, if it is one of ours.
MidiHeader* ownHeader(MidiHeader* area, int count, uintptr_t address) {
    if (area == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<uintptr_t>(&area[i]) == address)
            return &area[i];
    return nullptr;
}
} // namespace

void TMidiIn::LongIn(TMessage& m) {
    if (FClosing)
        return; // the buffers a closing reset returns are neither reported nor given back
    MidiHeader* h = ownHeader(FHeaderArea, kBufferCount, m.LParam);
    if (h == nullptr)
        return;
    if (OnSysEx && FUseSysEx)
        OnSysEx(this, h->lpData, static_cast<int>(std::min(h->dwBytesRecorded, h->dwBufferLength)));
    giveBack(h);
}

void TMidiIn::LongError(TMessage& m) {
    // An invalid message is not reported, but its buffer goes back: otherwise every such
    // message would take one of the 16 buffers out of use until the port is reopened.
    if (FClosing)
        return;
    if (MidiHeader* h = ownHeader(FHeaderArea, kBufferCount, m.LParam))
        giveBack(h);
}

void TMidiIn::giveBack(MidiHeader* header) {
    MidiDriver& driver = midiDriver();
    header->dwFlags = 0;
    driver.inUnprepareHeader(FHandle, header);
    driver.inPrepareHeader(FHandle, header);
    driver.inAddBuffer(FHandle, header);
}

} // namespace updater
