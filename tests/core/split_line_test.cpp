#include "core/reading/split_line.h"

#include <gtest/gtest.h>

#include <random>

#include "core/reading/preamble.h"
#include "utf16_bytes.h"

namespace gridlark {
namespace {

using Fields = std::vector<std::string>;

TEST(SplitLine, CommaTable) {
    const struct {
        std::string line;
        int minimum;
        Fields fields;
    } cases[] = {
        {"a,b,c", -1, {"a", "b", "c"}},
        {"a,,b,", -1, {"a", "", "b", ""}},
        {"\"a,b\",c", -1, {"a,b", "c"}},
        {"\"a\"\"b\",c", -1, {"a\"b", "c"}},
        {"x\"y\"z,w", -1, {"x\"y\"z", "w"}},  // a quote inside a field is a character
        {"a\"b,c", -1, {"a\"b", "c"}},
        {"a\"b,c", 3, {"a\"b", "c", ""}},
        {"12\" pizza,3", -1, {"12\" pizza", "3"}},
        {"1,This \"quotes\" must be escaped,3", -1, {"1", "This \"quotes\" must be escaped", "3"}},
        {"A,B\",C", -1, {"A", "B\"", "C"}},
        {"A, \"B\" ,C", -1, {"A", " \"B\" ", "C"}},
        {"1,\"I forgot to close this one,3", -1, {"1", "\"I forgot to close this one", "3"}},
        {"\"ab\"\",c", -1, {"\"ab\"\"", "c"}},  // never closed: doubled quotes stay as written
        {"\"\"\"", -1, {"\"\"\""}},
        {"\"\"\"\"", -1, {"\""}},
        {"x,\"", -1, {"x", "\""}},
        {"a,b", 4, {"a", "b", "", ""}},
        {"a,b,c", 2, {"a", "b", "c"}},  // minimum never cuts
        {"", -1, {""}},                 // an empty line is one empty field
        {"", 3, {"", "", ""}},
        {"\"\",x", -1, {"", "x"}},
        {"\"multi\nline\",2", -1, {"multi\nline", "2"}},
        {"\"\"\"quoted\"\" start\"\" x\",1", -1, {"\"quoted\" start\" x", "1"}},
        {"\"a\"\"b\"tail,c", -1, {"a\"btail", "c"}},  // after the closing quote: kept
        {"\"y\"\xC3\xA9,c", -1, {"y\xC3\xA9", "c"}},
        {"\"ab\"cd", -1, {"abcd"}},
        {"\"ab\"c\"d,e", -1, {"abc\"d", "e"}},
        {"\"a,\"b,c", -1, {"a,b", "c"}},
        {"a,\"b\nc\"d,e", -1, {"a", "\"b\nc\"d", "e"}},  // over lines with text after the quote: no field
        {std::string("a\0b,c", 5), -1, {std::string("a\0b", 3), "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Fields fields = {"stale"};
        EXPECT_EQ(splitLine(c.line, fields, nullptr, 44, c.minimum), c.fields.size());
        EXPECT_EQ(fields, c.fields);
    }
}

TEST(SplitLine, SeparatorNoneAndOthers) {
    Fields fields;
    EXPECT_EQ(splitLine("a,b;\"c", fields, nullptr, 0, 3), 3u);
    EXPECT_EQ(fields, (Fields{"a,b;\"c", "", ""}));
    EXPECT_EQ(splitLine("a,b;\"c", fields, nullptr, 0, -1), 1u);
    EXPECT_EQ(splitLine("1;2,5;\"x;y\"", fields, nullptr, 59, -1), 3u);
    EXPECT_EQ(fields, (Fields{"1", "2,5", "x;y"}));
    EXPECT_EQ(splitLine("a\tb", fields, nullptr, 9, -1), 2u);
}

TEST(SplitLine, DecodesEachFieldWithFallback) {
    Fields fields;
    splitLine("caf\xC3\xA9,caf\xE9", fields, &cachedEncoding(kCodePageUtf8), 44, -1);
    EXPECT_EQ(fields, (Fields{"caf\xC3\xA9", "caf\xC3\xA9"}));
    splitLine("\xC8\xE6,x", fields, &cachedEncoding(10082), 44, -1);
    EXPECT_EQ(fields, (Fields{"\xC4\x8C\xC4\x87", "x"}));  // Čć
    splitLine("\x93\xFA\x96\x7B,\"\x8C\xEA,\"", fields, &cachedEncoding(932), 44, -1);
    EXPECT_EQ(fields, (Fields{"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E,"}));  // 日本 / 語,
}

TEST(SplitLine, Utf16BothOrders) {
    const std::u16string text = u"a,\"b,\u00e9\",\u4E22";
    std::string le, be;
    for (char16_t c : text) {
        le += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        be += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    }
    const Fields expected = {"a", "b,\xC3\xA9", "\xE4\xB8\xA2"};
    Fields fields;
    EXPECT_EQ(splitLine(le, fields, &cachedEncoding(kCodePageUtf16LE), 44, -1), 3u);
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(splitLine(be, fields, &cachedEncoding(kCodePageUtf16BE), 44, -1), 3u);
    EXPECT_EQ(fields, expected);
}

// A UTF-16 field with half a surrogate pair keeps its other characters; the half becomes U+FFFD.
TEST(SplitLine, Utf16LoneSurrogateIsReplacedNotTheField) {
    const std::u16string text =
        u"a\xD800"
        u"b,c";
    Fields fields;
    EXPECT_EQ(splitLine(test::u16le(text), fields, &cachedEncoding(kCodePageUtf16LE), 44, -1), 2u);
    EXPECT_EQ(fields, (Fields{"a\xEF\xBF\xBD"
                              "b",
                              "c"}));
}

// The text's last line may end in half a unit (an odd last byte of UTF-16): it stays visible as
// U+FFFD at the end of the last field, quoted or not, in both byte orders.
TEST(SplitLine, AUnitCutShortStaysInTheLastField) {
    const struct {
        std::string le;  // UTF-16LE bytes; the big-endian form is made from them
        Fields fields;
    } cases[] = {
        {test::u16le(u"a,b") + "c", {"a", "b\xEF\xBF\xBD"}},
        {test::u16le(u"a,") + "c", {"a", "\xEF\xBF\xBD"}},
        {test::u16le(u"a,\"x,y\"") + "c", {"a", "x,y\xEF\xBF\xBD"}},
        {test::u16le(u"a,\"x\"\"y\"") + "c", {"a", "x\"y\xEF\xBF\xBD"}},
        {test::u16le(u"\"x\"z") + "c",
         {"x"
          "z\xEF\xBF\xBD"}},
        {test::u16le(u"a,b"), {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.le);
        Fields fields;
        EXPECT_EQ(splitLine(c.le, fields, &cachedEncoding(kCodePageUtf16LE), 44, -1), c.fields.size());
        EXPECT_EQ(fields, c.fields);
        std::string be = c.le;
        for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
        EXPECT_EQ(splitLine(be, fields, &cachedEncoding(kCodePageUtf16BE), 44, -1), c.fields.size());
        EXPECT_EQ(fields, c.fields);
    }
}

TEST(SplitLine, ScanFieldsReportsRangesAndForms) {
    std::vector<FieldSpan> spans;
    bool unclosed = false;
    ASSERT_EQ(scanFields("ab,\"c,d\",\"e\"\"f\",\"g\"h,\"i", 44, cachedEncoding(kCodePageUtf8), spans, &unclosed), 5u);
    const struct {
        std::uint32_t begin, length, rawEnd;
        FieldForm form;
    } expected[] = {
        {0, 2, 2, FieldForm::plain},     // ab
        {4, 3, 8, FieldForm::plain},     // "c,d": the text inside the quotes
        {9, 6, 15, FieldForm::escaped},  // "e""f": from the opening quote
        {16, 4, 20, FieldForm::joined},  // "g"h
        {21, 2, 23, FieldForm::plain},   // "i never closed: as written
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spans[i].begin, expected[i].begin);
        EXPECT_EQ(spans[i].length, expected[i].length);
        EXPECT_EQ(spans[i].rawEnd, expected[i].rawEnd);
        EXPECT_EQ(spans[i].form, expected[i].form);
    }
    EXPECT_TRUE(unclosed);
    unclosed = false;
    scanFields("a,\"b\"", 44, cachedEncoding(kCodePageUtf8), spans, &unclosed);
    EXPECT_FALSE(unclosed);
}

// Lines of one-byte units are cut 64 bytes at a time when their quotes pair up plainly, and by
// the rule machine otherwise; UTF-16 lines always go through the machine a unit at a time. Random
// lines of the characters that matter, long enough to cross blocks, and the same lines made of
// whole fields (quoted, doubled, over lines) so that most take the fast way, must cut alike.
TEST(SplitLine, BlocksCutAsTheRulesDo) {
    std::mt19937 rng(7);
    const std::string alphabet = "ab,\"\"\n\r;";
    const std::string fields[] = {"abc", "\"x,y\"", "\"a\"\"b\"", "\"\"", "", "\"l\nm\"", "12\" x", "\"q\"r"};
    std::vector<FieldSpan> narrow, wide;
    int pairedLines = 0;
    // And each kind of quote put at every place around the first blocks' edges.
    const std::string edges[] = {",\"ab\"c,d", ",\"a\"\"b\",c", ",\"x,y\",z", ",\"p\"\"\"", ",q\"r,s"};
    for (int i = -150; i < 20000; ++i) {
        std::string line;
        const std::size_t length = rng() % 200;
        if (i < 0) {
            const int place = i + 150;
            line = std::string(static_cast<std::size_t>(50 + place % 30), 'a') + edges[place / 30];
            line += std::string(static_cast<std::size_t>(place % 7), 'b');
        } else if (i % 2 == 0) {
            for (std::size_t k = 0; k < length; ++k) line += alphabet[rng() % alphabet.size()];
        } else {
            while (line.size() < length) {
                if (!line.empty()) line += ',';
                line += fields[rng() % (i % 4 == 1 ? 6 : 8)];  // every other one from the plain kinds only
            }
        }
        SCOPED_TRACE(line);
        bool narrowUnclosed = false, wideUnclosed = false;
        const std::size_t n = scanFields(line, ',', cachedEncoding(kCodePageUtf8), narrow, &narrowUnclosed);
        ASSERT_EQ(scanFields(test::u16le(std::u16string(line.begin(), line.end())), ',',
                             cachedEncoding(kCodePageUtf16LE), wide, &wideUnclosed),
                  n);
        ASSERT_EQ(narrowUnclosed, wideUnclosed);
        for (std::size_t f = 0; f < n; ++f) {
            ASSERT_EQ(narrow[f].begin * 2, wide[f].begin) << f;
            ASSERT_EQ(narrow[f].length * 2, wide[f].length) << f;
            ASSERT_EQ(narrow[f].rawEnd * 2, wide[f].rawEnd) << f;
            ASSERT_EQ(narrow[f].form, wide[f].form) << f;
        }
        // The rules alone (what the full pass takes once the short path declines) give the same.
        std::vector<FieldSpan> byRules;
        bool byRulesUnclosed = false;
        ASSERT_EQ(scanFieldsByRules(line, ',', cachedEncoding(kCodePageUtf8), byRules, &byRulesUnclosed), n);
        ASSERT_EQ(byRulesUnclosed, narrowUnclosed);
        for (std::size_t f = 0; f < n; ++f) {
            ASSERT_EQ(byRules[f].begin, narrow[f].begin) << f;
            ASSERT_EQ(byRules[f].length, narrow[f].length) << f;
            ASSERT_EQ(byRules[f].rawEnd, narrow[f].rawEnd) << f;
            ASSERT_EQ(byRules[f].form, narrow[f].form) << f;
        }
        // The field ends alone, as the full pass takes them: where the short path answers, the
        // same ends, on a line that had neither an unclosed quote nor a joined field.
        std::vector<std::uint32_t> ends = {7};  // what was there stays
        if (scanPairedFieldEnds(line, ',', ends)) {
            ++pairedLines;
            ASSERT_FALSE(narrowUnclosed);
            ASSERT_EQ(ends.size(), n + 1);
            for (std::size_t f = 0; f < n; ++f) {
                ASSERT_EQ(ends[f + 1], narrow[f].rawEnd) << f;
                ASSERT_NE(narrow[f].form, FieldForm::joined) << f;
            }
        } else {
            ASSERT_EQ(ends, std::vector<std::uint32_t>{7});
        }
    }
    // Both answers occur: the plain kinds of fields always pair up.
    EXPECT_GT(pairedLines, 5000);
    EXPECT_LT(pairedLines, 19000);
}

// The full pass's short path takes only lines whose quotes pair up plainly; any other line is
// left to the rules (false), whatever its length.
TEST(SplitLine, FieldEndsOfPlainlyPairedLines) {
    const struct {
        std::string line;
        bool paired;
        std::vector<std::uint32_t> ends;
    } cases[] = {
        {"", true, {0}},
        {"a,,b", true, {1, 2, 4}},
        {"x,\"y,z\",\"\"", true, {1, 7, 10}},
        {"\"a\"\"b\",c", true, {6, 8}},
        {"\"l\nm\",2", true, {5, 7}},
        {"1,\"no end,3", false, {}},
        {"\"open", false, {}},
        {"a,\"b\"c,d", false, {}},  // text after the closing quote: a joined field
        {"12\" x,y", false, {}},    // a quote inside a plain field
        {"a,\"b\"\"", false, {}},   // the last quote doubles, nothing closes
    };
    for (const auto& c : cases) {
        for (const std::size_t pad : {std::size_t{0}, std::size_t{61}, std::size_t{64}}) {
            // The same line after a plain first field that moves it across the block edges.
            const std::string line = pad ? std::string(pad, 'p') + "," + c.line : c.line;
            SCOPED_TRACE(line);
            std::vector<std::uint32_t> ends;
            ASSERT_EQ(scanPairedFieldEnds(line, ',', ends), c.paired);
            if (!c.paired) {
                EXPECT_TRUE(ends.empty());
                continue;
            }
            std::vector<std::uint32_t> expected;
            if (pad) expected.push_back(static_cast<std::uint32_t>(pad));
            for (const std::uint32_t e : c.ends)
                expected.push_back(e + (pad ? static_cast<std::uint32_t>(pad) + 1 : 0));
            EXPECT_EQ(ends, expected);
        }
    }
}

TEST(SplitLine, DequoteKeepsTextAfterTheClosingQuote) {
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"\"a\"\"b\"", u"a\"b"},
        {u"\"a\"\"b\"cd\"e", u"a\"bcd\"e"},
        {u"\"never closed\"\"", u"\"never closed\"\""},
        {u"plain", u"plain"},
        {u"\"\u4E22\"\"\"", u"\u4E22\""},  // U+4E22 holds the byte of a quote
        {u"", u""},
    };
    for (const auto& c : cases) {
        std::string out;
        const std::string narrow(c.in.begin(), c.in.end());
        if (c.in.find(u'\u4E22') == std::u16string::npos) {
            dequoteField(narrow, out);
            EXPECT_EQ(out, std::string(c.out.begin(), c.out.end()));
        }
        for (const bool bigEndian : {false, true}) {
            dequoteField(test::utf16Bytes(c.in, bigEndian), out, 2, bigEndian);
            EXPECT_EQ(out, test::utf16Bytes(c.out, bigEndian));
        }
    }
}

}  // namespace
}  // namespace gridlark
