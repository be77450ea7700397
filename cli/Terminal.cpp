/*
 * Turns upload events into text and writes it to one stream. phase(), progress() and tick() all
 * print through show(), which alone decides between rewriting the terminal's line and adding a log
 * line; close() ends the open line. The mutex covers the line's state and the closing phase's
 * start, and it is not recursive, so it must be released before show() is called.
 */
#include "cli/Terminal.h"

#include "upload/UploadMessages.h"

namespace updater {

std::string printableText(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The unsigned byte matters: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and get escaped. As it is they pass unchanged, while ESC (0x1B) becomes \x1B.
        if (byte < 0x20 || byte == 0x7F)
            shown += std::string("\\x") + hex[byte >> 4] + hex[byte & 0x0F];
        else
            shown += c;
    }
    return shown;
}

namespace {
std::string minutes(uint32_t ms) {
    return minutesText(ms, SecondsRounding::Nearest);
}
} // namespace

ProgressReport::ProgressReport(std::FILE* out, bool terminal, uint32_t finishingMs)
    : out_(out), terminal_(terminal), finishingMs_(finishingMs) {}

std::string ProgressReport::line(const UploadProgress& p, uint32_t finishingMs) {
    const int percent = p.packetCount > 0 ? int(int64_t{p.packetsSent} * 100 / p.packetCount) : 100;
    uint32_t left = finishingMs;
    // The pace needs at least one sent packet, or this would divide by zero. With 3 of 40 sent in
    // 2400 ms, 2400 * 37 / 3 adds 29600 ms to the closing phase.
    if (p.packetsSent > 0)
        left += static_cast<uint32_t>(uint64_t{p.packetsElapsedMs} *
                                      uint64_t(p.packetCount - p.packetsSent) /
                                      uint64_t(p.packetsSent));
    return "packet " + std::to_string(p.packetsSent) + " of " + std::to_string(p.packetCount) +
           ", " + std::to_string(percent) + "%, " + minutes(p.packetsElapsedMs) + " elapsed, " +
           minutes(left) + " left";
}

void ProgressReport::show(const std::string& text, bool keep) {
    std::lock_guard lock(mutex_);
    if (terminal_) {
        // \r and erase to the end of the line: the line is rewritten in place.
        std::fprintf(out_, "\r\033[K%s", text.c_str());
        // An open line is one the next text overwrites; a kept line gets its newline below and
        // leaves nothing for tick() to compare with.
        open_ = !keep;
        shown_ = keep ? std::string() : text;
        if (keep)
            std::fputc('\n', out_);
    } else {
        std::fprintf(out_, "%s\n", text.c_str());
    }
    std::fflush(out_);
}

void ProgressReport::phase(UploadPhase phase) {
    switch (phase) {
    case UploadPhase::Header:
        show("sending the header", !terminal_);
        break;
    case UploadPhase::Pause:
        show("pause of 2 s before the first packet", !terminal_);
        break;
    case UploadPhase::Packets:
        show("sending the packets", !terminal_);
        break;
    case UploadPhase::Finishing: {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        finishingSince_ = std::chrono::steady_clock::now();
    }
        // On a terminal the line stays open and counts down (tick()); a log gets it once.
        show(finishingLine(finishingMs_), !terminal_);
        break;
    }
}

void ProgressReport::progress(const UploadProgress& p) {
    show(line(p, finishingMs_), false);
}

std::string ProgressReport::finishingLine(uint32_t leftMs) {
    // Rounding up keeps the countdown from reading zero while time is still left.
    return "all packets sent; the amplifier programs itself (" +
           minutesText(leftMs, SecondsRounding::Up) + ")";
}

void ProgressReport::tick() {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (!terminal_ || !finishing_ || !open_)
            return;
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - finishingSince_)
                                .count();
        // Clamped because the unsigned subtraction would wrap to a huge time once the wait
        // overruns.
        const uint32_t left =
            passed >= int64_t{finishingMs_} ? 0 : finishingMs_ - static_cast<uint32_t>(passed);
        text = finishingLine(left);
        // Ticks come faster than the text changes, so an unchanged line is not written again.
        if (text == shown_)
            return;
    }
    show(text, false);
}

void ProgressReport::close() {
    std::lock_guard lock(mutex_);
    if (terminal_ && open_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        open_ = false;
    }
    finishing_ = false;
}

} // namespace updater
