#pragma once
// The other side of the updater's MIDI ports on a real ALSA sequencer: a sequencer client of the
// test's own (as another program would have), and a raw MIDI device of the snd-virmidi card,
// whose bytes the kernel turns into sequencer events as it does for a USB MIDI device.

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace alsatest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A SysEx message of this length: F0, data bytes from the seed, F7.
Bytes sysEx(size_t length, uint8_t seed = 3);

// Whole messages received, for a test thread to wait on.
class Inbox {
  public:
    void add(Bytes b);
    bool waitFor(size_t n, std::chrono::milliseconds timeout = 20s);
    std::vector<Bytes> take();
    size_t size();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Bytes> messages_;
};

// A sequencer client named like a device, with one port that takes and sends MIDI and that
// other clients may subscribe to. What arrives is gathered into whole messages: a SysEx that
// comes as several events is joined until its F7.
class SeqPeer {
  public:
    explicit SeqPeer(const std::string& clientName);
    ~SeqPeer();
    bool ok() const { return seq_ != nullptr && port_ >= 0; }
    int client() const { return client_; }
    int port() const { return port_; }
    // Subscribes the port to write to another client's port, as a program that plays into a
    // device does. The ALSA result.
    int connectTo(int client, int port);

    // Sends one message from the port to its subscribers, as one event; a SysEx longer than
    // `piece` goes out as events of `piece` bytes, as a device's bytes arrive. The ALSA result.
    int send(const Bytes& message, size_t piece = 0);
    // Deletes the port, as a device that is unplugged takes its port away.
    void deletePort();
    // Subscribers of the port: (reading, writing).
    std::pair<int, int> subscribers();

    Inbox inbox;
    // Events that could not be read (a too long one, a lost one).
    std::atomic<int> readErrors{0};

  private:
    void readLoop();

    std::mutex mutex_; // the sequencer handle is used by the reader and by senders
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    int client_ = -1;
    int port_ = -1;
    Bytes pending_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// A raw MIDI device of the snd-virmidi card ("hw:CARD,DEVICE"): bytes written there come out of
// the card's sequencer port, and events sent to that port can be read here.
class VirMidi {
  public:
    VirMidi(const std::string& device, size_t bufferBytes);
    ~VirMidi();
    bool ok() const { return in_ != nullptr && out_ != nullptr; }
    const std::string& error() const { return error_; }
    // Writes the bytes in pieces of `piece` (0: at once), pausing `pause` after each.
    bool write(const Bytes& bytes, size_t piece = 0,
               std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    // Reads until `count` bytes came or nothing came for `quiet`.
    Bytes read(size_t count, std::chrono::milliseconds quiet = 3s);

  private:
    snd_rawmidi_t* in_ = nullptr;
    snd_rawmidi_t* out_ = nullptr;
    std::string error_;
};

// Number of the first card that snd-virmidi made, or -1.
int virMidiCard();

} // namespace alsatest
