// Fuzz target for the line reader and the field splitter.
//
// The first input byte picks the encoding and the separator, the rest is the source. Every line
// the reader delivers is compared with a plain byte-at-a-time reference cutter, and every line is
// split and decoded; any difference or invalid UTF-8 aborts.
//
// Built as a libFuzzer target with clang; with gcc a replay main runs the corpus folders given on
// the command line and a fixed number of generated inputs (see main below).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/reading/encoding.h"
#include "core/reading/preamble.h"
#include "core/reading/split_line.h"
#include "core/reading/text_file.h"

namespace {

using namespace gridlark;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "reader_fuzz: %s\n", what);
    std::abort();
}

// The line rules written as plainly as possible: code units of W bytes in the given order; a
// partial unit at the very end belongs to the last line.
std::vector<std::string> referenceLines(std::string_view data, bool quotes, int w, bool be) {
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        if (i + static_cast<std::size_t>(w) > data.size()) return 0xFFFFFFFF;
        std::uint32_t u = 0;
        for (int k = 0; k < w; ++k) {
            const auto b = static_cast<std::uint8_t>(data[i + static_cast<std::size_t>(be ? k : w - 1 - k)]);
            u = (u << 8) | b;
        }
        return u;
    };
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < data.size()) {
        std::string line;
        unsigned q = 0;
        bool ended = false;
        while (i < data.size()) {
            const std::uint32_t c = unit(i);
            if (quotes && c == '"') ++q;
            if ((c == '\n' || c == '\r') && q % 2 == 0) {
                ended = true;
                break;
            }
            const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(w), data.size() - i);
            line.append(data.substr(i, take));
            i += take;
        }
        lines.push_back(line);
        if (ended) {
            const std::uint32_t end = unit(i);
            i += static_cast<std::size_t>(w);
            if (unit(i) == (end == '\n' ? '\r' : '\n')) i += static_cast<std::size_t>(w);
        }
    }
    return lines;
}

void checkInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return;
    static const int kCodePages[] = {kCodePageUtf8,    1252, 932, kCodePageUtf16LE, kCodePageUtf16BE, 1258,
                                     kCodePageUtf32LE, 936};
    static const std::uint8_t kSeparators[] = {44, 0, 59, 9};
    const int codePage = kCodePages[bytes[0] & 7];
    const std::uint8_t separator = kSeparators[(bytes[0] >> 3) & 3];
    const std::string data(reinterpret_cast<const char*>(bytes + 1), size - 1);

    // Bit 5 picks a tiny buffer so that lines, quotes, pairs and code units cross its borders.
    const std::size_t bufferSize = (bytes[0] & 0x20) ? 4 + (size % 13) * 4 : TextFile::kBufferSize;
    auto source = MemorySource::view(data);
    TextFile reader(source, codePage, separator, bufferSize);
    std::vector<std::string> lines;
    std::string_view line;
    std::vector<std::string> fields;
    std::uint64_t total = 0;
    while (reader.readLine(line)) {
        lines.emplace_back(line);
        total += line.size();
        if (total > data.size()) fail("lines hold more bytes than the source");
        const std::size_t n = splitLine(line, fields, &reader.encoding(), separator, 3);
        if (n < 3 || n != fields.size()) fail("field count");
        for (const std::string& f : fields) {
            if (!isValidUtf8(f)) fail("a field is not valid UTF-8");
        }
    }
    const std::string_view text = std::string_view(data).substr(reader.dataStart());
    if (lines != referenceLines(text, separator != 0, reader.encoding().unitWidth(), reader.encoding().bigEndian())) {
        fail("lines differ from the reference");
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

// Usage: reader_fuzz_replay [--random N] [FILE|FOLDER ...]
int main(int argc, char** argv) {
    int files = 0;
    const long randomCount = gridlark::test::replayCorpus(argc, argv, files, [](const std::string& bytes) {
        checkInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    });
    // Generated inputs from a fixed random sequence, drawn from the bytes that matter to the rules.
    std::mt19937 rng(20261212);
    const std::uint8_t alphabet[] = {'a', 'b',  ',',  ';',  '\t', '"',  '"',  '\r', '\n',
                                     0,   0xC3, 0xA9, 0xFF, 0xFE, 0xEF, 0xBB, 0xBF, 0x93};
    for (long r = 0; r < randomCount; ++r) {
        std::string bytes(1 + rng() % 64, '\0');
        bytes[0] = static_cast<char>(rng());
        for (std::size_t k = 1; k < bytes.size(); ++k) bytes[k] = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        checkInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("reader_fuzz_replay: %d files, %ld generated inputs, no failure\n", files, randomCount);
    return 0;
}
#endif
