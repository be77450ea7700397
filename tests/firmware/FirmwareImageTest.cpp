// A firmware file read into one value, as both programs read it: the bytes, the decoded header,
// the kind, and the words of a refusal.
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareTexts.h"
#include "tests/firmware/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace updater;

namespace fs = std::filesystem;

namespace {
// A type-25 header (version 03.01, encrypted) for `count` packets of `size` payload bytes, and
// the packets, each one whole message; `cut` bytes are left off the end.
std::vector<char> image(uint8_t type, uint32_t count, uint32_t size, size_t cut = 0) {
    // Made at its whole size at once: growing it from the header trips a false array-bounds
    // warning of the Windows cross-compiler at -O3.
    std::vector<char> f(37 + size_t(count) * (size + 37), 0x11);
    std::fill(f.begin(), f.begin() + 37, char(0));
    const uint8_t fixed[] = {0xF0, 0x00, 0x00, 0x1B, 0x12, 0x00, type};
    for (size_t i = 0; i < sizeof fixed; ++i)
        f[i] = static_cast<char>(fixed[i]);
    for (int d = 0; d < 8; ++d) {
        f[size_t(7 + d)] = static_cast<char>((count >> (4 * d)) & 0x0F);
        f[size_t(15 + d)] = static_cast<char>((size >> (4 * d)) & 0x0F);
    }
    f[32] = 3;
    f[34] = 1;
    f[35] = 1;
    f[36] = char(0xF7);
    for (size_t p = 0; p < count; ++p) {
        const size_t start = 37 + p * (size + 37);
        f[start] = char(0xF0);
        f[start + size + 36] = char(0xF7);
    }
    f.resize(f.size() - cut);
    return f;
}

class FirmwareImageTest : public TestFolder {
  protected:
    std::string write(const std::string& name, const std::vector<char>& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return p.string();
    }
};
} // namespace

TEST_F(FirmwareImageTest, ReadFilesAreKeptWholeWithTheirKindAndWhyTheyAreRefused) {
    std::vector<char> notFirmware = image(25, 2, 4);
    notFirmware[4] = 0x13;
    struct Case {
        const char* what;
        std::vector<char> bytes;
        FirmwareKind kind;
        std::string refusal;
        int32_t packetCount; // decoded whatever the verdict
    } cases[] = {
        {"uploadable", image(25, 2, 4), FirmwareKind::Uploadable, "", 2},
        {"old kind", image(22, 2, 4), FirmwareKind::Old, "", 0},
        {"one byte short", image(25, 2, 4, 1), FirmwareKind::None, fileIncompleteText(119, 118), 2},
        {"not a firmware file", notFirmware, FirmwareKind::None, kInvalidFileText, 2},
        {"empty", {}, FirmwareKind::None, kInvalidFileText, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FirmwareImage f = readFirmwareImage(write("fw.syx", c.bytes));
        EXPECT_TRUE(f.read());
        EXPECT_FALSE(f.fileOperationFailed());
        EXPECT_EQ(f.bytes, c.bytes) << "the whole file, refused or not";
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.refusal, c.refusal);
        EXPECT_EQ(f.header.packetCount, c.packetCount);
    }
    const FirmwareImage f = readFirmwareImage(write("fw.syx", image(25, 2, 4)));
    EXPECT_EQ(f.versionText(), "03.01");
    EXPECT_EQ(f.header.packetSize, 4);
    EXPECT_EQ(f.header.fileVersion, 0x00030001u);
}

TEST_F(FirmwareImageTest, FilesThatCannotBeReadAreRefusedWithTheFileAndTheReason) {
    const std::string missing = (dir_ / "missing.syx").string();
    const std::string ops = std::string(kFileOpsText) + "\n\n";
    struct Case {
        const char* what;
        std::string path;
        FileProblem problem;
        std::string refusal;
    } cases[] = {
        {"no name", "", FileProblem::NotFound, ops + "No file name was given."},
        {"missing", missing, FileProblem::NotFound, ops + "\"" + missing + "\" was not found."},
        {"folder", dir_.string(), FileProblem::NotRegularFile,
         ops + "\"" + dir_.string() +
             "\" is not a regular file (it is a folder, a device, a pipe or a socket)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FirmwareImage f = readFirmwareImage(c.path);
        EXPECT_EQ(f.problem, c.problem);
        EXPECT_TRUE(f.fileOperationFailed());
        EXPECT_EQ(f.kind, FirmwareKind::None);
        EXPECT_EQ(f.refusal, c.refusal);
        EXPECT_TRUE(f.bytes.empty());
    }
}

TEST_F(FirmwareImageTest, AFileLargerThanAFirmwareFileHoldsIsRefusedWithItsSize) {
    std::vector<char> big = image(25, 1, 4);
    big.resize(size_t(kMaxFirmwareBytes) + 1);
    const FirmwareImage f = readFirmwareImage(write("big.syx", big));
    EXPECT_EQ(f.problem, FileProblem::TooLarge);
    EXPECT_FALSE(f.fileOperationFailed()) << "a size limit, not a failed file operation";
    EXPECT_EQ(f.kind, FirmwareKind::None);
    EXPECT_EQ(f.refusal, fileTooLargeText(kMaxFirmwareBytes + 1, kMaxFirmwareBytes));
    EXPECT_TRUE(f.bytes.empty());

    // One packet that fills the file to exactly the most a firmware file holds.
    EXPECT_EQ(
        readFirmwareImage(write("full.syx", image(25, 1, uint32_t(kMaxFirmwareBytes) - 74))).kind,
        FirmwareKind::Uploadable);
}
