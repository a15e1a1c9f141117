/*
 * Checks how a code page is chosen from the first bytes of some input, once on byte lists in
 * memory and once on files written to a temporary directory. Both tests pass a default and expect
 * it back when no mark is recognised.
 */
#include "core/reading/preamble.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace gridlark {
namespace {

// FF FE 00 00 also starts with the UTF-16LE mark, so stopping at the first match would miss
// UTF-32LE.
TEST(Preamble, MarksInOrderLaterMatchWins) {
    const struct {
        std::vector<std::uint8_t> bytes;
        int codePage;
    } cases[] = {
        {{0xFF, 0xFE, 'a', 0}, kCodePageUtf16LE},
        {{0xFE, 0xFF, 0, 'a'}, kCodePageUtf16BE},
        {{0xEF, 0xBB, 0xBF, 'a'}, kCodePageUtf8},
        {{0x2B, 0x2F, 0x76, 0x38}, kCodePageUtf7},
        {{0xFF, 0xFE, 0, 0}, kCodePageUtf32LE},
        {{0, 0, 0xFE, 0xFF}, kCodePageUtf32BE},
        {{0xEF, 0xBB}, -7},
        {{0xFF}, -7},
        {{}, -7},
        {{'a', ',', 'b'}, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(encodingFromPreamble(c.bytes, -7), c.codePage);
    }
}

TEST(Preamble, DetectFileEncodingFallsBackToDefault) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("gridlark_pre_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The length 8 is explicit because the text contains NULs, and the literal is split so that
    // \xFE does not take the following a as a hex digit.
    std::ofstream(dir / "u16.csv", std::ios::binary) << std::string(
        "\xFF\xFE"
        "a\0,\0b\0",
        8);
    std::ofstream(dir / "plain.csv", std::ios::binary) << "a,b\n";
    std::ofstream(dir / "one.csv", std::ios::binary) << "\xFF";
    EXPECT_EQ(detectFileEncoding((dir / "u16.csv").string(), kCodePageUtf8), kCodePageUtf16LE);
    EXPECT_EQ(detectFileEncoding((dir / "plain.csv").string(), kCodePageUtf8), kCodePageUtf8);
    EXPECT_EQ(detectFileEncoding((dir / "one.csv").string(), 1252), 1252);
    EXPECT_EQ(detectFileEncoding((dir / "missing.csv").string(), kCodePageUtf8), kCodePageUtf8);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace gridlark
