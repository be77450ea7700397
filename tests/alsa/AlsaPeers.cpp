/*
 * Gives the tests a far end to send to and receive from, either as a sequencer client or through a
 * raw MIDI device. A SeqPeer's background thread drains sequencer events, rebuilds them into whole
 * messages and puts them in the inbox, where the test thread waits. Sending, port changes and
 * subscriber queries run on the caller's thread and share the sequencer handle with that reader
 * under one mutex. VirMidi has no thread: its reads and writes poll or retry in the caller, within
 * time limits.
 */
#include "AlsaPeers.h"

#include <poll.h>

#include <algorithm>

namespace alsatest {

// The length includes both framing bytes, so it must be at least 2. The mask keeps data below
// 0x80, where no byte can pass for a status byte: sysEx(5, 3) gives F0 10 1D 2A F7.
Bytes sysEx(size_t length, uint8_t seed) {
    Bytes v(length);
    for (size_t i = 0; i < length; ++i)
        v[i] = static_cast<uint8_t>((i * 13 + seed) & 0x7F);
    v.front() = 0xF0;
    v.back() = 0xF7;
    return v;
}

void Inbox::add(Bytes b) {
    std::lock_guard lock(m_);
    messages_.push_back(std::move(b));
    cv_.notify_all();
}

bool Inbox::waitFor(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    // The count covers what is held since the last take(), so messages that came before the call
    // satisfy it at once.
    return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
}

std::vector<Bytes> Inbox::take() {
    std::lock_guard lock(m_);
    std::vector<Bytes> all;
    all.swap(messages_);
    return all;
}

size_t Inbox::size() {
    std::lock_guard lock(m_);
    return messages_.size();
}

// ---------------------------------------------------------------------------------------------

SeqPeer::SeqPeer(const std::string& clientName) {
    // Non-blocking mode matters to the reader: it fetches events while holding the mutex, and a
    // blocking fetch would shut senders out until something arrived.
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        seq_ = nullptr;
        return;
    }
    snd_seq_set_client_name(seq_, clientName.c_str());
    // Room for the largest message the tests send or expect as one event, both ways.
    snd_seq_set_client_pool_output(seq_, 2000);
    snd_seq_set_client_pool_input(seq_, 2000);
    snd_seq_set_output_buffer_size(seq_, 256 * 1024);
    snd_seq_set_input_buffer_size(seq_, 256 * 1024);
    client_ = snd_seq_client_id(seq_);
    port_ =
        snd_seq_create_simple_port(seq_, "port",
                                   SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                       SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_midi_event_new(256, &decoder_);
    // Turns running status off, so every decoded message starts with its own status byte.
    snd_midi_event_no_status(decoder_, 1);
    // Started last, because the loop uses the handle and the decoder at once.
    reader_ = std::thread([this] { readLoop(); });
}

SeqPeer::~SeqPeer() {
    // The reader must have ended before the decoder and handle it uses are released. Its poll
    // times out after 50 ms, so the join is short even when no events come.
    stop_ = true;
    if (reader_.joinable())
        reader_.join();
    if (decoder_ != nullptr)
        snd_midi_event_free(decoder_);
    if (seq_ != nullptr)
        snd_seq_close(seq_);
}

void SeqPeer::readLoop() {
    if (seq_ == nullptr)
        return;
    std::vector<pollfd> fds(static_cast<size_t>(snd_seq_poll_descriptors_count(seq_, POLLIN)));
    {
        std::lock_guard lock(mutex_);
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
    }
    while (!stop_) {
        ::poll(fds.data(), fds.size(), 50);
        for (;;) {
            // Locked for one event at a time and never during the poll, so a sender can get in
            // between events.
            std::lock_guard lock(mutex_);
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(seq_, &ev);
            // Either the queue is drained or the read failed; only a real failure is counted, and
            // both go back to the poll.
            if (r == -EAGAIN || ev == nullptr) {
                if (r < 0 && r != -EAGAIN)
                    ++readErrors;
                break;
            }
            if (ev->type == SND_SEQ_EVENT_SYSEX) {
                const auto* p = static_cast<const uint8_t*>(ev->data.ext.ptr);
                pending_.insert(pending_.end(), p, p + ev->data.ext.len);
                // Only the last event of a split SysEx ends in F7, so earlier ones just accumulate
                // here.
                if (!pending_.empty() && pending_.back() == 0xF7) {
                    inbox.add(std::move(pending_));
                    // A moved-from vector has no guaranteed content; clearing it makes the next
                    // message start empty.
                    pending_.clear();
                }
                continue;
            }
            uint8_t bytes[16];
            const long n = snd_midi_event_decode(decoder_, bytes, sizeof bytes, ev);
            // Events with no MIDI byte form, such as subscription notices, give a negative result
            // and are skipped.
            if (n > 0)
                inbox.add(Bytes(bytes, bytes + n));
        }
    }
}

int SeqPeer::send(const Bytes& message, size_t piece) {
    // Held for the whole message, so pieces of two concurrent sends cannot mix.
    std::lock_guard lock(mutex_);
    if (!ok())
        return -ENODEV;
    auto out = [&](snd_seq_event_t& ev) {
        snd_seq_ev_set_source(&ev, port_);
        // Addressed to whoever subscribes, and sent directly rather than scheduled on a queue.
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        const int r = snd_seq_event_output_direct(seq_, &ev);
        return r < 0 ? r : 0;
    };
    if (!message.empty() && message[0] == 0xF0) {
        const size_t step = piece == 0 ? message.size() : piece;
        for (size_t at = 0; at < message.size(); at += step) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            // The last piece is cut to what remains: 549 bytes with a piece of 256 go out as 256,
            // 256 and 37.
            snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(std::min(step, message.size() - at)),
                                 const_cast<uint8_t*>(message.data() + at));
            if (const int r = out(ev); r < 0)
                return r;
        }
        return 0;
    }
    snd_midi_event_t* encoder = nullptr;
    snd_midi_event_new(16, &encoder);
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    const long used =
        snd_midi_event_encode(encoder, message.data(), static_cast<long>(message.size()), &ev);
    snd_midi_event_free(encoder);
    // Exactly one complete message is accepted. Two 3-byte messages together stop the encoder at 3
    // of 6 bytes, and an incomplete one leaves the type at NONE.
    if (used != static_cast<long>(message.size()) || ev.type == SND_SEQ_EVENT_NONE)
        return -EINVAL;
    return out(ev);
}

int SeqPeer::connectTo(int client, int port) {
    std::lock_guard lock(mutex_);
    return ok() ? snd_seq_connect_to(seq_, port_, client, port) : -EINVAL;
}

void SeqPeer::deletePort() {
    std::lock_guard lock(mutex_);
    if (port_ >= 0)
        snd_seq_delete_simple_port(seq_, port_);
    // Makes ok() false, so later sends return -ENODEV and a second call does nothing; the client
    // itself stays open.
    port_ = -1;
}

std::pair<int, int> SeqPeer::subscribers() {
    std::lock_guard lock(mutex_);
    std::pair<int, int> counts{0, 0};
    if (!ok())
        return counts;
    snd_seq_query_subscribe_t* q = nullptr;
    snd_seq_query_subscribe_alloca(&q);
    snd_seq_addr_t root{static_cast<unsigned char>(client_), static_cast<unsigned char>(port_)};
    snd_seq_query_subscribe_set_root(q, &root);
    for (const auto type : {SND_SEQ_QUERY_SUBS_READ, SND_SEQ_QUERY_SUBS_WRITE}) {
        snd_seq_query_subscribe_set_type(q, type);
        snd_seq_query_subscribe_set_index(q, 0);
        int n = 0;
        // The query fails past the last subscriber, which ends the count: with two, indexes 0 and
        // 1 succeed and 2 fails.
        while (snd_seq_query_port_subscribers(seq_, q) >= 0) {
            ++n;
            snd_seq_query_subscribe_set_index(q, snd_seq_query_subscribe_get_index(q) + 1);
        }
        (type == SND_SEQ_QUERY_SUBS_READ ? counts.first : counts.second) = n;
    }
    return counts;
}

// ---------------------------------------------------------------------------------------------

VirMidi::VirMidi(const std::string& device, size_t bufferBytes) {
    if (int r = snd_rawmidi_open(&in_, &out_, device.c_str(), SND_RAWMIDI_NONBLOCK); r < 0) {
        error_ = device + ": " + snd_strerror(r);
        in_ = out_ = nullptr;
        return;
    }
    // The kernel drops what does not fit the device's read buffer while nobody reads.
    snd_rawmidi_params_t* params = nullptr;
    snd_rawmidi_params_alloca(&params);
    snd_rawmidi_params_current(in_, params);
    snd_rawmidi_params_set_buffer_size(in_, params, bufferBytes);
    // A failure here leaves both handles open, so ok() stays true and only error() tells of it.
    if (int r = snd_rawmidi_params(in_, params); r < 0)
        error_ = std::string("buffer size: ") + snd_strerror(r);
    // The kernel keeps what arrives only once the device is read from: a first read (of
    // nothing yet) starts that.
    uint8_t none[1];
    snd_rawmidi_read(in_, none, 0);
}

VirMidi::~VirMidi() {
    if (in_ != nullptr)
        snd_rawmidi_close(in_);
    if (out_ != nullptr)
        snd_rawmidi_close(out_);
}

// False may mean that part of the bytes went out already: the 60 s limit covers the whole call,
// and a device error ends it midway.
bool VirMidi::write(const Bytes& bytes, size_t piece, std::chrono::milliseconds pause) {
    size_t at = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (at < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        const size_t want = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
        const ssize_t n = snd_rawmidi_write(out_, bytes.data() + at, want);
        // The output buffer is full; the same bytes are offered again after a short wait.
        if (n == -EAGAIN) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (n < 0)
            return false;
        // The device may take fewer bytes than offered, so the position moves by what it accepted.
        at += static_cast<size_t>(n);
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
    }
    return at == bytes.size();
}

// The quiet time starts anew with each arrival. The result can be shorter than count, or longer,
// since a read takes up to 4096 bytes: with count 3 and 5 bytes waiting, 5 come back.
Bytes VirMidi::read(size_t count, std::chrono::milliseconds quiet) {
    Bytes got;
    std::vector<pollfd> fds(static_cast<size_t>(snd_rawmidi_poll_descriptors_count(in_)));
    snd_rawmidi_poll_descriptors(in_, fds.data(), static_cast<unsigned>(fds.size()));
    uint8_t buffer[4096];
    while (got.size() < count) {
        if (::poll(fds.data(), fds.size(), static_cast<int>(quiet.count())) <= 0)
            break; // nothing more came
        const ssize_t n = snd_rawmidi_read(in_, buffer, sizeof buffer);
        if (n == -EAGAIN)
            continue;
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

int virMidiCard() {
    int card = -1;
    // Starting from -1 yields the first card; the library sets -1 again after the last.
    while (snd_card_next(&card) == 0 && card >= 0) {
        char* name = nullptr;
        if (snd_card_get_name(card, &name) == 0) {
            // The library allocates the name for the caller, so it is copied and then freed before
            // any return.
            const std::string n = name;
            free(name);
            if (n.find("Virtual") != std::string::npos || n.find("VirMIDI") != std::string::npos)
                return card;
        }
    }
    return -1;
}

} // namespace alsatest
