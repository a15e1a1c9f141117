#include "core/table/row_parser.h"

#include <algorithm>
#include <vector>

#include "core/table/table.h"
#include "core/util/parts.h"

namespace gridlark {

ParsePassResult parseRows(Table& table, std::int64_t limit, const std::atomic<bool>* cancel) {
    ParsePassResult result;
    const std::int64_t stored = table.storedRows();
    const std::int64_t n = limit > 0 && limit < stored ? limit : stored;
    const int dataColumnsBefore = table.dataColumnCount();
    // Large passes are split into consecutive parts, one per core, each on its own thread; the
    // calling thread takes the first. Rows go in small batches: one lock per batch, the cancel
    // flag checked between them. A cancelled pass reports the rows its first part reached, so
    // every row below `visited` is decoded.
    constexpr std::int64_t kBatch = 1024;
    constexpr std::int64_t kParallelRows = 200000;
    const unsigned parts = partCount(n, kParallelRows);
    std::vector<std::int64_t> reached(parts, 0);
    runParts(parts, [&](unsigned k) {
        const auto [from, to] = partRange(0, n, k, parts);
        std::int64_t r = from;
        for (; r < to; r += kBatch) {
            if (cancel && cancel->load(std::memory_order_relaxed)) break;
            table.decodeRows(r, std::min(to, r + kBatch));
        }
        reached[k] = std::min(r, to);
    });
    for (unsigned k = 0; k < parts; ++k) {
        result.visited = reached[k];
        if (reached[k] < partRange(0, n, k, parts).second) {
            result.cancelled = true;
            break;
        }
    }
    result.widened = table.maxDataCol() > dataColumnsBefore;
    return result;
}

}  // namespace gridlark
