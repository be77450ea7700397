#pragma once
// The session log: what happened since the program started (ports, files, replies from the
// amplifier, uploads, every message shown), kept in memory for File > Save Log. It holds at most
// kMaxLines lines of at most kMaxLineLength characters each; once full, the oldest lines go and
// the saved text says how many went. Used on the GUI thread only.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>

namespace updater {

class SessionLog {
  public:
    static constexpr int kMaxLines = 5000;
    static constexpr int kMaxLineLength = 1000;

    // One event, stamped with the wall-clock time. Line breaks in `text` become " / " so that
    // each event stays one line.
    void add(const QString& text);
    // The lines held, oldest first, each with its time stamp.
    QStringList lines() const;
    // Lines dropped because the log was full.
    int64_t dropped() const { return dropped_; }
    // The whole log as the saved file holds it.
    QString text() const;
    // Writes text() to `path`, replacing the file only once the new one is complete. Returns an
    // empty string on success, else what went wrong in the user's words.
    QString save(const QString& path) const;
    void clear();

  private:
    std::deque<QString> lines_;
    int64_t dropped_ = 0;
};

// The log of this run.
SessionLog& sessionLog();

} // namespace updater
