// Writes the deterministic benchmark CSV: generate FILE ROWS
#include <cstdio>
#include <cstdlib>

#include "data_generator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: generate FILE ROWS\n");
        return 2;
    }
    const auto bytes = gridlark::bench::writeSampleCsv(argv[1], std::strtoull(argv[2], nullptr, 10));
    std::printf("%s: %llu bytes\n", argv[1], static_cast<unsigned long long>(bytes));
    return 0;
}
