#pragma once
// The command line's report of a running upload: on a terminal one line rewritten in place,
// otherwise one plain line per event, so that a log stays readable.

#include "upload/UploadSession.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace updater {

class ProgressReport {
  public:
    ProgressReport(std::FILE* out, bool terminal, uint32_t finishingMs);

    void phase(UploadPhase phase);
    void progress(const UploadProgress& p);
    // Ends a line left open on the terminal.
    void close();

    // "packet 3 of 40, 7%, 0:02 elapsed, 0:31 left": the time left from the pace so far, plus
    // the closing phase.
    static std::string line(const UploadProgress& p, uint32_t finishingMs);

  private:
    void show(const std::string& text, bool keep);

    std::FILE* out_;
    bool terminal_;
    uint32_t finishingMs_;
    std::mutex mutex_;
    bool open_ = false;
};

} // namespace updater
