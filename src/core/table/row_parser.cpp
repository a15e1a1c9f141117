#include "core/table/row_parser.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "core/table/table.h"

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
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const unsigned parts = n >= kParallelRows ? cores : 1;
    std::vector<std::exception_ptr> errors(parts);
    std::vector<std::int64_t> reached(parts, 0);
    const auto run = [&](unsigned k) {
        const std::int64_t from = n * k / parts;
        const std::int64_t to = n * (k + 1) / parts;
        std::int64_t r = from;
        try {
            for (; r < to; r += kBatch) {
                if (cancel && cancel->load(std::memory_order_relaxed)) break;
                table.decodeRows(r, std::min(to, r + kBatch));
            }
        } catch (...) {
            errors[k] = std::current_exception();
        }
        reached[k] = std::min(r, to);
    };
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < parts; ++k) threads.emplace_back(run, k);
    run(0);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
    for (unsigned k = 0; k < parts; ++k) {
        result.visited = reached[k];
        if (reached[k] < n * (k + 1) / parts) {
            result.cancelled = true;
            break;
        }
    }
    result.widened = table.maxDataCol() > dataColumnsBefore;
    return result;
}

}  // namespace gridlark
