#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gridlark {

// One row of the text encoding table. Row numbers are what DataInfo::encodingIndex and every
// encoding list refer to. Code page 0 is the pseudo code page "no explicit choice" (decoded as
// UTF-8); the last row carries it with an empty name.
struct EncodingRow {
    const char* name;
    int codePage;
};
inline constexpr int kEncodingRowCount = 37;
extern const std::array<EncodingRow, kEncodingRowCount> kEncodingTable;

// The first row whose code page equals codePage; 0 (no encoding, the system ANSI pseudo code
// page) finds the empty last row; -1 when no row matches. Several names share a code page: the
// first one always wins, so UTF-16 little-endian (1200) gives 2, never 4, 14 or 31.
int encodingTableIndex(int codePage);

// The name an encoding is shown by: its table row's name ("UTF-8", "Windows-1252"), or "" for a
// code page outside the table. The pseudo code page 0 (no explicit choice) decodes as UTF-8 and
// is named so.
const char* encodingName(int codePage);

struct SeparatorChoice {
    const char* text;
    std::uint8_t separator;
};
// Comma, Semicolon, Tab, Space, None Separator, Custom (its byte is typed by the user).
inline constexpr int kSeparatorCustomIndex = 5;
inline constexpr int kSeparatorNoneIndex = 4;
extern const std::array<SeparatorChoice, 6> kSeparatorChoices;

// Maps stored options back to the separator list: index, and for "Custom" the text "#<code>".
struct SeparatorSelection {
    int index;
    std::string customText;
};
SeparatorSelection separatorSelection(bool hasSeparator, std::uint8_t separator);

// Reads the "Custom" separator box: one character (a single byte) or "#" and a number 1..255.
// Anything else is not a separator.
std::optional<std::uint8_t> parseCustomSeparator(std::string_view text);

struct DecimalChoice {
    const char* text;
    std::uint8_t mark;
};
extern const std::array<DecimalChoice, 2> kDecimalChoices;  // "Point" '.', "Comma" ','

// The eight offered date patterns followed by three empty entries.
extern const std::array<const char*, 11> kDateFormatChoices;

struct DetectionChoice {
    const char* text;
    std::int64_t rows;  // value of DataInfo::topRowDetectData
};
extern const std::array<DetectionChoice, 4> kDetectionChoices;

}  // namespace gridlark
