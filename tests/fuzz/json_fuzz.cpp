// Fuzz target for the JSON scanner and both JSON readers.
//
// The first input byte picks the reader, the path search and the decimal mark; the rest is the
// document. Besides crashes and sanitizer reports it checks what must always hold: a document
// that a complete parse accepts is read without error; the header row comes before any data
// row; the readers report as many rows as they handed over; every cell is a whole string.
//
// Built as a libFuzzer target with clang; with gcc a replay main runs the corpus folders given on
// the command line and a fixed number of generated documents.
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/reading/byte_source.h"
#include "core/reading/json_reader.h"
#include "core/reading/rapidjson_stack.h"

namespace {

using namespace gridlark;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "json_fuzz: %s\n", what);
    std::abort();
}

struct CheckingSink : JsonRowSink {
    bool wantHeader = true;
    bool headerSeen = false;
    std::int64_t rows = 0;
    void header(const std::vector<std::string>& names) override {
        headerSeen = true;
        for (const std::string& n : names) (void)n.size();
    }
    void row(std::vector<std::string>& cells) override {
        if (wantHeader && !headerSeen) fail("a data row came before the header row");
        for (const std::string& c : cells) (void)c.size();
        ++rows;
    }
};

bool wholeDocumentParses(const std::string& doc) {
    // A NUL inside the text ends it for both parsers alike; keep to texts without one.
    if (doc.find('\0') != std::string::npos) return false;
    // Read as the bytes stand: RapidJSON's parse of a sized buffer would skip any of the bytes
    // of a UTF-8 mark on their own (so "\xBB2" would pass as 2).
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> ignored;
    rapidjson::StringStream text(doc.c_str());
    return !reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(text, ignored)
                .IsError();
}

void checkInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::uint8_t mode = data[0];
    const std::string doc(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const char* const paths[] = {"", "data", "a.b", "[0]", "[1].x", "DATA[2]", "[0][]", "x.y.z"};
    JsonReadOptions o;
    o.tabular = mode & 1;
    o.checkHeaderRow = mode & 2;
    o.findArray = mode & 4;
    o.path = paths[(mode >> 3) & 7];
    o.decimal = (mode & 0x40) ? ',' : '.';
    MemorySource source(doc);
    // Tiny read buffers put a border inside every token.
    const std::size_t bufferSize = (mode & 0x80) ? 1 + size % 13 : JsonScanner::kBufferSize;
    JsonScanner scanner(source, 0, nullptr, bufferSize);
    CheckingSink sink;
    sink.wantHeader = o.tabular || o.checkHeaderRow;
    // Deeply nested documents are an error by design; only shallower ones must read.
    int depth = 0, deepest = 0;
    for (const char c : doc) {
        if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        if (c == ']' || c == '}') --depth;
    }
    try {
        const JsonReadResult r = readJSON(scanner, sink, o);
        if (r.rows != sink.rows) fail("row count differs from the rows handed over");
    } catch (const JsonError&) {
        if (deepest < JsonScanner::kMaxDepth && wholeDocumentParses(doc)) fail("a valid document was refused");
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

namespace {

// A random document from the shapes the readers care about: objects and arrays nested a few
// levels, names that differ in case only, scalars of every kind; then, for some, a few bytes
// changed or the end cut off.
void value(std::mt19937& rng, std::string& out, int depth) {
    static const char* const names[] = {"a", "A", "b", "data", "Data", "x", "items", "q", "", "n\\u00e9"};
    static const char* const scalars[] = {"1",
                                          "-2",
                                          "3.25",
                                          "1e5",
                                          "-0.0",
                                          "0.00001",
                                          "\"s\"",
                                          "\"t,u\"",
                                          "true",
                                          "false",
                                          "null",
                                          "\"\\\"q\\\"\"",
                                          "12345678901234567890"};
    const unsigned pick = rng() % 10;
    if (depth > 5 || pick < 4) {
        out += scalars[rng() % std::size(scalars)];
        return;
    }
    const bool object = pick < 7;
    out += object ? '{' : '[';
    const unsigned n = rng() % 5;
    for (unsigned i = 0; i < n; ++i) {
        if (i) out += ',';
        if (object) {
            out += '"';
            out += names[rng() % std::size(names)];
            out += "\":";
        }
        value(rng, out, depth + 1);
    }
    out += object ? '}' : ']';
}

}  // namespace

// Usage: json_fuzz_replay [--random N] [FILE|FOLDER ...]
int main(int argc, char** argv) {
    int files = 0;
    const long randomCount = gridlark::test::replayCorpus(argc, argv, files, [](const std::string& bytes) {
        for (int mode = 0; mode < 256; mode += 7) {
            std::string input(1, static_cast<char>(mode));
            input += bytes;
            checkInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        }
    });
    std::mt19937 rng(20261213);
    for (long r = 0; r < randomCount; ++r) {
        std::string input(1, static_cast<char>(rng()));
        value(rng, input, 0);
        if (rng() % 4 == 0 && input.size() > 2) {
            const unsigned edits = 1 + rng() % 3;
            for (unsigned e = 0; e < edits; ++e) {
                const std::size_t at = 1 + rng() % (input.size() - 1);
                static const char bytes[] = "{}[],:\"\\ 0a\x80";
                input[at] = bytes[rng() % (sizeof bytes - 1)];
            }
        }
        if (rng() % 8 == 0 && input.size() > 2) input.resize(1 + rng() % (input.size() - 1));
        checkInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::printf("json_fuzz_replay: %d files, %ld generated inputs, no failure\n", files, randomCount);
    return 0;
}
#endif
