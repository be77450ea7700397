// Incoming MIDI of any bytes and any length. Reading a received message is checked on every run,
// on exactly the pieces a handler is given (one receive buffer's worth at most): it reads only
// bytes that were received. The first run and every 16th after it (every run when replayed as a
// test) also go through a real input component on the scripted driver's delivery thread: every
// SysEx piece the handler sees lies inside the component's receive buffers and is at most one
// buffer long, and the pieces add up to exactly the bytes that came in. Handing a message to the
// delivery thread and waiting for it costs far more than the reading itself, so the reading, whose
// branches follow the bytes, gets most of the runs; what the component does follows only from the
// length and the first byte.
#include "amp/SysExReading.h"
#include "midi/MidiInComponent.h"
#include "tests/support/FakeMidiDriver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace updater;

namespace {
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz_sysex: invariant broken: %s\n", what);
    std::abort();
}

// The main window's reading of a received message, on an exact-size copy so that a read past
// the message is caught, with what it may conclude from how many bytes there are.
void checkReading(const uint8_t* b, int size) {
    const SysExReading r = readSysEx(b, size);
    if (r.logLine.size() != 3 * static_cast<size_t>(size))
        broken("a log line that is not three characters per byte");
    if (r.hasKind != (size >= 7))
        broken("a kind taken from a message without byte 6");
    if (r.reply && (size < 16 || b[1] != 0x7E))
        broken("a version taken from a message too short to carry one");
    const auto digits = [&] {
        for (int i = 12; i < 16; ++i)
            if (b[i] < '0' || b[i] > '9')
                return false;
        return true;
    };
    if (!r.reply && size >= 16 && b[1] == 0x7E && digits())
        broken("a long enough Universal Non-Real-Time message not read as a reply");
    if (r.reply && !digits())
        broken("a version read from bytes that are not digits");
}

struct Harness {
    FakeMidiDriver driver;
    TMidiIn* in = nullptr;
    std::mutex m;
    std::vector<uint8_t> received;
    int pieces = 0;
    int shorts = 0;

    Harness() {
        driver.setInDevices({"Fuzz In"});
        installMidiDriver(&driver);
        in = new TMidiIn;
        in->OnSysEx = [this](TMidiIn* sender, char* add, int size) { onSysEx(sender, add, size); };
        in->OnShort = [this](TMidiIn*, uint8_t, uint8_t, uint8_t) {
            std::lock_guard lock(m);
            ++shorts;
        };
        in->SetPort(0);
        in->SetUsing(true);
        if (in->FOpenResult != kMidiOk)
            broken("the input did not open");
    }

    void onSysEx(TMidiIn* sender, char* add, int size) {
        if (size < 0 || size > TMidiIn::kBufferSize)
            broken("a piece longer than one receive buffer");
        const char* area = sender->FBufferArea;
        const char* end = area + size_t{TMidiIn::kBufferCount} * TMidiIn::kBufferSize;
        if (add < area || add + size > end)
            broken("a piece outside the receive buffers");
        if ((add - area) % TMidiIn::kBufferSize != 0)
            broken("a piece that does not start at a receive buffer");
        // The exact-size copy makes a read past the piece an ASan report.
        const std::vector<uint8_t> copy(add, add + size);
        checkReading(copy.data(), size);
        std::lock_guard lock(m);
        received.insert(received.end(), copy.begin(), copy.end());
        ++pieces;
    }
};

#ifdef FUZZ_REPLAY
constexpr uint64_t kComponentEvery = 1;
#else
constexpr uint64_t kComponentEvery = 16;
#endif

// The pieces of a SysEx message as the component hands them out: one per receive buffer.
void checkPieces(const uint8_t* data, size_t size) {
    if (size == 0 || data[0] != 0xF0)
        return;
    for (size_t at = 0; at < size; at += TMidiIn::kBufferSize) {
        const size_t n = std::min(size - at, size_t{TMidiIn::kBufferSize});
        const std::vector<uint8_t> copy(data + at, data + at + n);
        checkReading(copy.data(), static_cast<int>(n));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint64_t runs = 0;
    if (size > 20000)
        return -1;
    checkPieces(data, size);
    if (runs++ % kComponentEvery != 0)
        return 0;

    static Harness* h = new Harness; // lives as long as the process; the thread keeps running
    {
        std::lock_guard lock(h->m);
        h->received.clear();
        h->pieces = 0;
        h->shorts = 0;
    }
    const std::vector<uint8_t> bytes(data, data + size);
    const uint64_t droppedBefore = h->driver.inputDropped();
    const bool queued = h->driver.injectSysEx(bytes);
    if (size == 0 && queued)
        broken("an empty message was queued");
    if (!h->driver.waitDelivered(std::chrono::seconds(10)))
        broken("input not delivered within 10 s");
    if (h->driver.lentBuffers() != size_t{TMidiIn::kBufferCount})
        broken("a receive buffer was not given back");

    std::lock_guard lock(h->m);
    if (size > 0 && bytes[0] == 0xF0) {
        if (h->received != bytes)
            broken("the pieces do not add up to the message");
        const int expected =
            static_cast<int>((size + TMidiIn::kBufferSize - 1) / TMidiIn::kBufferSize);
        if (h->pieces != expected)
            broken("not one piece per receive buffer's worth of bytes");
    } else {
        if (!h->received.empty())
            broken("a message without F0 reported as SysEx");
        const bool isShort = size >= 1 && size <= 3 && bytes[0] >= 0x80;
        if (h->shorts != (isShort ? 1 : 0))
            broken("a short message reported wrongly");
        if (size > 0 && !isShort && h->driver.inputDropped() != droppedBefore + 1)
            broken("a message that is neither SysEx nor short was not counted as lost");
    }
    return 0;
}
