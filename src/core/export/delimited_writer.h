#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/export/row_sequence.h"

namespace gridlark {

class ByteSink;
class ControlAction;
class Encoding;
class Table;

// Progress of a writer: (done, total, state); state 2 reports rows.
using ExportProgress = std::function<void(std::int64_t done, std::int64_t total, std::uint8_t state)>;

// Writes the rows `rows` (store row numbers in display order, the header row first when the
// view has one) and the data columns `columns` (display order, visible only) of a table as
// delimited text: CSV quotes every field (doubling quotes) and joins with commas; TXT joins with
// tabs and quotes like CSV only when the source was delimited (separator not 0). Lines end with
// CR LF except the last. Rows are formatted on every core and go out in blocks of rows (see
// RowBlockWriter), in `encoding` (UTF-8 when null), without a byte-order mark. Returns false when
// there is no column, or when the job was stopped or cancelled (text not yet written is
// dropped); true otherwise, also for no rows. Any thread; rows are decoded on demand. Throws
// std::runtime_error("Can not read data at row N") for a row number that is not in the table.
bool exportToCSV(Table& table, const RowSequence& rows, const std::vector<int>& columns, const ExportProgress& progress,
                 ControlAction* control, ByteSink& sink, const Encoding* encoding);
bool exportToTXT(Table& table, const RowSequence& rows, const std::vector<int>& columns, const ExportProgress& progress,
                 ControlAction* control, ByteSink& sink, const Encoding* encoding);

// A field as CSV writes it: in double quotes, every double quote doubled.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace gridlark
