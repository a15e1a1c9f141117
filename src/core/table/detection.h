#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/table/data_type.h"

namespace gridlark {

class Table;

// How a detection pass reads cells: its own date format and decimal mark, never a shared
// process-wide setting.
struct DetectionFormat {
    std::string dateFormat = "mm/dd/yyyy";  // one of the offered patterns (resolved, not empty)
    char decimal = '.';
};

// A calendar date and time of day.
struct DateTimeValue {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    bool hasDate = false, hasTime = false;
};

// Reads a date in the order of day, month and year that `format` gives ("dd/mm/yyyy",
// "mm-dd-yy", ...), with the format's separator. Day and month may have one or two digits; a
// two-digit year 00–49 means 20xx and 50–99 means 19xx. Impossible dates are rejected.
std::optional<DateTimeValue> parseDate(std::string_view text, std::string_view format);
// A time of day: h:mm, h:mm:ss or h:mm:ss.zzz, optionally followed by AM or PM.
std::optional<DateTimeValue> parseTime(std::string_view text);
// A date, a date followed by a blank and a time, or a time alone.
std::optional<DateTimeValue> parseDateTime(std::string_view text, std::string_view format);
// A floating-point number: optional sign, digits, the decimal mark, optional exponent; blanks
// around it allowed, no thousands separators.
std::optional<double> parseDetectionFloat(std::string_view text, char decimal);

// The class of one cell: empty or leading "0" → TEXT; then number, hexadecimal integer
// ("$1F"), Boolean word, date-time, date, else TEXT.
DataType classifyCell(std::string_view text, const DetectionFormat& format);

// Merges the current type of a column with the class of its next cell.
DataType mergeDataType(DataType current, DataType next);

// Classifies the data columns over rows [first, last] (row indexes; last -1 = the last row):
// returns one type per grid column after the order column. The first examined row sets a
// column's type, later rows merge; a column no row reaches stays dtUnknown. With depth 0 every
// cell counts as TEXT. Stops early when `cancel` is set and returns what it saw.
std::vector<DataType> detectDataTypes(Table& table, std::int64_t first, std::int64_t last,
                                      const DetectionFormat& format, bool detect, const std::atomic<bool>* cancel);

// Row range of a pass: from the first data row (or `rowFrom`, when later) over `rowTo` rows
// (-1: to the last row). Empty (first > last) when there is nothing to examine.
std::pair<std::int64_t, std::int64_t> detectionRange(const Table& table, std::int64_t rowFrom, std::int64_t rowTo);

// Applies detected types to the table's fields (grid columns after the order column).
void applyDataTypes(Table& table, const std::vector<DataType>& types);

// Hint text of a filter box: field name and type; for dates the format and two examples built
// from `today` (the 15th of its month, and that day at its time); for Booleans the values.
std::string filterBoxHint(const std::string& fieldName, DataType type, const std::string& dateFormat,
                          const DateTimeValue& now);

// Days since 30 December 1899 of a date and time (the fraction is the time of day); a time
// alone is a fraction of a day.
double dateTimeToSerial(const DateTimeValue& value);

// Writes a date (and time, unless midnight) in the pattern's order and separator.
std::string formatDate(const DateTimeValue& value, std::string_view format, bool withTime);

}  // namespace gridlark
