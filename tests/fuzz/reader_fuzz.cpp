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

// A text as code units of W bytes in the given order; a partial unit at the very end is
// 0xFFFFFFFF and is kept with the last line.
struct Units {
    std::string_view data;
    int w;
    bool be;
    std::uint32_t at(std::size_t i) const {
        if (i + static_cast<std::size_t>(w) > data.size()) return 0xFFFFFFFF;
        std::uint32_t u = 0;
        for (int k = 0; k < w; ++k) {
            const auto b = static_cast<std::uint8_t>(data[i + static_cast<std::size_t>(be ? k : w - 1 - k)]);
            u = (u << 8) | b;
        }
        return u;
    }
    std::size_t width() const { return static_cast<std::size_t>(w); }
};

// Where the quoted field whose opening quote is at `open` closes: its closing quote, or npos
// when no quote closes it within `limit` bytes after the opening quote (nor before the end), or
// when the text before the closing quote holds a line end and other text than the separator or a
// line end follows the closing quote (two stray quotes).
std::size_t closingQuote(const Units& u, std::size_t open, std::size_t limit, std::uint32_t separator) {
    const std::size_t w = u.width();
    bool lineEnd = false;
    for (std::size_t j = open + w; j + w <= u.data.size() && j < open + w + limit; j += w) {
        const std::uint32_t c = u.at(j);
        if (c == '\n' || c == '\r') lineEnd = true;
        if (c != '"') continue;
        // At the end of the text (nothing, or a partial unit, follows) the quote closes too. A whole
        // unit of 0xFFFFFFFF (UTF-32) is text, not the end.
        const bool last = j + 2 * w > u.data.size();
        const std::uint32_t next = u.at(j + w);
        if (!last && next == '"') {
            j += w;
            continue;
        }
        const bool ends = last || next == separator || next == '\n' || next == '\r';
        return lineEnd && !ends ? std::string_view::npos : j;
    }
    return std::string_view::npos;
}

// The line rules written as plainly as possible, one unit at a time: a line ends at CR or LF
// outside quoted fields; a quote opens a quoted field only as a field's first unit, and only
// when a closing quote follows within the limit.
std::vector<std::string> referenceLines(const Units& u, std::uint32_t separator, std::size_t limit,
                                        std::uint64_t& unclosed) {
    const std::size_t w = u.width();
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < u.data.size()) {
        std::string line;
        bool ended = false;
        bool fieldStart = true;
        while (i < u.data.size()) {
            const std::uint32_t c = u.at(i);
            if (c == '\n' || c == '\r') {
                ended = true;
                break;
            }
            if (separator != 0 && c == '"' && fieldStart) {
                const std::size_t close = closingQuote(u, i, limit, separator);
                if (close != std::string_view::npos) {
                    line.append(u.data.substr(i, close + w - i));
                    i = close + w;
                    fieldStart = false;
                    continue;
                }
                ++unclosed;
            }
            fieldStart = separator != 0 && c == separator;
            const std::size_t take = std::min(w, u.data.size() - i);
            line.append(u.data.substr(i, take));
            i += take;
        }
        lines.push_back(line);
        if (ended) {
            const std::uint32_t end = u.at(i);
            i += w;
            if (u.at(i) == (end == '\n' ? '\r' : '\n')) i += w;
        }
    }
    return lines;
}

// The fields of a line as units without their quoting, one unit at a time.
std::vector<std::string> referenceFields(const Units& u, std::uint32_t separator) {
    const std::size_t w = u.width();
    const std::size_t n = u.data.size() - u.data.size() % w;
    std::vector<std::string> fields(1);
    bool fieldStart = true;
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t c = u.at(i);
        if (c == '"' && fieldStart) {
            const std::size_t close =
                closingQuote(Units{u.data.substr(0, n), u.w, u.be}, i, ~std::size_t{0} / 2, separator);
            if (close != std::string_view::npos) {
                for (std::size_t j = i + w; j < close; j += w) {
                    fields.back().append(u.data.substr(j, w));
                    if (u.at(j) == '"') j += w;  // the second of a doubled pair
                }
                i = close + w;
                fieldStart = false;
                continue;
            }
        }
        fieldStart = c == separator;
        if (fieldStart) {
            fields.emplace_back();
        } else {
            fields.back().append(u.data.substr(i, w));
        }
        i += w;
    }
    fields.back().append(u.data.substr(n));  // a partial unit at the end belongs to the last field
    return fields;
}

void checkInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return;
    static const int kCodePages[] = {kCodePageUtf8,    1252, 932, kCodePageUtf16LE, kCodePageUtf16BE, 1258,
                                     kCodePageUtf32LE, 936};
    static const std::uint8_t kSeparators[] = {44, 0, 59, 9};
    const int codePage = kCodePages[bytes[0] & 7];
    const std::uint8_t separator = kSeparators[(bytes[0] >> 3) & 3];
    const std::string data(reinterpret_cast<const char*>(bytes + 1), size - 1);

    // Bit 5 picks a tiny buffer so that lines, quotes, pairs and code units cross its borders;
    // bit 6 a short look-ahead for quoted fields.
    const std::size_t bufferSize = (bytes[0] & 0x20) ? 4 + (size % 13) * 4 : TextFile::kBufferSize;
    auto source = MemorySource::view(data);
    TextFile reader(source, codePage, separator, bufferSize);
    if (bytes[0] & 0x40) reader.setQuotedSpanLimit(4 + (size % 7) * 4);
    // Bit 7 keeps the field ends of the lines as they are cut; they must never change the lines.
    reader.keepLineSlots(bytes[0] & 0x80);
    std::vector<FieldSpan> spans;
    const Encoding& encoding = reader.encoding();
    const int w = encoding.unitWidth();
    const bool be = encoding.bigEndian();
    std::vector<std::string> lines;
    std::string_view line;
    std::vector<std::string> fields;
    std::string decoded;
    std::uint64_t total = 0;
    while (reader.readLine(line)) {
        lines.emplace_back(line);
        total += line.size();
        if (const std::uint64_t slot = reader.lineSlot(); slot != 0) {
            // The ends the splitter finds, in the slot's form.
            bool open = false;
            const std::size_t n = scanFields(line, separator, encoding, spans, &open);
            std::uint64_t expected = n;
            for (std::size_t k = 0; k + 1 < n; ++k) expected |= std::uint64_t{spans[k].rawEnd} << (8 * (k + 1));
            if (w != 1 || open || line.size() > 255 || n > TextFile::kSlotFields || slot != expected)
                fail("a line's slot differs from its fields");
            for (std::size_t k = 0; k < n; ++k) {
                if (spans[k].form == FieldForm::joined) fail("a line with a slot has a joined field");
            }
        }
        if (total > data.size()) fail("lines hold more bytes than the source");
        const std::size_t n = splitLine(line, fields, &encoding, separator, 3);
        if (n < 3 || n != fields.size()) fail("field count");
        for (const std::string& f : fields) {
            if (!isValidUtf8(f)) fail("a field is not valid UTF-8");
        }
        if (separator == 0) continue;
        const std::vector<std::string> expected = referenceFields(Units{line, w, be}, separator);
        if (expected.size() > fields.size() || (expected.size() < 3 && fields.size() != 3)) fail("field count differs");
        for (std::size_t k = 0; k < expected.size(); ++k) {
            encoding.decodeWithFallback(expected[k], decoded);
            if (decoded != fields[k]) fail("a field differs from the reference");
        }
    }
    std::uint64_t unclosed = 0;
    const std::string_view text = std::string_view(data).substr(reader.dataStart());
    if (lines != referenceLines(Units{text, w, be}, separator, reader.quotedSpanLimit(), unclosed)) {
        fail("lines differ from the reference");
    }
    if (unclosed != reader.unclosedQuoteLines()) fail("unclosed quotes counted differently");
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
    const long randomCount = gridlark::test::replayCorpus(argc, argv, files, checkInput);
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
