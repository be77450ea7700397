#pragma once
// The command line's report of a running upload: on a terminal one line rewritten in place,
// otherwise one plain line per event, so that a log stays readable.

#include "upload/UploadSession.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace updater {

// Text from outside (an argument, a file name) as it may be shown on a terminal: control
// characters become \xNN, so that nothing received can steer the terminal.
std::string printableText(const std::string& text);
inline std::string printableArgument(const char* text) {
    return printableText(text);
}

class ProgressReport {
  public:
    ProgressReport(std::FILE* out, bool terminal, uint32_t finishingMs);

    void phase(UploadPhase phase);
    void progress(const UploadProgress& p);
    // Called often (every few tens of milliseconds) while the upload runs: during the closing
    // wait the terminal's line counts the time left down, second by second.
    void tick();
    // Ends a line left open on the terminal.
    void close();

    // "packet 3 of 40, 7%, 0:02 elapsed, 0:31 left": the time left from the pace so far, plus
    // the closing phase.
    static std::string line(const UploadProgress& p, uint32_t finishingMs);
    // "all packets sent; the amplifier programs itself (0:17)", with the time still left.
    static std::string finishingLine(uint32_t leftMs);

  private:
    void show(const std::string& text, bool keep);

    std::FILE* out_;
    bool terminal_;
    uint32_t finishingMs_;
    std::mutex mutex_;
    bool open_ = false;
    bool finishing_ = false;
    std::chrono::steady_clock::time_point finishingSince_;
    std::string shown_; // the terminal's line as it stands
};

} // namespace updater
