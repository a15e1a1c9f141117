// JSON loading into the table: a flat array of 10-member objects and orders with nested arrays
// of objects, both about GRIDLARK_BENCH_JSON_MB megabytes (default 300), kept in the page cache.
// Reports MB/s and resident memory after the load relative to the file size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "core/reading/byte_source.h"
#include "core/reading/json_reader.h"
#include "core/table/json_table.h"
#include "core/table/table.h"
#include "data_generator.h"

namespace {

using namespace gridlark;

void loadJson(benchmark::State& state, bool nested, bool tabular) {
    const std::string file = bench::benchJsonPath(nested);
    const auto size = std::filesystem::file_size(file);
    for (auto _ : state) {
        state.PauseTiming();
        const double before = bench::residentMiB();
        auto table = std::make_unique<Table>();
        state.ResumeTiming();
        FileSource source(file);
        JsonScanner scanner(source, 0, nullptr);
        TableRowSink sink(*table, true);
        PipelinedRowSink pipeline(sink);  // as the loader reads
        JsonReadOptions options;
        options.tabular = tabular;
        const JsonReadResult r = readJSON(scanner, pipeline, options);
        pipeline.finish();
        state.PauseTiming();
        state.counters["rows"] = static_cast<double>(r.rows);
        state.counters["rss_per_file_size"] = (bench::residentMiB() - before) * 1048576.0 / static_cast<double>(size);
        table.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_JsonFlatTabular(benchmark::State& state) { loadJson(state, false, true); }
void BM_JsonFlatTableAndTree(benchmark::State& state) { loadJson(state, false, false); }
void BM_JsonNestedTabular(benchmark::State& state) { loadJson(state, true, true); }

BENCHMARK(BM_JsonFlatTabular)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JsonFlatTableAndTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JsonNestedTabular)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
