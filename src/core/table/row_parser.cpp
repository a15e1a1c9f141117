#include "core/table/row_parser.h"

#include <algorithm>

#include "core/table/table.h"

namespace gridlark {

ParsePassResult parseRows(Table& table, std::int64_t limit, const std::atomic<bool>* cancel) {
    ParsePassResult result;
    const std::int64_t stored = table.storedRows();
    const std::int64_t n = limit > 0 && limit < stored ? limit : stored;
    const int dataColumnsBefore = table.dataColumnCount();
    // Rows go in small batches: one lock per batch, the cancel flag checked between them.
    constexpr std::int64_t kBatch = 1024;
    for (std::int64_t r = 0; r < n; r += kBatch) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            break;
        }
        const std::int64_t to = std::min(n, r + kBatch);
        table.decodeRows(r, to);
        result.visited = to;
    }
    result.widened = table.maxDataCol() > dataColumnsBefore;
    return result;
}

}  // namespace gridlark
