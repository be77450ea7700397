/*
 * Keeps an INI file as a list of lines and edits single lines in place, so comments, order and
 * unknown entries survive a save. Reads find the section header, then the key, both without regard
 * to case. Writes change the list and save the whole file, and put the old list back if the save
 * throws. A file that is absent, too large or not a regular file loads as an empty list, so reads
 * give their defaults.
 */
#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {
// Views, not copies: every read looks at each line of the file.
QStringView sectionName(QStringView line) {
    const QStringView t = line.trimmed();
    if (t.size() >= 2 && t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        // Text after the bracket is ignored: "[ Main ] ; note" gives "Main". A header without a
        // closing bracket has no name, yet isSection() still lets it end the section before it.
        if (close > 0)
            return t.mid(1, close - 1).trimmed();
    }
    return {};
}

bool isSection(QStringView line) {
    return line.trimmed().startsWith(u'[');
}

bool keyMatches(QStringView line, const QString& key, QString* value) {
    const qsizetype eq = line.indexOf(u'=');
    // Rejects lines with no equals sign or nothing before it. The first sign splits the line, so
    // "a=b=c" has the value "b=c".
    if (eq <= 0)
        return false;
    if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
        return false;
    if (value)
        *value = line.mid(eq + 1).trimmed().toString();
    return true;
}
} // namespace

std::function<bool()>& IniFile::beforeReplaceHook() {
    // Lets a caller step in at the last moment of save(): returning false there abandons the
    // write.
    static std::function<bool()> hook;
    return hook;
}

namespace {
// The file's bytes, if it is a regular file of at most `limit` bytes. Opened without waiting (a
// FIFO with no writer would hold the program before its window ever showed), and the kind of
// file is taken from the open descriptor, so nothing can be swapped in between.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit) {
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        return std::nullopt;
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat st {};
    // The size is checked before the buffer is allocated, so `limit` also bounds the memory used.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit) {
        QByteArray data(static_cast<qsizetype>(st.st_size), '\0');
        qsizetype got = 0;
        // A read may return fewer bytes than asked for, so this goes on until the size seen by
        // fstat is reached. If the file shrank meanwhile, truncate() drops the unused zero bytes.
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        data.truncate(got);
        result = data;
    }
    ::close(fd);
    return result;
}

// True when `path` names nothing yet, or (following links) a regular file: the only things a
// save may create or replace.
bool replaceable(const QString& path) {
    struct stat st {};
    // Only ENOENT counts as free to create; any other failure, such as a folder that may not be
    // searched, refuses the save.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}
} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {
    if (const auto data = readRegularFile(path_, kMaxSize))
        parse(*data);
}

IniFile IniFile::fromText(const QByteArray& text) {
    IniFile ini;
    ini.inMemory_ = true;
    if (text.size() <= kMaxSize)
        ini.parse(text);
    return ini;
}

void IniFile::parse(const QByteArray& data) {
    QString text = QString::fromUtf8(data);
    text.replace("\r\n", "\n");
    lines_ = text.split('\n');
    // The final newline leaves an empty last element: "a=1\n" splits into "a=1" and "". Dropping
    // it matters because contents() adds a line end of its own, and each load and save would
    // otherwise grow the file by a blank line.
    while (!lines_.isEmpty() && lines_.last().isEmpty())
        lines_.removeLast();
}

QByteArray IniFile::contents() const {
    // Line ends are written as CRLF, whichever kind was read.
    return (lines_.join("\r\n") + "\r\n").toUtf8();
}

// The first section of that name wins; a later duplicate is neither read nor changed. The
// isSection() test keeps ordinary lines, whose section name is empty, from matching an empty name.
int IniFile::sectionLine(const QString& section) const {
    for (int i = 0; i < lines_.size(); ++i)
        if (isSection(lines_[i]) &&
            sectionName(lines_[i]).compare(section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Returns the line after the section's last one: the next header, or the line count for the final
// section.
int IniFile::sectionEnd(int headerLine) const {
    int i = headerLine + 1;
    while (i < lines_.size() && !isSection(lines_[i]))
        ++i;
    return i;
}

std::optional<QString> IniFile::find(const QString& section, const QString& key) const {
    const int s = sectionLine(section);
    if (s < 0)
        return std::nullopt;
    const int end = sectionEnd(s);
    QString value;
    for (int i = s + 1; i < end; ++i)
        if (keyMatches(lines_[i], key, &value))
            return value;
    return std::nullopt;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const auto v = find(section, key);
    if (!v)
        return defaultValue;
    bool ok = false;
    // Decimal comes first, so "010" is 10 and not octal. "0x1F" and "$1F" both give 31; text that
    // is no number, or one too large for int, gives the default.
    int n = v->toInt(&ok, 10);
    if (!ok && (v->startsWith("0x", Qt::CaseInsensitive) || v->startsWith('$')))
        n = v->mid(v->startsWith('$') ? 1 : 2).toInt(&ok, 16);
    return ok ? n : defaultValue;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    // Any number but 0 is true. A word such as "yes" is no number and gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& defaultValue) const {
    const auto v = find(section, key);
    return v ? *v : defaultValue;
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    QString clean = value;
    // A line break inside the value would become a separate line on the next load, and could pass
    // for a key or a header.
    clean.replace('\n', ' ').replace('\r', ' ');
    const QString line = key + "=" + clean;
    // QStringList shares its data until one side changes, so this copy costs little until the edit
    // below.
    const QStringList before = lines_;
    int s = sectionLine(section);
    if (s < 0) {
        // Sets a new section off by one blank line, unless the list is empty or already ends with
        // one.
        if (!lines_.isEmpty() && !lines_.last().trimmed().isEmpty())
            lines_.append(QString());
        lines_.append("[" + section + "]");
        lines_.append(line);
    } else {
        const int end = sectionEnd(s);
        int at = -1;
        for (int i = s + 1; i < end; ++i)
            if (keyMatches(lines_[i], key, nullptr)) {
                at = i;
                break;
            }
        if (at >= 0) {
            // Replaces the whole line, so the key takes the caller's spelling and any spaces
            // around the equals sign go.
            lines_[at] = line;
        } else {
            // Steps back over blank lines so that the new key joins the others and the gap before
            // the next header stays. With the header at 0, a key at 1, a blank at 2 and the next
            // header at 3, the line goes in at 2.
            int insert = end;
            while (insert > s + 1 && lines_[insert - 1].trimmed().isEmpty())
                --insert;
            lines_.insert(insert, line);
        }
    }
    try {
        save();
    } catch (...) {
        // Memory must not show a value that was not saved, so the old lines return before the
        // caller sees the error.
        lines_ = before;
        throw;
    }
}

void IniFile::EraseSection(const QString& section) {
    const int s = sectionLine(section);
    if (s < 0)
        return;
    const QStringList before = lines_;
    const int end = sectionEnd(s);
    // Takes the header and everything up to the next one, comments and blank lines included.
    lines_.erase(lines_.begin() + s, lines_.begin() + end);
    try {
        save();
    } catch (...) {
        lines_ = before;
        throw;
    }
}

void IniFile::DeleteKey(const QString& section, const QString& key) {
    const int s = sectionLine(section);
    if (s < 0)
        return;
    const int end = sectionEnd(s);
    for (int i = s + 1; i < end; ++i)
        if (keyMatches(lines_[i], key, nullptr)) {
            const QStringList before = lines_;
            // Only the first match goes, the same line that find() reads. When the section or key
            // is absent, nothing is saved.
            lines_.removeAt(i);
            try {
                save();
            } catch (...) {
                lines_ = before;
                throw;
            }
            return;
        }
}

void IniFile::save() {
    if (inMemory_)
        return;
    // A FIFO, device, socket or folder, or a link to one, is never replaced by a regular file.
    if (!replaceable(path_))
        throw IniFileError("not a regular file: " + path_.toStdString());
    // Honour the write permission that the user gave the file and its folder, even where the
    // process could override it: a settings file made read-only is meant to stay as it is.
    const QFileInfo file(path_);
    const QFileInfo folder(file.absolutePath());
    if ((file.exists() && !(file.permissions() & QFileDevice::WriteOwner)) ||
        (folder.exists() && !(folder.permissions() & QFileDevice::WriteOwner)))
        throw IniFileError("not writable: " + path_.toStdString());
    // QSaveFile writes to a temporary file beside the target and renames it over the target in
    // commit(), so a failure before that leaves the old settings whole.
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        throw IniFileError("cannot write " + path_.toStdString());
    const QByteArray data = contents();
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        throw IniFileError("cannot write " + path_.toStdString());
    }
    // Runs when the new data has been written but the old file is still in place.
    if (beforeReplaceHook() && !beforeReplaceHook()()) {
        f.cancelWriting();
        throw IniFileError("write abandoned before replacing " + path_.toStdString());
    }
    if (!f.commit())
        throw IniFileError("cannot replace " + path_.toStdString());
}

} // namespace updater
