#pragma once
// The operating system's MIDI device layer as the port components see it: devices by index with
// product names, open and close with result codes, short messages, whole SysEx messages that
// return when they are out (or refused), and input through buffers that the component lends the
// driver. Two drivers stand behind it: the real one over RtMidi, and a scripted one for tests.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace updater {

using MidiResult = uint32_t;
using MidiHandle = uintptr_t;

// Result codes. 0 is success; the others tell the caller why an operation failed.
constexpr MidiResult kMidiOk = 0;
constexpr MidiResult kMidiError = 1;         // unspecified failure
constexpr MidiResult kMidiBadDevice = 2;     // no device with that index (any more)
constexpr MidiResult kMidiInvalidHandle = 5; // not open, or closed already
constexpr MidiResult kMidiNoMemory = 7;
constexpr MidiResult kMidiInvalidParam = 11;
constexpr MidiResult kMidiStillBusy = 65;  // close again later: a message is still going out
constexpr MidiResult kMidiNotReady = 67;   // the device cannot take the message now
constexpr MidiResult kMidiTooBig = 68;     // the device can never take a message this long
constexpr MidiResult kMidiDeviceGone = 69; // the device went away while open

// Callback messages delivered to an input callback.
constexpr uint32_t MIM_OPEN = 0x3C1;
constexpr uint32_t MIM_CLOSE = 0x3C2;
constexpr uint32_t MIM_DATA = 0x3C3;
constexpr uint32_t MIM_LONGDATA = 0x3C4;
constexpr uint32_t MIM_ERROR = 0x3C5;
constexpr uint32_t MIM_LONGERROR = 0x3C6;

// Header flags.
constexpr uint32_t MHDR_DONE = 0x1;
constexpr uint32_t MHDR_PREPARED = 0x2;
constexpr uint32_t MHDR_INQUEUE = 0x4;

// Describes one buffer lent to the driver for SysEx input.
struct MidiHeader {
    char* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uint32_t dwFlags = 0;
};

// Input callback: device handle, message code, the instance value given at open, then two
// parameters: for MIM_DATA the packed short message and a time stamp in ms; for MIM_LONGDATA
// the address of the returned header and a time stamp.
using MidiInProc = void (*)(MidiHandle handle, uint32_t message, uintptr_t instance,
                            uintptr_t param1, uintptr_t param2);

// How an output paces long messages: as the 31,250-baud cable a 5-pin interface drives (a send
// returns when the cable has carried the message), or as a USB MIDI device that takes data at
// bus speed. A port starts as a cable: the safe pace for any interface.
enum class OutPace { Cable, Usb };

class MidiDriver {
  public:
    virtual ~MidiDriver() = default;

    // --- output ---
    virtual int outCount() = 0;
    // Device i's name as it is listed (see PortNames.h): whole, never empty, and unique among
    // the outputs, so that the device is found again by it; empty only outside the list.
    virtual std::string outName(int index) = 0;
    virtual MidiResult outOpen(MidiHandle* handle, int index) = 0;
    // kMidiStillBusy while a message is still going out; closing a closed handle is harmless
    // and never answers kMidiStillBusy.
    virtual MidiResult outClose(MidiHandle handle) = 0;
    virtual MidiResult outShortMsg(MidiHandle handle, uint32_t packed) = 0;
    // Sends one whole SysEx message and returns when it is out, or when it could be out at the
    // pace of the device's link where the back end cannot tell. Never returns success for a
    // message that was cut, dropped or refused. Blocks without spinning a processor.
    virtual MidiResult outLongMsg(MidiHandle handle, const uint8_t* data, size_t length) = 0;
    virtual MidiResult outReset(MidiHandle handle) = 0;
    // The longest SysEx message the open device takes in one message; 0 when the back end sets
    // no limit.
    virtual size_t outMaxLongMsg(MidiHandle handle) = 0;
    // Sets how the open output paces long messages (see OutPace); drivers whose sends already
    // return when the device is done ignore it.
    virtual void outSetPace(MidiHandle handle, OutPace pace) {
        (void)handle;
        (void)pace;
    }
    // The ports of other programs that write to the device this output is open to (connected
    // or subscribed to the device's input), by names fit to show; none when the back end cannot
    // tell. Whatever they send mixes with ours at the device.
    virtual std::vector<std::string> outOtherWriters(MidiHandle handle) {
        (void)handle;
        return {};
    }

    // --- input ---
    virtual int inCount() = 0;
    // As outName, among the inputs.
    virtual std::string inName(int index) = 0;
    virtual MidiResult inOpen(MidiHandle* handle, int index, MidiInProc callback,
                              uintptr_t instance) = 0;
    virtual MidiResult inStart(MidiHandle handle) = 0;
    virtual MidiResult inStop(MidiHandle handle) = 0;
    // Stops input and returns every buffer still held through MIM_LONGDATA before returning.
    virtual MidiResult inReset(MidiHandle handle) = 0;
    virtual MidiResult inClose(MidiHandle handle) = 0;
    virtual MidiResult inPrepareHeader(MidiHandle handle, MidiHeader* header) = 0;
    virtual MidiResult inUnprepareHeader(MidiHandle handle, MidiHeader* header) = 0;
    virtual MidiResult inAddBuffer(MidiHandle handle, MidiHeader* header) = 0;

    // A value that changes whenever the OS's list of MIDI devices changes (names and count).
    virtual std::string deviceListSignature() = 0;

    // Processing cycles that the MIDI system reported lost since the driver started (a sound
    // server that missed its deadline): a message written into such a cycle may never have
    // reached the device, although its send succeeded. 0 where the back end does not tell.
    virtual uint64_t lostCycles() { return 0; }

    // What stops the MIDI system from serving now, in words for the user (a server that does
    // not answer); empty when nothing is known to be wrong.
    virtual std::string problem() { return {}; }
};

// The driver the components use: the real one unless a test installed another.
MidiDriver& midiDriver();
// Installs a driver (tests); nullptr goes back to the real driver. Install it before the
// components are created.
void installMidiDriver(MidiDriver* driver);

// How long the real driver's first look at the devices waits for a MIDI server to answer (see
// RtMidiDriver::setServerWait): a window waits less than a command that has nothing to show.
void setMidiServerWait(int ms);

} // namespace updater
