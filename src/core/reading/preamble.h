#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace gridlark {

// Encodings are identified by code page throughout the engine. kNoEncoding (-1) means "none";
// 0 is the pseudo code page "system ANSI / no explicit choice", which decodes as UTF-8.
inline constexpr int kNoEncoding = -1;
inline constexpr int kCodePageAnsi = 0;
inline constexpr int kCodePageUtf8 = 65001;
inline constexpr int kCodePageUtf7 = 65000;
inline constexpr int kCodePageUtf16LE = 1200;
inline constexpr int kCodePageUtf16BE = 1201;
inline constexpr int kCodePageUtf32LE = 12000;
inline constexpr int kCodePageUtf32BE = 12001;
inline constexpr int kCodePageWindows1252 = 1252;

// The code page named by a byte-order mark at the start of `bytes`, or `defaultCodePage`.
// Checks run in the order UTF-16 (FF FE / FE FF), UTF-8 (EF BB BF), UTF-7 (2B 2F 76), UTF-32
// (FF FE 00 00 / 00 00 FE FF), a later match replacing an earlier one, so FF FE 00 00 is UTF-32.
int encodingFromPreamble(std::span<const std::uint8_t> bytes, int defaultCodePage);

// The byte-order mark a writer puts in front of text in this code page (empty for code pages
// without one). UTF-7's mark is 2B 2F 76 38 2D.
std::span<const std::uint8_t> preambleOf(int codePage);

// Bytes taken by the mark of `codePage` at the start of `bytes` when that mark is present (UTF-7
// marks are 2B 2F 76 followed by 38, 39, 2B or 2F; the "38 2D" form takes five bytes).
std::size_t preambleLength(std::span<const std::uint8_t> bytes, int codePage);

// encodingFromPreamble for the first bytes of a file (opened for reading and closed again). With
// fewer than two bytes, or when the file cannot be read, the result is the default.
int detectFileEncoding(const std::string& fileName, int defaultCodePage);

}  // namespace gridlark
