#include "core/table/detection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "core/table/table.h"
#include "core/types/extensions.h"
#include "core/util/parts.h"

namespace gridlark {

namespace {

bool isHexInteger(std::string_view text) {
    text = trimBlanks(text);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    if (text.empty() || (text.front() != '$' && text.front() != 'x' && text.front() != 'X')) return false;
    text.remove_prefix(1);
    if (text.empty() || text.size() > 16) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

namespace {

// A number written with a leading zero before another digit ("007", "0123", "00.5", "-007"): a
// code or a postal code, kept as text. "0", "0.5" and "-0.25" are numbers.
bool hasLeadingZero(std::string_view text) {
    text = trimBlanks(text);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    return text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9';
}

}  // namespace

DataType classifyCell(std::string_view text, const DetectionFormat& format) {
    if (text.empty()) return DataType::dtString;
    if (parseDetectionFloat(text, format.decimal))
        return hasLeadingZero(text) ? DataType::dtString : DataType::dtDouble;
    if (isHexInteger(text)) return DataType::dtNumber;
    const std::string_view t = trimBlanks(text);
    if (asciiEqualsIgnoreCase(t, "true") || asciiEqualsIgnoreCase(t, "false")) return DataType::dtBoolean;
    if (parseDateTime(text, format.dateFormat)) return DataType::dtDateTime;
    if (parseDate(text, format.dateFormat)) return DataType::dtDate;
    return DataType::dtString;
}

DataType mergeDataType(DataType c, DataType n) {
    using D = DataType;
    if (n == D::dtUnknown) return c;
    switch (c) {
        case D::dtUnknown:
        case D::dtString: return D::dtString;
        case D::dtNumber: return n == D::dtNumber ? D::dtNumber : n == D::dtDouble ? D::dtDouble : D::dtString;
        case D::dtDouble:
            switch (n) {
                case D::dtDouble: return D::dtDouble;
                case D::dtDate: return D::dtDate;
                case D::dtDateTime: return D::dtDateTime;
                default: return D::dtString;
            }
        case D::dtDate: return n == D::dtDate ? D::dtDate : n == D::dtDateTime ? D::dtDateTime : D::dtString;
        case D::dtDateTime:
            return (n == D::dtNumber || n == D::dtDouble || n == D::dtDate || n == D::dtDateTime) ? D::dtDateTime
                                                                                                  : D::dtString;
        case D::dtBoolean: return n == D::dtBoolean ? D::dtBoolean : D::dtString;
    }
    return D::dtString;
}

std::pair<std::int64_t, std::int64_t> detectionRange(const Table& table, std::int64_t rowFrom, std::int64_t rowTo) {
    const std::int64_t lastRow = table.storedRows() - 1;
    const std::int64_t first = std::max<std::int64_t>(rowFrom, table.hasHeaderRow() ? 1 : 0);
    if (rowTo == 0) return {first, first - 1};
    const std::int64_t last = rowTo < 0 ? lastRow : std::min(first + rowTo - 1, lastRow);
    return {first, last};
}

namespace {

// What a run of cells does to a column's type, for every type the column may have had before
// the run: the merge is not associative, so a part of the rows cannot simply be merged with the
// parts before it, but its effect on each possible earlier state can be kept and applied later.
// States 0..6 are the types of a column that has seen a cell, kUnseen one that has not.
constexpr std::size_t kUnseen = 7;
constexpr std::size_t kStates = 8;
using Transfer = std::array<std::uint8_t, kStates>;

struct MergeTable {
    std::uint8_t next[kStates][kStates] = {};
    MergeTable() {
        for (std::size_t c = 0; c < kStates; ++c) {
            for (std::size_t n = 0; n < kUnseen; ++n) {
                next[c][n] =
                    c == kUnseen
                        ? static_cast<std::uint8_t>(n)
                        : static_cast<std::uint8_t>(mergeDataType(static_cast<DataType>(c), static_cast<DataType>(n)));
            }
        }
    }
};

struct DetectionPart {
    std::int64_t from = 0, to = 0;
    std::vector<Transfer> transfer;  // per column
    bool complete = false;
};

void detectPart(Table& table, DetectionPart& part, std::size_t columns, const DetectionFormat& format, bool detect,
                const std::atomic<bool>* cancel) {
    static const MergeTable merge;
    Transfer identity;
    for (std::size_t s = 0; s < kStates; ++s) identity[s] = static_cast<std::uint8_t>(s);
    part.transfer.assign(columns, identity);
    std::vector<bool> settled(columns, false);  // every state has become TEXT: no more to learn
    const auto text = static_cast<std::uint8_t>(DataType::dtString);
    std::string scratch;
    std::int64_t r = part.from;
    for (; r < part.to; ++r) {
        if (cancel && cancel->load(std::memory_order_relaxed)) break;
        // A row shorter than the others is padded with empty cells: a missing cell counts as an
        // empty one (TEXT), as a present empty cell does.
        const std::size_t fields = table.decodeRow(r);
        const int fileColumn = table.fileNameColumn();
        for (std::size_t c = 0; c < columns; ++c) {
            if (settled[c]) continue;
            const bool missing = c >= fields && static_cast<int>(c) != fileColumn;
            Transfer& t = part.transfer[c];
            const auto cls = static_cast<std::uint8_t>(
                detect && !missing ? classifyCell(table.cell(r, c, scratch), format) : DataType::dtString);
            bool allText = true;
            for (std::size_t s = 0; s < kStates; ++s) {
                t[s] = merge.next[t[s]][cls];
                allText = allText && t[s] == text;
            }
            settled[c] = allText;
        }
    }
    part.complete = r == part.to;
}

}  // namespace

std::vector<DataType> detectDataTypes(Table& table, std::int64_t first, std::int64_t last,
                                      const DetectionFormat& format, bool detect, const std::atomic<bool>* cancel) {
    // Read from atomics: a pass may run while the UI thread owns the column list.
    const std::size_t columns =
        static_cast<std::size_t>(table.dataColumnCount() + (table.fileNameColumn() >= 0 ? 1 : 0));
    const std::int64_t lastRow = last < 0 ? table.storedRows() - 1 : last;
    const std::int64_t count = std::max<std::int64_t>(0, lastRow - first + 1);
    // Large ranges are examined in consecutive parts, one per core; their effects are applied in
    // row order. A cancelled pass returns what the rows up to the first unfinished part gave.
    constexpr std::int64_t kParallelRows = 200000;
    const unsigned parts = partCount(count, kParallelRows);
    std::vector<DetectionPart> part(parts);
    runParts(parts, [&](unsigned k) {
        std::tie(part[k].from, part[k].to) = partRange(first, count, k, parts);
        detectPart(table, part[k], columns, format, detect, cancel);
    });
    std::vector<std::uint8_t> state(columns, kUnseen);
    for (const DetectionPart& p : part) {
        for (std::size_t c = 0; c < columns; ++c) state[c] = p.transfer[c][state[c]];
        if (!p.complete) break;
    }
    // A column no row reaches stays unknown.
    std::vector<DataType> types(columns, DataType::dtUnknown);
    for (std::size_t c = 0; c < columns; ++c) {
        if (state[c] != kUnseen) types[c] = static_cast<DataType>(state[c]);
    }
    return types;
}

void applyDataTypes(Table& table, const std::vector<DataType>& types) {
    const std::size_t offset = table.hasColumnOrder() ? 1 : 0;
    for (std::size_t c = 0; c < types.size(); ++c) table.setDataType(c + offset, types[c]);
}

std::string filterBoxHint(const std::string& fieldName, DataType type, const std::string& dateFormat,
                          const DateTimeValue& now, char decimal) {
    std::string hint = "Field Name: " + fieldName + "\r\nData Type: " + dataTypeName(type);
    if (type == DataType::dtDate || type == DataType::dtDateTime) {
        DateTimeValue day = now;
        day.day = 15;
        DateTimeValue midnight = day;
        midnight.hour = midnight.minute = midnight.second = 0;
        hint += "\r\nDate Format: " + dateFormat + "\r\nExample: \r\n" + formatDate(midnight, dateFormat, false) +
                "\r\n" + formatDate(day, dateFormat, true);
    } else if (type == DataType::dtBoolean) {
        hint += "\r\nValue: TRUE/FALSE";
    } else if (decimal == ',' && (type == DataType::dtNumber || type == DataType::dtDouble)) {
        hint += "\r\nDecimal comma: 5,5 is one number; separate values with ; (5,5;7)";
    }
    return hint;
}

}  // namespace gridlark
