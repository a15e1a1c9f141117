#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlark {

class ByteSink;
class ControlAction;
class Table;

struct XlsxOptions {
    char decimal = '.';              // the decimal separator of number candidates
    char thousands = ',';            // the thousands separator of number candidates
    std::int64_t maxRows = 1048576;  // sheet rows (the header row counts)
    int maxColumns = 16384;
};

struct XlsxResult {
    bool written = false;              // false: nothing to write, or stopped (then nothing usable)
    std::int64_t sheetRows = 0;        // rows written, the header row included
    std::int64_t rowsBeyondLimit = 0;  // rows of `rows` not written for the row limit
    int columnsBeyondLimit = 0;        // columns of `columns` not written for the column limit
    std::int64_t textsCut = 0;         // texts that lost characters to the 32,767 a cell holds
};

// Progress in four phases: 1 reading the rows, 2 writing the worksheet (per row), 3 the shared
// strings (per string), 4 packing (total 0 when it begins).
using XlsxProgress = std::function<void(int phase, std::int64_t done, std::int64_t total)>;

// Writes rows `rows` (display order, the header row first when the view has one) and data
// columns `columns` of a table as an XLSX workbook into `sink`: one worksheet "Sheet 1", every
// cell a number or a shared string, a fixed stylesheet (Times New Roman 12), rows 15 points high.
// The package is streamed: a ZIP archive whose parts are compressed as they are written; only
// the shared-string table (each distinct text once) is held. Empty cells are not written. Pauses
// and stops at `control` between rows and strings; a stop leaves the sink with an unusable
// archive (the caller deletes it).
XlsxResult exportToXLSX(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
                        const XlsxOptions& options, const XlsxProgress& progress, ControlAction* control,
                        ByteSink& sink);

// The number a cell text is written as, or nothing (a shared string): a text of only signs,
// digits, "E"/"e" and the two separators, whose thousands separators removed and first decimal
// separator read as "." make a decimal number (when both separators are the same character, it
// is the decimal mark: "1,5" is 1.5). Kept as text: an integer part with a leading zero before
// another digit ("007", "00.5"), more than 15 significant digits (identifiers a double would
// round), and values a double cannot hold ("1E400", "1e-400").
std::optional<std::string> xlsxNumber(std::string_view text, char decimal, char thousands);

// The spreadsheet name of column `index` (0 A, 25 Z, 26 AA, 702 AAA, 16383 XFD).
std::string xlsxColumnName(int index);

// The fixed stylesheet part (1,605 bytes).
std::string_view xlsxStylesheet();

}  // namespace gridlark
