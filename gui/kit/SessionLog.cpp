/*
 * Each event becomes one stamped line at the back of a queue; when the queue is too long, its
 * front is dropped and counted. text() joins what is left under a note of that count, and save()
 * sends the result through a QSaveFile, so the target changes only at commit(). Nothing here
 * locks.
 */
#include "gui/kit/SessionLog.h"

#include "gui/kit/IniFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>

namespace updater {

SessionLog& sessionLog() {
    static SessionLog log;
    return log;
}

void SessionLog::add(const QString& text) {
    QString line = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz") + "  " + text;
    // The pair goes first, or a "\r\n" would leave two separators instead of one.
    line.replace("\r\n", " / ").replace('\n', " / ").replace('\r', " / ");
    // The limit includes the 23-character stamp and two spaces, so 975 characters of text fit; a
    // longer line keeps 997 and gains three dots.
    if (line.size() > kMaxLineLength)
        line = line.left(kMaxLineLength - 3) + "...";
    lines_.push_back(line);
    while (lines_.size() > static_cast<size_t>(kMaxLines)) {
        lines_.pop_front();
        ++dropped_;
    }
}

QStringList SessionLog::lines() const {
    return QStringList(lines_.begin(), lines_.end());
}

QString SessionLog::text() const {
    QString out;
    if (dropped_ > 0)
        out += QString("(%1 earlier lines were dropped: the log keeps the latest %2)\n")
                   .arg(dropped_)
                   .arg(kMaxLines);
    for (const QString& line : lines_)
        out += line + '\n';
    return out;
}

QString SessionLog::save(const QString& path) const {
    if (QFileInfo(path).isDir())
        return QString("%1 is a folder.").arg(path);
    if (!replaceable(path))
        return QString("%1 is not a regular file.").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return QString("%1 could not be created (%2).").arg(path, file.errorString());
    const QByteArray bytes = text().toUtf8();
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting(), which sets an error of its own.
        const QString why = file.errorString();
        file.cancelWriting();
        return QString("%1 could not be written (%2).").arg(path, why);
    }
    if (!file.commit())
        return QString("%1 could not be written (%2).").arg(path, file.errorString());
    return QString();
}

void SessionLog::clear() {
    lines_.clear();
    dropped_ = 0;
}

} // namespace updater
