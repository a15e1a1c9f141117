// Table benchmarks on the generated ~1 GB CSV (10 million rows x 8 columns) in the page cache:
// appending rows while reading, the full background pass (split every row, detection over the
// entire dataset), resident memory after it, and fetching 50 visible rows at random positions.
//   GRIDLARK_BENCH_DIR, GRIDLARK_BENCH_ROWS as for reader_bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench_table.h"
#include "core/reading/text_file.h"
#include "core/table/detection.h"
#include "core/table/row_parser.h"
#include "core/table/table.h"
#include "data_generator.h"

namespace {

using namespace gridlark;
using Clock = std::chrono::steady_clock;

std::string benchCsv() { return bench::benchCsvPath(); }

std::unique_ptr<Table> loadTable(const std::string& file) { return bench::loadBenchTable(file); }

void BM_ReadOnly(benchmark::State& state) {
    const std::string file = benchCsv();
    for (auto _ : state) {
        auto reader = TextFile::open(file, 44, 65001);
        std::string_view line;
        std::int64_t n = 0;
        while (reader->readLine(line)) ++n;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reading every line through the memory map the loader reads CSV sources with (lines kept in
// place); the reader and its mapping are dropped outside the timing, as the table is below.
void BM_ReadOnlyMapped(benchmark::State& state) {
    const std::string file = benchCsv();
    for (auto _ : state) {
        auto reader = TextFile::open(file, 44, 65001);
        reader->mapLines();
        std::string_view line;
        std::int64_t n = 0;
        while (reader->readLine(line)) ++n;
        benchmark::DoNotOptimize(n);
        state.PauseTiming();
        reader.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadOnlyMapped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReadAndAppend(benchmark::State& state) {
    const std::string file = benchCsv();
    for (auto _ : state) {
        auto table = loadTable(file);
        benchmark::DoNotOptimize(table->storedRows());
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadAndAppend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Load once, then the full pass and detection over every row; memory measured after the pass.
void BM_FullPassAndMemory(benchmark::State& state) {
    const std::string file = benchCsv();
    const double before = bench::residentMiB();
    auto table = loadTable(file);
    for (auto _ : state) {
        const auto start = Clock::now();
        const ParsePassResult pass = parseRows(*table, 0, nullptr);
        table->addColumns(0);
        const auto [first, last] = detectionRange(*table, 0, -1);
        const auto types = detectDataTypes(*table, first, last, {"mm/dd/yyyy", '.'}, true, nullptr);
        applyDataTypes(*table, types);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(pass.visited);
    }
    const double fileMiB = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
    const double resident = bench::residentMiB() - before;
    state.counters["rss_MiB"] = resident;
    state.counters["rss_per_file"] = resident / fileMiB;
    std::string types;
    for (std::size_t c = 1; c < table->fields().size(); ++c) {
        types += std::string(dataTypeName(table->fields()[c].dataType)) + " ";
    }
    state.SetLabel(types);
}
BENCHMARK(BM_FullPassAndMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// 50 consecutive visible rows, every cell, at random positions of a loaded (raw) table.
void BM_Fetch50Rows(benchmark::State& state) {
    static std::unique_ptr<Table> table = loadTable(benchCsv());
    std::mt19937_64 rng(7);
    std::string scratch;
    const std::int64_t rows = table->rowCount();
    for (auto _ : state) {
        const std::int64_t top = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(rows - 50));
        std::size_t bytes = 0;
        for (std::int64_t r = top; r < top + 50; ++r) {
            for (std::size_t c = 0; c < 8; ++c) bytes += table->cell(r, c, scratch).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Fetch50Rows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
