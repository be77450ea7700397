#pragma once
// What the real driver's three parts share (the back end and device lists, the outputs, the
// inputs): RtMidi's error reporting turned into flags, and the opening and ending of an RtMidi
// port. RtMidi serves the ALSA sequencer and the other systems' MIDI; on JACK every port is one
// of the driver's own client (JackBackend).

#include "midi/MidiDriver.h"
#ifdef __linux__
#include "midi/backends/jack/JackBackend.h"
#else
namespace updater {
class JackBackend;
} // namespace updater
#endif

#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace updater {

namespace rtmidi_detail {
// One text of RtMidi's own (a warning, or the reason behind a failure): handed to the sink that
// the program set (RtMidiDriver::setLibraryTextSink), never printed on standard error, which
// carries the program's own messages.
void libraryText(const std::string& text);

// RtMidi reports through this instead of throwing or printing; a send or an open looks at the
// flag afterwards.
inline void flagError(RtMidiError::Type, const std::string& text, void* flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true, std::memory_order_release);
    libraryText(text);
}

inline void ignoreError(RtMidiError::Type, const std::string& text, void*) {
    libraryText(text);
}

// While one lives, what is written to std::cerr goes to libraryText() instead, line by line. RtMidi
// prints warnings while an object is being made, before an error callback can be set on it; one
// maker at a time.
class LibraryOutputCapture {
  public:
    LibraryOutputCapture();
    ~LibraryOutputCapture();
    LibraryOutputCapture(const LibraryOutputCapture&) = delete;
    LibraryOutputCapture& operator=(const LibraryOutputCapture&) = delete;

  private:
    struct Held;
    std::unique_ptr<Held> held_;
};

// A new RtMidi object with `onError` set: nothing it says while it is made, or afterwards,
// reaches standard error.
template <class Rt>
std::unique_ptr<Rt> makeRt(RtMidi::Api api, const std::string& client, RtMidiErrorCallback onError,
                           void* data) {
    std::unique_ptr<Rt> rt;
    {
        LibraryOutputCapture capture;
        rt = std::make_unique<Rt>(api, client);
    }
    rt->setErrorCallback(onError, data);
    return rt;
}

inline bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Number of bytes of the short message with this status byte; 0 when it is none.
inline size_t shortLength(uint8_t status) {
    if (status < 0x80 || status == 0xF0 || status == 0xF7)
        return 0;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2)
        return 3;
    if (status < 0xE0 || status == 0xF1 || status == 0xF3)
        return 2;
    return 1;
}

#ifdef __linux__
inline bool alsaSequencerRuns() {
    const int fd = ::open("/dev/snd/seq", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}
#endif

// Process cycles to let pass after a new JACK connection is seen, before it is used: the server
// applies a connection at the start of a cycle, and it carries data from a later one on.
inline constexpr uint64_t kDrainCycles = 4;

[[maybe_unused]] inline bool compiled(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

inline RtMidi::Api rtApiOf(bool alsa) {
    return alsa ? RtMidi::LINUX_ALSA : RtMidi::UNSPECIFIED;
}

// Ends an RtMidi object; nothing of RtMidi throws out of it.
template <class Rt> void dispose(std::unique_ptr<Rt>& rt) {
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
inline MidiResult openRt(std::unique_ptr<Rt>& rt, std::atomic<bool>& error, RtMidi::Api api,
                         const std::string& client, const std::string& full, const char* portName,
                         const std::function<void(Rt&)>& configure) {
    try {
        rt = makeRt<Rt>(api, client, flagError, &error);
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
} // namespace rtmidi_detail

} // namespace updater
