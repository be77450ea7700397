// The settings-file class on real files: what is read back, what survives a failed write.

#include "gui/kit/IniFile.h"
#include "tests/gui/kit/SpecialFiles.h"
#include "tests/support/UiRecorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace updater;

namespace {
// An unreadable file and an empty one both give an empty array, so a comparison only means
// something when the expected bytes are not empty, as is the case in the tests below.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SettingsFile : public ::testing::Test {
  protected:
    // dir has to stay declared before path: members are initialised in declaration order, and
    // path's initialiser calls dir. gtest builds a new fixture for each test, so each one starts
    // with an empty folder.
    QTemporaryDir dir;
    QString path = dir.filePath("updater.INI");
};
} // namespace

TEST_F(SettingsFile, MissingFileGivesDefaults) {
    IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("INI_VERSION", "VERSION", -1), -1);
    EXPECT_TRUE(ini.ReadBool("FIRST_TIME", "FT", true));
    EXPECT_EQ(ini.ReadString("FIRMWARE", "FILE", "no file"), "no file");
    // Opening and reading must not create the file; only a write may.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SettingsFile, ValuesReadAsStoredOrDefault) {
    // The text mixes forms on purpose. "y = 300" is asked for as Y, and [first_time] as
    // FIRST_TIME, so names match in any case and the spaces around the equals sign are dropped.
    // BAD=12abc gives the default 100, not 12. FILE is split at its first equals sign, so the one
    // inside the value stays.
    writeFile(path, "[START_POS]\r\nX=50\r\ny = 300\r\nBAD=12abc\r\nNEG=-7\r\n[first_time]\r\n"
                    "FT=0\r\n[FIRMWARE]\r\nFILE=/tmp/a b=c.syx\r\n");
    IniFile ini(path);
    struct Case {
        const char* section;
        const char* key;
        int expected;
    } cases[] = {
        {"START_POS", "X", 50},   {"START_POS", "Y", 300},       {"START_POS", "BAD", 100},
        {"START_POS", "NEG", -7}, {"START_POS", "MISSING", 100}, {"NO_SECTION", "X", 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadInteger(c.section, c.key, 100), c.expected) << c.key;
    EXPECT_FALSE(ini.ReadBool("FIRST_TIME", "FT", true));
    EXPECT_EQ(ini.ReadString("FIRMWARE", "FILE", "no file"), "/tmp/a b=c.syx");
}

TEST_F(SettingsFile, WritesKeepOtherSectionsAndReplaceKeys) {
    writeFile(path, "[OTHER]\r\nKEEP=1\r\n[START_POS]\r\nX=1\r\n");
    IniFile ini(path);
    ini.WriteInteger("START_POS", "X", 42);
    ini.WriteInteger("START_POS", "Y", 43);
    ini.WriteBool("FIRST_TIME", "FT", false);
    // A second object reads the file afresh, so the checks below see what reached the disk and not
    // what ini holds in memory.
    IniFile again(path);
    EXPECT_EQ(again.ReadInteger("OTHER", "KEEP", 0), 1);
    EXPECT_EQ(again.ReadInteger("START_POS", "X", 0), 42);
    EXPECT_EQ(again.ReadInteger("START_POS", "Y", 0), 43);
    // One match shows that X=1 was replaced; a second X line added after it would make this 2.
    EXPECT_EQ(readAll(path).count("X="), 1);
    EXPECT_FALSE(again.ReadBool("FIRST_TIME", "FT", true));
}

TEST_F(SettingsFile, EraseSectionAndDeleteKey) {
    // A and B share the key name K, so erasing A also shows that the K of another section is left
    // alone. OTHER does the same for DeleteKey within one section.
    writeFile(path, "[A]\r\nK=1\r\n[FIRMWARE]\r\nFILE=x\r\nOTHER=2\r\n[B]\r\nK=3\r\n");
    IniFile ini(path);
    ini.DeleteKey("FIRMWARE", "FILE");
    ini.EraseSection("A");
    IniFile again(path);
    EXPECT_EQ(again.ReadString("FIRMWARE", "FILE", "gone"), "gone");
    EXPECT_EQ(again.ReadInteger("FIRMWARE", "OTHER", 0), 2);
    EXPECT_EQ(again.ReadInteger("A", "K", 0), 0);
    EXPECT_EQ(again.ReadInteger("B", "K", 0), 3);
}

TEST_F(SettingsFile, GarbageAndHugeFilesGiveDefaultsWithoutHarm) {
    QByteArray garbage;
    // The factor is odd, so the low byte runs through all 256 values in every 256 steps, line
    // ends, brackets and NUL included.
    for (int i = 0; i < 70000; ++i)
        garbage.append(char((i * 7919) & 0xFF));
    // The tail holds broken syntax: a section header that is not closed, lines with an empty key,
    // an empty section name, and a last X with neither equals sign nor line end. None of it may
    // count as START_POS X.
    garbage.append("\n[START_POS\n=\n==X\n[]\nX");
    writeFile(path, garbage);
    {
        IniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("START_POS", "X", 100), 100);
        ini.WriteInteger("START_POS", "X", 5);
        // ini is still alive here, so the value has to be on disk when WriteInteger returns, not
        // when the object is destroyed.
        EXPECT_EQ(IniFile(path).ReadInteger("START_POS", "X", 0), 5);
    }
    // The section after the padding is well formed. Getting 100 and not 9 shows that a file over
    // kMaxSize yields no values at all.
    writeFile(path, QByteArray(IniFile::kMaxSize + 10, 'A') + "\n[START_POS]\nX=9\n");
    EXPECT_EQ(IniFile(path).ReadInteger("START_POS", "X", 100), 100);
}

TEST_F(SettingsFile, ReadOnlyFileOrFolderRefusesWritesAndStaysIntact) {
    const QByteArray before = "[START_POS]\r\nX=1\r\n";
    writeFile(path, before);
    // On POSIX, renaming over a file needs write permission on its folder, not on the file. A
    // write that replaces the file must therefore respect the file's own read-only mode
    // separately.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser);
    IniFile ini(path);
    EXPECT_THROW(ini.WriteInteger("START_POS", "X", 2), IniFileError);
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(ini.ReadInteger("START_POS", "X", 0), 1) << "a failed write is not half-applied";

    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Now the file is writable and the folder is not. The execute bit stays so that the file
    // inside can still be reached and read.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_THROW(IniFile(path).EraseSection("START_POS"), IniFileError);
    // The folder needs its write permission back before the fixture ends, or QTemporaryDir could
    // not delete what is in it.
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(readAll(path), before);
}

TEST_F(SettingsFile, CrashBetweenWritingAndReplacingLeavesOldFile) {
    const QByteArray before = "[INI_VERSION]\r\nVERSION=1\r\n";
    writeFile(path, before);
    // Returning false stops the write after the new content is written and before it replaces the
    // old file, which stands in for the crash.
    IniFile::beforeReplaceHook() = [] { return false; };
    IniFile ini(path);
    EXPECT_THROW(ini.WriteInteger("INI_VERSION", "VERSION", 7), IniFileError);
    // The hook belongs to the class, not to ini. Left in place, it would make writes in later
    // tests of this process fail too.
    IniFile::beforeReplaceHook() = nullptr;
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "no temporary file left";
}

// A path that is not a regular file reads as empty at once (no wait for a FIFO's writer, no
// endless device), and no write replaces it, not even through a link.
TEST_F(SettingsFile, NotARegularFileReadsAsEmptyAndIsNeverReplaced) {
    using special_files::Kind;
    struct Case {
        Kind kind;
        bool viaLink;
    } cases[] = {
        {Kind::Fifo, false},  {Kind::Fifo, true},    {Kind::Device, false},
        {Kind::Device, true}, {Kind::Socket, false}, {Kind::Folder, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.viaLink ? "link to a " : "") + special_files::name(c.kind);
        // Each case gets its own names, since nodes of earlier cases stay in the folder: case 1
        // uses node1 and link1. Without a link, at is the node itself.
        const QString node = dir.filePath(QString("node%1").arg(n));
        const QString at = c.viaLink ? dir.filePath(QString("link%1").arg(n)) : node;
        ++n;
        ASSERT_TRUE(special_files::make(c.kind, node)) << what;
        if (c.viaLink) {
            ASSERT_TRUE(special_files::link(node, at)) << what;
        }
        // The type is recorded, not assumed, because a Device node may be a real device ('c') or,
        // without the right to create one, a link to the null device ('l').
        const char before = special_files::nodeType(node);
        IniFile ini(at);
        EXPECT_EQ(ini.ReadInteger("START_POS", "X", 100), 100) << what;
        EXPECT_THROW(ini.WriteInteger("START_POS", "X", 5), IniFileError) << what;
        EXPECT_EQ(special_files::nodeType(node), before) << what;
        EXPECT_EQ(special_files::nodeType(at), c.viaLink ? 'l' : before) << what;
    }
    // A link to a regular file is followed: the file it names is updated, the link stays.
    writeFile(dir.filePath("real.INI"), "[START_POS]\r\nX=1\r\n");
    ASSERT_TRUE(special_files::link(dir.filePath("real.INI"), dir.filePath("link.INI")));
    IniFile(dir.filePath("link.INI")).WriteInteger("START_POS", "X", 2);
    EXPECT_EQ(special_files::nodeType(dir.filePath("link.INI")), 'l');
    EXPECT_EQ(IniFile(dir.filePath("real.INI")).ReadInteger("START_POS", "X", 0), 2);
}

// Parsing and re-serialising in memory gives what the file round trip gives, and touches no file.
TEST_F(SettingsFile, InMemoryProfileMatchesTheFileRoundTrip) {
    const QByteArray text = "[OTHER]\nKEEP=1\n\n[START_POS]\r\nX=1\r\ny = 2\n";
    writeFile(path, text);
    IniFile onDisk(path);
    IniFile inMemory = IniFile::fromText(text);
    for (IniFile* ini : {&onDisk, &inMemory}) {
        ini->WriteInteger("START_POS", "X", -42);
        // A line feed inside a value would end its line and leave "c.syx" as a line of its own. It
        // is stored as a space, so the value reads back as "/a b c.syx".
        ini->WriteString("FIRMWARE", "FILE", "/a b\nc.syx");
        ini->DeleteKey("START_POS", "Y");
    }
    EXPECT_EQ(inMemory.contents(), readAll(path));
    EXPECT_EQ(IniFile::fromText(inMemory.contents()).ReadInteger("START_POS", "X", 0), -42);
    EXPECT_EQ(inMemory.ReadString("FIRMWARE", "FILE", ""), "/a b c.syx");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(IniFile::fromText(QByteArray(IniFile::kMaxSize + 1, 'A')).contents(), "");
}

// A settings file that is there but was not read (too large, or this user may not read it) is
// the user's, not the program's: it reads as defaults and every write is refused, so that the
// close, which says that the settings could not be saved, leaves it as it was.
TEST_F(SettingsFile, AFileThatWasNotReadIsNeverReplaced) {
    // X=7 is valid and comes first, so reading 100 below proves that not even the start of the
    // file was used. These are 39 bytes, and the second case adds kMaxSize + 1 - 39 semicolons to
    // end exactly one byte over the limit.
    const QByteArray user = "[MY_OWN]\r\nKEEP=this\r\n[START_POS]\r\nX=7\r\n";
    struct Case {
        const char* what;
        QByteArray bytes;
        bool unreadable;
    } cases[] = {
        {"2 MB", user + QByteArray(2 << 20, 'x'), false},
        {"one byte too large", user + QByteArray(IniFile::kMaxSize + 1 - user.size(), ';'), false},
        {"not readable by this user", user, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.bytes);
        if (c.unreadable) {
            // The file stays writable and only reading is denied, so the refusal below cannot come
            // from a missing write permission.
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            if (QFile(path).open(QIODevice::ReadOnly)) {
                // Permissions do not bind this user (root): the file is simply read.
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                continue;
            }
        }
        IniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("START_POS", "X", 100), 100);
        // One write would add a new section and the other would change an existing key; both have
        // to be refused.
        EXPECT_THROW(ini.WriteInteger("INI_VERSION", "VERSION", 1), IniFileError);
        EXPECT_THROW(ini.WriteInteger("START_POS", "X", 5), IniFileError);
        // Without read permission readAll would return an empty array and the comparison would
        // fail even on an untouched file.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(readAll(path), c.bytes);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "no temporary file left";
    }
}

// Writing the program's keys changes their lines alone: every other line keeps its bytes (any
// encoding, any bytes at all) and its line end, also in the program's own sections.
TEST_F(SettingsFile, LinesTheProgramDoesNotOwnKeepTheirBytes) {
    // Y is in none of the inputs, so it is added at the end of its section, after NOTE in the last
    // case. New lines take the file's line end: "X=1" with nothing after it in an LF file becomes
    // "X=5\nY=6\n". A file without the section gets it after its last blank line.
    struct Case {
        const char* what;
        QByteArray before;
        QByteArray after; // once START_POS X is 5 and Y is 6
    } cases[] = {
        {"Latin-1 in a section of the user's and in a comment of the program's section",
         "[MY_OWN]\r\nName=Jos\xE9 M\xFCller\r\n[START_POS]\r\n; gr\xFC\xDF\r\nX=1\r\n",
         "[MY_OWN]\r\nName=Jos\xE9 M\xFCller\r\n[START_POS]\r\n; gr\xFC\xDF\r\nX=5\r\nY=6\r\n"},
        {"LF line ends and no line end at the end", "[MY_OWN]\nA=1\n\n[START_POS]\nX=1",
         "[MY_OWN]\nA=1\n\n[START_POS]\nX=5\nY=6\n"},
        {"odd line ends: a lone CR inside a line, CR CR LF, LF, blank lines kept at the end",
         "[MY_OWN]\rstill one line\r\r\nB=\xFF\xFE\n\r\n\r\n",
         "[MY_OWN]\rstill one line\r\r\nB=\xFF\xFE\n\r\n\r\n[START_POS]\r\nX=5\r\nY=6\r\n"},
        {"invalid UTF-8 in a key of the program's own section",
         "[START_POS]\r\nX=1\r\nNOTE=\xC3\x28\x80\r\n",
         "[START_POS]\r\nX=5\r\nNOTE=\xC3\x28\x80\r\nY=6\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.before);
        IniFile ini(path);
        ini.WriteInteger("START_POS", "X", 5);
        ini.WriteInteger("START_POS", "Y", 6);
        EXPECT_EQ(readAll(path), c.after);
    }

    // 200 kB of random bytes: all of them stay, the program's section follows them.
    QByteArray random;
    // The fixed start value gives the same bytes on every run, so a failure can be repeated. It
    // must not be zero, because these shifts and XORs would then yield zeros for ever.
    uint32_t state = 0x9E3779B9u;
    for (int i = 0; i < 200000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        random.append(char(state & 0xFF));
    }
    writeFile(path, random);
    {
        IniFile ini(path);
        ini.WriteInteger("INI_VERSION", "VERSION", 1);
        ini.WriteInteger("START_POS", "X", 5);
        // Neither this section nor this key was written, so the call has nothing to remove and
        // must not disturb the random bytes.
        ini.DeleteKey("FIRMWARE", "FILE");
    }
    const QByteArray after = readAll(path);
    EXPECT_TRUE(after.startsWith(random));
    // With CR LF the two sections take 26 and 18 bytes, 44 together. The bound leaves room for a
    // line end after the random bytes, but not for a section written twice.
    EXPECT_LT(after.size() - random.size(), 60);
    EXPECT_EQ(IniFile(path).ReadInteger("START_POS", "X", 0), 5);
    EXPECT_EQ(IniFile(path).ReadInteger("INI_VERSION", "VERSION", 0), 1);
}
