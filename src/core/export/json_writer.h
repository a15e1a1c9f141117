#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/delimited_writer.h"

namespace gridlark {

// Member names of the JSON data table for the data columns `columns` (display order): the field
// names with a header row, the grid captions ("Col n") without one, and "Col " + the 1-based
// position in `columns` for a name that is still empty; a name met again gets the first free
// suffix "_2", "_3"..., so that every member of a record is kept by a JSON reader. Read from the
// column model: call on the thread that owns it, before the writer starts.
std::vector<std::string> jsonMemberNames(const Table& table, const std::vector<int>& columns);

// Appends `text` as a JSON string: quote and reverse solidus escaped, \b \t \n \f \r, \u00XX for
// the other controls, and \u2028 / \u2029 escaped so that the output is also valid JavaScript.
void appendJsonString(std::string& out, std::string_view text);

// The visible rows as a JSON array of objects (names from jsonMemberNames) or, with `array2D`,
// of string arrays; every value a string; compact UTF-8 without a mark. The header row is never
// a data row. After a stop the closing bracket is still written (a well-formed array of the rows
// so far) and the result is false; otherwise progress gets (total, total, 1) at the end.
// Returns false without writing anything when there is no column.
bool exportToJSON(Table& table, const RowSequence& rows, const std::vector<int>& columns,
                  const std::vector<std::string>& names, const ExportProgress& progress, ControlAction* control,
                  ByteSink& sink);
bool exportToJSONArray2D(Table& table, const RowSequence& rows, const std::vector<int>& columns,
                         const ExportProgress& progress, ControlAction* control, ByteSink& sink);

}  // namespace gridlark
