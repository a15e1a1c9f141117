// Export benchmarks on the generated ~1 GB CSV (10 million rows), loaded and split once: every row
// to UTF-8 CSV, UTF-16 LE CSV and a JSON data table, written to files under GRIDLARK_BENCH_DIR the
// way gridlark-cli writes them; and the writers alone (bytes counted, not written), also for one
// column of the eight and for the rows in a shuffled order.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>

#include "bench_table.h"
#include "core/export/delimited_writer.h"
#include "core/export/file_sink.h"
#include "core/export/json_writer.h"
#include "core/export/row_sequence.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/text_file.h"
#include "core/table/table.h"
#include "data_generator.h"

namespace {

using namespace gridlark;

// Writes to a file as gridlark-cli does (on a second thread), counting the bytes.
class FileSink final : public ByteSink {
public:
    explicit FileSink(std::string path) : path_(std::move(path)) {}
    ~FileSink() override { close(); }
    // Empties the file for the next export.
    void restart() {
        close();
        file_ = std::fopen(path_.c_str(), "wb");
        sink_ = std::make_unique<BackgroundFileSink>(file_);
        written = 0;
    }
    // Every byte handed to the system.
    void finish() { sink_->finish(); }
    using ByteSink::write;
    void write(const void* data, std::size_t size) override {
        sink_->write(data, size);
        written += size;
    }
    std::uint64_t written = 0;

private:
    void close() {
        sink_.reset();
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    std::string path_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<BackgroundFileSink> sink_;
};

Table& loaded() {
    static std::unique_ptr<Table> table = bench::loadBenchTable(bench::benchCsvPath());
    return *table;
}

std::string outPath(const char* name) {
    return std::filesystem::path(bench::benchCsvPath()).parent_path().string() + "/" + name;
}

// Counts what is written and forgets it: the writer's own cost, without the file system's.
class NullSink final : public ByteSink {
public:
    using ByteSink::write;
    void write(const void*, std::size_t size) override { written += size; }
    void restart() { written = 0; }
    void finish() {}
    std::uint64_t written = 0;
};

// Every row of the loaded table once before the benchmarks, so that no export pays for splitting
// rows (which the grid or the background pass has done before any export in the program).
void decodeAll(Table& t) {
    static bool done = false;
    if (!done) t.decodeRows(0, t.storedRows());
    done = true;
}

template <typename Sink>
void exportBench(benchmark::State& state, int kind, Sink& sink, std::vector<int> columns = {0, 1, 2, 3, 4, 5, 6, 7},
                 const std::vector<std::int64_t>* order = nullptr) {
    Table& t = loaded();
    decodeAll(t);
    // As an unfiltered export takes them, or in the given display order.
    const RowSequence rows = order ? RowSequence(*order) : RowSequence::upTo(t.storedRows());
    const auto names = jsonMemberNames(t, columns);
    const double before = bench::residentMiB();
    double seconds = 0;
    for (auto _ : state) {
        sink.restart();
        const auto start = std::chrono::steady_clock::now();
        if (kind == 0) exportToCSV(t, rows, columns, {}, nullptr, sink, nullptr);
        if (kind == 1) exportToCSV(t, rows, columns, {}, nullptr, sink, &cachedEncoding(1200));
        if (kind == 2) exportToJSON(t, rows, columns, names, {}, nullptr, sink);
        sink.finish();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["out_MB_per_s"] = static_cast<double>(sink.written) / 1e6 / seconds;  // the last export
    state.counters["rss_growth_MiB"] = bench::residentMiB() - before;
}
void toFile(benchmark::State& s, int kind) {
    FileSink sink(outPath("export.out"));
    exportBench(s, kind, sink);
}
void toNothing(benchmark::State& s, int kind) {
    NullSink sink;
    exportBench(s, kind, sink);
}
void BM_ExportCsvUtf8(benchmark::State& s) { toFile(s, 0); }
void BM_ExportCsvUtf16(benchmark::State& s) { toFile(s, 1); }
void BM_ExportJson(benchmark::State& s) { toFile(s, 2); }
void BM_WriterCsvUtf8(benchmark::State& s) { toNothing(s, 0); }
void BM_WriterCsvUtf16(benchmark::State& s) { toNothing(s, 1); }
void BM_WriterJson(benchmark::State& s) { toNothing(s, 2); }
// Every row in a shuffled order, as a sorted view by a column of unrelated values hands them
// over: each row is a trip to memory of its own.
void BM_WriterCsvShuffled(benchmark::State& s) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(loaded().storedRows()));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin() + 1, order.end(), std::mt19937_64(42));  // the header row stays first
    NullSink sink;
    exportBench(s, 0, sink, {0, 1, 2, 3, 4, 5, 6, 7}, &order);
}
// One short column of eight: the cost should follow what is written.
void BM_WriterCsvOneColumn(benchmark::State& s) {
    NullSink sink;
    exportBench(s, 0, sink, {0});
}
BENCHMARK(BM_WriterCsvUtf8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WriterCsvUtf16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WriterJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WriterCsvShuffled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_WriterCsvOneColumn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExportCsvUtf8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExportCsvUtf16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
