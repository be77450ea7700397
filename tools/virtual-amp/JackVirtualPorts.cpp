#include "JackVirtualPorts.h"

#include <jack/midiport.h>

#include <chrono>
#include <cstdio>
#include <pthread.h>

namespace vamp {

bool JackVirtualPorts::open(const std::string& client, const std::string& port,
                            MessageHandler onMessage, LossHandler onLoss, std::string& error) {
    onMessage_ = std::move(onMessage);
    onLoss_ = std::move(onLoss);
    // The reader waits before the input client runs, so that nothing it receives waits for it.
    reader_ = std::thread(&JackVirtualPorts::readInput, this);
    pthread_setname_np(reader_.native_handle(), "midi in reader");
    if (!openClient(in_, client + " in", port, JackPortIsInput, &JackVirtualPorts::processInput,
                    error) ||
        !openClient(out_, client + " out", port, JackPortIsOutput, &JackVirtualPorts::processOutput,
                    error)) {
        close();
        return false;
    }
    return true;
}

bool JackVirtualPorts::openClient(Client& c, const std::string& name, const std::string& port,
                                  unsigned long flags, JackProcessCallback process,
                                  std::string& error) {
    jack_status_t status{};
    c.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (c.client == nullptr) {
        char why[64];
        std::snprintf(why, sizeof why, " (JACK status 0x%x)", static_cast<unsigned>(status));
        error = "cannot open the JACK client '" + name + "'" + why;
        return false;
    }
    // Every callback and the port are in place before the client runs.
    c.port = jack_port_register(c.client, port.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
    if (c.port == nullptr) {
        error = "cannot register the JACK port '" + port + "' of the client '" + name + "'";
        return false;
    }
    const bool input = flags & JackPortIsInput;
    jack_on_shutdown(c.client, &JackVirtualPorts::onShutdown, this);
    // Every active client is told of every lost cycle: the input client counts them.
    if (jack_set_process_callback(c.client, process, this) != 0 ||
        (input && jack_set_xrun_callback(c.client, &JackVirtualPorts::onXrun, this) != 0)) {
        error = "cannot set the callbacks of the JACK client '" + name + "'";
        return false;
    }
    if (jack_activate(c.client) != 0) {
        error = "cannot activate the JACK client '" + name + "'";
        return false;
    }
    c.active = true;
    return true;
}

void JackVirtualPorts::close() {
    // The input client first: once it is deactivated its process callback no longer runs, and
    // the reader can take what is left and end.
    closeClient(in_);
    closeClient(out_);
    if (reader_.joinable()) {
        readerQuit_.store(true, std::memory_order_release);
        readerWake_.release();
        reader_.join();
    }
}

void JackVirtualPorts::closeClient(Client& c) {
    if (c.client != nullptr && !serverGone_.load(std::memory_order_acquire)) {
        if (c.active)
            jack_deactivate(c.client);
        jack_client_close(c.client);
    }
    c = Client{};
}

bool JackVirtualPorts::send(const Bytes& message, std::string& error) {
    if (message.empty())
        return true;
    if (message.size() > outputRing_.maxMessage()) {
        error = "a message of " + std::to_string(message.size()) +
                " bytes is longer than the output queue";
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!outputRing_.push(0, message.data(), message.size())) {
        if (serverGone_.load(std::memory_order_acquire)) {
            error = "the JACK server has gone";
            return false;
        }
        if (Clock::now() > deadline) {
            error = "the JACK output queue stayed full for a second; a message was not sent";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int JackVirtualPorts::processInput(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackVirtualPorts*>(arg);
    void* buffer = jack_port_get_buffer(self->in_.port, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    bool wrote = false;
    // A loss is recorded at its place in the stream, before any event that came after it.
    if (self->pendingLoss_ != 0 && self->inputRing_.push(self->pendingLoss_, nullptr, 0)) {
        self->pendingLoss_ = 0;
        wrote = true;
    }
    if (count != 0) {
        const auto now = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size == 0)
                continue;
            if (self->pendingLoss_ == 0 && self->inputRing_.push(now, ev.buffer, ev.size))
                wrote = true;
            else
                ++self->pendingLoss_;
        }
    }
    if (wrote)
        self->readerWake_.release();
    return 0;
}

int JackVirtualPorts::processOutput(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackVirtualPorts*>(arg);
    void* buffer = jack_port_get_buffer(self->out_.port, frames);
    jack_midi_clear_buffer(buffer);
    bool wrote = false;
    uint64_t stamp = 0;
    std::size_t length = 0;
    while (self->outputRing_.peek(stamp, length)) {
        jack_midi_data_t* room = length <= jack_midi_max_event_size(buffer)
                                     ? jack_midi_event_reserve(buffer, 0, length)
                                     : nullptr;
        if (room == nullptr) {
            if (wrote)
                break; // the next cycle's buffer takes it whole
            // Not even an empty buffer holds it.
            self->outputRing_.drop();
            self->refused_.fetch_add(1, std::memory_order_acq_rel);
            continue;
        }
        self->outputRing_.take(room);
        wrote = true;
    }
    return 0;
}

int JackVirtualPorts::onXrun(void* arg) {
    static_cast<JackVirtualPorts*>(arg)->xruns_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

void JackVirtualPorts::onShutdown(void* arg) {
    static_cast<JackVirtualPorts*>(arg)->serverGone_.store(true, std::memory_order_release);
}

void JackVirtualPorts::readInput() {
    Bytes event;
    Bytes message;
    bool inSysEx = false; // a SysEx message began and has not ended yet
    bool tooLong = false; // ... and is being dropped, since it grew past kMaxMessage
    for (;;) {
        readerWake_.acquire();
        const bool quit = readerQuit_.load(std::memory_order_acquire);
        uint64_t stamp = 0;
        std::size_t length = 0;
        while (inputRing_.peek(stamp, length)) {
            if (length == 0) {
                // Events were lost here: a SysEx message they interrupted is lost with them.
                inputRing_.drop();
                const uint64_t lost = stamp + (inSysEx && !tooLong ? 1 : 0);
                inSysEx = tooLong = false;
                message.clear();
                onLoss_(lost);
                continue;
            }
            event.resize(length);
            inputRing_.take(event.data());
            const uint8_t status = event.front();
            // Timing clock, MIDI time code and active sensing are not the amplifier's business.
            if (status == 0xF8 || status == 0xF1 || status == 0xFE)
                continue;
            if (!inSysEx)
                message.clear();
            // A SysEx message goes on over the events after it until one ends with F7.
            inSysEx = (inSysEx || status == 0xF0) && event.back() != 0xF7;
            if (!tooLong && message.size() + event.size() > kMaxMessage) {
                tooLong = true;
                message.clear();
            }
            if (!tooLong)
                message.insert(message.end(), event.begin(), event.end());
            if (inSysEx)
                continue;
            if (tooLong) {
                tooLong = false;
                onLoss_(1);
            } else {
                onMessage_(TimePoint(Clock::duration(static_cast<Clock::rep>(stamp))), message);
            }
            message.clear();
        }
        if (quit)
            return;
    }
}

} // namespace vamp
