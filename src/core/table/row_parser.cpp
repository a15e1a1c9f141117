#include "core/table/row_parser.h"

#include "core/table/table.h"

namespace gridlark {

ParsePassResult parseRows(Table& table, std::int64_t limit, const std::atomic<bool>* cancel) {
    ParsePassResult result;
    const std::int64_t stored = table.storedRows();
    const std::int64_t n = limit > 0 && limit < stored ? limit : stored;
    const int dataColumnsBefore = table.dataColumnCount();
    for (std::int64_t r = 0; r < n; ++r) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            break;
        }
        table.decodeRow(r);
        ++result.visited;
    }
    result.widened = table.maxDataCol() > dataColumnsBefore;
    return result;
}

}  // namespace gridlark
