// The whole-file check of a firmware image, through the one call both programs read files with:
// sound files pass and the virtual amplifier takes each of them whole; each damaged file is
// refused with its first fault and its place, before anything could be sent.
#include "firmware/FirmwareImage.h"
#include "fuzz/AmpReplay.h"
#include "tests/firmware/DamagedFiles.h"
#include "tests/firmware/TestFolder.h"

#include "FirmwareImage.h" // the virtual amplifier's demo images

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace updater;

namespace fs = std::filesystem;

namespace {
class FirmwareCheckTest : public TestFolder {
  protected:
    std::string write(const std::vector<uint8_t>& bytes) {
        const fs::path p = dir_ / "fw.syx";
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
};

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
} // namespace

TEST_F(FirmwareCheckTest, SoundFilesPassWholeAndTheAmplifierTakesThem) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"the sample", readAll(SOURCE_DIR "/samples/demo-firmware.syx")},
        {"a demo image of one packet of no payload",
         vamp::makeDemoImage(1, 0, {0, 1, 0, 4}, false)},
        {"a demo image of 3 x 16", vamp::makeDemoImage(3, 16, {0, 3, 0, 1}, true)},
        {"a demo image of 40 x 1024", vamp::makeDemoImage(40, 1024, {0, 9, 0, 9}, false)},
        {"the table's sound file", damaged_files::soundFile()},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        ASSERT_GT(f.bytes.size(), 37u);
        const FirmwareImage image = readFirmwareImage(write(f.bytes));
        EXPECT_EQ(image.kind, FirmwareKind::Uploadable) << image.refusal;
        EXPECT_EQ(image.refusal, "");
        const amp_replay::Outcome amp = amp_replay::playUpload(
            f.bytes.data(), image.header.packetCount, image.header.packetSize);
        EXPECT_TRUE(amp.valid) << amp.log;
    }
}

TEST_F(FirmwareCheckTest, DamagedFilesAreRefusedWithTheirFirstFaultAndItsPlace) {
    for (const damaged_files::Case& c : damaged_files::cases()) {
        SCOPED_TRACE(c.what);
        const FirmwareImage image = readFirmwareImage(write(c.bytes));
        EXPECT_TRUE(image.read());
        EXPECT_EQ(image.kind, FirmwareKind::None);
        EXPECT_EQ(image.refusal, c.says);
        EXPECT_EQ(image.bytes, std::vector<char>(c.bytes.begin(), c.bytes.end()))
            << "the file is kept as it is, refused or not";
        EXPECT_EQ(image.versionText(), "03.01") << "the header is still decoded";
    }
}

// A file of the old kind is only described, never sent: its bytes after the header are not
// messages of the upload, so they are not checked.
TEST_F(FirmwareCheckTest, OldKindFilesAreDescribedWhateverFollowsTheirHeader) {
    std::vector<uint8_t> old = damaged_files::soundFile();
    old[6] = 22;
    old[36] = 0x00;
    old.insert(old.end(), {0x80, 0xFF, 0x0D, 0x0A});
    const FirmwareImage image = readFirmwareImage(write(old));
    EXPECT_EQ(image.kind, FirmwareKind::Old);
    EXPECT_EQ(image.refusal, "");
}
