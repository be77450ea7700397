// The firmware file loader on real files, folders and device names of the system it runs on:
// only a regular file is read, and each refusal is told apart.
#include "firmware/FirmwareFile.h"
#include "tests/firmware/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace updater;

namespace fs = std::filesystem;

namespace {
class FirmwareFileTest : public TestFolder {
  protected:
    std::string write(const std::string& name, size_t bytes) {
        const fs::path p = dir_ / name;
        std::ofstream out(p, std::ios::binary);
        for (size_t i = 0; i < bytes; ++i)
            out.put(static_cast<char>(i * 7 + 1));
        return p.string();
    }
};

struct Refusal {
    const char* what;
    std::string path; // relative to the test's folder when it starts with "@"
    FileProblem problem;
};
} // namespace

TEST_F(FirmwareFileTest, RefusesWhatIsNotARegularFileBeforeReadingIt) {
    const std::vector<Refusal> cases = {
        {"empty name", "", FileProblem::NotFound},
        {"missing file", "@missing.syx", FileProblem::NotFound},
        {"file under a missing folder", "@nowhere/missing.syx", FileProblem::NotFound},
        {"folder", "@", FileProblem::NotRegularFile},
#ifdef _WIN32
        {"null device", "NUL", FileProblem::NotRegularFile},
        {"console", "CON", FileProblem::NotRegularFile},
        {"null device in a folder", "@NUL", FileProblem::NotRegularFile},
#else
        {"null device", "/dev/null", FileProblem::NotRegularFile},
#endif
    };
    std::vector<char> buffer(64, 'x');
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            !c.path.empty() && c.path[0] == '@' ? (dir_ / c.path.substr(1)).string() : c.path;
        const FileLoad load =
            loadFirmwareFile(path, buffer.data(), static_cast<int64_t>(buffer.size()));
        EXPECT_EQ(load.problem, c.problem);
        EXPECT_EQ(load.size, 0);
        EXPECT_EQ(buffer, std::vector<char>(64, 'x')) << "bytes were stored";
    }
}

TEST_F(FirmwareFileTest, ReadsARegularFileWhole) {
    for (size_t bytes : {size_t{0}, size_t{1}, size_t{64}}) {
        SCOPED_TRACE(bytes);
        const std::string path = write("image" + std::to_string(bytes) + ".syx", bytes);
        std::vector<char> buffer(64);
        const FileLoad load = loadFirmwareFile(path, buffer.data(), 64);
        ASSERT_EQ(load.problem, FileProblem::None);
        ASSERT_EQ(load.size, static_cast<int64_t>(bytes));
        for (size_t i = 0; i < bytes; ++i)
            ASSERT_EQ(buffer[i], static_cast<char>(i * 7 + 1)) << "byte " << i;
    }
}

TEST_F(FirmwareFileTest, RefusesAFileLargerThanTheBufferWithItsSize) {
    const std::string path = write("big.syx", 65);
    std::vector<char> buffer(64, 'x');
    const FileLoad load = loadFirmwareFile(path, buffer.data(), 64);
    EXPECT_EQ(load.problem, FileProblem::TooLarge);
    EXPECT_EQ(load.size, 65);
    EXPECT_EQ(buffer, std::vector<char>(64, 'x'));
}

// Forward slashes and a drive-relative root ("/...") name the same file as the system's own
// separators.
TEST_F(FirmwareFileTest, ReadsAFileNamedWithForwardSlashes) {
    const std::string path = write("slashes.syx", 5);
    const std::string forward = fs::path(path).generic_string();
    std::vector<char> buffer(8);
    const FileLoad load = loadFirmwareFile(forward, buffer.data(), 8);
    EXPECT_EQ(load.problem, FileProblem::None);
    EXPECT_EQ(load.size, 5);
}

#ifdef __linux__
// A file whose contents outrun the size the system reports for it (as /proc files do) is refused
// rather than read short.
TEST_F(FirmwareFileTest, RefusesAFileLongerThanItsReportedSize) {
    std::vector<char> buffer(1 << 16);
    const FileLoad load =
        loadFirmwareFile("/proc/self/status", buffer.data(), static_cast<int64_t>(buffer.size()));
    EXPECT_EQ(load.problem, FileProblem::ReadFailed);
}
#endif
