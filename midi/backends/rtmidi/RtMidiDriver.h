#pragma once
// The real MIDI driver, over RtMidi. On Linux it uses the ALSA sequencer where one runs
// (/dev/snd/seq opens) and otherwise a running JACK server; elsewhere RtMidi's own choice
// (WinMM, CoreMIDI). Nothing of RtMidi throws out of it or prints to the terminal: every
// failure becomes a result code.
//
// Device lists are taken when outCount()/inCount() is called; outName/inName and the opens
// refer to that list, and an open finds its device by the port's full name, so a device that
// moved in the OS's list in the meantime is still the one that was shown (or is reported gone).

#include "midi/MidiCable.h"
#include "midi/MidiDriver.h"
#include "midi/PortNames.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RtMidiOut;
class RtMidiIn;

namespace updater {

class JackBackend;
class MidiInputPort;

class RtMidiDriver : public MidiDriver {
  public:
    // Our own RtMidi and JACK clients are named with this prefix; their ports are never listed.
    static constexpr const char* kClientPrefix = "KavroUpdater";
    // Where RtMidi's own texts go (its warnings, and the reasons behind failures, one line
    // each, on whichever thread RtMidi said them): a log, or standard error when the user asks
    // for them. Without a sink they are dropped; they never reach standard error on their own.
    static void setLibraryTextSink(std::function<void(const std::string&)> sink);
    // Time one byte takes on a MIDI cable.
    static constexpr double kWireMsPerByte = kCableMsPerByte;
    // Pace assumed for a port paced as USB (OutPace::Usb): an eighth of the cable's byte time,
    // so that a SysEx never holds an upload back (its chase pass lasts half the cable time).
    static constexpr double kUsbMsPerByte = 0.04;
    // How long a send may wait, beyond its own pacing, for the back end to take the message.
    // A build with ThreadSanitizer runs the JACK clients' threads several times slower, and
    // waits correspondingly longer.
#if defined(__SANITIZE_THREAD__)
    static constexpr int kSendTimeoutMs = 5000;
#else
    static constexpr int kSendTimeoutMs = 1000;
#endif

    // The longest SysEx the ALSA sequencer path is trusted with: RtMidi writes a message as one
    // event into the sequencer library's 16 KiB output buffer, and a message close to that size
    // can be taken and still never arrive; 16,000 bytes arrive whole.
    static constexpr size_t kAlsaMaxSysEx = 16000;
    // The longest buffer the Windows MIDI API takes in one long message (64 KiB).
    static constexpr size_t kWinMmMaxSysEx = 65536;

    RtMidiDriver();
    ~RtMidiDriver() override;

    int outCount() override;
    std::string outName(int index) override;
    MidiResult outOpen(MidiHandle* handle, int index) override;
    MidiResult outClose(MidiHandle handle) override;
    MidiResult outShortMsg(MidiHandle handle, uint32_t packed) override;
    MidiResult outLongMsg(MidiHandle handle, const uint8_t* data, size_t length) override;
    MidiResult outReset(MidiHandle handle) override;
    size_t outMaxLongMsg(MidiHandle handle) override;
    void outSetPace(MidiHandle handle, OutPace pace) override;
    // On JACK the ports connected to the device's input, on the ALSA sequencer the ports
    // subscribed to write to it; the program's own ports are not counted.
    std::vector<std::string> outOtherWriters(MidiHandle handle) override;

    int inCount() override;
    std::string inName(int index) override;
    MidiResult inOpen(MidiHandle* handle, int index, MidiInProc callback,
                      uintptr_t instance) override;
    MidiResult inStart(MidiHandle handle) override;
    MidiResult inStop(MidiHandle handle) override;
    MidiResult inReset(MidiHandle handle) override;
    MidiResult inClose(MidiHandle handle) override;
    MidiResult inPrepareHeader(MidiHandle handle, MidiHeader* header) override;
    MidiResult inUnprepareHeader(MidiHandle handle, MidiHeader* header) override;
    MidiResult inAddBuffer(MidiHandle handle, MidiHeader* header) override;

    std::string deviceListSignature() override;
    uint64_t lostCycles() override;
    std::string problem() override;

    // How long the first look at the devices waits for a MIDI server to answer (default 3 s). A
    // server that has not answered by then is not waited for again: the lists stay empty until
    // it answers, and problem() says so.
    void setServerWait(int ms);

    // "ALSA", "JACK", "system" or "none": the MIDI system in use now.
    std::string backend();
    // Largest SysEx message that can go out whole on the open output (0: no known limit).
    size_t maxSysEx(MidiHandle handle);
    // Full OS names of the devices in the last lists (diagnostics and tests).
    std::string outPortName(int index);
    std::string inPortName(int index);
    // Input messages lost on the open input (queue full, no buffer in time, ...).
    uint64_t inputDropped(MidiHandle handle);

    struct OutPort;
    struct InPort;

  private:
    enum class Api { None, Alsa, Jack, System };
    struct Entry {
        std::string full;    // the port's name as RtMidi gives it
        std::string product; // its listed name: what the user sees and names
    };

    Api selectApi();
    int refresh(std::vector<Entry>& into, bool output);
    Entry entryAt(const std::vector<Entry>& from, int index);
    MidiResult onInput(MidiHandle handle, const std::function<MidiResult(MidiInputPort&)>& op);
    std::vector<Entry> list(bool output);
    PortIdentity identityOf(const std::string& full) const;
    std::string newClientName(const char* tag);
    // The start of every client name of this program (its process's own prefix).
    static std::string ownClientPrefix();
    std::shared_ptr<OutPort> findOut(MidiHandle handle);
    std::shared_ptr<InPort> findIn(MidiHandle handle);

    std::mutex mutex_;
    Api api_ = Api::None;
    std::shared_ptr<JackBackend> jack_;
    // The JACK back end whose server the device lists came from: a new server means new lists.
    std::shared_ptr<JackBackend> listedJack_;
    std::unique_ptr<RtMidiOut> outLister_;
    std::unique_ptr<RtMidiIn> inLister_;
    std::vector<Entry> outList_;
    std::vector<Entry> inList_;
    std::map<MidiHandle, std::shared_ptr<OutPort>> outs_;
    std::map<MidiHandle, std::shared_ptr<InPort>> ins_;
    MidiHandle nextHandle_ = 1;
    unsigned clientSerial_ = 0;
    int serverWaitMs_ = 3000;
    // Whether the connection being made to the JACK server was already waited for.
    bool jackWaited_ = false;
};

} // namespace updater
