// Prints how long TMidiOut::SysEx waits for upload-sized packets over JACK, for a port named
// like the amplifier's USB port and for any other port (paced like a 31,250-baud cable), next
// to the cable's time and the upload's chase pass that runs while a packet is out. The USB
// wait must stay well under the chase pass, so that it never slows an upload down.
#include "midi/MidiOutComponent.h"
#include "midi/backends/rtmidi/RtMidiDriver.h"
#include "tests/support/JackMidiPeer.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace updater;

namespace {
int findDevice(TMidiOut& out, RtMidiDriver& driver, const std::string& full) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        out.Destroy();
        out.Init();
        for (int i = 0; i < out.NumDevs(); ++i)
            if (driver.outPortName(i) == full)
                return i;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}
} // namespace

int main() {
    jack_set_error_function([](const char*) {});
    jack_client_t* probe = jack_client_open("midi-bench-probe", JackNoStartServer, nullptr);
    if (probe == nullptr) {
        std::fprintf(stderr,
                     "no JACK server answers (JACK_DEFAULT_SERVER=%s); start one with "
                     "scripts/jack.sh first\n",
                     std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER")
                                                        : "unset");
        return 2;
    }
    const double periodMs = 1000.0 * jack_get_buffer_size(probe) /
                            std::max<jack_nframes_t>(1, jack_get_sample_rate(probe));
    jack_client_close(probe);

    RtMidiDriver driver;
    installMidiDriver(&driver);
    const std::string peer = "midi-bench-peer-" + std::to_string(::getpid());
    // What the peers received, to set against the sends that reported success.
    static std::atomic<int> received{0};
    auto count = [](const JackMidiPeer::Bytes&, jack_time_t) { received++; };
    JackMidiPeer usb(peer + "-usb", "USB Audio Device", "", count);
    JackMidiPeer cable(peer + "-cable", "MIDI Cable Interface", "", count);
    if (!usb.ok() || !cable.ok()) {
        std::fprintf(stderr, "the peers' JACK clients could not be opened\n");
        return 2;
    }

    std::printf("JACK period %.2f ms\n", periodMs);
    std::printf("%-22s %6s %9s %9s %9s %9s %9s %7s %9s\n", "port", "bytes", "min ms", "median ms",
                "max ms", "cable ms", "chase ms", "failed", "received");
    for (const auto& [name, full] :
         {std::pair<std::string, std::string>{"USB Audio Device", peer + "-usb:USB Audio Device"},
          {"MIDI Cable Interface", peer + "-cable:MIDI Cable Interface"}}) {
        TMidiOut out;
        const int index = findDevice(out, driver, full);
        if (index < 0) {
            std::fprintf(stderr, "%s never showed up\n", full.c_str());
            return 2;
        }
        out.SetPort(index);
        out.SetPace(name == "USB Audio Device" ? OutPace::Usb : OutPace::Cable);
        out.SetUsing(true);
        for (int length : {293, 549, 1061}) {
            std::vector<char> packet(static_cast<size_t>(length), 0x11);
            packet.front() = static_cast<char>(0xF0);
            packet.back() = static_cast<char>(0xF7);
            std::vector<double> waits;
            int failed = 0;
            received = 0;
            for (int i = 0; i < 15; ++i) {
                const auto start = std::chrono::steady_clock::now();
                out.SysEx(packet.data(), length);
                waits.push_back(std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
                failed += out.LastSendResult() == kMidiOk ? 0 : 1;
            }
            std::sort(waits.begin(), waits.end());
            const int chaseMs = (length / 2 * 2 / 75) * 12;
            // The peer's callback runs in its own JACK thread: give the last message a moment.
            for (int w = 0; w < 40 && received < 15 - failed; ++w)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::printf("%-22s %6d %9.1f %9.1f %9.1f %9.1f %9d %7d %9d\n", name.c_str(), length,
                        waits.front(), waits[waits.size() / 2], waits.back(),
                        length * RtMidiDriver::kWireMsPerByte, chaseMs, failed, received.load());
        }
        out.SetUsing(false);
    }
    installMidiDriver(nullptr);
    return 0;
}
