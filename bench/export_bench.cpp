// Export benchmarks on the generated ~1 GB CSV (10 million rows), loaded once: every row to UTF-8
// CSV, UTF-16 LE CSV and a JSON data table, written to files under GRIDLARK_BENCH_DIR.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "core/export/delimited_writer.h"
#include "core/export/json_writer.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/text_file.h"
#include "core/table/table.h"
#include "bench_table.h"
#include "data_generator.h"

namespace {

using namespace gridlark;

// Writes to a file in large pieces.
class FileSink final : public ByteSink {
public:
    explicit FileSink(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~FileSink() override {
        if (file_) std::fclose(file_);
    }
    using ByteSink::write;
    void write(const void* data, std::size_t size) override {
        std::fwrite(data, 1, size, file_);
        written += size;
    }
    std::uint64_t written = 0;

private:
    std::FILE* file_;
};

Table& loaded() {
    static std::unique_ptr<Table> table = bench::loadBenchTable(bench::benchCsvPath());
    return *table;
}

std::string outPath(const char* name) {
    return std::filesystem::path(bench::benchCsvPath()).parent_path().string() + "/" + name;
}

void exportBench(benchmark::State& state, int kind) {
    Table& t = loaded();
    const auto rows = t.filterWithSortIndex(nullptr);
    const std::vector<int> columns = {0, 1, 2, 3, 4, 5, 6, 7};
    const auto names = jsonMemberNames(t, columns);
    const double before = bench::residentMiB();
    for (auto _ : state) {
        FileSink sink(outPath("export.out"));
        if (kind == 0) exportToCSV(t, rows, columns, {}, nullptr, sink, nullptr);
        if (kind == 1) exportToCSV(t, rows, columns, {}, nullptr, sink, &cachedEncoding(1200));
        if (kind == 2) exportToJSON(t, rows, columns, names, {}, nullptr, sink);
        state.counters["out_MB_per_s"] = benchmark::Counter(static_cast<double>(sink.written) / 1e6, benchmark::Counter::kIsRate);
    }
    state.counters["rss_growth_MiB"] = bench::residentMiB() - before;
}
void BM_ExportCsvUtf8(benchmark::State& s) { exportBench(s, 0); }
void BM_ExportCsvUtf16(benchmark::State& s) { exportBench(s, 1); }
void BM_ExportJson(benchmark::State& s) { exportBench(s, 2); }
BENCHMARK(BM_ExportCsvUtf8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExportCsvUtf16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
