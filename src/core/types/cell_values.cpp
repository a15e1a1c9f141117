/*
 * Turns cell text into dates, times and numbers, and dates back into text or into day serials
 * counted from 30 December 1899. The text parsers accept a value only when the whole text fits,
 * and otherwise return nullopt or false, so a caller can try one type after another on the same
 * cell. parseDateTime is built from parseDate and parseTime, while parseDetectionFloat tries
 * parsePlainDecimal before its slower general path. parseDate and formatDate read a format through
 * the same pattern cache, which is kept per thread and is the only state held between calls.
 */
#include "core/types/cell_values.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/types/extensions.h"

namespace gridlark {

// Strips only spaces and tabs; other white space, such as a carriage return, stays. The result is
// a view into the caller's text, empty when the text is all blanks.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The month must already be within 1 to 12, since it indexes the array. Century years are leap
// only when divisible by 400: February has 28 days in 1900 and 29 in 2000.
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
    // Being thread-local, the cache needs no lock. The format is kept as a copy because the
    // caller's view may not outlive the call.
    thread_local std::string lastFormat;
    thread_local std::optional<DatePattern> lastPattern;
    // A non-empty format that fails to parse is remembered as nullopt and not parsed again.
    // lastFormat starts empty, so equality alone cannot tell an empty format from no format read
    // yet; the second condition sends that case to parsePattern.
    if (format != lastFormat || (!lastPattern && lastFormat.empty())) {
        lastFormat.assign(format);
        lastPattern = parsePattern(format);
    }
    return lastPattern;
}

// Each run of one letter is one piece, in either case: "dd/MM/yyyy" gives the order d, m, y, the
// separator '/' and a four-digit year. The run length matters only for the year, and only when
// writing.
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
            // The first character that is not d, m or y becomes the separator; later ones are
            // skipped without being compared with it.
            if (sep == 0) sep = format[i];
            ++i;
        }
    }
    // A format without a separator, such as "ddmmyyyy", is refused, because parseDate relies on
    // one to find where each number ends.
    if (n != 3 || sep == 0) return std::nullopt;
    p.separator = sep;
    return p;
}

// Reads at most maxDigits digits from pos and leaves pos behind them, even on failure. A further
// digit right after them is a failure, so with a maximum of 2 the text "123" is refused instead of
// being read as 12. The callers' maximum of 4 keeps value far from overflow.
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

namespace {

// An ISO 8601 calendar date: yyyy-mm-dd (unambiguous, so read whatever the chosen pattern).
std::optional<DateTimeValue> parseIsoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    DateTimeValue v;
    std::size_t pos = 0;
    if (!readNumber(text, pos, 4, 4, v.year)) return std::nullopt;
    pos = 5;
    if (!readNumber(text, pos, 2, 2, v.month)) return std::nullopt;
    pos = 8;
    if (!readNumber(text, pos, 2, 2, v.day)) return std::nullopt;
    // The month range is tested before daysInMonth is called, which depends on it.
    if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > daysInMonth(v.year, v.month) || v.year < 1) {
        return std::nullopt;
    }
    v.hasDate = true;
    return v;
}

}  // namespace

std::optional<DateTimeValue> parseDate(std::string_view text, std::string_view format) {
    text = trimBlanks(text);
    // ISO goes first, so "2024-03-05" is 5 March even when the format is day first or cannot be
    // parsed.
    if (auto iso = parseIsoDate(text)) return iso;
    const auto pattern = patternOf(format);
    if (!pattern) return std::nullopt;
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
            // One or two digits are a short year with the pivot at 50: 49 becomes 2049 and 50
            // becomes 1950. Three or four digits are taken as they stand, whatever the width of
            // the year in the pattern.
            if (pos - start <= 2) n += n < 50 ? 2000 : 1900;
            v.year = n;
        } else {
            if (!readNumber(text, pos, 1, 2, n)) return std::nullopt;
            (part == 'd' ? v.day : v.month) = n;
        }
    }
    // Text left after the third number makes this no date; parseDateTime counts on that when a
    // time follows.
    if (pos != text.size()) return std::nullopt;
    if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > daysInMonth(v.year, v.month) || v.year < 1) {
        return std::nullopt;
    }
    v.hasDate = true;
    return v;
}

// Takes hours and minutes, with optional seconds, fraction and AM/PM mark. The minutes are
// required, so a bare number is never a time.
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
        const bool pm = asciiEqualsIgnoreCase(rest, "PM");
        if (!pm && !asciiEqualsIgnoreCase(rest, "AM")) return std::nullopt;
        // With a mark the hour is on the 12-hour clock, so 0 and 13 are refused. 12 is the special
        // case: 12:30 AM becomes 0:30, 12:30 PM stays 12:30, and 1:05 PM becomes 13:05.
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
    // Tried before splitting at a blank, because "1:05 PM" is a time alone although it contains
    // one.
    if (auto t = parseTime(text)) return t;
    // A date and a time: a blank between them, or ISO 8601's "T" after an ISO date.
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos && text.size() > 11 && (text[10] == 'T' || text[10] == 't')) blank = 10;
    if (blank == std::string_view::npos) return std::nullopt;
    // Only the first blank splits the text, so in "2024-03-05 1:05 PM" the mark stays with the
    // time. Both halves must parse.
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

namespace {

// Up to 15 digits the whole number is an exact double, and so is every power of ten up to 10^22:
// one division rounds once, to the double the full conversion gives.
constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

// Reads an optional sign, digits and at most one decimal mark, with no blanks or exponent; value
// is untouched on failure. "-12.50" collects whole = 1250 with two fraction digits, and 1250 / 100
// negated gives -12.5. "5." and ".5" pass, a lone mark does not.
bool parsePlainDecimal(std::string_view text, char decimal, double& value) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    std::uint64_t whole = 0;
    const char* const first = p;
    while (p != end && isDigit(*p)) whole = whole * 10 + static_cast<std::uint64_t>(*p++ - '0');
    std::size_t digits = static_cast<std::size_t>(p - first), fractionDigits = 0;
    if (p != end && *p == decimal) {
        const char* const fraction = ++p;
        while (p != end && isDigit(*p)) whole = whole * 10 + static_cast<std::uint64_t>(*p++ - '0');
        fractionDigits = static_cast<std::size_t>(p - fraction);
        digits += fractionDigits;
    }
    // Longer input may have wrapped whole, which is harmless because it is refused here before
    // whole is used. The limit also keeps fractionDigits within kPowers; leading zeros count
    // towards it.
    if (p != end || digits == 0 || digits > 15) return false;
    value = static_cast<double>(whole) / kPowers[fractionDigits];
    if (negative) value = -value;
    return true;
}

std::optional<double> parseDetectionFloat(std::string_view text, char decimal) {
    // Most cells are plain decimals, read in place; the general path normalises the text.
    double plain = 0;
    if (parsePlainDecimal(text, decimal, plain)) return plain;
    const std::string_view trimmed = trimBlanks(text);
    // Repeated only when trimming removed something, as the same text would fail again.
    if (trimmed.size() != text.size() && parsePlainDecimal(trimmed, decimal, plain)) return plain;
    text = trimmed;
    // Every character read adds at most one to the buffer, so the limit of 64 guarantees that its
    // 72 bytes suffice.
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
    // Anything unread, such as a grouping mark or a unit, means the cell is not a number.
    if (i != text.size()) return std::nullopt;
    double value = 0;
    // std::from_chars accepts a leading '-' but not a leading '+', so the plus sign is stepped
    // over.
    const char* begin = normal.data + (normal[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, normal.data + normal.size(), value);
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
    return value;
}

DateTimeValue serialToDateTime(double serial) {
    // floor, not truncation, keeps the fraction non-negative before the epoch: -0.25 is day -1
    // plus 0.75, that is 29 December 1899 at 18:00.
    const auto days = static_cast<std::int64_t>(std::floor(serial));
    const double fraction = serial - static_cast<double>(days);
    // Civil date from a day count (days since 1970-01-01, Howard Hinnant's algorithm), shifted
    // from 30 December 1899.
    const std::int64_t z = days - 25569 + 719468;
    // Integer division truncates towards zero; the offset makes it round down for negative day
    // counts.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    // Years here start in March, which puts the leap day last. Serial 25569 gives yoe 369 in era
    // 4, so y = 1969, and doy 306, so mp = 10: 1 January, whose year is then raised to 1970.
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    DateTimeValue v;
    v.year = static_cast<int>(y + (m <= 2 ? 1 : 0));
    v.month = static_cast<int>(m);
    v.day = static_cast<int>(d);
    auto seconds = static_cast<std::int64_t>(std::llround(fraction * 86400.0));
    // Rounding can reach a full day just before midnight; it is held at 23:59:59 because the date
    // has already been worked out.
    if (seconds >= 86400) seconds = 86399;
    v.hour = static_cast<int>(seconds / 3600);
    v.minute = static_cast<int>((seconds / 60) % 60);
    v.second = static_cast<int>(seconds % 60);
    v.hasDate = v.hasTime = true;
    return v;
}

// The inverse of serialToDateTime to the second, but milliseconds count here too. Without a date
// the result is just the fraction of a day: 18:00 gives 0.75.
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
    // An unusable format falls back to month/day/year with a four-digit year, so 5 March 2024 is
    // written "03/05/2024".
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
    // Midnight is written as the date alone even when a time is asked for, and milliseconds are
    // never written.
    if (withTime && (v.hour || v.minute || v.second)) {
        std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", v.hour, v.minute, v.second);
        out += buf;
    }
    return out;
}

// An empty choice selects the platform default. The result owns its text and does not depend on
// either view.
std::string resolvedDateFormat(std::string_view chosen, std::string_view platformDefault) {
    return std::string(chosen.empty() ? platformDefault : chosen);
}

}  // namespace gridlark
