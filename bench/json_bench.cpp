// JSON loading into the table: a flat array of 10-member objects and orders with nested arrays
// of objects, both about GRIDLARK_BENCH_JSON_MB megabytes (default 300), kept in the page cache;
// and the flat records as JSON Lines (one record a line, made from the flat file once).
// Reports MB/s and resident memory after the load relative to the file size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/reading/byte_source.h"
#include "core/reading/json_reader.h"
#include "core/table/json_table.h"
#include "core/table/table.h"
#include "data_generator.h"

namespace {

using namespace gridlark;

// The flat file's records one a line: its "[" and "]" lines dropped, the comma after each record too.
std::string jsonLinesPath() {
    const std::string flat = bench::benchJsonPath(false);
    const std::string lines = flat.substr(0, flat.size() - 5) + ".jsonl";
    if (std::filesystem::exists(lines)) return lines;
    std::ifstream in(flat, std::ios::binary);
    std::ofstream out(lines + ".part", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "[" || line == "]") continue;
        if (!line.empty() && line.back() == ',') line.pop_back();
        out << line << '\n';
    }
    out.close();
    std::filesystem::rename(lines + ".part", lines);
    return lines;
}

void loadJson(benchmark::State& state, bool nested, bool tabular, bool lines = false) {
    const std::string file = lines ? jsonLinesPath() : bench::benchJsonPath(nested);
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
        options.jsonLines = lines;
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
void BM_JsonLinesTabular(benchmark::State& state) { loadJson(state, false, true, true); }

BENCHMARK(BM_JsonFlatTabular)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JsonFlatTableAndTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JsonNestedTabular)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JsonLinesTabular)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
