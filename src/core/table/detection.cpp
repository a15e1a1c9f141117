#include "core/table/detection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "core/table/table.h"
#include "core/util/parts.h"

namespace gridlark {

namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

// Pattern pieces: the order of d, m, y and the separator character.
struct DatePattern {
    char order[3];
    char separator;
    bool fourDigitYear;
};

std::optional<DatePattern> parsePattern(std::string_view format);

// Detection asks for the same format millions of times: each thread keeps the last one read.
std::optional<DatePattern> patternOf(std::string_view format) {
    thread_local std::string lastFormat;
    thread_local std::optional<DatePattern> lastPattern;
    if (format != lastFormat || (!lastPattern && lastFormat.empty())) {
        lastFormat.assign(format);
        lastPattern = parsePattern(format);
    }
    return lastPattern;
}

std::optional<DatePattern> parsePattern(std::string_view format) {
    DatePattern p{};
    int n = 0;
    char sep = 0;
    for (std::size_t i = 0; i < format.size();) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        if (c == 'd' || c == 'm' || c == 'y') {
            std::size_t j = i;
            while (j < format.size() && std::tolower(static_cast<unsigned char>(format[j])) == c) ++j;
            if (n >= 3) return std::nullopt;
            p.order[n++] = c;
            if (c == 'y') p.fourDigitYear = (j - i) >= 4;
            i = j;
        } else {
            if (sep == 0) sep = format[i];
            ++i;
        }
    }
    if (n != 3 || sep == 0) return std::nullopt;
    p.separator = sep;
    return p;
}

bool readNumber(std::string_view s, std::size_t& pos, int minDigits, int maxDigits, int& value) {
    std::size_t start = pos;
    value = 0;
    while (pos < s.size() && isDigit(s[pos]) && static_cast<int>(pos - start) < maxDigits) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    const int digits = static_cast<int>(pos - start);
    return digits >= minDigits && (pos >= s.size() || !isDigit(s[pos]));
}

}  // namespace

std::optional<DateTimeValue> parseDate(std::string_view text, std::string_view format) {
    const auto pattern = patternOf(format);
    if (!pattern) return std::nullopt;
    text = trimBlanks(text);
    DateTimeValue v;
    std::size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (pos >= text.size() || text[pos] != pattern->separator) return std::nullopt;
            ++pos;
        }
        int n = 0;
        const char part = pattern->order[k];
        if (part == 'y') {
            const std::size_t start = pos;
            if (!readNumber(text, pos, 1, 4, n)) return std::nullopt;
            if (pos - start <= 2) n += n < 50 ? 2000 : 1900;
            v.year = n;
        } else {
            if (!readNumber(text, pos, 1, 2, n)) return std::nullopt;
            (part == 'd' ? v.day : v.month) = n;
        }
    }
    if (pos != text.size()) return std::nullopt;
    if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > daysInMonth(v.year, v.month) || v.year < 1) {
        return std::nullopt;
    }
    v.hasDate = true;
    return v;
}

std::optional<DateTimeValue> parseTime(std::string_view text) {
    text = trimBlanks(text);
    DateTimeValue v;
    std::size_t pos = 0;
    if (!readNumber(text, pos, 1, 2, v.hour)) return std::nullopt;
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    if (!readNumber(text, pos, 1, 2, v.minute)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!readNumber(text, pos, 1, 2, v.second)) return std::nullopt;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            if (!readNumber(text, pos, 1, 3, v.millisecond)) return std::nullopt;
        }
    }
    std::string_view rest = trimBlanks(text.substr(pos));
    if (!rest.empty()) {
        const bool pm = iequals(rest, "PM");
        if (!pm && !iequals(rest, "AM")) return std::nullopt;
        if (v.hour < 1 || v.hour > 12) return std::nullopt;
        if (pm && v.hour != 12) v.hour += 12;
        if (!pm && v.hour == 12) v.hour = 0;
    }
    if (v.hour > 23 || v.minute > 59 || v.second > 59) return std::nullopt;
    v.hasTime = true;
    return v;
}

std::optional<DateTimeValue> parseDateTime(std::string_view text, std::string_view format) {
    text = trimBlanks(text);
    if (auto d = parseDate(text, format)) return d;
    if (auto t = parseTime(text)) return t;
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto d = parseDate(text.substr(0, blank), format);
    auto t = parseTime(text.substr(blank + 1));
    if (!d || !t) return std::nullopt;
    d->hour = t->hour;
    d->minute = t->minute;
    d->second = t->second;
    d->millisecond = t->millisecond;
    d->hasTime = true;
    return d;
}

std::optional<double> parseDetectionFloat(std::string_view text, char decimal) {
    text = trimBlanks(text);
    if (text.empty() || text.size() > 64) return std::nullopt;
    // Normalised into a small buffer: '.' as decimal mark, no leading '+'.
    struct Buffer {
        char data[72];
        std::size_t n = 0;
        void push_back(char c) { data[n++] = c; }
        char operator[](std::size_t i) const { return data[i]; }
        std::size_t size() const { return n; }
    } normal;
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') normal.push_back(text[i++]);
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        normal.push_back(text[i++]);
        ++digits;
    }
    if (i < text.size() && text[i] == decimal) {
        normal.push_back('.');
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            normal.push_back(text[i++]);
            ++digits;
        }
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        normal.push_back('e');
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
        std::size_t expDigits = 0;
        while (i < text.size() && isDigit(text[i])) {
            normal.push_back(text[i++]);
            ++expDigits;
        }
        if (expDigits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0;
    const char* begin = normal.data + (normal[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, normal.data + normal.size(), value);
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
    return value;
}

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

DataType classifyCell(std::string_view text, const DetectionFormat& format) {
    if (text.empty() || text.front() == '0') return DataType::dtString;
    if (parseDetectionFloat(text, format.decimal)) return DataType::dtDouble;
    if (isHexInteger(text)) return DataType::dtNumber;
    const std::string_view t = trimBlanks(text);
    if (iequals(t, "true") || iequals(t, "false")) return DataType::dtBoolean;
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
        // A cell missing from a short row leaves its column's type as it is.
        const std::size_t fields = table.decodeRow(r);
        const int fileColumn = table.fileNameColumn();
        for (std::size_t c = 0; c < columns; ++c) {
            if (c >= fields && static_cast<int>(c) != fileColumn) continue;
            if (settled[c]) continue;
            Transfer& t = part.transfer[c];
            const auto cls = static_cast<std::uint8_t>(detect ? classifyCell(table.cell(r, c, scratch), format)
                                                              : DataType::dtString);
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

double dateTimeToSerial(const DateTimeValue& v) {
    double days = 0;
    if (v.hasDate) {
        // Days from the civil date (Howard Hinnant's algorithm), shifted to 30 December 1899.
        const int y = v.year - (v.month <= 2 ? 1 : 0);
        const int era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned mp = static_cast<unsigned>(v.month > 2 ? v.month - 3 : v.month + 9);
        const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(v.day) - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        days = static_cast<double>(era * 146097 + static_cast<int>(doe) - 719468 + 25569);
    }
    return days + (v.hour * 3600 + v.minute * 60 + v.second + v.millisecond / 1000.0) / 86400.0;
}

std::string formatDate(const DateTimeValue& v, std::string_view format, bool withTime) {
    std::string out;
    const auto pattern = patternOf(format);
    const DatePattern p = pattern ? *pattern : DatePattern{{'m', 'd', 'y'}, '/', true};
    char buf[16];
    for (int k = 0; k < 3; ++k) {
        if (k > 0) out.push_back(p.separator);
        if (p.order[k] == 'y') {
            std::snprintf(buf, sizeof buf, p.fourDigitYear ? "%04d" : "%02d", p.fourDigitYear ? v.year : v.year % 100);
        } else {
            std::snprintf(buf, sizeof buf, "%02d", p.order[k] == 'd' ? v.day : v.month);
        }
        out += buf;
    }
    if (withTime && (v.hour || v.minute || v.second)) {
        std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", v.hour, v.minute, v.second);
        out += buf;
    }
    return out;
}

std::string filterBoxHint(const std::string& fieldName, DataType type, const std::string& dateFormat,
                          const DateTimeValue& now) {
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
    }
    return hint;
}

}  // namespace gridlark
