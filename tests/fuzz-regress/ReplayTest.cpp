// Replays inputs through a fuzz target's checks in the regular build: the target's seeds, and
// every input a fuzzer ever crashed on (tests/fuzz-regress/inputs/<target>/), so that a fixed
// crash stays fixed. The target's own function asserts its invariants and aborts on a breach.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

TEST(FuzzReplay, SeedsAndFormerCrashesKeepTheInvariants) {
    int replayed = 0;
    for (const fs::path& dir : {fs::path(FUZZ_SEEDS), fs::path(FUZZ_CRASHES)}) {
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().filename() == "README")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
            SCOPED_TRACE(entry.path().string());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no seed found in " << FUZZ_SEEDS;
}

// The edges every target must survive whatever the corpus holds: nothing, one byte, and a
// long run of each of the bytes that mean something to the parsers.
TEST(FuzzReplay, EmptyTinyAndLongInputs) {
    LLVMFuzzerTestOneInput(nullptr, 0);
    for (const uint8_t b : {uint8_t{0x00}, uint8_t{0xF0}, uint8_t{0xF7}, uint8_t{0x7E},
                            uint8_t{'['}, uint8_t{'='}, uint8_t{'\n'}, uint8_t{0xFF}}) {
        SCOPED_TRACE(int{b});
        LLVMFuzzerTestOneInput(&b, 1);
        const std::vector<uint8_t> run(17000, b);
        LLVMFuzzerTestOneInput(run.data(), run.size());
    }
}
