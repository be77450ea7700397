#pragma once
// TMidiOut: one MIDI output device of the OS. Lists up to 12 devices, opens the one in Port when
// Using becomes true, sends short messages and whole SysEx messages, and closes it again.
// Every MIDI byte the updater sends goes through the main window's single instance.

#include "midi/MidiDriver.h"
#include "platform/Component.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace updater {

struct MidiOutCaps {
    std::string szPname; // the device's listed name: whole, unique among its direction
};

class TMidiOut : public TComponent {
  public:
    static constexpr int kMaxDevices = 12;

    explicit TMidiOut(TComponent* owner = nullptr);
    ~TMidiOut() override;

    void Init();
    void Destroy();

    bool Using() const { return FUsing; }
    int Port() const { return FPort; }
    int NumDevs() const { return FNumDevs; }
    void SetUsing(bool v);
    void SetPort(int p);

    void Put1(char b);
    void Put2(char status, char first);
    void Put3(char status, char first, char second);
    void Put2Direct(unsigned long msg);
    // Sends one complete SysEx message in place and returns when the device is done with it.
    void SysEx(char* data, int length);
    void Reset();

    // Result of the most recent SysEx on this instance: kMidiOk only when the whole message went
    // out. A caller that must know whether its message was delivered reads it right after SysEx
    // returns, on the same thread.
    MidiResult LastSendResult() const { return FLastSendResult.load(std::memory_order_acquire); }

    // The longest SysEx message the open device takes in one message; 0 when closed or when the
    // MIDI system sets no limit.
    size_t MaxSysExLength() const;

    // How the device paces long messages; kept across closes and applied at every open.
    void SetPace(OutPace pace);
    OutPace Pace() const { return FPace; }

    // Listed name of device i, whole and unique among the outputs ("" outside 0 .. NumDevs-1).
    const char* ProductName(int i) const;

    // Other programs' ports that write to the open device too (see
    // MidiDriver::outOtherWriters); none while closed.
    std::vector<std::string> OtherWriters() const;

    // Result of the most recent open (0 = success; 0 before the first open) and close.
    MidiResult FOpenResult = kMidiOk;
    MidiResult FCloseResult = kMidiOk;
    MidiHandle FHandle = 0;
    std::unique_ptr<MidiOutCaps[]> FDevCaps;

    // How long a close that keeps answering "still busy" is retried before it is given up.
    static constexpr int kCloseRetryMs = 2000;

  private:
    // Opens the device shown as Port in this component's list, found by its name wherever the OS
    // lists it by then.
    MidiResult openPicked();
    void closeLoop();
    void shortMsg(uint32_t packed);

    OutPace FPace = OutPace::Cable;
    bool FUsing = false;
    int FPort = 0;
    int FNumDevs = 0;
    std::atomic<MidiResult> FLastSendResult{kMidiOk};
};

} // namespace updater
