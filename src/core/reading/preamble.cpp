/*
 * Maps byte-order marks to code pages and back. Detection and measuring are separate steps:
 * detectFileEncoding reads a file's first bytes and passes them to encodingFromPreamble, whose
 * result doesn't tell a mark from the default. preambleLength then compares the bytes with one
 * code page's mark and gives 0 when it is absent.
 */
#include "core/reading/preamble.h"

#include <array>
#include <filesystem>
#include <fstream>

#include "core/util/utf8_path.h"

namespace gridlark {

int encodingFromPreamble(std::span<const std::uint8_t> b, int defaultCodePage) {
    int cp = defaultCodePage;
    if (b.size() >= 2) {
        if (b[0] == 0xFF && b[1] == 0xFE) cp = kCodePageUtf16LE;
        if (b[0] == 0xFE && b[1] == 0xFF) cp = kCodePageUtf16BE;
    }
    if (b.size() >= 3) {
        if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) cp = kCodePageUtf8;
        // Three bytes are enough here, whatever the fourth is, while preambleLength also checks
        // the fourth: 2B 2F 76 41 gives UTF-7 with a mark length of 0.
        if (b[0] == 0x2B && b[1] == 0x2F && b[2] == 0x76) cp = kCodePageUtf7;
    }
    if (b.size() >= 4) {
        if (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) cp = kCodePageUtf32LE;
        if (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) cp = kCodePageUtf32BE;
    }
    return cp;
}

std::span<const std::uint8_t> preambleOf(int codePage) {
    // The tables are static because the returned span only points at them and must outlive the
    // call.
    static constexpr std::array<std::uint8_t, 3> utf8{0xEF, 0xBB, 0xBF};
    static constexpr std::array<std::uint8_t, 2> utf16le{0xFF, 0xFE};
    static constexpr std::array<std::uint8_t, 2> utf16be{0xFE, 0xFF};
    static constexpr std::array<std::uint8_t, 4> utf32le{0xFF, 0xFE, 0, 0};
    static constexpr std::array<std::uint8_t, 4> utf32be{0, 0, 0xFE, 0xFF};
    static constexpr std::array<std::uint8_t, 5> utf7{0x2B, 0x2F, 0x76, 0x38, 0x2D};
    switch (codePage) {
        case kCodePageUtf8: return utf8;
        case kCodePageUtf16LE: return utf16le;
        case kCodePageUtf16BE: return utf16be;
        case kCodePageUtf32LE: return utf32le;
        case kCodePageUtf32BE: return utf32be;
        case kCodePageUtf7: return utf7;
        default: return {};
    }
}

std::size_t preambleLength(std::span<const std::uint8_t> bytes, int codePage) {
    if (codePage == kCodePageUtf7) {
        if (bytes.size() < 4 || bytes[0] != 0x2B || bytes[1] != 0x2F || bytes[2] != 0x76) return 0;
        const std::uint8_t d = bytes[3];
        // 2B 2F 76 38 41 falls through to the next line and gives 4, leaving 41 as text.
        if (d == 0x38 && bytes.size() >= 5 && bytes[4] == 0x2D) return 5;
        return (d == 0x38 || d == 0x39 || d == 0x2B || d == 0x2F) ? 4 : 0;
    }
    const auto mark = preambleOf(codePage);
    if (mark.empty() || bytes.size() < mark.size()) return 0;
    for (std::size_t i = 0; i < mark.size(); ++i) {
        if (bytes[i] != mark[i]) return 0;
    }
    return mark.size();
}

int detectFileEncoding(const std::string& fileName, int defaultCodePage) {
    // Only a file is looked into: opening a pipe would wait for its writer.
    std::error_code error;
    // With the error_code overload a missing file gives false instead of an exception.
    if (!std::filesystem::is_regular_file(pathFromUtf8(fileName), error)) return defaultCodePage;
    std::ifstream in(pathFromUtf8(fileName), std::ios::binary);
    std::array<std::uint8_t, 6> head{};
    if (!in) return defaultCodePage;
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // A short file sets the stream's fail state, so the count decides. It also keeps the zeros of
    // `head` out of the test: a file of just FF FE would otherwise match FF FE 00 00 and become
    // UTF-32.
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n < 2) return defaultCodePage;
    return encodingFromPreamble(std::span(head.data(), n), defaultCodePage);
}

}  // namespace gridlark
