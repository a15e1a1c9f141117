#pragma once

#include <atomic>
#include <cstdint>

namespace gridlark {

class Table;

struct ParsePassResult {
    std::int64_t visited = 0;  // rows decoded or found decoded
    bool cancelled = false;
    bool widened = false;  // a row is wider than the columns: they need rebuilding
};

// One background pass over the rows: rows 0 .. n-1 are decoded, where n is the number of rows
// stored when the pass starts (or `limit`, when smaller and not 0). A row already decoded is not
// split again. Checks `cancel` between rows; rows not visited keep their raw bytes. The pass
// itself changes no column: it reports whether the widest row no longer fits them.
// Safe on a worker thread while the loader appends and the grid reads.
ParsePassResult parseRows(Table& table, std::int64_t limit, const std::atomic<bool>* cancel);

}  // namespace gridlark
