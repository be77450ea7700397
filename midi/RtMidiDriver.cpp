#include "midi/RtMidiDriver.h"

#include "midi/MidiInputPort.h"
#ifdef __linux__
#include "midi/JackWatch.h"
#endif

#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

namespace {
// RtMidi reports through this instead of throwing or printing; a send or an open looks at the
// flag afterwards.
void flagError(RtMidiError::Type, const std::string&, void* flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true, std::memory_order_release);
}

void ignoreError(RtMidiError::Type, const std::string&, void*) {}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Number of bytes of the short message with this status byte; 0 when it is none.
size_t shortLength(uint8_t status) {
    if (status < 0x80 || status == 0xF0 || status == 0xF7)
        return 0;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2)
        return 3;
    if (status < 0xE0 || status == 0xF1 || status == 0xF3)
        return 2;
    return 1;
}

#ifdef __linux__
bool alsaSequencerRuns() {
    const int fd = ::open("/dev/snd/seq", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
#endif

#ifdef _WIN32
// WinMM takes RtMidi's SysEx buffers when the input opens, never later: as many and as large as
// the program's own input lends, so that the longest message it keeps arrives whole.
constexpr unsigned kWinMmSysExBuffers = 16;
constexpr unsigned kWinMmSysExBytes = 16000;
static_assert(size_t{kWinMmSysExBuffers} * kWinMmSysExBytes == MidiInputPort::kMaxMessageBytes);
#endif

// Process cycles after which a message written to RtMidi's JACK ring has normally left it: the
// cycle running during the write may miss it, the next one takes it, and the watch client may
// run before or after RtMidi's client within a cycle. Used where no monitor can confirm it; a
// server too busy to run our clients in time can take longer.
constexpr uint64_t kDrainCycles = 4;

[[maybe_unused]] bool compiled(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

RtMidi::Api rtApiOf(bool alsa, bool jack) {
    return alsa ? RtMidi::LINUX_ALSA : jack ? RtMidi::UNIX_JACK : RtMidi::UNSPECIFIED;
}

// Ends an RtMidi object. One whose JACK server has died is left as it is: libjack crashes when
// a client of a dead server unregisters its port, and a dead client costs only its memory.
template <class Rt>
void dispose(std::unique_ptr<Rt>& rt, [[maybe_unused]] const std::shared_ptr<JackWatch>& jack) {
#ifdef __linux__
    if (jack && !jack->alive()) {
        // Kept reachable, so that leak checkers see it as kept, not lost.
        static std::mutex mutex;
        static auto* dead = new std::vector<Rt*>();
        std::lock_guard lock(mutex);
        dead->push_back(rt.release());
        return;
    }
#endif
    try {
        rt.reset();
    } catch (const RtMidiError&) {
    }
}

template <class Rt> int findPort(Rt& rt, const std::string& full) {
    const unsigned n = rt.getPortCount();
    for (unsigned i = 0; i < n; ++i)
        if (rt.getPortName(i) == full)
            return static_cast<int>(i);
    return -1;
}

// Opens the device named `full` through a new RtMidi object (a client of our own); every
// failure becomes a result code.
template <class Rt>
MidiResult openRt(std::unique_ptr<Rt>& rt, std::atomic<bool>& error, RtMidi::Api api,
                  const std::string& client, const std::string& full, const char* portName,
                  const std::function<void(Rt&)>& configure) {
    try {
        rt = std::make_unique<Rt>(api, client);
        rt->setErrorCallback(flagError, &error);
        configure(*rt);
        const int index = findPort(*rt, full);
        if (index < 0)
            return kMidiBadDevice;
        rt->openPort(static_cast<unsigned>(index), portName);
    } catch (const RtMidiError&) {
        return kMidiError;
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    }
    return error.load() || !rt->isPortOpen() ? kMidiError : kMidiOk;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// One open output.

struct RtMidiDriver::OutPort {
    std::unique_ptr<RtMidiOut> rt;
    std::atomic<bool> rtError{false};
    bool jackApi = false;
    bool alsaApi = false;
    std::string target; // the device's full port name
    std::string own;    // our port's full name (JACK)
    bool usb = false;
    std::shared_ptr<JackWatch> jack;
    int monitor = -1;

    std::mutex sendMutex; // one message at a time through RtMidi
    // Bytes in RtMidi's JACK ring that may not have been taken out yet, and the cycle count
    // read before the latest write: kDrainCycles later the ring has been emptied.
    size_t ringBytes = 0;
    uint64_t ringCycle = 0;
    uint64_t ringTarget = 0; // monitored bytes once the latest message has left
    Clock::time_point wireFree{};

    std::mutex mutex; // closing and sending, and the waits
    std::condition_variable wake;
    bool closing = false;
    int sending = 0;

    ~OutPort() {
#ifdef __linux__
        if (jack && monitor >= 0)
            jack->removeMonitor(monitor);
#endif
        dispose(rt, jack);
    }

    size_t maxSysEx() const {
        if (!jackApi)
            return 0;
        size_t limit = kJackRingBytes - 1 - sizeof(int);
#ifdef __linux__
        if (jack && jack->maxMidiEvent() != 0)
            limit = std::min(limit, jack->maxMidiEvent());
#endif
        return limit;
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

    // JACK: makes room in RtMidi's ring for `bytes` more, or tells why not. RtMidi itself would
    // spin until there is room, for ever if the server has stopped running cycles.
    MidiResult ringRoom([[maybe_unused]] size_t bytes) {
        if (!jackApi)
            return kMidiOk;
#ifdef __linux__
        if ((monitor >= 0 && jack->monitoredBytes(monitor) >= ringTarget) ||
            jack->cycles() >= ringCycle + kDrainCycles)
            ringBytes = 0;
        if (ringBytes + bytes + sizeof(int) > kJackRingBytes - 1)
            return jack->alive() ? kMidiNotReady : kMidiDeviceGone;
#endif
        return kMidiOk;
    }

    MidiResult write(const uint8_t* data, size_t length) {
#ifdef __linux__
        const uint64_t cycle = jackApi ? jack->cycles() : 0;
        const uint64_t seen = jackApi ? jack->monitoredBytes(monitor) : 0;
#endif
        rtError.store(false, std::memory_order_release);
        try {
            rt->sendMessage(data, length);
        } catch (const RtMidiError&) {
            return kMidiError;
        }
#ifdef __linux__
        if (jackApi) {
            ringBytes += length + sizeof(int);
            ringCycle = cycle;
            ringTarget = seen + length;
        }
#endif
        return rtError.load(std::memory_order_acquire) ? kMidiError : kMidiOk;
    }

    MidiResult sendShort(const uint8_t* data, size_t length) {
#ifdef __linux__
        if (jackApi && !jack->alive())
            return kMidiDeviceGone;
#endif
        if (MidiResult r = ringRoom(length); r != kMidiOk)
            return r;
        const MidiResult r = write(data, length);
        if (r == kMidiOk) // a short message takes its time on the link too; it is not waited for
            wireFree = std::max(Clock::now(), wireFree) +
                       std::chrono::duration_cast<Clock::duration>(Ms(length * msPerByte()));
        return r;
    }

    double msPerByte() const {
#ifdef _WIN32
        return 0; // RtMidi's WinMM send returns when the device is done
#else
        return usb ? kUsbMsPerByte : kWireMsPerByte;
#endif
    }

    bool deviceGoneAtDeadline() const {
#ifdef __linux__
        return jackApi && !jack->alive();
#else
        return false;
#endif
    }

    MidiResult sendLong(const uint8_t* data, size_t length) {
        if (const size_t limit = maxSysEx(); limit != 0 && length > limit)
            return kMidiTooBig;
        if (!deviceThere())
            return kMidiDeviceGone;
        if (MidiResult r = ringRoom(length); r != kMidiOk)
            return r;

        const Clock::time_point start = Clock::now();
        const Clock::time_point wireEnd =
            std::max(start, wireFree) +
            std::chrono::duration_cast<Clock::duration>(Ms(length * msPerByte()));
#ifdef __linux__
        const uint64_t seen0 = jackApi ? jack->monitoredBytes(monitor) : 0;
        const uint64_t cycle0 = jackApi ? jack->cycles() : 0;
        const double sliceMs = jackApi ? std::max(1.0, jack->periodMs() / 2) : 1.0;
#else
        const double sliceMs = 1.0;
#endif

        if (MidiResult r = write(data, length); r != kMidiOk)
            return r;
        wireFree = wireEnd;

        const Clock::time_point deadline =
            std::max(wireEnd, start + std::chrono::milliseconds(kSendTimeoutMs));
        const auto slice = std::chrono::duration_cast<Clock::duration>(Ms(sliceMs));
        std::unique_lock lock(mutex);
        for (;;) {
            if (closing)
                return kMidiError;
            bool out = true;
#ifdef __linux__
            if (jackApi) {
                if (!jack->alive())
                    return kMidiDeviceGone;
                const uint64_t cycles = jack->cycles();
                // Out when the monitor has seen it leave our port. A message it never sees (one
                // JACK could not carry, or a server too busy to run our clients) ends in a
                // failure at the deadline, never in a success.
                out = monitor >= 0 ? jack->monitoredBytes(monitor) >= seen0 + length
                                   : cycles >= cycle0 + kDrainCycles;
            }
#endif
            const Clock::time_point now = Clock::now();
            if (out && now >= wireEnd)
                break;
            if (now >= deadline)
                return deviceGoneAtDeadline() ? kMidiDeviceGone : kMidiNotReady;
            wake.wait_until(lock, out ? wireEnd : std::min(deadline, now + slice));
        }
        lock.unlock();
        return deviceThere() ? kMidiOk : kMidiDeviceGone;
    }
};

// ---------------------------------------------------------------------------------------------
// One open input.

struct RtMidiDriver::InPort {
    std::unique_ptr<RtMidiIn> rt; // ALSA and the system's own API; JACK input is the watch's
    std::atomic<bool> rtError{false};
    std::unique_ptr<MidiInputPort> pump;
    std::shared_ptr<JackWatch> jack;
    int jackInput = -1; // the watch's input slot on JACK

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
        dispose(rt, jack);
        if (pump)
            pump->close();
    }
};

// ---------------------------------------------------------------------------------------------

RtMidiDriver::RtMidiDriver() = default;

RtMidiDriver::~RtMidiDriver() {
    std::map<MidiHandle, std::shared_ptr<OutPort>> outs;
    std::map<MidiHandle, std::shared_ptr<InPort>> ins;
    {
        std::lock_guard lock(mutex_);
        outs.swap(outs_);
        ins.swap(ins_);
    }
    ins.clear();
    outs.clear();
    dispose(outLister_, listerJack_);
    dispose(inLister_, listerJack_);
}

bool RtMidiDriver::isAmplifierUsbName(const std::string& product) {
    return product == "USB Audio Device" || product == "KAVRO USB Interface";
}

std::string RtMidiDriver::newClientName(const char* tag) {
#ifdef __linux__
    const long pid = static_cast<long>(::getpid());
#else
    const long pid = 0;
#endif
    return std::string(kClientPrefix) + "-" + std::to_string(pid) + "-" + tag +
           std::to_string(++clientSerial_);
}

RtMidiDriver::Api RtMidiDriver::selectApi() {
    Api api = Api::None;
#ifdef __linux__
    if (compiled(RtMidi::LINUX_ALSA) && alsaSequencerRuns()) {
        api = Api::Alsa;
        jack_.reset();
    } else if (compiled(RtMidi::UNIX_JACK)) {
        if (!jack_ || !jack_->alive()) {
            // Clients of a server that died go before any client of a new one is made.
            dispose(outLister_, listerJack_);
            dispose(inLister_, listerJack_);
            listerJack_.reset();
            jack_.reset();
            jack_ = JackWatch::connect(newClientName("w"));
        }
        if (jack_)
            api = Api::Jack;
    }
#else
    api = Api::System;
#endif
    if (api != api_ || (api == Api::Jack && listerJack_ != jack_)) {
        dispose(outLister_, listerJack_);
        dispose(inLister_, listerJack_);
        outList_.clear();
        inList_.clear();
        listerJack_ = api == Api::Jack ? jack_ : nullptr;
        api_ = api;
    }
    return api;
}

std::string RtMidiDriver::productOf(const std::string& full) const {
    std::string name = full;
    const size_t colon = full.find(':');
    if (api_ == Api::Alsa && colon != std::string::npos)
        name = full.substr(0, colon); // the sequencer client: a USB device's card name
    else if (api_ == Api::Jack && colon != std::string::npos)
        name = full.substr(colon + 1); // the port's own name, as a virtual port chose it
#ifdef _WIN32
    // RtMidi numbers WinMM names to make them unique ("Name 3"); the OS's name is without.
    const size_t space = name.find_last_of(' ');
    if (space != std::string::npos && space + 1 < name.size() &&
        name.find_first_not_of("0123456789", space + 1) == std::string::npos)
        name.resize(space);
#endif
    return cutProductName(name);
}

std::vector<RtMidiDriver::Entry> RtMidiDriver::list(bool output) {
    std::vector<Entry> result;
    if (selectApi() == Api::None)
        return result;
    const RtMidi::Api rtApi = rtApiOf(api_ == Api::Alsa, api_ == Api::Jack);
    try {
        RtMidi* rt = nullptr;
        if (output) {
            if (!outLister_) {
                outLister_ = std::make_unique<RtMidiOut>(rtApi, newClientName("lo"));
                outLister_->setErrorCallback(ignoreError, nullptr);
            }
            rt = outLister_.get();
        } else {
            if (!inLister_) {
                inLister_ = std::make_unique<RtMidiIn>(rtApi, newClientName("li"));
                inLister_->setErrorCallback(ignoreError, nullptr);
            }
            rt = inLister_.get();
        }
        const unsigned n = rt->getPortCount();
        for (unsigned i = 0; i < n; ++i) {
            std::string full = rt->getPortName(i);
            if (full.empty() || startsWith(full, kClientPrefix))
                continue;
            std::string product = productOf(full);
            result.push_back(Entry{std::move(full), std::move(product)});
        }
    } catch (const RtMidiError&) {
        result.clear();
    }
    return result;
}

std::string RtMidiDriver::backend() {
    std::lock_guard lock(mutex_);
    switch (selectApi()) {
    case Api::Alsa:
        return "ALSA";
    case Api::Jack:
        return "JACK";
    case Api::System:
        return "system";
    default:
        return "none";
    }
}

std::string RtMidiDriver::deviceListSignature() {
    std::lock_guard lock(mutex_);
    std::string s;
    for (const Entry& e : list(true))
        s += "O:" + e.full + "\n";
    for (const Entry& e : list(false))
        s += "I:" + e.full + "\n";
    return s;
}

// ---------------------------------------------------------------------------------------------
// Output.

int RtMidiDriver::refresh(std::vector<Entry>& into, bool output) {
    std::lock_guard lock(mutex_);
    into = list(output);
    return static_cast<int>(into.size());
}

RtMidiDriver::Entry RtMidiDriver::entryAt(const std::vector<Entry>& from, int index) {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= from.size())
        return Entry{};
    return from[static_cast<size_t>(index)];
}

int RtMidiDriver::outCount() {
    return refresh(outList_, true);
}
std::string RtMidiDriver::outName(int index) {
    return entryAt(outList_, index).product;
}
std::string RtMidiDriver::outPortName(int index) {
    return entryAt(outList_, index).full;
}
int RtMidiDriver::inCount() {
    return refresh(inList_, false);
}
std::string RtMidiDriver::inName(int index) {
    return entryAt(inList_, index).product;
}
std::string RtMidiDriver::inPortName(int index) {
    return entryAt(inList_, index).full;
}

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
    port->usb = isAmplifierUsbName(entry.product);
    port->jack = port->jackApi ? jack_ : nullptr;
    const std::string client = newClientName("o");
    if (MidiResult r =
            openRt<RtMidiOut>(port->rt, port->rtError, rtApiOf(port->alsaApi, port->jackApi),
                              client, entry.full, "out", [](RtMidiOut&) {});
        r != kMidiOk)
        return r;
#ifdef __linux__
    if (port->jackApi) {
        port->own = client + ":out";
        if (!port->jack->waitConnected(entry.full, port->own, kSendTimeoutMs))
            return kMidiBadDevice; // the device went away while we opened it
        // A monitor that is not yet connected would miss the first message and call it lost.
        port->monitor = port->jack->addMonitor(port->own);
        if (port->monitor >= 0 &&
            !port->jack->waitConnected(port->own, port->jack->monitorName(port->monitor),
                                       kSendTimeoutMs)) {
            port->jack->removeMonitor(port->monitor);
            port->monitor = -1;
        }
        port->jack->waitCycles(kDrainCycles, kSendTimeoutMs);
    }
#endif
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

size_t RtMidiDriver::outMaxLongMsg(MidiHandle handle) {
    return maxSysEx(handle);
}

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
        if (!port->jack->waitConnected(entry.full, port->jack->monitorName(port->jackInput),
                                       kSendTimeoutMs))
            return kMidiBadDevice;
        port->jack->waitCycles(kDrainCycles, kSendTimeoutMs);
    } else
#endif
    {
        InPort* raw = port.get();
        if (MidiResult r =
                openRt<RtMidiIn>(port->rt, port->rtError, rtApiOf(api == Api::Alsa, false),
                                 newClientName("i"), entry.full, "in",
                                 [raw](RtMidiIn& rt) {
                                     // RtMidi drops SysEx unless told otherwise;
                                     // timing clock and active sensing stay out.
                                     rt.ignoreTypes(false, true, true);
                                     rt.setCallback(&InPort::onMessage, raw);
#ifdef _WIN32
                                     rt.setBufferSize(kWinMmSysExBytes, kWinMmSysExBuffers);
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
