#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/table/data_type.h"
#include "core/types/cell_values.h"

namespace gridlark {

class Table;

// How a detection pass reads cells: its own date format and decimal mark, never a shared
// process-wide setting.
struct DetectionFormat {
    std::string dateFormat = kDefaultDateFormat;  // one of the offered patterns (resolved, not empty)
    char decimal = '.';
};

// The class of one cell: empty → TEXT; a number (TEXT when written with a leading zero before
// another digit, as codes are: "007", "00.5"; "0" and "0.5" are numbers), hexadecimal integer
// ("$1F"), Boolean word, date-time, date (in the pattern, or ISO 8601), else TEXT.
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
// from `today` (the 15th of its month, and that day at its time); for Booleans the values; for
// numbers of a table read with a decimal comma (`decimal`) how a box holds decimals.
std::string filterBoxHint(const std::string& fieldName, DataType type, const std::string& dateFormat,
                          const DateTimeValue& now, char decimal = '.');

}  // namespace gridlark
