#pragma once

#include <cstdint>
#include <string>

namespace gridlark::bench {

// Writes a deterministic CSV (a fixed random sequence) of `rows` data rows under a header, 8 columns: integer
// id, name, decimal price, date mm/dd/yyyy, Boolean, a quoted text with commas and doubled
// quotes, a Vietnamese text with accents, a city. About 100 bytes a row. Returns bytes written.
std::uint64_t writeSampleCsv(const std::string& path, std::uint64_t rows);

// The benchmark CSV: GRIDLARK_BENCH_DIR (default /tmp/gridlark-bench) / rows_N.csv with N from
// GRIDLARK_BENCH_ROWS (default 10,000,000, about 1 GB), generated on first use.
std::string benchCsvPath();

// Resident memory of this process in MiB (Linux; 0 elsewhere).
double residentMiB();

// The same rows as UTF-8 text in memory.
std::string sampleCsvRows(std::uint64_t rows, std::uint64_t firstId = 1);

// Writes a JSON array of about `bytes` bytes. Flat: objects of 10 scalar members (numbers with
// and without fractions, strings with escapes and accents, Booleans, null). Nested: order
// objects with a customer object, a tag array and an array of 1 to 4 line objects, each line
// expanding its order into a row of the tabular reader. Returns bytes written.
std::uint64_t writeFlatJson(const std::string& path, std::uint64_t bytes);
std::uint64_t writeNestedJson(const std::string& path, std::uint64_t bytes);
// A JSON array of `rows` objects, each with a nested "detail" object of about `cellBytes` bytes
// (a table whose JSON cells the pane shows).
std::uint64_t writeJsonCells(const std::string& path, std::uint64_t rows, std::uint64_t cellBytes);

// GRIDLARK_BENCH_DIR / flat_N.json or nested_N.json of GRIDLARK_BENCH_JSON_MB megabytes
// (default 300), generated on first use.
std::string benchJsonPath(bool nested);

}  // namespace gridlark::bench
