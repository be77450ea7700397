#pragma once
// A plain-text profile file: "[SECTION]" lines open sections, "KEY=value" lines follow.
// Section and key names match without regard to case, as profile files always have.
// Every write goes to the disk at once and atomically (a new file renamed over the old one), so
// that a crash never leaves half a file; a failed write throws IniFileError and leaves the old
// file as it was. Only a regular file is read or replaced: a FIFO, device, socket or folder (or a
// link to one) reads as an empty file without waiting on it, and every write to it is refused.
// A file that exists but was not read whole (too large, not readable, changed while it was read)
// reads as empty too, and every write to it is refused: its contents were never seen, so
// replacing it would lose them. A write changes only the lines of its own key and section: every
// other line, its bytes in whatever encoding and its line end, is written back as it was read.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace updater {

// True when `path` names nothing yet, or (following links) a regular file: the only things a
// save may create or replace. A FIFO, device, socket or folder, or a link to one, is never
// replaced by a regular file.
bool replaceable(const QString& path);

class IniFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class IniFile {
  public:
    // Files larger than this are not read (they cannot be ours); reads then give defaults, and
    // writes are refused.
    static constexpr qint64 kMaxSize = 1 << 20;

    explicit IniFile(QString path);

    // A profile held in memory only, parsed from `text`: writes change it without touching any
    // file, and contents() gives the text a save would write.
    static IniFile fromText(const QByteArray& text);
    QByteArray contents() const;

    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;

    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void WriteString(const QString& section, const QString& key, const QString& value);
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

    const QString& path() const { return path_; }

    // Tests: called after the new contents are written and before they replace the old file;
    // returning false abandons the write as a crash at that moment would.
    static std::function<bool()>& beforeReplaceHook();

  private:
    // One line as the file holds it: its bytes with its line end (none on a last line that has
    // none), and its text without the line end, decoded for matching and reading.
    struct Line {
        QByteArray raw;
        QString text;
    };

    IniFile() = default;
    void parse(const QByteArray& data);
    std::optional<QString> find(const QString& section, const QString& key) const;
    int sectionLine(const QString& section) const;
    int sectionEnd(int headerLine) const;
    // Inserts a line of the program's own at `at`, ending the line before it if it had no end.
    void insertLine(int at, const QString& text);
    void save();

    QString path_;
    QList<Line> lines_;
    bool inMemory_ = false;
    // Why the file at path_ was not read, when it exists and was not; writes are then refused.
    std::optional<std::string> notRead_;
};

} // namespace updater
