#pragma once
// TMidiIn: one MIDI input device of the OS. Lists up to 12 devices, opens the one in Port when
// Using becomes true and lends the device 16 receive buffers of 16000 bytes. Each short message
// raises OnShort and each SysEx message (or 16000-byte piece of one) raises OnSysEx, on the MIDI
// driver's thread; the buffer goes back to the device when the handler has returned.

#include "midi/MidiDriver.h"
#include "platform/Component.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace updater {

class TMidiIn;

struct MidiInCaps {
    std::string szPname; // the device's listed name: whole, unique among its direction
};

// The two parameters of a driver callback.
struct TMessage {
    uintptr_t WParam = 0; // time stamp
    uintptr_t LParam = 0; // packed short message, or the address of the returned header
};

using TMidiShortEvent =
    std::function<void(TMidiIn* Sender, uint8_t Status, uint8_t First, uint8_t Second)>;
using TMidiSysExEvent = std::function<void(TMidiIn* Sender, char* SysExAdd, int MsgSize)>;

// The driver calls this with the component's address as instance value.
void MidiInCallback(MidiHandle handle, uint32_t message, uintptr_t instance, uintptr_t param1,
                    uintptr_t param2);

class TMidiIn : public TComponent {
  public:
    static constexpr int kMaxDevices = 12;
    static constexpr int kBufferCount = 16;
    static constexpr int kBufferSize = 16000;

    explicit TMidiIn(TComponent* owner = nullptr);
    ~TMidiIn() override;

    void Init();
    void Destroy();

    bool Using() const { return FUsing; }
    int Port() const { return FPort; }
    int NumDevs() const { return FNumDevs; }
    bool UseShort() const { return FUseShort; }
    bool UseSysEx() const { return FUseSysEx; }
    void SetUsing(bool v);
    void SetPort(int p);
    void SetUseShort(bool v) { FUseShort = v; }
    void SetUseSysEx(bool v) { FUseSysEx = v; }

    void Prepare();
    void UnPrepare();
    void PrepSysEx();
    void UnPrepSysEx();
    void ShortIn(TMessage& m);
    void LongIn(TMessage& m);
    // An input buffer that came back with an error: given back to the device unreported.
    void LongError(TMessage& m);

    // Listed name of device i, whole and unique among the inputs ("" outside 0 .. NumDevs-1).
    const char* ProductName(int i) const;

    TMidiShortEvent OnShort;
    TMidiSysExEvent OnSysEx;

    MidiHandle FHandle = 0;
    char* FBufferArea = nullptr;
    MidiHeader* FHeaderArea = nullptr;
    MidiResult FOpenResult = kMidiOk;
    MidiResult FCloseResult = kMidiOk;
    std::unique_ptr<MidiInCaps[]> FDevCaps;
    std::atomic<bool> FClosing{false};
    bool FBuffersAdded = false;

  private:
    // Where the OS now lists the device shown as Port in this component's list; -1 if gone.
    int pickedIndex();
    void giveBack(MidiHeader* header);

    // Read by threads that wait for input (a version query ends when the input closes).
    std::atomic<bool> FUsing{false};
    int FPort = 0;
    int FNumDevs = 0;
    std::atomic<bool> FUseShort{true};
    std::atomic<bool> FUseSysEx{true};
};

} // namespace updater
