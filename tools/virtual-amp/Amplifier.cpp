/*
 * Turns received MIDI messages into log lines, replies and counters, with one firmware upload at a
 * time as the central state. receive sorts messages by first byte; a header opens upload_, and the
 * SysEx messages that follow are counted against it until the announced number is reached. An
 * upload closes through its last packet, a new header, the idle time or exit, and each way clears
 * upload_ and adds to exactly one of the three upload counters. A valid upload replaces the
 * version in settings_, which later identity replies then report. The caller supplies all times
 * and should call finish before summary and exitCode, so that a running upload is counted.
 */
#include "Amplifier.h"

#include <cstdio>

namespace vamp {

namespace {

// Rounds for display only: a pause of 1899.97 ms prints as 1900.0 ms, while the checks compare the
// exact durations.
std::string ms(std::chrono::duration<double, std::milli> d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f ms", d.count());
    return buf;
}

std::string seconds(std::chrono::duration<double> d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", d.count());
    return buf;
}

std::string hex2(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

} // namespace

// With n = 20 and limit = 16 this gives 16 bytes and then " ..."; with n = 16 the dots are left
// out, and n = 0 gives an empty string.
std::string hexBytes(const uint8_t* m, std::size_t n, std::size_t limit) {
    std::string s;
    for (std::size_t i = 0; i < n && i < limit; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", m[i]);
        if (i)
            s += ' ';
        s += buf;
    }
    if (n > limit)
        s += " ...";
    return s;
}

Amplifier::Amplifier(const AmpSettings& settings) : settings_(settings) {}

// The version digits go out as characters, so 0,1,0,4 becomes 30 31 30 34. Digits are at most 15,
// which gives 3F, so they remain valid SysEx data bytes below 80.
Bytes Amplifier::identityReply() const {
    const Version& v = settings_.version;
    return {0xF0,
            0x7E,
            kDeviceId,
            0x06,
            0x02,
            0x00,
            0x00,
            0x1B,
            kFamily[0],
            kFamily[1],
            kMember[0],
            kMember[1],
            static_cast<uint8_t>('0' + v[0]),
            static_cast<uint8_t>('0' + v[1]),
            static_cast<uint8_t>('0' + v[2]),
            static_cast<uint8_t>('0' + v[3]),
            0xF7};
}

// The length test comes first so that m[6] is within the message. The old type counts as a header
// here too, so that it is split off and then refused by decodeHeader with its own reason.
bool Amplifier::isHeader(const uint8_t* m, std::size_t n) {
    return n >= kHeaderLength && hasMakerSignature(m, n) &&
           (m[6] == kTypeCurrent || m[6] == kTypeOld);
}

void Amplifier::receive(const Bytes& message, TimePoint t, Reaction& out) {
    if (message.empty())
        return;
    const uint8_t* m = message.data();
    const std::size_t n = message.size();
    // Only status bytes other than F0 go to handleShort. A message starting with a data byte
    // (below 80) goes on to handleSysEx, where it counts as a faulty packet while an upload runs.
    if (m[0] != 0xF0 && m[0] >= 0x80) {
        handleShort(message, out);
        return;
    }
    // A header whose last byte is not F7 leaves the SysEx open, so a MIDI system may hold it
    // back and deliver it together with the next message; take the header off the front.
    if (n > kHeaderLength && isHeader(m, n) && m[kHeaderLength - 1] != 0xF7 &&
        m[kHeaderLength] == 0xF0) {
        // Both parts carry the same arrival time, so the pause between them would measure as 0 ms.
        // Passing true for moreFollows makes handlePacket skip that check for the first packet.
        handleSysEx(m, kHeaderLength, t, true, out);
        handleSysEx(m + kHeaderLength, n - kHeaderLength, t, false, out);
        return;
    }
    handleSysEx(m, n, t, false, out);
}

void Amplifier::handleShort(const Bytes& message, Reaction& out) {
    const uint8_t status = message[0];
    // A program change is exactly two bytes; C0 with any other length falls through to the ignored
    // messages.
    if ((status & 0xF0) == 0xC0 && message.size() == 2) {
        // The low four bits hold the channel counted from 0, so C0 is channel 1 and C3 is channel
        // 4.
        const int channel = (status & 0x0F) + 1;
        if (channel != 1) {
            ++ignored_;
            out.lines.push_back("program change on channel " + std::to_string(channel) +
                                " ignored (the amplifier listens on channel 1)");
            return;
        }
        ++programChanges_;
        preset_ = message[1] & 0x7F;
        out.lines.push_back("program change " + std::to_string(preset_) + " -> preset " +
                            std::to_string(preset_));
        return;
    }
    ++ignored_;
    out.lines.push_back("ignored: " + hexBytes(message.data(), message.size()));
}

void Amplifier::handleSysEx(const uint8_t* m, std::size_t n, TimePoint t, bool moreFollows,
                            Reaction& out) {
    // Identity Request: F0 7E <device> 06 01 F7.
    if (n >= 2 && m[0] == 0xF0 && m[1] == 0x7E) {
        // The exact length is tested first, which keeps the reads up to m[5] within the message.
        if (n == 6 && m[3] == 0x06 && m[4] == 0x01 && m[5] == 0xF7) {
            ++identityRequests_;
            // 7F addresses all devices. Requests for another device are still counted in
            // identityRequests_, but get no reply.
            if (m[2] != 0x7F && m[2] != kDeviceId) {
                out.lines.push_back("identity request for device " + std::to_string(m[2]) +
                                    " ignored (this amplifier is device " +
                                    std::to_string(kDeviceId) + ")");
                return;
            }
            out.replies.push_back(identityReply());
            out.lines.push_back("identity request -> reply, version " +
                                versionText(settings_.version));
            return;
        }
        ++ignored_;
        out.lines.push_back("ignored universal message: " + hexBytes(m, n));
        return;
    }
    // Universal messages are dealt with before the upload is looked at, so one arriving in the
    // middle of an upload is neither counted as a packet nor restarts the idle time.
    if (n >= 2 && m[0] == 0xF0 && m[1] == 0x7F) {
        ++ignored_;
        out.lines.push_back("ignored universal message: " + hexBytes(m, n));
        return;
    }
    // A 37-byte message in the maker's format is a new header, unless the running upload's
    // packets are 37 bytes long themselves (payload size 0).
    const bool packetsLikeHeaders =
        upload_ && upload_->header.packetSize + kPacketOverhead == kHeaderLength;
    // The type byte is not looked at here, so unknown types also reach decodeHeader and are
    // reported as refused. With a payload size of 0 a packet is 0 + 37 bytes, the same as a
    // header, and the running upload takes precedence.
    if (n == kHeaderLength && hasMakerSignature(m, n) && !packetsLikeHeaders) {
        handleHeader(m, t, moreFollows, out);
        return;
    }
    // While an upload runs, everything left over counts as its next packet, whether or not it
    // bears the maker's signature.
    if (upload_) {
        handlePacket(m, n, t, out);
        return;
    }
    if (hasMakerSignature(m, n)) {
        ++faults_;
        ++faultsOutside_;
        out.lines.push_back("FAULT: upload data (SysEx of " + std::to_string(n) +
                            " bytes) with no upload in progress");
        return;
    }
    ++ignored_;
    if (m[0] != 0xF0)
        out.lines.push_back("ignored: " + hexBytes(m, n));
    else
        out.lines.push_back("ignored: SysEx of " + std::to_string(n) +
                            " bytes not in this amplifier's format: " + hexBytes(m, n));
}

void Amplifier::handleHeader(const uint8_t* m, TimePoint t, bool moreFollows, Reaction& out) {
    // The running upload ends before the new header is decoded, so even a header that is then
    // refused ends it.
    if (upload_)
        endIncomplete("a new header arrived", out);
    const HeaderResult r = decodeHeader(m);
    if (!r.header) {
        ++faults_;
        ++faultsOutside_;
        out.lines.push_back("FAULT: upload header refused: " + r.error);
        return;
    }
    const Header& h = *r.header;
    Upload u;
    u.header = h;
    u.headerTime = t;
    u.lastActivity = t;
    u.pauseUnmeasurable = moreFollows;
    // The count at the start is kept so that xrunNote can report only the cycles lost during this
    // upload.
    u.xrunsAtStart = xruns_;
    upload_ = u;
    // Computed in 64 bits, because a packet size near the 32-bit maximum would wrap when the
    // overhead is added.
    const uint64_t messageLength = static_cast<uint64_t>(h.packetSize) + kPacketOverhead;
    out.lines.push_back("upload header: " + std::to_string(h.packetCount) + " packets of " +
                        std::to_string(h.packetSize) + " bytes (" + std::to_string(messageLength) +
                        "-byte messages), total size " + std::to_string(h.totalSize) +
                        ", version " + versionText(h.version) +
                        (h.encryption == 1 ? ", encrypted" : ", not encrypted"));
    // For 10 packets of 256 bytes, each message is 293 bytes and the total is 37 + 10 * 293 =
    // 2967. A different total is only noted; the upload goes on and ends by packet count.
    const uint64_t expectedTotal = kHeaderLength + h.packetCount * messageLength;
    if (h.totalSize != expectedTotal)
        out.lines.push_back("note: the header's total size " + std::to_string(h.totalSize) +
                            " differs from the " + std::to_string(expectedTotal) +
                            " bytes that header and packets make");
    if (!h.endsWithF7) {
        std::string line = "note: header byte 36 is " + hex2(m[36]) + ", not F7";
        if (moreFollows)
            line += "; the MIDI system held the header back until the next message came, "
                    "so the pause after it cannot be measured";
        out.lines.push_back(line);
    }
}

// Requires a running upload and n of at least 1, which handleSysEx and receive see to. All checks
// run before the packet is recorded, since the timing check needs the previous packet's start and
// length.
void Amplifier::handlePacket(const uint8_t* m, std::size_t n, TimePoint t, Reaction& out) {
    Upload& u = *upload_;
    // The number is a count of arrivals, not read from the packet. A lost packet therefore shifts
    // the later numbers and leaves the upload short, to be closed as incomplete.
    const uint32_t number = u.received + 1;
    const std::string prefix =
        "packet " + std::to_string(number) + " of " + std::to_string(u.header.packetCount) + ": ";
    std::vector<std::string> faults;

    const uint64_t expected = static_cast<uint64_t>(u.header.packetSize) + kPacketOverhead;
    if (n != expected)
        faults.push_back(std::to_string(n) + " bytes, expected " + std::to_string(expected));
    if (m[0] != 0xF0)
        faults.push_back("does not start with F0");
    if (m[n - 1] != 0xF7)
        faults.push_back("does not end with F7");
    // Looks at the bytes between the first and last, and stops at the first bad one so that a
    // packet gets at most one such fault.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (m[i] >= 0x80) {
            faults.push_back("byte " + hex2(m[i]) + " at offset " + std::to_string(i) +
                             " is not a data byte");
            break;
        }
    }
    if (number == 1) {
        // Measured from the header's arrival with no tolerance: at the default setting 1899 ms is
        // a fault and 1900 ms is accepted.
        const auto pause = t - u.headerTime;
        if (u.pauseUnmeasurable)
            out.lines.push_back(prefix + "pause after the header not measured (it came "
                                         "together with this packet)");
        else if (pause < settings_.minPause)
            faults.push_back("came " + ms(pause) +
                             " after the header; the amplifier needs a pause of at least " +
                             ms(settings_.minPause));
    } else if (settings_.fivePin) {
        // Compares start to start, so the gap must cover the previous packet's whole wire time.
        // For 293 bytes that is 293 * 320 us = 93.76 ms; with 20 ms tolerance, a gap below 73.76
        // ms is a fault.
        const auto gap = t - u.lastStart;
        const auto wire = kWireTimePerByte * static_cast<int64_t>(u.lastLength);
        if (gap + settings_.tolerance < wire)
            faults.push_back("started " + ms(gap) + " after packet " + std::to_string(number - 1) +
                             ", which occupies a 31,250-baud wire "
                             "for " +
                             ms(wire));
    }

    // Faulty packets are recorded too, so the upload still ends at the announced count.
    u.received = number;
    u.bytes += n;
    u.lastStart = t;
    u.lastLength = n;
    u.lastActivity = t;
    if (faults.empty()) {
        out.lines.push_back(prefix + "ok (" + std::to_string(n) + " bytes)");
    } else {
        // Counts the packet once, however many faults it has, while faults_ grows by one for each
        // fault line.
        ++u.faultyPackets;
        for (const auto& f : faults) {
            ++faults_;
            out.lines.push_back(prefix + "FAULT: " + f);
        }
    }
    if (number < u.header.packetCount)
        return;

    const std::string counts =
        std::to_string(u.received) + " of " + std::to_string(u.header.packetCount) + " packets";
    // A single faulty packet makes the whole upload invalid and leaves the version unchanged.
    if (u.faultyPackets == 0) {
        ++uploadsValid_;
        settings_.version = u.header.version;
        out.lines.push_back(
            "upload valid: " + counts + ", " + std::to_string(kHeaderLength + u.bytes) +
            " bytes in " + seconds(t - u.headerTime) + "; running version " +
            versionText(settings_.version) + " from now on (as after a power cycle)" + xrunNote(u));
    } else {
        ++uploadsInvalid_;
        out.lines.push_back("upload invalid: " + counts + ", " + std::to_string(u.faultyPackets) +
                            " faulty; version stays " + versionText(settings_.version) +
                            xrunNote(u));
    }
    // Must stay last, because u refers to the object that this destroys.
    upload_.reset();
}

// Requires a running upload, which each caller checks first.
void Amplifier::endIncomplete(const std::string& why, Reaction& out) {
    const Upload& u = *upload_;
    ++uploadsIncomplete_;
    std::string line = "upload incomplete: " + std::to_string(u.received) + " of " +
                       std::to_string(u.header.packetCount) + " packets";
    if (u.faultyPackets)
        line += ", " + std::to_string(u.faultyPackets) + " faulty";
    out.lines.push_back(line + " (" + why + "); version stays " + versionText(settings_.version) +
                        xrunNote(u));
    upload_.reset();
}

std::string Amplifier::xrunNote(const Upload& u) const {
    // Also keeps the unsigned subtraction below from wrapping if the count is ever set lower than
    // at the start.
    if (xruns_ <= u.xrunsAtStart)
        return "";
    return "; note: the MIDI system lost " + std::to_string(xruns_ - u.xrunsAtStart) +
           " cycle(s) (xruns) during the upload, which can delay or lose messages";
}

std::optional<TimePoint> Amplifier::idleDeadline() const {
    if (!upload_)
        return std::nullopt;
    return upload_->lastActivity + settings_.idle;
}

void Amplifier::checkIdle(TimePoint now, Reaction& out) {
    // Uses the same sum as idleDeadline, and >= rather than >, so a caller that wakes exactly at
    // the deadline closes the upload. With the default 5 s, a last packet at 12.0 s means 17.0 s.
    if (upload_ && now >= upload_->lastActivity + settings_.idle)
        endIncomplete("nothing received for " + seconds(now - upload_->lastActivity), out);
}

void Amplifier::finish(Reaction& out) {
    if (upload_)
        endIncomplete("at exit", out);
}

std::string Amplifier::summary() const {
    return "summary: version " + versionText(settings_.version) + ", preset " +
           std::to_string(preset_) + "; identity requests " + std::to_string(identityRequests_) +
           ", program changes " + std::to_string(programChanges_) + "; uploads " +
           std::to_string(uploadsValid_ + uploadsInvalid_ + uploadsIncomplete_) + ": " +
           std::to_string(uploadsValid_) + " valid, " + std::to_string(uploadsInvalid_) +
           " invalid, " + std::to_string(uploadsIncomplete_) + " incomplete; faults " +
           std::to_string(faults_) + "; ignored messages " + std::to_string(ignored_) +
           "; MIDI system xruns " + std::to_string(xruns_);
}

int Amplifier::exitCode() const {
    // Faults inside an upload need no test of their own, since that upload ends invalid or
    // incomplete. The counters are not reset, so a later valid upload does not bring the code back
    // to 0.
    return (uploadsInvalid_ || uploadsIncomplete_ || faultsOutside_) ? 3 : 0;
}

} // namespace vamp
