#include "cli/Terminal.h"

#include "upload/UploadMessages.h"

namespace updater {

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
        open_ = !keep;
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
    case UploadPhase::Finishing:
        show("all packets sent; the amplifier programs itself (" + minutes(finishingMs_) + ")",
             true);
        break;
    }
}

void ProgressReport::progress(const UploadProgress& p) {
    show(line(p, finishingMs_), false);
}

void ProgressReport::close() {
    std::lock_guard lock(mutex_);
    if (terminal_ && open_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        open_ = false;
    }
}

} // namespace updater
