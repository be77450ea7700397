// The real driver's inputs: on JACK the JACK back end's own input port, elsewhere an RtMidi client;
// either hands the byte stream to a MidiInputPort, which delivers it to the component.
#include "midi/backends/rtmidi/RtMidiDriver.h"

#include "midi/MidiInputPort.h"
#include "midi/backends/rtmidi/RtMidiShared.h"

#include <RtMidi.h>

namespace updater {

using namespace rtmidi_detail;

#ifdef _WIN32
// WinMM takes RtMidi's SysEx buffers when the input opens, never later: as many and as large as
// the program's own input lends, so that the longest message it keeps arrives whole.
constexpr unsigned kWinMmSysExBuffers = 16;
constexpr unsigned kWinMmSysExBytes = 16000;
static_assert(size_t{kWinMmSysExBuffers} * kWinMmSysExBytes == MidiInputPort::kMaxMessageBytes);
#endif

// ---------------------------------------------------------------------------------------------
// One open input.

struct RtMidiDriver::InPort {
    std::unique_ptr<RtMidiIn>
        rt; // ALSA and the system's own API; JACK input is the JACK back end's
    std::atomic<bool> rtError{false};
    std::unique_ptr<MidiInputPort> pump;
    std::shared_ptr<JackBackend> jack;
    int jackInput = -1; // the JACK back end's input slot on JACK

    // RtMidi's thread: copy and go.
    static void onMessage(double, std::vector<unsigned char>* message, void* self) {
        if (message != nullptr && !message->empty())
            static_cast<InPort*>(self)->pump->receiveStream(message->data(), message->size());
    }

    ~InPort() {
        // The back end first, so that no message arrives while the delivery thread ends.
#ifdef __linux__
        if (jack && jackInput >= 0)
            jack->removeInput(jackInput);
#endif
        dispose(rt);
        if (pump)
            pump->close();
    }
};

// ---------------------------------------------------------------------------------------------
// Input.

MidiResult RtMidiDriver::inOpen(MidiHandle* handle, int index, MidiInProc callback,
                                uintptr_t instance) {
    if (handle == nullptr || callback == nullptr)
        return kMidiInvalidParam;
    *handle = 0;
    std::lock_guard lock(mutex_);
    const Api api = selectApi();
    if (api == Api::None || index < 0 || static_cast<size_t>(index) >= inList_.size())
        return kMidiBadDevice;
    const Entry entry = inList_[static_cast<size_t>(index)];
    const MidiHandle id = nextHandle_++;
    auto port = std::make_shared<InPort>();
    port->jack = api == Api::Jack ? jack_ : nullptr;
    try {
        port->pump = std::make_unique<MidiInputPort>(id, callback, instance);
    } catch (const std::exception&) {
        return kMidiNoMemory; // no memory or no thread for the delivery
    }
#ifdef __linux__
    if (api == Api::Jack) {
        // Our own JACK input: it keeps a SysEx message only up to the length the program can
        // use, where RtMidi's would gather an unterminated one without limit.
        port->jackInput = port->jack->addInput(entry.full, port->pump.get());
        if (port->jackInput < 0)
            return port->jack->portExists(entry.full) ? kMidiError : kMidiBadDevice;
        // Open means ready: what the device sends from now on arrives.
        if (!port->jack->waitConnected(entry.full, port->jack->portName(port->jackInput),
                                       kSendTimeoutMs))
            return kMidiBadDevice;
        port->jack->waitCycles(kDrainCycles, kSendTimeoutMs);
    } else
#endif
    {
        InPort* raw = port.get();
        if (MidiResult r = openRt<RtMidiIn>(port->rt, port->rtError, rtApiOf(api == Api::Alsa),
                                            newClientName("i"), entry.full, "in",
                                            [raw](RtMidiIn& rt) {
                                                // RtMidi drops SysEx unless told otherwise;
                                                // timing clock and active sensing stay out.
                                                rt.ignoreTypes(false, true, true);
                                                rt.setCallback(&InPort::onMessage, raw);
#ifdef _WIN32
                                                rt.setBufferSize(kWinMmSysExBytes,
                                                                 kWinMmSysExBuffers);
#endif
                                            });
            r != kMidiOk)
            return r;
    }
    *handle = id;
    ins_[id] = port;
    return kMidiOk;
}

std::shared_ptr<RtMidiDriver::InPort> RtMidiDriver::findIn(MidiHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = ins_.find(handle);
    return it == ins_.end() ? nullptr : it->second;
}

MidiResult RtMidiDriver::onInput(MidiHandle handle,
                                 const std::function<MidiResult(MidiInputPort&)>& op) {
    auto port = findIn(handle);
    return port ? op(*port->pump) : kMidiInvalidHandle;
}

MidiResult RtMidiDriver::inStart(MidiHandle handle) {
    return onInput(handle, [](MidiInputPort& p) { return p.start(); });
}

MidiResult RtMidiDriver::inStop(MidiHandle handle) {
    return onInput(handle, [](MidiInputPort& p) { return p.stop(); });
}

MidiResult RtMidiDriver::inReset(MidiHandle handle) {
    return onInput(handle, [](MidiInputPort& p) { return p.reset(); });
}

MidiResult RtMidiDriver::inClose(MidiHandle handle) {
    std::shared_ptr<InPort> port;
    {
        std::lock_guard lock(mutex_);
        auto it = ins_.find(handle);
        if (it == ins_.end())
            return kMidiInvalidHandle;
        port = it->second;
        ins_.erase(it);
    }
    // A handler cannot close its own input: its delivery thread would wait for itself.
    if (port->pump->close() == kMidiError) {
        std::lock_guard lock(mutex_);
        ins_[handle] = port;
        return kMidiError;
    }
    port.reset();
    return kMidiOk;
}

MidiResult RtMidiDriver::inPrepareHeader(MidiHandle handle, MidiHeader* header) {
    return onInput(handle, [header](MidiInputPort& p) { return p.prepare(header); });
}

MidiResult RtMidiDriver::inUnprepareHeader(MidiHandle handle, MidiHeader* header) {
    return onInput(handle, [header](MidiInputPort& p) { return p.unprepare(header); });
}

MidiResult RtMidiDriver::inAddBuffer(MidiHandle handle, MidiHeader* header) {
    return onInput(handle, [header](MidiInputPort& p) { return p.addBuffer(header); });
}

uint64_t RtMidiDriver::inputDropped(MidiHandle handle) {
    auto port = findIn(handle);
    return port ? port->pump->dropped() : 0;
}

} // namespace updater
