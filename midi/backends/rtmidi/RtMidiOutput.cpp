// The real driver's outputs: on JACK a port of the driver's own JACK client (the watch), whose
// process thread writes each message and counts it out; elsewhere one RtMidi client per open
// output. SysEx is paced at the device's link.
#include "midi/backends/rtmidi/RtMidiDriver.h"

#include "midi/MidiInputPort.h"
#include "midi/backends/rtmidi/RtMidiShared.h"

#include <RtMidi.h>

#include <chrono>
#include <condition_variable>

#ifdef __linux__
#include <alsa/asoundlib.h>
#endif

namespace updater {

using namespace rtmidi_detail;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

#ifdef __linux__
namespace {

// The ports subscribed to write to the sequencer port named `full` (RtMidi's name, ending in its
// numbers "C:P"), as "client:port", but those of clients whose names start with `ownPrefix`.
std::vector<std::string> alsaWritersTo(const std::string& full, const std::string& ownPrefix) {
    std::vector<std::string> writers;
    const size_t space = full.find_last_of(' ');
    const size_t colon = full.find_last_of(':');
    if (space == std::string::npos || colon == std::string::npos || colon < space)
        return writers;
    snd_seq_addr_t root{};
    try {
        root.client = static_cast<unsigned char>(std::stoi(full.substr(space + 1)));
        root.port = static_cast<unsigned char>(std::stoi(full.substr(colon + 1)));
    } catch (const std::exception&) {
        return writers;
    }
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
        return writers;
    snd_seq_set_client_name(seq, (ownPrefix + "query").c_str());
    snd_seq_query_subscribe_t* subs = nullptr;
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    if (snd_seq_query_subscribe_malloc(&subs) == 0 && snd_seq_client_info_malloc(&client) == 0 &&
        snd_seq_port_info_malloc(&port) == 0) {
        snd_seq_query_subscribe_set_root(subs, &root);
        snd_seq_query_subscribe_set_type(subs, SND_SEQ_QUERY_SUBS_WRITE);
        snd_seq_query_subscribe_set_index(subs, 0);
        while (snd_seq_query_port_subscribers(seq, subs) >= 0) {
            const snd_seq_addr_t* from = snd_seq_query_subscribe_get_addr(subs);
            std::string name = std::to_string(from->client) + ":" + std::to_string(from->port);
            if (snd_seq_get_any_client_info(seq, from->client, client) >= 0) {
                const std::string clientName = snd_seq_client_info_get_name(client);
                std::string portName;
                if (snd_seq_get_any_port_info(seq, from->client, from->port, port) >= 0)
                    portName = snd_seq_port_info_get_name(port);
                if (!startsWith(clientName, ownPrefix))
                    writers.push_back(clientName + ":" + portName + " " + name);
            } else {
                writers.push_back(name);
            }
            snd_seq_query_subscribe_set_index(subs, snd_seq_query_subscribe_get_index(subs) + 1);
        }
    }
    snd_seq_port_info_free(port);
    snd_seq_client_info_free(client);
    snd_seq_query_subscribe_free(subs);
    snd_seq_close(seq);
    return writers;
}

} // namespace
#endif

// ---------------------------------------------------------------------------------------------
// One open output.

struct RtMidiDriver::OutPort {
    std::unique_ptr<RtMidiOut> rt; // not on JACK
    std::atomic<bool> rtError{false};
    bool jackApi = false;
    bool alsaApi = false;
    std::string target;           // the device's full port name
    std::string own;              // our port's full name (JACK)
    std::atomic<bool> usb{false}; // paced as a USB device (OutPace::Usb), not as a cable
    std::shared_ptr<JackBackend> jack;
    int jackOutput = -1; // the JACK back end's output slot on JACK

    std::mutex sendMutex; // one message at a time
    Clock::time_point wireFree{};

    std::mutex mutex; // closing and sending, and the waits
    std::condition_variable wake;
    bool closing = false;
    int sending = 0;

    ~OutPort() {
#ifdef __linux__
        if (jack && jackOutput >= 0)
            jack->removeOutput(jackOutput, kSendTimeoutMs);
#endif
        dispose(rt);
    }

    size_t maxSysEx() const {
#ifdef __linux__
        if (jackApi)
            return jack->maxMidiEvent();
        if (alsaApi)
            return kAlsaMaxSysEx;
#endif
#ifdef _WIN32
        return kWinMmMaxSysEx;
#else
        return 0;
#endif
    }

    bool deviceThere() {
#ifdef __linux__
        if (jackApi)
            return jack->alive() && jack->portExists(target) && jack->connected(target, own);
#endif
        if (alsaApi) {
            try {
                return findPort(*rt, target) >= 0;
            } catch (const RtMidiError&) {
                return false;
            }
        }
        return true;
    }

    // Puts the message out, or on JACK into the JACK back end's queue; on JACK `ticket` is then
    // what the watch's count of messages taken reaches once it is out.
    MidiResult write(const uint8_t* data, size_t length, [[maybe_unused]] uint64_t& ticket) {
#ifdef __linux__
        if (jackApi) {
            ticket = jack->queueOutput(jackOutput, data, length);
            if (ticket != 0)
                return kMidiOk;
            // The queue is full: the server has not run our cycles for a long while.
            return jack->alive() ? kMidiNotReady : kMidiDeviceGone;
        }
#endif
        rtError.store(false, std::memory_order_release);
        try {
            rt->sendMessage(data, length);
        } catch (const RtMidiError&) {
            return kMidiError;
        }
        return rtError.load(std::memory_order_acquire) ? kMidiError : kMidiOk;
    }

    MidiResult sendShort(const uint8_t* data, size_t length) {
        if (serverGone())
            return kMidiDeviceGone;
        uint64_t ticket = 0;
        const MidiResult r = write(data, length, ticket);
        if (r == kMidiOk) // a short message takes its time on the link too; it is not waited for
            wireFree = std::max(Clock::now(), wireFree) +
                       std::chrono::duration_cast<Clock::duration>(Ms(length * msPerByte()));
        return r;
    }

    // Whether our JACK server has died; never so without JACK.
    bool serverGone() const {
#ifdef __linux__
        return jackApi && !jack->alive();
#else
        return false;
#endif
    }

    // How long a SysEx wait sleeps between looks at JACK's progress: half a period.
    double waitSliceMs() const {
#ifdef __linux__
        return jackApi ? std::max(1.0, jack->periodMs() / 2) : 1.0;
#else
        return 1.0;
#endif
    }

    double msPerByte() const {
#ifdef _WIN32
        return 0; // RtMidi's WinMM send returns when the device is done
#else
        return usb ? kUsbMsPerByte : kWireMsPerByte;
#endif
    }

    MidiResult sendLong(const uint8_t* data, size_t length) {
        if (const size_t limit = maxSysEx(); limit != 0 && length > limit)
            return kMidiTooBig;
        if (!deviceThere())
            return kMidiDeviceGone;

        const Clock::time_point start = Clock::now();
        const Clock::time_point wireEnd =
            std::max(start, wireFree) +
            std::chrono::duration_cast<Clock::duration>(Ms(length * msPerByte()));
#ifdef __linux__
        const uint64_t refused0 = jackApi ? jack->outputRefused(jackOutput) : 0;
        const uint64_t cycles0 = jackApi ? jack->cycles() : 0;
#endif
        uint64_t ticket = 0;
        if (MidiResult r = write(data, length, ticket); r != kMidiOk)
            return r;
        wireFree = wireEnd;

        const Clock::time_point deadline =
            std::max(wireEnd, start + std::chrono::milliseconds(kSendTimeoutMs));
        const auto slice = std::chrono::duration_cast<Clock::duration>(Ms(waitSliceMs()));
        std::unique_lock lock(mutex);
        for (;;) {
            if (closing)
                return kMidiError;
            bool out = true;
#ifdef __linux__
            if (jackApi) {
                if (!jack->alive())
                    return kMidiDeviceGone;
                // Out when the JACK back end's process thread has written it into a cycle's buffer.
                // A server too busy to run our cycles ends the wait in a failure at the deadline,
                // never in a success.
                out = jack->outputTaken(jackOutput) >= ticket;
                if (out && jack->outputRefused(jackOutput) != refused0)
                    return kMidiTooBig; // not even an empty buffer of the server's holds it
            }
#endif
            const Clock::time_point now = Clock::now();
            if (out && now >= wireEnd)
                break;
            if (now >= deadline) {
#ifdef __linux__
                // Not one cycle in all that time: the server has stopped or hangs.
                if (jackApi && jack->cycles() == cycles0)
                    jack->markStalled();
#endif
                return serverGone() ? kMidiDeviceGone : kMidiNotReady;
            }
            wake.wait_until(lock, out ? wireEnd : std::min(deadline, now + slice));
        }
        lock.unlock();
        return deviceThere() ? kMidiOk : kMidiDeviceGone;
    }
};

MidiResult RtMidiDriver::outOpen(MidiHandle* handle, int index) {
    if (handle == nullptr)
        return kMidiInvalidParam;
    *handle = 0;
    std::lock_guard lock(mutex_);
    const Api api = selectApi();
    if (api == Api::None || index < 0 || static_cast<size_t>(index) >= outList_.size())
        return kMidiBadDevice;
    const Entry entry = outList_[static_cast<size_t>(index)];
    auto port = std::make_shared<OutPort>();
    port->jackApi = api == Api::Jack;
    port->alsaApi = api == Api::Alsa;
    port->target = entry.full;
    port->jack = port->jackApi ? jack_ : nullptr;
#ifdef __linux__
    if (port->jackApi) {
        port->jackOutput = port->jack->addOutput(entry.full);
        if (port->jackOutput < 0)
            return port->jack->portExists(entry.full) ? kMidiError : kMidiBadDevice;
        port->own = port->jack->portName(port->jackOutput);
        if (!port->jack->waitConnected(entry.full, port->own, kSendTimeoutMs))
            return kMidiBadDevice; // the device went away while we opened it
        // The connection carries data from a later cycle on.
        port->jack->waitCycles(kDrainCycles, kSendTimeoutMs);
    }
#endif
    if (!port->jackApi) {
        if (MidiResult r =
                openRt<RtMidiOut>(port->rt, port->rtError, rtApiOf(port->alsaApi),
                                  newClientName("o"), entry.full, "out", [](RtMidiOut&) {});
            r != kMidiOk)
            return r;
    }
    *handle = nextHandle_++;
    outs_[*handle] = port;
    return kMidiOk;
}

std::shared_ptr<RtMidiDriver::OutPort> RtMidiDriver::findOut(MidiHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = outs_.find(handle);
    return it == outs_.end() ? nullptr : it->second;
}

MidiResult RtMidiDriver::outClose(MidiHandle handle) {
    std::shared_ptr<OutPort> port;
    {
        std::lock_guard lock(mutex_);
        auto it = outs_.find(handle);
        if (it == outs_.end())
            return kMidiInvalidHandle;
        port = it->second;
        std::lock_guard portLock(port->mutex);
        port->closing = true;
        if (port->sending > 0) {
            // A SysEx is being waited for: end its wait; the next close goes through.
            port->wake.notify_all();
            return kMidiStillBusy;
        }
        outs_.erase(it);
    }
    port.reset(); // RtMidi's client closes outside the driver's lock
    return kMidiOk;
}

MidiResult RtMidiDriver::outShortMsg(MidiHandle handle, uint32_t packed) {
    const uint8_t bytes[3] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                              static_cast<uint8_t>(packed >> 16)};
    const size_t length = shortLength(bytes[0]);
    std::shared_ptr<OutPort> port = findOut(handle);
    if (!port)
        return kMidiInvalidHandle;
    if (length == 0)
        return kMidiInvalidParam;
    std::lock_guard sendLock(port->sendMutex);
    {
        std::lock_guard lock(port->mutex);
        if (port->closing)
            return kMidiInvalidHandle;
    }
    return port->sendShort(bytes, length);
}

MidiResult RtMidiDriver::outLongMsg(MidiHandle handle, const uint8_t* data, size_t length) {
    std::shared_ptr<OutPort> port = findOut(handle);
    if (!port)
        return kMidiInvalidHandle;
    if (data == nullptr || length == 0)
        return kMidiInvalidParam;
    std::lock_guard sendLock(port->sendMutex);
    {
        std::lock_guard lock(port->mutex);
        if (port->closing)
            return kMidiInvalidHandle;
        ++port->sending;
    }
    const MidiResult result = port->sendLong(data, length);
    std::lock_guard lock(port->mutex);
    --port->sending;
    port->wake.notify_all();
    return result;
}

MidiResult RtMidiDriver::outReset(MidiHandle handle) {
    std::shared_ptr<OutPort> port = findOut(handle);
    if (!port)
        return kMidiInvalidHandle;
    // All Notes Off and Reset All Controllers on every channel.
    for (uint8_t channel = 0; channel < 16; ++channel) {
        for (uint8_t controller : {uint8_t{123}, uint8_t{121}}) {
            const uint32_t msg = (0xB0u | channel) | (uint32_t{controller} << 8);
            if (MidiResult r = outShortMsg(handle, msg); r != kMidiOk)
                return r;
        }
    }
    return kMidiOk;
}

size_t RtMidiDriver::maxSysEx(MidiHandle handle) {
    std::shared_ptr<OutPort> port = findOut(handle);
    return port ? port->maxSysEx() : 0;
}

void RtMidiDriver::outSetPace(MidiHandle handle, OutPace pace) {
    if (std::shared_ptr<OutPort> port = findOut(handle))
        port->usb = pace == OutPace::Usb;
}

std::vector<std::string> RtMidiDriver::outOtherWriters(MidiHandle handle) {
    std::vector<std::string> writers;
    std::shared_ptr<OutPort> port = findOut(handle);
    if (!port)
        return writers;
#ifdef __linux__
    if (port->jackApi)
        writers = port->jack->connectionsOf(port->target, ownClientPrefix());
    else if (port->alsaApi)
        writers = alsaWritersTo(port->target, ownClientPrefix());
#endif
    for (std::string& w : writers)
        w = displayableName(w);
    return writers;
}

size_t RtMidiDriver::outMaxLongMsg(MidiHandle handle) {
    return maxSysEx(handle);
}

} // namespace updater
