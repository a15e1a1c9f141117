// Writes the deterministic benchmark data (a fixed random sequence):
//   generate csv FILE ROWS          the 8-column sample CSV with a header line
//   generate json-flat FILE MB      a JSON array of flat 10-member objects
//   generate json-nested FILE MB    a JSON array of orders with nested arrays of objects
//   generate json-cells FILE ROWS   a JSON array of rows, each with a 10 KB nested object
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data_generator.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: generate csv|json-flat|json-nested|json-cells FILE ROWS|MB\n");
        return 2;
    }
    const auto n = std::strtoull(argv[3], nullptr, 10);
    std::uint64_t bytes = 0;
    if (std::strcmp(argv[1], "csv") == 0) {
        bytes = gridlark::bench::writeSampleCsv(argv[2], n);
    } else if (std::strcmp(argv[1], "json-flat") == 0) {
        bytes = gridlark::bench::writeFlatJson(argv[2], n * 1000 * 1000);
    } else if (std::strcmp(argv[1], "json-nested") == 0) {
        bytes = gridlark::bench::writeNestedJson(argv[2], n * 1000 * 1000);
    } else if (std::strcmp(argv[1], "json-cells") == 0) {
        bytes = gridlark::bench::writeJsonCells(argv[2], n, 10000);
    } else {
        std::fprintf(stderr, "generate: unknown kind '%s'\n", argv[1]);
        return 2;
    }
    std::printf("%s: %llu bytes\n", argv[2], static_cast<unsigned long long>(bytes));
    return 0;
}
