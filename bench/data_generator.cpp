/*
 * Builds pseudo-random sample rows and JSON objects from small word lists with seeded generators.
 * One row formatter serves both CSV files and CSV text in memory, while flat and nested JSON share
 * one writer driven by a byte target. The two path functions take folder and size from the
 * environment and generate a file just when none of that name exists, so a change to the
 * generators shows up once the old file is deleted.
 */
#include "data_generator.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace gridlark::bench {

namespace {

// Names, cities and the Vietnamese texts go unquoted into CSV and unescaped into JSON, so they
// must hold no comma, quote, backslash or line break.
const char* const kFirst[] = {"Anna", "Bao",   "Carlos", "Dana", "Elif",  "Farid", "Greta", "Hiro",
                              "Ines", "Jonas", "Khanh",  "Lena", "Marek", "Nadia", "Oskar", "Priya"};
const char* const kLast[] = {"Berg",   "Nguyen", "Silva",  "Kowalski", "Yilmaz", "Haddad",
                             "Larsen", "Tanaka", "Moreau", "Fischer",  "Tran",   "Novak"};
const char* const kCities[] = {"Oslo", "Hanoi",   "Lisbon",  "Krakow", "Izmir",    "Beirut", "Aarhus", "Osaka",
                               "Lyon", "Hamburg", "Da Nang", "Brno",   "Valencia", "Sofia",  "Pune",   "Uppsala"};
// Already in CSV form, outer quotes included: the second one reads back as Gift wrap, "blue"
// paper.
const char* const kNotes[] = {"\"Leave at the door, please\"", "\"Gift wrap, \"\"blue\"\" paper\"",
                              "\"Call first, then ring\"", "\"Fragile, glass, handle with care\"",
                              "\"Invoice to company, not person\""};
// A hex escape swallows the hex digits after it, so a plain c or a that follows one is itself
// written as \x63 or \x61.
const char* const kVietnamese[] = {"Giao h\xC3\xA0ng bu\xE1\xBB\x95i s\xC3\xA1ng",
                                   "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t c\xC3\xB3 d\xE1\xBA\xA5u",
                                   "Kh\xC3\xA1\x63h h\xC3\xA0ng th\xC3\xA2n thi\xE1\xBA\xBFt",
                                   "\xC4\x90\xE1\xBB\x8B\x61 ch\xE1\xBB\x89 m\xE1\xBB\x9Bi"};

template <typename T, std::size_t N>
const T& pick(std::mt19937_64& rng, const T (&items)[N]) {
    return items[rng() % N];
}

void appendRow(std::string& out, std::mt19937_64& rng, std::uint64_t id) {
    char buf[256];
    // Split by 100 for two fixed decimals without floating point: 12345 gives 123.45 and 7 gives
    // 0.07.
    const unsigned cents = static_cast<unsigned>(rng() % 100000);
    const int n = std::snprintf(
        buf, sizeof buf, "%llu,%s %s,%u.%02u,%02u/%02u/%04u,%s,%s,%s,%s\n", static_cast<unsigned long long>(id),
        pick(rng, kFirst), pick(rng, kLast), cents / 100, cents % 100, static_cast<unsigned>(1 + rng() % 12),
        static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>(1990 + rng() % 35), (rng() & 1) ? "true" : "false",
        pick(rng, kNotes), pick(rng, kVietnamese), pick(rng, kCities));
    // n is the length snprintf needed, not what fitted, so longer word lists must still keep a row
    // under 256 bytes.
    out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    // Each pass reads a line's first word, then skips the rest. Where the file can't be opened the
    // loop never starts and 0 comes back.
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

std::string benchCsvPath() {
    // Runs once per process, so later changes to the environment have no effect; benchJsonPath
    // reads it on each call.
    static const std::string path = [] {
        const char* dir = std::getenv("GRIDLARK_BENCH_DIR");
        const char* rowsText = std::getenv("GRIDLARK_BENCH_ROWS");
        const std::string folder = dir ? dir : "/tmp/gridlark-bench";
        const std::uint64_t rows = rowsText ? std::strtoull(rowsText, nullptr, 10) : 10'000'000;
        std::filesystem::create_directories(folder);
        const std::string file = folder + "/rows_" + std::to_string(rows) + ".csv";
        if (!std::filesystem::exists(file)) writeSampleCsv(file, rows);
        return file;
    }();
    return path;
}

std::string sampleCsvRows(std::uint64_t rows, std::uint64_t firstId) {
    // The seed depends on firstId, so a block can be made on its own, without the rows before it.
    std::mt19937_64 rng(20261212 + firstId);
    std::string out;
    out.reserve(rows * 110);
    for (std::uint64_t i = 0; i < rows; ++i) appendRow(out, rng, firstId + i);
    return out;
}

std::uint64_t writeSampleCsv(const std::string& path, std::uint64_t rows) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    std::string block = "id,name,price,date,active,note,vietnamese,city\n";
    std::uint64_t written = 0;
    // The size shapes the data too: each block reseeds from its first id, so ids from 100,001 on
    // get other values than in one long sampleCsvRows call. For 250,000 rows the blocks are
    // 100,000, 100,000 and 50,000.
    constexpr std::uint64_t kBlockRows = 100000;
    for (std::uint64_t done = 0; done < rows; done += kBlockRows) {
        const std::uint64_t n = std::min(kBlockRows, rows - done);
        block += sampleCsvRows(n, done + 1);
        written += std::fwrite(block.data(), 1, block.size(), f);
        block.clear();
    }
    std::fclose(f);
    return written;
}

namespace {

std::uint64_t writeJson(const std::string& path, std::uint64_t bytes, bool nested) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    std::mt19937_64 rng(20261213);
    std::string block = "[\n";
    std::uint64_t written = 0;
    char buf[512];
    // Counts flushed and pending bytes, so the object that reaches the target is the last and the
    // file ends slightly above it. A target of 2 bytes or less gives an empty array.
    for (std::uint64_t id = 1; written + block.size() < bytes; ++id) {
        // Each object keeps a line of its own, with the comma at the end of the line before:
        // jsonLinesPath in json_bench.cpp relies on this layout to strip brackets and commas.
        if (id > 1) block += ",\n";
        const unsigned cents = static_cast<unsigned>(rng() % 100000);
        if (!nested) {
            const int n =
                std::snprintf(buf, sizeof buf,
                              "{\"id\":%llu,\"name\":\"%s %s\",\"price\":%u.%02u,\"qty\":%u,\"active\":%s,"
                              "\"city\":\"%s\",\"note\":\"%s\",\"ratio\":%.6f,\"code\":\"C-%05u\",\"extra\":null}",
                              static_cast<unsigned long long>(id), pick(rng, kFirst), pick(rng, kLast), cents / 100,
                              cents % 100, static_cast<unsigned>(rng() % 500), (rng() & 1) ? "true" : "false",
                              pick(rng, kCities), (rng() & 1) ? pick(rng, kVietnamese) : "Say \\\"hi\\\" \\u00e9",
                              static_cast<double>(rng() % 1000000) / 1000000.0, static_cast<unsigned>(rng() % 100000));
            block.append(buf, static_cast<std::size_t>(n));
        } else {
            int n = std::snprintf(buf, sizeof buf,
                                  "{\"order\":%llu,\"customer\":{\"name\":\"%s %s\",\"city\":\"%s\"},"
                                  "\"tags\":[\"%s\",\"n%u\"],\"lines\":[",
                                  static_cast<unsigned long long>(id), pick(rng, kFirst), pick(rng, kLast),
                                  pick(rng, kCities), (rng() & 1) ? "web" : "shop", static_cast<unsigned>(rng() % 9));
            block.append(buf, static_cast<std::size_t>(n));
            const unsigned lines = 1 + static_cast<unsigned>(rng() % 4);
            for (unsigned l = 0; l < lines; ++l) {
                // cents was drawn once for the order, so its 1 to 4 lines share one price while
                // sku and qty vary.
                n = std::snprintf(buf, sizeof buf, "%s{\"sku\":\"S%04u\",\"qty\":%u,\"price\":%u.%02u}", l ? "," : "",
                                  static_cast<unsigned>(rng() % 10000), static_cast<unsigned>(1 + rng() % 9),
                                  cents / 100, cents % 100);
                block.append(buf, static_cast<std::size_t>(n));
            }
            n = std::snprintf(buf, sizeof buf, "],\"paid\":%s}", (rng() & 1) ? "true" : "false");
            block.append(buf, static_cast<std::size_t>(n));
        }
        // Flushing above 1 MiB keeps memory small whatever the target; the tail goes out after the
        // loop.
        if (block.size() > (1u << 20)) {
            written += std::fwrite(block.data(), 1, block.size(), f);
            block.clear();
        }
    }
    block += "\n]\n";
    written += std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    return written;
}

}  // namespace

std::uint64_t writeFlatJson(const std::string& path, std::uint64_t bytes) { return writeJson(path, bytes, false); }

std::uint64_t writeJsonCells(const std::string& path, std::uint64_t rows, std::uint64_t cellBytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    std::mt19937_64 rng(20261213);
    // The whole array stays in memory until the single write: 1000 rows of 10,000 bytes take about
    // 10 MB.
    std::string text = "[\n";
    char buf[256];
    for (std::uint64_t id = 1; id <= rows; ++id) {
        if (id > 1) text += ",\n";
        int n = std::snprintf(buf, sizeof buf, "{\"id\":%llu,\"customer\":\"%s %s\",\"detail\":{\"orders\":[",
                              static_cast<unsigned long long>(id), pick(rng, kFirst), pick(rng, kLast));
        text.append(buf, static_cast<std::size_t>(n));
        // Measured from behind the opening of orders, so the items reach cellBytes or pass it by
        // less than one item; 0 leaves the array empty.
        const std::size_t start = text.size();
        for (unsigned k = 0; text.size() - start < cellBytes; ++k) {
            const unsigned cents = static_cast<unsigned>(rng() % 100000);
            n = std::snprintf(buf, sizeof buf,
                              "%s{\"sku\":\"S%04u\",\"qty\":%u,\"price\":%u.%02u,\"city\":\"%s\",\"ok\":%s}",
                              k ? "," : "", static_cast<unsigned>(rng() % 10000), static_cast<unsigned>(1 + rng() % 9),
                              cents / 100, cents % 100, pick(rng, kCities), (rng() & 1) ? "true" : "false");
            text.append(buf, static_cast<std::size_t>(n));
        }
        text += "]}}";
    }
    text += "\n]\n";
    const std::uint64_t written = std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return written;
}
std::uint64_t writeNestedJson(const std::string& path, std::uint64_t bytes) { return writeJson(path, bytes, true); }

std::string benchJsonPath(bool nested) {
    const char* dir = std::getenv("GRIDLARK_BENCH_DIR");
    const char* mbText = std::getenv("GRIDLARK_BENCH_JSON_MB");
    const std::string folder = dir ? dir : "/tmp/gridlark-bench";
    const std::uint64_t mb = mbText ? std::strtoull(mbText, nullptr, 10) : 300;
    std::filesystem::create_directories(folder);
    // Megabytes are decimal: 300 gives flat_300.json with a target of 300,000,000 bytes.
    // jsonLinesPath cuts the five characters of .json off this name to form its own.
    const std::string file = folder + (nested ? "/nested_" : "/flat_") + std::to_string(mb) + ".json";
    if (!std::filesystem::exists(file)) writeJson(file, mb * 1000 * 1000, nested);
    return file;
}

}  // namespace gridlark::bench
