// Filter benchmarks on the generated ~1 GB CSV (10 million rows), loaded and fully parsed once:
// contains on one text column (twice), a numeric range, a plain search over all columns, an
// accent-insensitive contains, and a find over every row (no match) in file order and sorted. GRIDLARK_BENCH_DIR,
// GRIDLARK_BENCH_ROWS as for reader_bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "bench_table.h"
#include "core/filter/filter_engine.h"
#include "core/reading/text_file.h"
#include "core/table/detection.h"
#include "core/table/row_parser.h"
#include "core/table/table.h"
#include "data_generator.h"

namespace {

using namespace gridlark;

struct Loaded {
    std::unique_ptr<Table> owned = bench::loadBenchTable(bench::benchCsvPath());
    Table& table = *owned;
    std::vector<DataType> types;
    Loaded() {
        parseRows(table, 0, nullptr);
        const auto [first, last] = detectionRange(table, 0, 8);
        applyDataTypes(table, detectDataTypes(table, first, last, {"mm/dd/yyyy", '.'}, true, nullptr));
        for (const Field& f : table.fields()) types.push_back(f.dataType);
    }
};

Loaded& loaded() {
    static Loaded instance;
    return instance;
}

void runBoxes(benchmark::State& state, int column, const char* text, bool fold) {
    Loaded& l = loaded();
    FilterOptions options;
    options.removeAccents = fold;
    const std::vector<Condition> conditions = conditionsOfBoxes({{column, text}}, l.types, options).conditions;
    const double before = bench::residentMiB();
    // The first run converts the cells, later ones may use what it kept: both are reported.
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const FilterRun run = runFilter(l.table, conditions, {}, l.types, options, nullptr);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.counters["matches"] = static_cast<double>(run.matches);
    }
    state.counters["extra_MiB"] = bench::residentMiB() - before;
    state.counters["first_ms"] = ms.front();
    state.counters["last_ms"] = ms.back();
}

void BM_ContainsName(benchmark::State& s) { runBoxes(s, 2, "berg", false); }
void BM_NumericRange(benchmark::State& s) { runBoxes(s, 3, ">=10,<=20", false); }
void BM_AccentInsensitive(benchmark::State& s) { runBoxes(s, 7, "vi\xE1\xBB\x87t", true); }
void BM_SearchAllColumns(benchmark::State& state) {
    Loaded& l = loaded();
    FilterOptions options;
    for (auto _ : state) {
        const FilterRun run = runFilter(l.table, {}, "lisbon", l.types, options, nullptr);
        state.counters["matches"] = static_cast<double>(run.matches);
    }
}
// Find Next over every row with no match (the whole grid visited), unsorted and sorted by a column.
void runFind(benchmark::State& state, bool sorted) {
    Loaded& l = loaded();
    const std::vector<Condition> none = conditionsOfBoxes({{2, "no such name"}}, l.types, {}).conditions;
    std::vector<std::int64_t> order;
    if (sorted) {
        order.resize(static_cast<std::size_t>(l.table.visibleCount() - 1));
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(order.size() - i);
    }
    const std::int64_t positions = l.table.visibleCount() - 1;  // the header row is not a position
    for (auto _ : state) {
        const std::int64_t found =
            findShownRow(l.table, none, l.types, {}, sorted ? &order : nullptr, positions, 0, true, nullptr);
        state.counters["found"] = static_cast<double>(found);
    }
}
void BM_FindNextNoMatch(benchmark::State& s) { runFind(s, false); }
void BM_FindNextNoMatchSorted(benchmark::State& s) { runFind(s, true); }

BENCHMARK(BM_ContainsName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_NumericRange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SearchAllColumns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_AccentInsensitive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FindNextNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FindNextNoMatchSorted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
