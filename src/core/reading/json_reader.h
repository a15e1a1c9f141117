#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
    // Tabular reader: a record of the table array writes its scalar members straight into its
    // row until a nested container turns it into an ordinary level. Off: every record goes
    // through the key list. The rows are the same either way (tests compare the two).
    bool directRecords = true;
    // JSON Lines (one value a line, read as the records of a top-level array): always, as the
    // extensions .jsonl and .ndjson ask; otherwise when the text looks so (JsonScanner::looksLikeLines).
    bool jsonLines = false;
};

struct JsonReadResult {
    std::int64_t rows = 0;   // data rows handed to the sink (the header row not counted)
    bool isArray2D = false;  // the table is an array of arrays: its cells have no names
    std::string keyPath;     // path of the container used, "[]" added for an array ending in "]"
    std::string path;        // the given path, or the path used when none was given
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
    // The next data row as its cell texts back to back, cell i ending at ends[i]. The default
    // splits the text and calls row().
    virtual void packedRow(std::string_view text, const std::uint32_t* ends, std::size_t count);
};

// Hands the rows of a read to another sink on a thread of its own, in order, so that parsing and
// storing rows run side by side. Rows cross over packed (see JsonRowSink::packedRow). At most a few thousand rows wait
// at any time. finish() (or the destructor) waits until the target has taken every row; an exception the target threw
// is thrown again by finish(). header() and row() are called by one thread, the reading one.
class PipelinedRowSink final : public JsonRowSink {
public:
    explicit PipelinedRowSink(JsonRowSink& target);
    ~PipelinedRowSink() override;
    PipelinedRowSink(const PipelinedRowSink&) = delete;
    PipelinedRowSink& operator=(const PipelinedRowSink&) = delete;

    void parsingStarted(std::uint64_t size) override { target_.parsingStarted(size); }
    void readingStarted() override { target_.readingStarted(); }
    void header(const std::vector<std::string>& names) override;
    void row(std::vector<std::string>& cells) override;
    void packedRow(std::string_view text, const std::uint32_t* ends, std::size_t count) override;
    void finish();

private:
    // Rows travel packed: cell texts back to back and the end of each cell.
    struct RowAt {
        std::size_t text;  // first byte in Batch::text
        std::size_t ends;  // first entry in Batch::ends
        std::uint32_t count;
        bool isHeader;
    };
    struct Batch {
        std::string text;
        std::vector<std::uint32_t> ends;
        std::vector<RowAt> rows;
    };
    void push(bool isHeader, std::vector<std::string>& cells);
    void send();
    void work();

    JsonRowSink& target_;
    Batch batch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    std::vector<Batch> spare_;  // batches the writer has emptied, for reuse
    bool done_ = false;
    bool finished_ = false;
    std::exception_ptr error_;
    std::thread thread_;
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
// text; the scalar elements of a top-level array give rows of a column "value", and a document
// that is one scalar is read as an array holding it (one row). Keys are matched
// without regard to ASCII letter case and a column is named as first met.
JsonReadResult readJSON(JsonScanner& scanner, JsonRowSink& sink, const JsonReadOptions& options);

}  // namespace gridlark
