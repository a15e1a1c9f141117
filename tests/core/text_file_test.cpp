#include "core/reading/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/reading/preamble.h"
#include "core/reading/split_line.h"
#include "support/temp_folder.h"
#include "utf16_bytes.h"

namespace gridlark {
namespace {

using Lines = std::vector<std::string>;

// Collects the lines as readLn gives them, in the source's own bytes, then asks once more through
// readLine. A reader that has come to its end must keep saying so, whichever of the two calls
// asks, rather than repeat a line or start over.
Lines readAll(const std::string& bytes, int codePage, std::uint8_t separator) {
    auto source = MemorySource::view(bytes);
    TextFile reader(source, codePage, separator);
    Lines lines;
    std::string line;
    while (reader.readLn(line)) lines.push_back(line);
    std::string_view after;
    EXPECT_FALSE(reader.readLine(after));  // stays at the end
    return lines;
}

using test::u16be;
using test::u16le;

// A CR and an LF side by side, in either order, end one line; two of the same kind end two, with
// an empty line between. A line end closes a line and opens none, so "a" LF is one line, a lone LF
// is one empty line and an empty source gives none.
TEST(TextFile, LineEnds) {
    const struct {
        const char* name;
        std::string bytes;
        // 44 is the comma. With 0 there are no fields for a quote to open, so a line feed between
        // quotes cuts: x,"a LF b",y is two lines here but one under 44.
        std::uint8_t separator;
        Lines lines;
    } cases[] = {
        {"no final line end", "a,b\nc,d", 44, {"a,b", "c,d"}},
        {"one final LF adds nothing", "a\n", 44, {"a"}},
        {"LF LF at the end gives an empty line", "a\n\n", 44, {"a", ""}},
        {"CR LF, LF CR, CR, LF each end one line", "a\r\nb\n\rc\rd\ne", 44, {"a", "b", "c", "d", "e"}},
        {"CR CR gives an empty line", "a\r\rb", 44, {"a", "", "b"}},
        {"LF LF gives an empty line", "a\n\nb", 0, {"a", "", "b"}},
        {"CR LF CR LF", "a\r\n\r\nb", 0, {"a", "", "b"}},
        {"quoted line feed stays with a separator", "x,\"a\nb\",y\nz", 44, {"x,\"a\nb\",y", "z"}},
        {"quotes do not count without a separator", "x,\"a\nb\",y", 0, {"x,\"a", "b\",y"}},
        {"quoted CR LF", "\"1\r\n2\",3\r\n4", 44, {"\"1\r\n2\",3", "4"}},
        {"empty source", "", 44, {}},
        {"only a line end", "\n", 44, {""}},
        {"a real NUL byte is data", std::string("a\0b\n", 4), 44, {std::string("a\0b", 3)}},
        {"a quote never closed is a character", "a,\"b\nc", 44, {"a,\"b", "c"}},
        {"a quote inside a field never spans", "a,b\"\nc,\"d", 44, {"a,b\"", "c,\"d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.bytes, kCodePageUtf8, c.separator), c.lines);
    }
}

TEST(TextFile, LongLinesAndBufferBorders) {
    // Every case is placed relative to the buffer size rather than a fixed number, so the borders
    // stay under test if that size changes.
    const std::size_t border = TextFile::kBufferSize;
    const std::string longLine(40000, 'x');
    // Five bytes short of the border: the comma, the quote, a, b and the line feed fill the buffer
    // exactly, and c starts the next one. The reader must remember across the refill that it is
    // inside a quoted field, or the line would be cut after ab.
    const std::string beforeBorder(border - 5, 'p');
    const struct {
        const char* name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"40,000-byte line", longLine + "\n" + "b", {longLine, "b"}},
        {"quoted cell across the border",
         beforeBorder + ",\"ab\ncd\nef\",z\nlast",
         {beforeBorder + ",\"ab\ncd\nef\",z", "last"}},
        {"CR LF split by the border",
         std::string(border - 1, 'q') + "\r\nnext",
         {std::string(border - 1, 'q'), "next"}},
        {"line end as the last byte of a full buffer",
         std::string(border - 1, 'q') + "\n",
         {std::string(border - 1, 'q')}},
        {"three buffers in one line",
         std::string(3 * border + 7, 'L') + "\nz",
         {std::string(3 * border + 7, 'L'), "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.bytes, kCodePageUtf8, 44), c.lines);
    }
}

using Rows = std::vector<std::vector<std::string>>;

// An ASCII text in an encoding of every code-unit width, with its byte-order mark.
std::string encodeAscii(const std::string& text, int codePage) {
    // Pads each character with zero bytes to the unit's width. The character goes first in
    // little-endian order and last in big-endian: for width 2, a comma is 2C 00 or 00 2C. This is
    // right for ASCII only, where one byte holds the whole value.
    const auto unitBytes = [&](int width, bool bigEndian) {
        std::string out;
        for (const char c : text) {
            std::string unit(static_cast<std::size_t>(width), '\0');
            unit[bigEndian ? static_cast<std::size_t>(width - 1) : 0] = c;
            out += unit;
        }
        return out;
    };
    switch (codePage) {
        case kCodePageUtf16LE: return "\xFF\xFE" + unitBytes(2, false);
        case kCodePageUtf16BE: return "\xFE\xFF" + unitBytes(2, true);
        // The lengths are given because these marks hold zero bytes, at which a string built from
        // the bare literal would stop. The UTF-32LE mark also begins with the whole UTF-16LE mark,
        // so a reader has to rule out the longer one first.
        case kCodePageUtf32LE: return std::string("\xFF\xFE\0\0", 4) + unitBytes(4, false);
        case kCodePageUtf32BE: return std::string("\0\0\xFE\xFF", 4) + unitBytes(4, true);
        // UTF-8 text goes out as it is, without a mark.
        default: return text;
    }
}

// Lines cut by `reader` and split into UTF-8 cells.
Rows readRows(TextFile& reader) {
    Rows rows;
    std::string_view line;
    std::vector<std::string> fields;
    while (reader.readLine(line)) {
        // Splits the line before the next read, so the view need not outlive it. The line is still
        // in the file's encoding, hence the reader's own encoding, which a mark may have changed,
        // and not the code page asked for.
        splitLine(line, fields, &reader.encoding(), 44, -1);
        rows.push_back(fields);
    }
    return rows;
}

// The line cutter and the splitter follow one quote rule: a quote opens a quoted field only as
// a field's first character, and a quoted field the text never closes opened none. Each case
// is read in every code-unit width, with buffers of 8 bytes (every border under load) and of
// the usual size, and from a mapped file.
// A text, the rows read from it and the lines with an unclosed quote counted.
struct QuoteCase {
    const char* name;
    std::string text;
    Rows rows;
    std::uint64_t unclosed;
};

TEST(TextFile, StrayQuotesNeverSwallowLines) {
    // Text after a closing quote is accepted within one line ("ab"cd reads as abcd) but rules out
    // a field over several lines. In the case that counts 2, the quote before b finds its partner
    // before d, where neither separator nor line end follows, so it opened nothing; the quote
    // before d then has no partner either. A doubled quote closes nothing: "open stays unclosed
    // although two quotes follow on the next line.
    const QuoteCase cases[] = {
        {"quote inside a field", "id,name\n1,12\" pizza\n2,x\n", {{"id", "name"}, {"1", "12\" pizza"}, {"2", "x"}}, 0},
        {"quotes inside a field",
         "1,This \"quotes\" must be escaped,3\n4",
         {{"1", "This \"quotes\" must be escaped", "3"}, {"4"}},
         0},
        {"quote ending a field", "A,B\",C\nD,E,F", {{"A", "B\"", "C"}, {"D", "E", "F"}}, 0},
        {"quote after a space", "A, \"B\" ,C", {{"A", " \"B\" ", "C"}}, 0},
        {"text after the closing quote", "\"ab\"cd,e\nf,g", {{"abcd", "e"}, {"f", "g"}}, 0},
        {"a quote that never closes",
         "1,\"I forgot to close this one,3\n4,5,6\n",
         {{"1", "\"I forgot to close this one", "3"}, {"4", "5", "6"}},
         1},
        {"never closed, CR LF", "a,\"b\r\nc\r\n", {{"a", "\"b"}, {"c"}}, 1},
        {"never closed, doubled quotes later", "x,\"open\ny,\"\"\nz", {{"x", "\"open"}, {"y", ""}, {"z"}}, 1},
        {"a quoted cell across lines", "a,\"multi\nline\",b\nc,d,e", {{"a", "multi\nline", "b"}, {"c", "d", "e"}}, 0},
        // Two stray quotes lines apart, the second with text right after it, make no multi-line cell.
        {"closed on a later line, text after it", "a,\"b\nc\n\"d,e", {{"a", "\"b"}, {"c"}, {"\"d", "e"}}, 2},
        {"closed on a later line, then the line end", "a,\"b\nc\"\nd", {{"a", "b\nc"}, {"d"}}, 0},
        {"doubled quotes", "a,\"x\"\"y\",b", {{"a", "x\"y", "b"}}, 0},
        {"quote then quote later in the field", "\"ab\"c\"d,e", {{"abc\"d", "e"}}, 0},
        {"a closing quote as the last byte", "a,\"b\nc\"", {{"a", "b\nc"}}, 0},
    };
    const int codePages[] = {kCodePageUtf8, kCodePageUtf16LE, kCodePageUtf16BE, kCodePageUtf32LE, kCodePageUtf32BE};
    const test::TempFolder folder("gridlark-quotes-");
    for (const auto& c : cases) {
        for (const int codePage : codePages) {
            const std::string bytes = encodeAscii(c.text, codePage);
            for (const std::size_t bufferSize : {std::size_t{8}, TextFile::kBufferSize}) {
                SCOPED_TRACE(std::string(c.name) + ", code page " + std::to_string(codePage) + ", buffer " +
                             std::to_string(bufferSize));
                auto source = MemorySource::view(bytes);
                // The reader is told UTF-8 whatever the text is in, so the wide texts come out
                // right only through their marks. Eight bytes hold four UTF-16 units or two UTF-32
                // ones, so fields, quotes and the look-ahead all run over refills.
                TextFile reader(source, kCodePageUtf8, 44, bufferSize);
                EXPECT_EQ(readRows(reader), c.rows);
                EXPECT_EQ(reader.unclosedQuoteLines(), c.unclosed);
            }
            SCOPED_TRACE(std::string(c.name) + ", code page " + std::to_string(codePage) + ", mapped");
            auto reader = TextFile::open(folder.write("q.csv", bytes), 44, kCodePageUtf8);
            ASSERT_TRUE(reader->mapLines());
            EXPECT_EQ(readRows(*reader), c.rows);
            EXPECT_EQ(reader->unclosedQuoteLines(), c.unclosed);
        }
    }
}

// Lines of one-byte units whose quotes pair up plainly are cut 64 bytes at a time, other lines
// by the rule machine, which UTF-16 text always goes through. Random texts of the characters
// that matter, and texts of whole fields (quoted, doubled, over lines), must give the same rows
// and the same count of unclosed quotes either way, with the default look-ahead and a short one.
// A quoted field of n x's. Made in place: GCC 12 warns falsely (-Wrestrict) on "\"" + a temporary.
std::string quotedRun(std::size_t n) {
    std::string field(n + 2, 'x');
    field.front() = field.back() = '"';
    return field;
}

// A random text of up to 1,500 bytes: bytes drawn from `alphabet` when it is not empty, else
// fields drawn from the first `kinds` of `fields`, each followed by a comma or a line end.
template <std::size_t N>
std::string randomText(std::mt19937& rng, const std::string& alphabet, const std::string (&fields)[N],
                       std::size_t kinds) {
    std::string text;
    const std::size_t length = rng() % 1500;
    while (text.size() < length) {
        if (!alphabet.empty()) {
            text += alphabet[rng() % alphabet.size()];
        } else {
            text += fields[rng() % kinds];
            text += rng() % 5 == 0 ? (rng() % 2 ? "\n" : "\r\n") : ",";
        }
    }
    return text;
}

TEST(TextFile, BlocksCutLinesAsTheRulesDo) {
    std::mt19937 rng(11);
    const std::string alphabet = "ab,\"\"\n\r";
    const std::string fields[] = {"abc",         "\"x,y\"",  "\"a\"\"b\"", "\"\"",  "",
                                  quotedRun(40), "\"l\nm\"", "12\" x",     "\"q\"r"};
    for (int i = 0; i < 3000; ++i) {
        // Every other text from the plain kinds only.
        const std::string text = randomText(rng, i % 2 == 0 ? alphabet : "", fields, i % 4 == 1 ? 6 : 9);
        const std::size_t limit = i % 3 == 0 ? 32 : TextFile::kQuotedSpanLimit;
        // The look-ahead is in bytes: twice as many for UTF-16.
        const auto cut = [&](const std::string& bytes, std::size_t unitWidth, std::uint64_t& unclosed) {
            auto source = MemorySource::view(bytes);
            TextFile reader(source, kCodePageUtf8, 44);
            reader.setQuotedSpanLimit(limit * unitWidth);
            Rows rows = readRows(reader);
            unclosed = reader.unclosedQuoteLines();
            return rows;
        };
        SCOPED_TRACE(text);
        std::uint64_t narrowUnclosed = 0, wideUnclosed = 0;
        ASSERT_EQ(cut(text, 1, narrowUnclosed), cut(encodeAscii(text, kCodePageUtf16LE), 2, wideUnclosed));
        ASSERT_EQ(narrowUnclosed, wideUnclosed);
    }
}

// The field ends a reader keeps as it cuts a line (lineSlot) are the ones the splitter finds in
// that line: the count in the low byte, each end but the last in the bytes above. A line with
// more fields, over 255 bytes, or not cut 64 bytes at a time has none; keeping them never
// changes the lines.
TEST(TextFile, LineSlotsHoldTheEndsTheSplitterFinds) {
    std::mt19937 rng(23);
    const std::string alphabet = "ab,\"\"\n\r";
    const std::string fields[] = {"abc",         "\"x,y\"",  "\"a\"\"b\"", "\"\"",   "",
                                  quotedRun(70), "\"l\nm\"", "12\" x",     "\"q\"r", "\"open"};
    int withSlot = 0, without = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text =
            randomText(rng, i % 3 == 0 ? alphabet : "", fields, i % 3 == 1 ? 7 : std::size(fields));
        SCOPED_TRACE(text);
        const std::size_t limit = i % 4 == 0 ? 32 : TextFile::kQuotedSpanLimit;
        auto plainSource = MemorySource::view(text);
        TextFile plain(plainSource, kCodePageUtf8, 44);
        plain.setQuotedSpanLimit(limit);
        auto source = MemorySource::view(text);
        TextFile reader(source, kCodePageUtf8, 44);
        reader.setQuotedSpanLimit(limit);
        reader.keepLineSlots(true);
        std::string_view line, plainLine;
        std::vector<FieldSpan> spans;
        while (reader.readLine(line)) {
            ASSERT_TRUE(plain.readLine(plainLine));
            ASSERT_EQ(line, plainLine);
            ASSERT_EQ(plain.lineSlot(), 0u);
            const std::uint64_t slot = reader.lineSlot();
            if (slot == 0) {
                ++without;
                continue;
            }
            ++withSlot;
            bool unclosed = false;
            const std::size_t n = scanFields(line, 44, cachedEncoding(kCodePageUtf8), spans, &unclosed);
            ASSERT_FALSE(unclosed);
            ASSERT_LE(line.size(), 255u);
            ASSERT_LE(n, TextFile::kSlotFields);
            std::uint64_t expected = n;
            for (std::size_t f = 0; f < n; ++f) {
                ASSERT_NE(spans[f].form, FieldForm::joined) << f;
                if (f + 1 < n) expected |= std::uint64_t{spans[f].rawEnd} << (8 * (f + 1));
            }
            ASSERT_EQ(slot, expected);
        }
        ASSERT_FALSE(plain.readLine(plainLine));
    }
    // Both kinds of line occur often.
    EXPECT_GT(withSlot, 5000);
    EXPECT_GT(without, 5000);
}

// A large mapped text is cut in parts at once: the reader of a later part starts at a line start
// guessed near its share, without knowing the quotes before it. The guess holds exactly when the
// reader before it, stopped there, comes to a line that starts there; the part's lines are then
// the whole text's lines from there on, with the rest of its unclosed quotes. Where it fails,
// the reader before reads on and gives the whole text's lines.
TEST(TextFile, PartsReadTheLinesOfTheWholeWhereTheirStartHolds) {
    test::TempFolder folder("gridlark_parts_");
    std::mt19937 rng(5);
    const std::string fields[] = {"abc",      "\"x,y\"",      "\"a\"\"b\"", "\"\"",   "",
                                  "\"l\nm\"", "\"l\r\n\nm\"", "12\" x",     "\"q\"r", quotedRun(40)};
    const std::string ends[] = {"\n", "\r\n", "\n\r", "\r", "\n\n"};
    struct Line {
        std::size_t at;
        std::string text;
        bool operator==(const Line&) const = default;
    };
    const auto readAll = [](TextFile& reader, std::vector<Line>& out) {
        std::string_view line;
        while (reader.readLine(line)) {
            const std::string_view text = reader.mappedText();
            out.push_back({static_cast<std::size_t>(line.data() - text.data()), std::string(line)});
        }
    };
    int held = 0, failed = 0;
    for (int i = 0; i < 300; ++i) {
        std::string text;
        const std::size_t length = 20 + rng() % 3000;
        while (text.size() < length) {
            text += fields[rng() % std::size(fields)];
            text += rng() % 4 == 0 ? ends[rng() % std::size(ends)] : ",";
        }
        const std::size_t limit = i % 3 == 0 ? 32 : TextFile::kQuotedSpanLimit;
        const std::string path = folder.write(std::to_string(i) + ".csv", text);
        const auto open = [&] {
            auto reader = TextFile::open(path, 44, kCodePageUtf8);
            EXPECT_TRUE(reader->mapLines());
            reader->setQuotedSpanLimit(limit);
            return reader;
        };
        std::vector<Line> whole;
        std::uint64_t wholeUnclosed = 0;
        {
            auto reader = open();
            readAll(*reader, whole);
            wholeUnclosed = reader->unclosedQuoteLines();
        }
        for (int k = 0; k < 4; ++k) {
            auto first = open();
            std::string_view line;
            ASSERT_TRUE(first->readLine(line));
            std::vector<Line> before{{0, std::string(line)}};
            const std::size_t start = first->lineStartNear(rng() % text.size());
            if (start == std::string_view::npos || start <= first->nextLineAt()) continue;
            SCOPED_TRACE(text + "\nstarting at " + std::to_string(start));
            auto part = first->partFrom(start);
            ASSERT_NE(part, nullptr);
            first->stopAt(start);
            readAll(*first, before);
            const auto wholeFrom =
                std::find_if(whole.begin(), whole.end(), [&](const Line& l) { return l.at >= start; });
            const bool startsLine = wholeFrom != whole.end() && wholeFrom->at == start;
            ASSERT_EQ(first->nextLineAt() == start, startsLine);
            if (startsLine) {
                ++held;
                std::vector<Line> after;
                readAll(*part, after);
                EXPECT_EQ(before, std::vector<Line>(whole.begin(), wholeFrom));
                EXPECT_EQ(after, std::vector<Line>(wholeFrom, whole.end()));
                EXPECT_EQ(first->unclosedQuoteLines() + part->unclosedQuoteLines(), wholeUnclosed);
            } else {
                ++failed;
                first->stopAt(std::string_view::npos);
                readAll(*first, before);
                EXPECT_EQ(before, whole);
                EXPECT_EQ(first->unclosedQuoteLines(), wholeUnclosed);
            }
        }
    }
    EXPECT_GT(held, 200);  // both ways are taken often
    EXPECT_GT(failed, 20);
}

// A quoted field still open after the look-ahead limit opened none; one closed within it spans.
TEST(TextFile, QuotedFieldLookAheadIsBounded) {
    const std::string inside(40, 'x');
    // The limit is 32 bytes. In the second case 40 characters, a line feed and y put the closing
    // quote 42 bytes after the opening one, so the line ends at the line feed and the opening
    // quote stays as a character. The quote after y stands inside a field and is not counted,
    // which leaves 1.
    const QuoteCase cases[] = {
        {"closes within the limit", "a,\"x\ny\",b\nc", {{"a", "x\ny", "b"}, {"c"}}, 0},
        {"closes beyond the limit", "a,\"" + inside + "\ny\",b\nc", {{"a", "\"" + inside}, {"y\"", "b"}, {"c"}}, 1},
    };
    for (const auto& c : cases) {
        // The small buffer is a quarter of the limit, so the look-ahead has to reach over several
        // refills and still stop at the same place.
        for (const std::size_t bufferSize : {std::size_t{8}, TextFile::kBufferSize}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufferSize));
            auto source = MemorySource::view(c.text);
            TextFile reader(source, kCodePageUtf8, 44, bufferSize);
            reader.setQuotedSpanLimit(32);
            EXPECT_EQ(readRows(reader), c.rows);
            EXPECT_EQ(reader.unclosedQuoteLines(), c.unclosed);
        }
    }
}

// A line longer than a row may be ends the read with its number, never as a row cut short, in
// every encoding width, through small and large buffers (a stream never ending its line stops
// before its buffer grows past the limit) and through a mapped file.
TEST(TextFile, ALineLongerThanARowMayBeIsRefused) {
    const std::string ok(40, 'x'), tooLong(41, 'y');
    const struct {
        int codePage;
        std::string text;
    } cases[] = {
        {kCodePageUtf8, ok + "\n" + ok + "\n" + tooLong + "\nz"},
        {kCodePageUtf8, ok + "\n" + ok + "\n" + std::string(100000, 'y')},
        {kCodePageUtf16LE, u16le(u"a\nb\n") + std::string(42, 'y') + u16le(u"\n")},
    };
    for (const auto& c : cases) {
        for (const std::size_t bufferSize : {std::size_t{8}, TextFile::kBufferSize}) {
            SCOPED_TRACE(std::to_string(c.codePage) + ", buffer " + std::to_string(bufferSize));
            auto source = MemorySource::view(c.text);
            TextFile reader(source, c.codePage, 44, bufferSize);
            reader.setMaxLineBytes(40);
            std::string_view line;
            int read = 0;
            try {
                while (reader.readLine(line)) ++read;
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Line 3 is longer than 40 bytes.");
            }
            EXPECT_EQ(read, 2);
        }
    }
    test::TempFolder folder("gridlark_long_line_");
    const std::string file = folder.write("long.csv", ok + "\n" + tooLong + "\n");
    auto mapped = TextFile::open(file, 44, kCodePageUtf8);
    mapped->mapLines();
    mapped->setMaxLineBytes(40);
    std::string_view line;
    ASSERT_TRUE(mapped->readLine(line));
    EXPECT_THROW(mapped->readLine(line), std::runtime_error);
}

TEST(TextFile, ByteOrderMarkOverridesAndIsNotPartOfTheLine) {
    {
        // The literal is in two pieces because c, a and f are hex digits: written together, the
        // last escape would swallow them.
        auto source = MemorySource::view(
            "\xEF\xBB\xBF"
            "caf\xC3\xA9,1\n");
        // Windows-1252 is asked for and must lose to the mark. Under it, C3 A9 would be two
        // characters and the text would come out longer than expected.
        TextFile reader(source, 1252, 44);
        EXPECT_EQ(reader.encoding().codePage(), kCodePageUtf8);
        EXPECT_EQ(reader.dataStart(), 3u);
        std::string text;
        ASSERT_TRUE(reader.readLnText(text));
        EXPECT_EQ(text, "caf\xC3\xA9,1");
    }
    {
        // No mark: the caller's encoding holds; the ANSI pseudo code page reads UTF-8.
        auto source = MemorySource::view("caf\xC3\xA9");
        TextFile reader(source, kNoEncoding, 44);
        EXPECT_EQ(reader.encoding().codePage(), kCodePageAnsi);
        std::string text;
        ASSERT_TRUE(reader.readLnText(text));
        EXPECT_EQ(text, "caf\xC3\xA9");
    }
    {
        // Not valid in the encoding: read as Windows-1252.
        auto source = MemorySource::view("caf\xE9");
        TextFile reader(source, kCodePageUtf8, 44);
        std::string text;
        ASSERT_TRUE(reader.readLnText(text));
        EXPECT_EQ(text, "caf\xC3\xA9");
    }
}

// The expected lines hold no U+FEFF, so the mark must be skipped before the first line. The cases
// without a mark depend on the caller's code page alone and lose no bytes at the start.
TEST(TextFile, WideEncodingsAreCutOnWholeCodeUnits) {
    const struct {
        const char* name;
        std::string bytes;
        int codePage;
        std::vector<std::u16string> lines;
        int expectedCodePage;
    } cases[] = {
        {"UTF-16LE with mark and CR LF",
         "\xFF\xFE" + u16le(u"a,b\r\nc,d\r\n"),
         kCodePageUtf8,
         {u"a,b", u"c,d"},
         kCodePageUtf16LE},
        {"UTF-16BE with mark and lone LF",
         "\xFE\xFF" + u16be(u"a,b\nc\rd"),
         kCodePageUtf8,
         {u"a,b", u"c", u"d"},
         kCodePageUtf16BE},
        {"UTF-16LE without mark starts at byte 0", u16le(u"xy\nz"), kCodePageUtf16LE, {u"xy", u"z"}, kCodePageUtf16LE},
        {"UTF-16BE without mark, LF CR", u16be(u"xy\n\rz"), kCodePageUtf16BE, {u"xy", u"z"}, kCodePageUtf16BE},
        // U+0A0D has the bytes of CR and LF, U+4E22 the byte of a quote: neither cuts a line.
        {"characters holding line-end and quote bytes",
         "\xFF\xFE" + u16le(u"\u0A0D,\u4E22\nq"),
         kCodePageUtf8,
         {u"\u0A0D,\u4E22", u"q"},
         kCodePageUtf16LE},
        {"quoted line feed in UTF-16",
         "\xFF\xFE" + u16le(u"\"a\nb\",c\nd"),
         kCodePageUtf8,
         {u"\"a\nb\",c", u"d"},
         kCodePageUtf16LE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = MemorySource::view(c.bytes);
        TextFile reader(source, c.codePage, 44);
        EXPECT_EQ(reader.encoding().codePage(), c.expectedCodePage);
        std::vector<std::u16string> lines;
        std::string line;
        while (reader.readLn(line)) {
            EXPECT_EQ(line.size() % 2, 0u);
            std::u16string units;
            // The bound keeps an odd last byte from being paired with one past the end, since the
            // EXPECT above reports it but does not stop the test.
            for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
                // The names fit little-endian order; in big-endian text the first byte is the high
                // one, so 00 78 gives x. The casts keep bytes from 80 up from turning negative and
                // filling the upper bits.
                const auto lo = static_cast<unsigned char>(line[i]), hi = static_cast<unsigned char>(line[i + 1]);
                units.push_back(reader.isUnicodeBE() ? char16_t((lo << 8) | hi) : char16_t(lo | (hi << 8)));
            }
            lines.push_back(units);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(TextFile, Utf32LoadsLineByLine) {
    const std::string bom("\xFF\xFE\x00\x00", 4);
    std::string body;
    for (char32_t c : std::u32string(U"a,\U0001F600\r\nb,c")) {
        // Writes the lowest byte first: U+1F600 becomes 00 F6 01 00.
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
    }
    const std::string bytes = bom + body;
    auto source = MemorySource::view(bytes);
    TextFile reader(source, kCodePageUtf8, 44);
    // Taken for UTF-16LE, whose mark these bytes also begin with, the text would be full of NUL
    // characters, so nothing after this would mean anything.
    ASSERT_EQ(reader.encoding().codePage(), kCodePageUtf32LE);
    std::string_view line;
    std::vector<std::string> fields;
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(splitLine(line, fields, &reader.encoding(), 44, -1), 2u);
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "\xF0\x9F\x98\x80"}));
    ASSERT_TRUE(reader.readLine(line));
    splitLine(line, fields, &reader.encoding(), 44, -1);
    EXPECT_EQ(fields, (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(reader.readLine(line));
}

TEST(TextFile, PositionAndEofForProgress) {
    const std::string bytes = "\xEF\xBB\xBF" + std::string(TextFile::kBufferSize + 10, 'a') + "\nb";
    auto source = MemorySource::view(bytes);
    TextFile reader(source, kCodePageUtf8, 44);
    EXPECT_EQ(reader.totalSizeBytes(), bytes.size());
    EXPECT_EQ(reader.position(), 0u);
    std::string_view line;
    ASSERT_TRUE(reader.readLine(line));
    // End of file is about bytes fetched, not lines handed out. The first line is 10 bytes longer
    // than a buffer, so finding its end takes a second fill, which brings in the rest of the
    // source. The line b is still to come, and a loop that stopped on eof() would lose it.
    EXPECT_TRUE(reader.eof());
    // The position counts from after the mark while the total includes it, so here it ends 3 bytes
    // short of the total.
    EXPECT_EQ(reader.position(), bytes.size() - 3);
    ASSERT_TRUE(reader.readLine(line));
    EXPECT_EQ(line, "b");
    EXPECT_FALSE(reader.readLine(line));
}

TEST(TextFile, MissingFileThrowsWithItsName) {
    try {
        // The error has to come from open itself, before any read. If nothing is thrown, the next
        // line fails the test.
        TextFile::open("/nonexistent/gridlark/none.csv", 44, kCodePageUtf8);
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/gridlark/none.csv"), std::string::npos);
    }
}

}  // namespace
}  // namespace gridlark
