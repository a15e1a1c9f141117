// Fuzz target for the filter language: filter-box texts and search texts, parsed and run over a
// small table of every column type.
//
// The first input byte picks box or search, the box's column, the accent, case and exactly
// options and the decimal mark; the rest is the text. Besides crashes and sanitizer reports it
// checks what must always hold: parsing and filtering never throw (a text that makes no sense
// matches no row), and the rows a run keeps are table rows in order, the header row first.
//
// Built as a libFuzzer target with clang; with gcc a replay main runs the corpus folders given on
// the command line and a fixed number of generated texts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/filter/filter_engine.h"
#include "support/table_fixture.h"

namespace {

using namespace gridlark;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "condition_fuzz: %s\n", what);
    std::abort();
}

// Grid columns: 0 the order column, then TEXT, NUMBER, NUMBER/DOUBLE, DATE, DATETIME, BOOLEAN.
Table& sampleTable() {
    static const std::shared_ptr<Table> table = test::makeTable({
        "name,qty,price,due,at,ok",
        "pour-over,10,2.5,01/05/2024,01/05/2024 13:45:00,true",
        "\xC4\xB0zmir,-5,0.15,12/31/2023,12/31/2023 00:00:00,false",
        "Vi\xE1\xBB\x87t,007,,02/29/2024,,1",
        ",0,1e3,bad date,2024-01-05T10:00:00,",
    });
    return *table;
}

const std::vector<DataType>& sampleTypes() {
    static const std::vector<DataType> types{DataType::dtNumber, DataType::dtString, DataType::dtNumber,
                                             DataType::dtDouble, DataType::dtDate,   DataType::dtDateTime,
                                             DataType::dtBoolean};
    return types;
}

void checkInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    FilterOptions options;
    options.removeAccents = mode & 0x08;
    options.matchCase = mode & 0x10;
    options.exactly = mode & 0x20;
    options.format.decimal = (mode & 0x40) ? ',' : '.';
    Table& table = sampleTable();
    FilterRun run;
    try {
        if (mode & 0x80) {
            run = runFilter(table, {}, text, sampleTypes(), options, nullptr);
        } else {
            const int column = static_cast<int>(mode & 0x07) % static_cast<int>(sampleTypes().size());
            const BoxConditions boxes = conditionsOfBoxes({{column, text}}, sampleTypes(), options);
            run = runFilter(table, boxes.conditions, {}, sampleTypes(), options, nullptr);
        }
    } catch (const std::exception&) {
        fail("a filter text made the run throw");
    }
    if (run.rows.empty() || run.rows.front() != 0) fail("the header row is not the first row kept");
    for (std::size_t i = 1; i < run.rows.size(); ++i) {
        if (run.rows[i] <= run.rows[i - 1] || run.rows[i] >= table.storedRows()) fail("rows out of order or range");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkInput(data, size);
    return 0;
}

#ifdef GRIDLARK_FUZZ_REPLAY
#include <random>

#include "support/fuzz_replay.h"

// Usage: condition_fuzz_replay [--random N] [FILE|FOLDER ...]
int main(int argc, char** argv) {
    int files = 0;
    const long randomCount = gridlark::test::replayCorpus(argc, argv, files, checkInput);
    // Generated texts from a fixed random sequence, drawn from the pieces the language gives
    // meaning to; some are long runs of one piece (deep ranges, many alternatives).
    std::mt19937 rng(20261213);
    static const char* const pieces[] = {"-",          ",",          "\"",    "<",    ">",           "=",        "*",
                                         "!",          ":",          "/",     " ",    "1",           "10",       "0.5",
                                         "2024",       "a",          "null",  "#",    "99999999999", "\xC4\xB0", "e",
                                         "01/05/2024", "2024-01-05", "13:45", "true", "|",           "(",        "%"};
    constexpr std::size_t kPieces = sizeof pieces / sizeof pieces[0];
    for (long r = 0; r < randomCount; ++r) {
        std::string bytes(1, static_cast<char>(rng()));
        const std::size_t parts = 1 + rng() % 12;
        for (std::size_t k = 0; k < parts; ++k) {
            const char* piece = pieces[rng() % kPieces];
            const std::size_t repeat = rng() % 16 == 0 ? 1 + rng() % 3000 : 1;
            for (std::size_t n = 0; n < repeat; ++n) bytes += piece;
        }
        checkInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("condition_fuzz_replay: %d files, %ld generated inputs, no failure\n", files, randomCount);
    return 0;
}
#endif
