// Filter benchmarks on the generated ~1 GB CSV (10 million rows), loaded and fully parsed once:
// contains on one text column (twice), a numeric range, a plain search over all columns, an
// accent-insensitive contains, a find over every row (no match) in file order and sorted, and
// sorting by a number, a date and two text columns, and by a column after another. GRIDLARK_BENCH_DIR,
// GRIDLARK_BENCH_ROWS as for reader_bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>

#include "bench_table.h"
#include "core/filter/filter_engine.h"
#include "core/filter/row_order.h"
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
// The numeric range's first run again and again: the kept numbers are dropped before each run.
void BM_NumericRangeFirst(benchmark::State& state) {
    Loaded& l = loaded();
    FilterOptions options;
    const std::vector<Condition> conditions = conditionsOfBoxes({{3, ">=10,<=20"}}, l.types, options).conditions;
    for (auto _ : state) {
        state.PauseTiming();
        l.table.prepared().clear();
        state.ResumeTiming();
        const FilterRun run = runFilter(l.table, conditions, {}, l.types, options, nullptr);
        state.counters["matches"] = static_cast<double>(run.matches);
    }
}
void BM_SearchAllColumns(benchmark::State& state) {
    Loaded& l = loaded();
    FilterOptions options;
    for (auto _ : state) {
        const FilterRun run = runFilter(l.table, {}, "lisbon", l.types, options, nullptr);
        state.counters["matches"] = static_cast<double>(run.matches);
    }
}
// Find Next over every row with no match (the whole grid visited), unsorted and sorted by a column
// (a shuffled display order, as a sort by a column of unrelated values gives).
void runFind(benchmark::State& state, bool sorted) {
    Loaded& l = loaded();
    const std::vector<Condition> none = conditionsOfBoxes({{2, "no such name"}}, l.types, {}).conditions;
    std::vector<std::int64_t> order;
    if (sorted) {
        order.resize(static_cast<std::size_t>(l.table.visibleCount() - 1));
        std::iota(order.begin(), order.end(), 1);
        std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
    }
    const std::int64_t positions = l.table.visibleCount() - 1;  // the header row is not a position
    for (auto _ : state) {
        const std::int64_t found =
            findShownRow(l.table, none, l.types, {}, sorted ? &order : nullptr, positions, 0, true, nullptr);
        state.counters["found"] = static_cast<double>(found);
    }
}
// Sorting the whole table by one column (after the full pass): the first sort converts the cells,
// a second one in the other direction finds them kept; extra_MiB is the order and what stays.
void runSort(benchmark::State& state, int column) {
    Loaded& l = loaded();
    const double before = bench::residentMiB();
    std::vector<double> ms;
    std::vector<std::int64_t> order;
    bool descending = false;
    for (auto _ : state) {
        order.clear();
        order.shrink_to_fit();
        const auto start = std::chrono::steady_clock::now();
        std::vector<bool> ties;
        order = sortVisibleRows(l.table, l.types, {{column, descending}}, {}, nullptr, &ties, TieMarks::UnlessKept);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        descending = !descending;
        // The same column clicked again, as the program does it: the order turned round by its
        // ties, or sorted anew from the kept numbers when it has none.
        const auto turnStart = std::chrono::steady_clock::now();
        std::vector<bool> turnedTies = ties;
        const auto turned = ties.size() == order.size()
                                ? reverseSortedRows(order, turnedTies)
                                : sortVisibleRows(l.table, l.types, {{column, descending}}, {}, nullptr);
        state.counters["turn_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - turnStart).count();
        benchmark::DoNotOptimize(turned.data());
    }
    state.counters["first_ms"] = ms.front();
    state.counters["last_ms"] = ms.back();
    state.counters["bytes_per_row"] =
        (bench::residentMiB() - before) * 1048576.0 / static_cast<double>(std::max<std::size_t>(1, order.size()));
}
// A header clicked after another's: the sort keeps the order shown among equal rows (a second
// level); ms is that sort alone, from the order of a sort by `before`.
void runSortAfter(benchmark::State& state, int column, int before) {
    Loaded& l = loaded();
    const std::vector<std::int64_t> shown = sortVisibleRows(l.table, l.types, {{before, false}}, {}, nullptr);
    for (auto _ : state) {
        std::vector<bool> ties;
        const auto order =
            sortVisibleRows(l.table, l.types, {{column, false}}, {}, nullptr, &ties, TieMarks::UnlessKept, &shown);
        benchmark::DoNotOptimize(order.data());
    }
}
void BM_SortByNumber(benchmark::State& s) { runSort(s, 3); }
void BM_SortByCityAfterName(benchmark::State& s) { runSortAfter(s, 8, 2); }
void BM_SortByNumberAfterCity(benchmark::State& s) { runSortAfter(s, 3, 8); }
void BM_SortByDate(benchmark::State& s) { runSort(s, 4); }
void BM_SortByName(benchmark::State& s) { runSort(s, 2); }
void BM_SortByCity(benchmark::State& s) { runSort(s, 8); }

void BM_FindNextNoMatch(benchmark::State& s) { runFind(s, false); }
void BM_FindNextNoMatchSorted(benchmark::State& s) { runFind(s, true); }

BENCHMARK(BM_ContainsName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_NumericRange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_NumericRangeFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_SearchAllColumns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_AccentInsensitive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FindNextNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FindNextNoMatchSorted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SortByNumber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SortByDate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SortByCity)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SortByCityAfterName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SortByNumberAfterCity)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
