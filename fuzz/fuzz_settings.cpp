// The settings file on any text: reading never crashes, a write of a setting is always read
// back as written, by the same profile and by a fresh one parsed from what a save would write,
// whatever else the file holds, and every line outside the section written keeps its bytes. Parsing
// and re-serialising run in memory; the first run and every 1000th after it (every run when
// replayed as a test) also go through a real file, so the disk round trip stays covered without
// making every run pay for it.
#include "gui/kit/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace updater;

namespace {
#ifdef FUZZ_REPLAY
constexpr uint64_t kFileEvery = 1;
#else
constexpr uint64_t kFileEvery = 1000;
#endif

[[noreturn]] void broken(const char* what, int expected, int got) {
    std::fprintf(stderr, "fuzz_settings: %s (wrote %d, read %d)\n", what, expected, got);
    std::abort();
}

QTemporaryDir& folder() {
    static QTemporaryDir dir(QDir("/dev/shm").exists()
                                 ? "/dev/shm/fuzz_settings-XXXXXX"
                                 : QDir::tempPath() + "/fuzz_settings-XXXXXX");
    if (!dir.isValid()) {
        std::fprintf(stderr, "fuzz_settings: no temporary folder\n");
        std::abort();
    }
    return dir;
}

// The keys the program reads at start; returns the stored top edge (or its default).
int readStartKeys(const IniFile& ini) {
    (void)ini.ReadInteger("INI_VERSION", "VERSION", -1);
    (void)ini.ReadBool("FIRST_TIME", "FT", true);
    const int x = ini.ReadInteger("START_POS", "X", 100);
    (void)ini.ReadInteger("START_POS", "Y", 100);
    (void)ini.ReadString("FIRMWARE", "FILE", "no file");
    return x;
}

// A value derived from the input, so that negative and large ones are written too.
int valueFor(const uint8_t* data, size_t size, int x) {
    int value = static_cast<int>(size * 2654435761u) ^ x;
    if (size >= 4)
        value ^= static_cast<int>(uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                  uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
    return value;
}

[[noreturn]] void brokenBytes(const char* what) {
    std::fprintf(stderr, "fuzz_settings: %s\n", what);
    std::abort();
}

// The lines outside every START_POS section, bytes and line ends as they stand.
QByteArray othersOf(const QByteArray& text) {
    QByteArray out;
    bool owned = false;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype lf = text.indexOf('\n', start);
        const qsizetype next = lf < 0 ? text.size() : lf + 1;
        const QByteArray raw = text.mid(start, next - start);
        QByteArray content = lf < 0 ? raw : raw.chopped(1);
        if (lf >= 0 && content.endsWith('\r'))
            content.chop(1);
        const QString t = QString::fromUtf8(content).trimmed();
        if (t.startsWith(u'[')) {
            const qsizetype close = t.indexOf(u']');
            owned = close > 0 &&
                    t.mid(1, close - 1).trimmed().compare(u"START_POS", Qt::CaseInsensitive) == 0;
        }
        if (!owned)
            out += raw;
        start = next;
    }
    return out;
}

void throughMemory(const QByteArray& text, const uint8_t* data, size_t size) {
    IniFile ini = IniFile::fromText(text);
    const int value = valueFor(data, size, readStartKeys(ini));
    ini.WriteInteger("START_POS", "X", value);
    if (const int got = ini.ReadInteger("START_POS", "X", value ^ 1); got != value)
        broken("the writer reads back another value", value, got);
    const IniFile fresh = IniFile::fromText(ini.contents());
    if (const int got = fresh.ReadInteger("START_POS", "X", value ^ 1); got != value)
        broken("a fresh parse of the saved text reads another value", value, got);
    // Outside the section written, the text comes back as it was; at its end at most line ends
    // are added (to end its last line, and a blank line before a new section).
    if (text.size() <= IniFile::kMaxSize) {
        const QByteArray before = othersOf(text);
        const QByteArray after = othersOf(ini.contents());
        if (!after.startsWith(before))
            brokenBytes("a line outside the section written changed");
        const QByteArray added = after.mid(before.size());
        if (added.size() > 4 || added.count('\r') + added.count('\n') != added.size())
            brokenBytes("more than line ends added outside the section written");
    }
}

void throughFile(const QByteArray& text, const uint8_t* data, size_t size) {
    const QString path = folder().filePath("Updater.ini");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
            std::abort();
    }
    IniFile ini(path);
    const int value = valueFor(data, size, readStartKeys(ini));
    try {
        ini.WriteInteger("START_POS", "X", value);
    } catch (const IniFileError&) {
        return; // a refused write leaves the old file: reported to the caller, not corrupted
    }
    if (const int got = ini.ReadInteger("START_POS", "X", value ^ 1); got != value)
        broken("the writer reads back another value", value, got);
    IniFile fresh(path);
    if (const int got = fresh.ReadInteger("START_POS", "X", value ^ 1); got != value)
        broken("a fresh reader reads another value", value, got);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint64_t runs = 0;
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    throughMemory(text, data, size);
    if (runs++ % kFileEvery == 0)
        throughFile(text, data, size);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::unique_ptr<QCoreApplication> app(new QCoreApplication(*argc, *argv));
    return 0;
}
