#pragma once
// A scripted MIDI driver for tests: devices by name, scripted results of opens, closes and
// sends, a record of every call with its arguments (and the bytes of every message sent), and
// injected input that is delivered on a thread of the driver's own, through the same input
// machinery as the real driver, so handlers really run off the test's thread.

#include "midi/MidiDriver.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace updater {

class MidiInputPort;

class FakeMidiDriver : public MidiDriver {
  public:
    struct Call {
        std::string op; // "outOpen", "outClose", "outShortMsg", "outLongMsg", "inAddBuffer"...
        MidiHandle handle = 0;
        int index = -1;             // device index of opens
        uint32_t value = 0;         // packed short message
        std::vector<uint8_t> bytes; // bytes of a long message
        const MidiHeader* header = nullptr;
        MidiResult result = kMidiOk;
    };

    FakeMidiDriver();
    ~FakeMidiDriver() override;

    // --- script ---
    void setOutDevices(std::vector<std::string> names);
    void setInDevices(std::vector<std::string> names);
    // Results of the next calls, in order; when a list runs out, calls behave normally.
    // A scripted non-zero open result fails the open; a scripted close result other than 0
    // leaves the device open.
    void scriptOutOpen(std::vector<MidiResult> results);
    void scriptOutClose(std::vector<MidiResult> results);
    void scriptInOpen(std::vector<MidiResult> results);
    void scriptInClose(std::vector<MidiResult> results);
    void scriptLongMsg(std::vector<MidiResult> results);
    // Every long message then takes this long (real time) before it returns.
    void setSendDelay(std::chrono::milliseconds delay);
    // The longest long message an open output takes (0: no limit, the default); longer ones
    // are refused with kMidiTooBig.
    void setMaxLongMsg(size_t bytes);
    // The back end reports `n` more lost cycles (lostCycles()).
    void loseCycles(uint64_t n);
    // Other programs' ports that write to every device an output is open to
    // (outOtherWriters()); none by default.
    void setOtherWriters(std::vector<std::string> names);

    // --- record ---
    std::vector<Call> calls() const;
    std::vector<Call> callsOf(const std::string& op) const;
    int count(const std::string& op) const;
    void clearCalls();
    bool outIsOpen(MidiHandle handle) const;
    bool inIsOpen(MidiHandle handle) const;
    // How the output was last told to pace long messages (OutPace::Cable until told).
    OutPace paceOf(MidiHandle handle) const;
    // The handle of the most recent successful open.
    MidiHandle lastOutHandle() const;
    MidiHandle lastInHandle() const;

    // --- input, into the most recently opened input ---
    bool injectShort(uint32_t packed);
    bool injectSysEx(const std::vector<uint8_t>& bytes);
    // A SysEx message the device found invalid (returned through MIM_LONGERROR).
    bool injectLongError(const std::vector<uint8_t>& bytes);
    // Waits until all injected input has been delivered and its handlers have returned.
    bool waitDelivered(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Buffers the component has lent the open input, and input lost for want of one.
    size_t lentBuffers() const;
    uint64_t inputDropped() const;

    // --- MidiDriver ---
    int outCount() override;
    std::string outName(int index) override;
    MidiResult outOpen(MidiHandle* handle, int index) override;
    MidiResult outClose(MidiHandle handle) override;
    MidiResult outShortMsg(MidiHandle handle, uint32_t packed) override;
    MidiResult outLongMsg(MidiHandle handle, const uint8_t* data, size_t length) override;
    MidiResult outReset(MidiHandle handle) override;
    size_t outMaxLongMsg(MidiHandle handle) override;
    void outSetPace(MidiHandle handle, OutPace pace) override;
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

  private:
    MidiResult record(Call call);
    static bool next(std::deque<MidiResult>& script, MidiResult& result);
    std::shared_ptr<MidiInputPort> input(MidiHandle handle) const;
    std::shared_ptr<MidiInputPort> currentInput() const;
    MidiResult onInput(const char* op, MidiHandle handle, MidiHeader* header,
                       const std::function<MidiResult(MidiInputPort&)>& action);

    mutable std::mutex mutex_;
    std::vector<std::string> outDevices_;
    std::vector<std::string> inDevices_;
    std::deque<MidiResult> outOpenScript_, outCloseScript_, inOpenScript_, inCloseScript_,
        longMsgScript_;
    std::chrono::milliseconds sendDelay_{0};
    size_t maxLongMsg_ = 0;
    std::vector<Call> calls_;
    std::map<MidiHandle, bool> outs_;
    std::map<MidiHandle, OutPace> paces_;
    std::map<MidiHandle, std::shared_ptr<MidiInputPort>> ins_;
    MidiHandle nextHandle_ = 0x100;
    MidiHandle lastOut_ = 0;
    MidiHandle lastIn_ = 0;
    uint64_t lostCycles_ = 0;
    std::vector<std::string> otherWriters_;
};

} // namespace updater
