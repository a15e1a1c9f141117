#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/types/data_info.h"

namespace gridlark {

class Table;

// The sources of one load (earlier sources of an append are already in the table).
struct LoadRequest {
    std::vector<std::string> files;  // UTF-8 names
    SourceType sourceType = SourceType::stUnknown;
    DataInfo info;              // the load options
    int codePage = -1;          // the chosen encoding of the first source (-1: its mark, else UTF-8)
    bool tableHadData = false;  // the first line of the first source repeats the header: dropped
    // The first source is an http(s) address: it is downloaded (share links rewritten), then read
    // as a file would be, and it is the only source. A server answer other than 200 fails the
    // load with "Download error." and the status; the table keeps the address as its file name.
    bool sourceIsUrl = false;
    // A mapped text of one-byte units this large or larger is cut in parts at once, one per
    // core, each part at least half this size (tests make it small).
    std::uint64_t partsFrom = 64u << 20;
};

// What a load tells while it runs. Callbacks come from the load's threads: the calling thread,
// and for a JSON first source also the thread that stores its rows, so two may run at once. The
// defaults do nothing.
class LoadObserver {
public:
    virtual ~LoadObserver() = default;
    // Panel texts of the status bar: 0 status, 1 file, 2 size, 4 JSON key path, 5 encoding.
    virtual void statusText(int /*panel*/, const std::string& /*text*/) {}
    // The first row of the load is in the table: columns can be built, the first pass started.
    virtual void firstRowAdded() {}
    // More rows are in the table; a grid may show them.
    virtual void rowsAvailable() {}
    // Reading a source failed after it was opened; the rows read so far stay and the load goes on.
    // Called on the calling thread; an observer may throw from here to end the load instead (the
    // exception leaves loadSources once its further readers have stopped).
    virtual void readError(const std::string& /*message*/) {}
    // The first source is read as JSON; its rows arrive split into cells.
    virtual void jsonStarted() {}
    // The column names of the first JSON source: the first time before its first row (row 0, the
    // header row, is then already stored, empty), later whenever they have grown. The owner of
    // the table's columns sets them as the header cells (Table::setHeaderCells).
    virtual void jsonHeader(const std::vector<std::string>& /*names*/) {}
    // The first JSON source is read: its table is an array of arrays / the path of the table.
    virtual void jsonRead(bool /*isArray2D*/, const std::string& /*keyPath*/) {}
};

struct LoadResult {
    std::int64_t elapsedMs = 0;
    std::uint64_t bytes = 0;  // size of every source read by this load
    int sourcesProcessed = 0;
    bool cancelled = false;
    bool firstIsJson = false;   // the first source was read as JSON (its rows are split already)
    int firstCodePage = 65001;  // the encoding the first source was read in
    std::string keyPath;        // the path of the first JSON source's table
    bool isArray2D = false;     // that table is an array of arrays
    // Lines of delimited sources in which a quote that never closed was read as a character.
    std::uint64_t unclosedQuoteLines = 0;
};

// What the user is told of lines whose quote never closed ("" for none).
std::string unclosedQuoteText(std::uint64_t lines);

// Reads the sources of a load into `table`, which the caller has set up (load options,
// separator, encoding). The first source is read on the calling thread, every further source at
// the same time on a thread of its own into a private buffer; further sources join the table in
// source order after the first. The first line of every further source (and of the first, when
// the table already had data) repeats the header and is dropped; fields match columns by
// position. A source is JSON when its content says so (source type Unknown) or by its type:
// the first by the chosen type, further ones by their extension.
//
// The first source is read in `request.codePage` (a byte-order mark overrides it); further
// sources rely on their own byte-order mark (UTF-8 without one). Columns are not built here: that belongs to
// the owner of the table's columns, told through `observer`.
//
// Throws when the load cannot start (a source that cannot be opened, JSON asked as a tree); rows
// stored before stay. Raises `cancel` itself on that path, to stop its further readers. A cancel
// ends reading promptly; the rows read so far stay and the result says so.
LoadResult loadSources(Table& table, const LoadRequest& request, std::atomic<bool>& cancel, LoadObserver& observer);

// An observer for a caller that owns the table's columns on the load's own threads (no window):
// builds the columns with the first row and rebuilds them when a JSON header grows.
class DirectLoadObserver : public LoadObserver {
public:
    explicit DirectLoadObserver(Table& table) : table_(table) {}
    void firstRowAdded() override;
    void jsonStarted() override;
    void jsonHeader(const std::vector<std::string>& names) override;
    void jsonRead(bool isArray2D, const std::string& keyPath) override;

private:
    Table& table_;
};

}  // namespace gridlark
