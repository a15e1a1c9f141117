/*
 * Holds the fixed lists of text encodings, separators, decimal marks, date patterns and detection
 * depths, and converts between stored values and list rows. Lookups scan from the top, so row
 * order decides which duplicate is found. separatorSelection turns a stored separator into a list
 * index, with text for a custom one, and parseCustomSeparator reads such text back into a byte.
 */
#include "core/types/choices.h"

#include <charconv>

namespace gridlark {

// Row order also decides the names shown: code page 1252 stands in rows 6 and 18, and encodingName
// gives "Windows-1252" because row 6 comes first.
const std::array<EncodingRow, kEncodingRowCount> kEncodingTable = {{
    {"UTF-8", 65001},
    {"ASCII", 20127},
    {"Unicode (UTF-16LE)", 1200},
    {"UTF-7", 65000},
    {"UTF-16", 1200},
    {"Vietnamese (Windows)", 1258},
    {"Windows-1252", 1252},
    {"Latin-US (DOS)", 437},
    {"Western (DOS Latin 1)", 850},
    {"Thai (Windows, DOS)", 874},
    {"Japanese (Windows, DOS)", 932},
    {"Simplified Chinese (Windows, DOS)", 936},
    {"Korean (Windows, DOS)", 949},
    {"Traditional Chinese (Windows, DOS)", 950},
    {"Unicode (UTF-16)", 1200},
    {"Unicode (UTF-16BE)", 1201},
    {"Central European (Windows Latin 2)", 1250},
    {"Cyrillic (Windows)", 1251},
    {"Western (Windows Latin 1)", 1252},
    {"Greek (Windows)", 1253},
    {"Turkish (Windows Latin 5)", 1254},
    {"Hebrew (Windows)", 1255},
    {"Arabic (Windows)", 1256},
    {"Baltic (Windows)", 1257},
    {"Western (ASCII)", 20127},
    {"Unicode (UTF-7)", 65000},
    {"Unicode (UTF-8)", 65001},
    {"Unicode (UTF-32)", 12000},
    {"Unicode (UTF-32BE)", 12001},
    {"US-ASCII", 20127},
    {"UTF-16BE", 1201},
    {"UTF-16LE", 1200},
    {"SHIFT-JIS", 932},
    {"ISO-8859-1", 28591},
    {"iso-8859-1", 28591},
    {"MACCROATIAN", 10082},
    {"", 0},
}};

int encodingTableIndex(int codePage) {
    for (int i = 0; i < kEncodingRowCount; ++i) {
        if (kEncodingTable[i].codePage == codePage) return i;
    }
    return -1;
}

const char* encodingName(int codePage) {
    // Code page 0 is replaced before the lookup, since a search for 0 would succeed on the last
    // row and give its empty name.
    const int row = encodingTableIndex(codePage == 0 ? 65001 : codePage);
    return row >= 0 ? kEncodingTable[static_cast<std::size_t>(row)].name : "";
}

const std::array<SeparatorChoice, 6> kSeparatorChoices = {{
    {"Comma", 44},
    {"Semicolon", 59},
    {"Tab", 9},
    {"Space", 32},
    {"None Separator", 0},
    {"Custom", 0},
}};

SeparatorSelection separatorSelection(bool hasSeparator, std::uint8_t separator) {
    if (!hasSeparator) return {kSeparatorNoneIndex, {}};
    // Stops before the last two rows, whose 0 is no real separator. 9 gives index 2 with no text;
    // 124 matches none of the four and gives the Custom index with "#124".
    for (int i = 0; i < kSeparatorNoneIndex; ++i) {
        if (kSeparatorChoices[i].separator == separator) return {i, {}};
    }
    std::string custom = "#";  // appended: GCC 12 warns falsely about "literal" + std::string
    custom += std::to_string(separator);
    return {kSeparatorCustomIndex, custom};
}

std::optional<std::uint8_t> parseCustomSeparator(std::string_view text) {
    // A lone "#" fails the length test and is taken further down as the character itself, byte 35.
    if (text.size() > 1 && text.front() == '#') {
        int code = 0;
        const char* first = text.data() + 1;
        const char* last = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(first, last, code);
        // Rejects what from_chars cannot read or fit in an int, trailing characters as in "#12x",
        // and codes such as 300 that the cast to one byte would cut short.
        if (ec != std::errc() || ptr != last || code < 1 || code > 255) return std::nullopt;
        return static_cast<std::uint8_t>(code);
    }
    // A single typed character must fit one byte: a multi-byte UTF-8 character is no separator.
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80 && text[0] != 0) {
        return static_cast<std::uint8_t>(text[0]);
    }
    return std::nullopt;
}

const std::array<DecimalChoice, 2> kDecimalChoices = {{{"Point", 46}, {"Comma", 44}}};

const std::array<const char*, 11> kDateFormatChoices = {
    "mm/dd/yy", "mm-dd-yy", "mm/dd/yyyy", "mm-dd-yyyy", "dd/mm/yy", "dd-mm-yy", "dd/mm/yyyy", "dd-mm-yyyy", "", "", ""};

const std::array<DetectionChoice, 4> kDetectionChoices = {{
    {"Based on first 8 rows", 8},
    {"Based on first 200 rows", 200},
    {"Based on entire dataset", -1},
    {"Do not detect data types", 0},
}};

}  // namespace gridlark
