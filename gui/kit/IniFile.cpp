#include "gui/kit/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <string>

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
    static std::function<bool()> hook;
    return hook;
}

namespace {
// What reading the file at a path found: its bytes, or nothing there, or a file that was not read
// whole (and why).
struct FileRead {
    enum class Outcome { Read, Missing, NotRead };
    Outcome outcome = Outcome::Missing;
    QByteArray data;
    std::string why;
};

FileRead notRead(const std::string& why) {
    return {FileRead::Outcome::NotRead, {}, why};
}

// The file's bytes, if it is a regular file of at most `limit` bytes that can be read whole.
// Opened without waiting (a FIFO with no writer would hold the program before its window ever
// showed), and the kind of file is taken from the open descriptor, so nothing can be swapped in
// between. A file whose size changes while it is read is not taken as read.
FileRead readRegularFile(const QString& path, qint64 limit) {
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        return {};
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return notRead(std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return notRead(std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return notRead("not a regular file");
    if (st.st_size > limit)
        return notRead("larger than " + std::to_string(limit) + " bytes");
    QByteArray data(static_cast<qsizetype>(st.st_size), '\0');
    qsizetype got = 0;
    char extra;
    for (;;) {
        const bool full = got == data.size();
        const ssize_t n =
            full ? ::read(fd, &extra, 1)
                 : ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return notRead(std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0 && full)
            return {FileRead::Outcome::Read, data, {}};
        if (n == 0 || full)
            return notRead("changed while it was read");
        got += n;
    }
}

// The line end of a line as stored: CR LF, LF, or none.
QByteArray lineEnd(const QByteArray& raw) {
    if (raw.endsWith("\r\n"))
        return "\r\n";
    return raw.endsWith('\n') ? QByteArray("\n") : QByteArray();
}

} // namespace

bool replaceable(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

IniFile::IniFile(QString path) : path_(std::move(path)) {
    const FileRead read = readRegularFile(path_, kMaxSize);
    if (read.outcome == FileRead::Outcome::Read)
        parse(read.data);
    else if (read.outcome == FileRead::Outcome::NotRead)
        notRead_ = read.why;
}

IniFile IniFile::fromText(const QByteArray& text) {
    IniFile ini;
    ini.inMemory_ = true;
    if (text.size() <= kMaxSize)
        ini.parse(text);
    else
        ini.notRead_ = "larger than " + std::to_string(kMaxSize) + " bytes";
    return ini;
}

void IniFile::parse(const QByteArray& data) {
    // Lines end at LF; a CR before it belongs to the line end. Each line keeps its bytes.
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype lf = data.indexOf('\n', start);
        const qsizetype next = lf < 0 ? data.size() : lf + 1;
        qsizetype textEnd = lf < 0 ? data.size() : lf;
        if (lf >= 0 && textEnd > start && data[textEnd - 1] == '\r')
            --textEnd;
        lines_.append(Line{data.mid(start, next - start),
                           QString::fromUtf8(data.constData() + start, textEnd - start)});
        start = next;
    }
}

QByteArray IniFile::contents() const {
    QByteArray out;
    for (const Line& line : lines_)
        out += line.raw;
    return out;
}

void IniFile::insertLine(int at, const QString& text) {
    // The file's own line end (that of its first ended line), CR LF in a file that has none.
    QByteArray end = "\r\n";
    for (const Line& line : lines_)
        if (!lineEnd(line.raw).isEmpty()) {
            end = lineEnd(line.raw);
            break;
        }
    if (at > 0 && lineEnd(lines_[at - 1].raw).isEmpty())
        lines_[at - 1].raw += end;
    lines_.insert(at, Line{text.toUtf8() + end, text});
}

int IniFile::sectionLine(const QString& section) const {
    for (int i = 0; i < lines_.size(); ++i)
        if (isSection(lines_[i].text) &&
            sectionName(lines_[i].text).compare(section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int IniFile::sectionEnd(int headerLine) const {
    int i = headerLine + 1;
    while (i < lines_.size() && !isSection(lines_[i].text))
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
        if (keyMatches(lines_[i].text, key, &value))
            return value;
    return std::nullopt;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const auto v = find(section, key);
    if (!v)
        return defaultValue;
    bool ok = false;
    int n = v->toInt(&ok, 10);
    if (!ok && (v->startsWith("0x", Qt::CaseInsensitive) || v->startsWith('$')))
        n = v->mid(v->startsWith('$') ? 1 : 2).toInt(&ok, 16);
    return ok ? n : defaultValue;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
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
    clean.replace('\n', ' ').replace('\r', ' ');
    const QString line = key + "=" + clean;
    const QList<Line> before = lines_;
    int s = sectionLine(section);
    if (s < 0) {
        if (!lines_.isEmpty() && !lines_.last().text.trimmed().isEmpty())
            insertLine(int(lines_.size()), QString());
        insertLine(int(lines_.size()), "[" + section + "]");
        insertLine(int(lines_.size()), line);
    } else {
        const int end = sectionEnd(s);
        int at = -1;
        for (int i = s + 1; i < end; ++i)
            if (keyMatches(lines_[i].text, key, nullptr)) {
                at = i;
                break;
            }
        if (at >= 0) {
            // The key's own line is replaced; it keeps its line end.
            lines_[at] = Line{line.toUtf8() + lineEnd(lines_[at].raw), line};
        } else {
            int insert = end;
            while (insert > s + 1 && lines_[insert - 1].text.trimmed().isEmpty())
                --insert;
            insertLine(insert, line);
        }
    }
    try {
        save();
    } catch (...) {
        lines_ = before;
        throw;
    }
}

void IniFile::EraseSection(const QString& section) {
    const int s = sectionLine(section);
    if (s < 0)
        return;
    const QList<Line> before = lines_;
    const int end = sectionEnd(s);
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
        if (keyMatches(lines_[i].text, key, nullptr)) {
            const QList<Line> before = lines_;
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
    // A file that was there but not read whole would lose what was not read.
    if (notRead_)
        throw IniFileError("not replaced, since it was not read (" + *notRead_ +
                           "): " + path_.toStdString());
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
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        throw IniFileError("cannot write " + path_.toStdString());
    const QByteArray data = contents();
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        throw IniFileError("cannot write " + path_.toStdString());
    }
    if (beforeReplaceHook() && !beforeReplaceHook()()) {
        f.cancelWriting();
        throw IniFileError("write abandoned before replacing " + path_.toStdString());
    }
    if (!f.commit())
        throw IniFileError("cannot replace " + path_.toStdString());
}

} // namespace updater
