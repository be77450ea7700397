// The settings file on any text: reading never crashes, and a write of a setting is always read
// back as written by a fresh reader, whatever else the file holds.
#include "platform/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
[[noreturn]] void broken(const char* what, int expected, int got) {
    std::fprintf(stderr, "fuzz_settings: %s (wrote %d, read %d)\n", what, expected, got);
    std::abort();
}

QTemporaryDir& folder() {
    // In memory where there is such a folder: each run writes the file twice.
    static QTemporaryDir dir(QDir("/dev/shm").exists()
                                 ? "/dev/shm/fuzz_settings-XXXXXX"
                                 : QDir::tempPath() + "/fuzz_settings-XXXXXX");
    if (!dir.isValid()) {
        std::fprintf(stderr, "fuzz_settings: no temporary folder\n");
        std::abort();
    }
    return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = folder().filePath("Updater.ini");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        if (f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size))
            std::abort();
    }

    IniFile ini(path);
    // The keys the program reads at start.
    (void)ini.ReadInteger("INI_VERSION", "VERSION", -1);
    (void)ini.ReadBool("FIRST_TIME", "FT", true);
    const int x = ini.ReadInteger("START_POS", "X", 100);
    (void)ini.ReadInteger("START_POS", "Y", 100);
    (void)ini.ReadString("FIRMWARE", "FILE", "no file");

    // A value derived from the input, so that negative and large ones are written too.
    int value = static_cast<int>(size * 2654435761u) ^ x;
    if (size >= 4)
        value ^= static_cast<int>(uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                  uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
    try {
        ini.WriteInteger("START_POS", "X", value);
    } catch (const IniFileError&) {
        return 0; // a refused write leaves the old file: reported to the caller, not corrupted
    }
    if (const int got = ini.ReadInteger("START_POS", "X", value ^ 1); got != value)
        broken("the writer reads back another value", value, got);
    IniFile fresh(path);
    if (const int got = fresh.ReadInteger("START_POS", "X", value ^ 1); got != value)
        broken("a fresh reader reads another value", value, got);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::unique_ptr<QCoreApplication> app(new QCoreApplication(*argc, *argv));
    return 0;
}
