// Reader, splitter and decoder throughput on a generated CSV kept in the page cache.
//   GRIDLARK_BENCH_DIR   folder of the generated data (default /tmp/gridlark-bench)
//   GRIDLARK_BENCH_ROWS  rows of the CSV (default 10,000,000: about 1 GB)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/reading/encoding.h"
#include "core/reading/split_line.h"
#include "core/reading/text_file.h"
#include "data_generator.h"

namespace {

using namespace gridlark;

std::string benchCsv() { return bench::benchCsvPath(); }

void BM_ReadLines(benchmark::State& state) {
    const std::string file = benchCsv();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto reader = TextFile::open(file, 44, 65001);
        std::string_view line;
        std::uint64_t lines = 0;
        while (reader->readLine(line)) ++lines;
        benchmark::DoNotOptimize(lines);
        bytes += reader->totalSizeBytes();
        state.counters["lines"] = static_cast<double>(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Splitting ordinary rows into UTF-8 cells (64 MB of rows in memory).
void BM_SplitLine(benchmark::State& state) {
    const std::string rows = bench::sampleCsvRows(600'000);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < rows.size();) {
        const std::size_t end = rows.find('\n', start);
        lines.emplace_back(rows.data() + start, end - start);
        start = end + 1;
    }
    const Encoding& utf8 = cachedEncoding(65001);
    std::vector<std::string> fields;
    for (auto _ : state) {
        std::size_t cells = 0;
        for (std::string_view line : lines) cells += splitLine(line, fields, &utf8, 44, 8);
        benchmark::DoNotOptimize(cells);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_SplitLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding text of the sample rows from UTF-16 and Windows-1258, in cell-sized pieces.
void decodeBench(benchmark::State& state, int codePage) {
    const std::string rows = bench::sampleCsvRows(300'000);
    const Encoding& enc = cachedEncoding(codePage);
    std::string source;
    enc.encode(rows, source);
    const std::size_t piece = 4096;
    std::string out;
    for (auto _ : state) {
        for (std::size_t i = 0; i < source.size(); i += piece) {
            enc.decodeWithFallback(std::string_view(source).substr(i, piece), out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
void BM_DecodeUtf16(benchmark::State& state) { decodeBench(state, 1200); }
void BM_DecodeWindows1258(benchmark::State& state) { decodeBench(state, 1258); }
BENCHMARK(BM_DecodeUtf16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeWindows1258)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
