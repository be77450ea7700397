// The real driver's back end and device lists: which MIDI system is in use, the lists of devices
// that the opens refer to, and the driver's own lifetime. Outputs and inputs are in
// RtMidiOutput.cpp and RtMidiInput.cpp.
#include "midi/backends/rtmidi/RtMidiDriver.h"

#include "midi/MidiInputPort.h"
#include "midi/backends/rtmidi/RtMidiShared.h"

#include <RtMidi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#ifdef __linux__
#include <alsa/asoundlib.h>
#endif

namespace updater {

using namespace rtmidi_detail;

namespace {
std::mutex libraryTextMutex;
std::function<void(const std::string&)> libraryTextSink;
// One RtMidi object is made at a time while std::cerr is taken over.
std::mutex makerMutex;
} // namespace

#ifdef __linux__
// The ALSA library prints its own errors on standard error unless given a handler (an
// /dev/snd/seq that does not open, as RtMidi tries it): they join RtMidi's texts.
extern "C" {
static void alsaLibraryText(const char* file, int line, const char* function, int err,
                            const char* format, ...) {
    (void)file;
    (void)line;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string said = std::string("ALSA lib: ") + (function ? function : "") + ": " + text;
    if (err != 0)
        said += std::string(": ") + snd_strerror(err);
    rtmidi_detail::libraryText(said);
}
}
#endif

// Routes the system MIDI library's own error printing to libraryText(), once for the process.
static void routeSystemLibraryText() {
#ifdef __linux__
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(alsaLibraryText); });
#endif
}

void RtMidiDriver::setLibraryTextSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(libraryTextMutex);
    libraryTextSink = std::move(sink);
}

namespace rtmidi_detail {

void libraryText(const std::string& text) {
    // RtMidi frames its texts with blank lines: the sink gets each line that says something.
    std::lock_guard lock(libraryTextMutex);
    if (!libraryTextSink)
        return;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        if (text.find_first_not_of(" \t\r", from) < end)
            libraryTextSink(text.substr(from, end - from));
        from = end + 1;
    }
}

struct LibraryOutputCapture::Held {
    std::lock_guard<std::mutex> lock{makerMutex};
    std::ostringstream text;
    std::streambuf* before = nullptr;
};

LibraryOutputCapture::LibraryOutputCapture() : held_(std::make_unique<Held>()) {
    routeSystemLibraryText();
    held_->before = std::cerr.rdbuf(held_->text.rdbuf());
}

LibraryOutputCapture::~LibraryOutputCapture() {
    std::cerr.rdbuf(held_->before);
    try {
        libraryText(held_->text.str());
    } catch (...) {
        // A sink that fails loses the text, never the RtMidi object.
    }
}

} // namespace rtmidi_detail

RtMidiDriver::RtMidiDriver() {
    routeSystemLibraryText();
}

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
    dispose(outLister_);
    dispose(inLister_);
}

std::string RtMidiDriver::ownClientPrefix() {
#ifdef __linux__
    const long pid = static_cast<long>(::getpid());
#else
    const long pid = 0;
#endif
    return std::string(kClientPrefix) + "-" + std::to_string(pid) + "-";
}

std::string RtMidiDriver::newClientName(const char* tag) {
    return ownClientPrefix() + tag + std::to_string(++clientSerial_);
}

RtMidiDriver::Api RtMidiDriver::selectApi() {
    Api api = Api::None;
#ifdef __linux__
    if (compiled(RtMidi::LINUX_ALSA) && alsaSequencerRuns()) {
        api = Api::Alsa;
        jack_.reset();
    } else {
        // JACK's ports are the JACK back end's own: RtMidi's JACK support is not needed. A
        // connection still being made is not made again: a server that stopped answering costs one.
        if (!jack_ || jack_->state() == JackBackend::State::Failed ||
            (jack_->state() == JackBackend::State::Open && !jack_->alive())) {
            listedJack_.reset();
            jack_.reset();
            jack_ = JackBackend::start(newClientName("w"));
            jackWaited_ = false;
        }
        if (jack_ && jack_->state() == JackBackend::State::Opening) {
            jack_->waitOpen(jackWaited_ ? 0 : serverWaitMs_);
            jackWaited_ = true;
        }
        if (jack_ && jack_->state() == JackBackend::State::Open && jack_->alive())
            api = Api::Jack;
    }
#else
    api = Api::System;
#endif
    if (api != api_ || (api == Api::Jack && listedJack_ != jack_)) {
        dispose(outLister_);
        dispose(inLister_);
        outList_.clear();
        inList_.clear();
        listedJack_ = api == Api::Jack ? jack_ : nullptr;
        api_ = api;
    }
    return api;
}

PortIdentity RtMidiDriver::identityOf(const std::string& full) const {
    PortIdentity id{full, full, full};
    const size_t colon = full.find(':');
    if (api_ == Api::Alsa && colon != std::string::npos) {
        // RtMidi names a sequencer port "client:port C:P", C:P its numbers.
        id.own = full.substr(0, colon); // the sequencer client: a USB device's card name
        const size_t space = full.find_last_of(' ');
        if (space != std::string::npos && space > colon &&
            full.find_first_not_of("0123456789:", space + 1) == std::string::npos)
            id.qualified = full.substr(0, space);
    } else if (api_ == Api::Jack && colon != std::string::npos) {
        id.own = full.substr(colon + 1); // the port's own name, as a virtual port chose it
    }
#ifdef _WIN32
    // RtMidi numbers WinMM names to make them unique ("Name 3"); the OS's name is without.
    const size_t space = id.own.find_last_of(' ');
    if (space != std::string::npos && space + 1 < id.own.size() &&
        id.own.find_first_not_of("0123456789", space + 1) == std::string::npos)
        id.own.resize(space);
#endif
    return id;
}

std::vector<RtMidiDriver::Entry> RtMidiDriver::list(bool output) {
    std::vector<Entry> result;
    if (selectApi() == Api::None)
        return result;
    std::vector<std::string> fulls;
#ifdef __linux__
    if (api_ == Api::Jack) {
        // The JACK back end's client reads the server's port list: no client of its own per list,
        // and nothing woken every period while the program only looks.
        fulls = jack_->midiPorts(output);
    }
#endif
    if (api_ != Api::Jack) {
        const RtMidi::Api rtApi = rtApiOf(api_ == Api::Alsa);
        try {
            RtMidi* rt = nullptr;
            if (output) {
                if (!outLister_) {
                    outLister_ =
                        makeRt<RtMidiOut>(rtApi, newClientName("lo"), ignoreError, nullptr);
                }
                rt = outLister_.get();
            } else {
                if (!inLister_) {
                    inLister_ = makeRt<RtMidiIn>(rtApi, newClientName("li"), ignoreError, nullptr);
                }
                rt = inLister_.get();
            }
            const unsigned n = rt->getPortCount();
            for (unsigned i = 0; i < n; ++i)
                fulls.push_back(rt->getPortName(i));
        } catch (const RtMidiError&) {
            fulls.clear();
        }
    }
    std::vector<PortIdentity> ids;
    for (std::string& full : fulls) {
        if (full.empty() || startsWith(full, kClientPrefix))
            continue;
        ids.push_back(identityOf(full));
        result.push_back(Entry{std::move(full), {}});
    }
    // Every name is chosen against the whole list of its direction.
    std::vector<std::string> names = listedPortNames(ids);
    for (size_t i = 0; i < result.size(); ++i)
        result[i].product = std::move(names[i]);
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

uint64_t RtMidiDriver::lostCycles() {
    std::lock_guard lock(mutex_);
#ifdef __linux__
    // Only JACK tells; the ALSA sequencer and the system's API deliver or fail each message.
    if (api_ == Api::Jack && jack_)
        return jack_->xruns();
#endif
    return 0;
}

void RtMidiDriver::setServerWait(int ms) {
    std::lock_guard lock(mutex_);
    serverWaitMs_ = std::max(0, ms);
}

std::string RtMidiDriver::problem() {
    std::lock_guard lock(mutex_);
#ifdef __linux__
    if (jack_ && (jack_->state() == JackBackend::State::Opening || jack_->stalled())) {
        const char* name = std::getenv("JACK_DEFAULT_SERVER");
        return std::string("The MIDI system does not answer: the JACK server \"") +
               (name != nullptr && *name != 0 ? name : "default") +
               "\" has stopped or hangs. Start it again (or end the program that holds it up), "
               "then try again.";
    }
    if (api_ == Api::None) {
        const char* name = std::getenv("JACK_DEFAULT_SERVER");
        return std::string(
                   "No MIDI system runs: neither the ALSA sequencer nor the JACK server \"") +
               (name != nullptr && *name != 0 ? name : "default") +
               "\" was found. Load the sequencer (sudo modprobe snd-seq) or start a JACK server "
               "(for example: jackd -d alsa), then try again.";
    }
#endif
    return {};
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

} // namespace updater
