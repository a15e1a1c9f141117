#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/reading/json_scanner.h"

namespace gridlark {

struct JsonReadOptions {
    // True: the tabular reader (dotted columns, arrays of objects expanding a record into rows).
    // False: the table-and-tree reader (one row per element, nested values as JSON text).
    bool tabular = true;
    // Table-and-tree reader: make a header row from element 0. The tabular reader always makes
    // one.
    bool checkHeaderRow = true;
    // Look for the first array when no path is given or the given one is not found (not for a
    // document that starts with "[").
    bool findArray = false;
    // Path of the table container; empty for automatic.
    std::string path;
    // Decimal mark of numbers with a fraction or exponent.
    char decimal = '.';
    // Read after each member; when set, reading stops and the rows read so far are kept.
    const std::atomic<bool>* cancel = nullptr;
};

struct JsonReadResult {
    std::int64_t rows = 0;    // data rows handed to the sink (the header row not counted)
    bool isArray2D = false;   // the table is an array of arrays: its cells have no names
    std::string keyPath;      // path of the container used, "[]" added for an array ending in "]"
    std::string path;         // the given path, or the path used when none was given
    bool cancelled = false;
};

// Where the rows of a read go.
class JsonRowSink {
public:
    virtual ~JsonRowSink() = default;
    // Parsing begins (`size`: bytes of the source).
    virtual void parsingStarted(std::uint64_t size) { (void)size; }
    // The table container has been found and its rows are being read.
    virtual void readingStarted() {}
    // The column names, row 0. The first call makes the header row and comes before any data
    // row; a later call replaces it (the names only ever grow) and is the moment for a grid to
    // rebuild its columns.
    virtual void header(const std::vector<std::string>& names) = 0;
    // The next data row, complete. The sink may keep the cells (they are not used again).
    virtual void row(std::vector<std::string>& cells) = 0;
};

// Reads the table of a JSON document into rows (see JsonReadOptions). Rows arrive in document
// order, each once, complete. Malformed text throws JsonError after the rows read before the
// fault have been handed over (the tabular reader closes the records it was in, so their rows
// hold what was read of them).
//
// Tabular rules, in short: nested objects give dotted column names ("addr.city"); an array of
// scalars gives one cell "[x,y]" (strings unquoted); an array of objects expands its record
// into one row per object, each repeating the record's own values; arrays of arrays at the top
// give numbered columns "Col n"; an array nested deeper inside an array becomes compact JSON
// text; the scalar elements of a top-level array give rows of a column "value". Keys are matched
// without regard to ASCII letter case and a column is named as first met.
JsonReadResult readJSON(JsonScanner& scanner, JsonRowSink& sink, const JsonReadOptions& options);

}  // namespace gridlark
