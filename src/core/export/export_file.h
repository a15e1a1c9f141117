#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/export/delimited_writer.h"
#include "core/json_tree/json_tree.h"

namespace gridlark {

// The export formats; the workbook (xlsx) has its own writer (exportToXLSX).
enum class ExportFormat { csv, txt, json, jsonArray2D, xlsx };

// Writes the rows `rows` (display order, the header row first when the view has one) and data
// columns `columns` of a table as `format` into `sink`, in `encoding` (UTF-8 when null); the JSON
// data table names its members `names` (jsonMemberNames, taken where the columns live). With
// `mark`, the encoding's byte-order mark comes first. The delimited writers encode as they go;
// the JSON writers produce UTF-8, which is converted on the way to the sink, piece by piece (a
// character is never split), so the result never has to be held or read back whole. Returns the
// writer's result (false: nothing to write, or stopped).
bool writeExport(ExportFormat format, Table& table, const RowSequence& rows, const std::vector<int>& columns,
                 const std::vector<std::string>& names, const ExportProgress& progress, ControlAction* control,
                 ByteSink& sink, const Encoding* encoding, bool mark);

// Writes the JSON of a tree node (JsonTree::writeJson with `options`) into `sink` in `encoding`:
// UTF-8 without a mark when it is null or UTF-8, else converted as it is written, after the
// encoding's byte-order mark. Returns writeJson's result.
bool writeJsonNodeExport(const JsonTree& tree, std::uint32_t node, const JsonWriteOptions& options, ByteSink& sink,
                         const Encoding* encoding);

}  // namespace gridlark
