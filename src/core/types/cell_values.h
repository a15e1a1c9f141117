#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gridlark {

// How cells spell dates, times and numbers, read and written in one place: detection, the
// filter and the grid's display agree because they all use these.

// The date pattern used where neither the user nor the platform gives one.
inline constexpr const char* kDefaultDateFormat = "mm/dd/yyyy";

// The date pattern in force: the chosen one, or the platform's when none was chosen.
std::string resolvedDateFormat(std::string_view chosen, std::string_view platformDefault);

// A calendar date and time of day.
struct DateTimeValue {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    bool hasDate = false, hasTime = false;
};

// The text without blanks and tabs at either end.
std::string_view trimBlanks(std::string_view text);

// Reads a date in the order of day, month and year that `format` gives ("dd/mm/yyyy",
// "mm-dd-yy", ...), with the format's separator. Day and month may have one or two digits; a
// two-digit year 00–49 means 20xx and 50–99 means 19xx. Impossible dates are rejected. An ISO
// 8601 date (yyyy-mm-dd) is read whatever the pattern.
std::optional<DateTimeValue> parseDate(std::string_view text, std::string_view format);
// A time of day: h:mm, h:mm:ss or h:mm:ss.zzz, optionally followed by AM or PM.
std::optional<DateTimeValue> parseTime(std::string_view text);
// A date, a date followed by a blank and a time, or a time alone; an ISO 8601 date and time
// ("2025-01-02T13:45:00") too.
std::optional<DateTimeValue> parseDateTime(std::string_view text, std::string_view format);
// A floating-point number: optional sign, digits, the decimal mark, optional exponent; blanks
// around it allowed, no thousands separators.
std::optional<double> parseDetectionFloat(std::string_view text, char decimal);
// The number of a cell that is an optional sign, digits and a decimal part, 15 digits at most and
// nothing else, as parseDetectionFloat gives it. False for any other text, which
// parseDetectionFloat may still read (blanks, an exponent, more digits).
bool parsePlainDecimal(std::string_view text, char decimal, double& value);

// Days since 30 December 1899 of a date and time (the fraction is the time of day); a time
// alone is a fraction of a day.
double dateTimeToSerial(const DateTimeValue& value);
// The inverse: the calendar date and the time of day to the second (rounded; a time that rounds
// up to midnight stays at 23:59:59) of a day serial.
DateTimeValue serialToDateTime(double serial);

// Writes a date (and time, unless midnight) in the pattern's order and separator.
std::string formatDate(const DateTimeValue& value, std::string_view format, bool withTime);

}  // namespace gridlark
