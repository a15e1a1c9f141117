#include "core/reading/split_line.h"

#include <gtest/gtest.h>

#include "core/reading/preamble.h"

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
        {"x\"y\"z,w", -1, {"y\"", "w"}},
        {"a\"b,c", -1, {}},
        {"a\"b,c", 3, {"", "", ""}},
        {"a,b", 4, {"a", "b", "", ""}},
        {"a,b,c", 2, {"a", "b", "c"}},  // minimum never cuts
        {"", -1, {""}},                 // an empty line is one empty field
        {"", 3, {"", "", ""}},
        {"\"\",x", -1, {"", "x"}},
        {"\"multi\nline\",2", -1, {"multi\nline", "2"}},
        {"\"\"\"quoted\"\" start\"\" x\",1", -1, {"\"quoted\" start\" x", "1"}},
        {"\"a\"\"b\"tail,c", -1, {"a\"b", "c"}},  // after the closing quote: dropped
        {"\"y\"\xC3\xA9,c", -1, {"y\"", "c"}},    // the last character is dropped whole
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

TEST(SplitLine, ScanFieldsReportsRanges) {
    std::vector<FieldSpan> spans;
    ASSERT_EQ(scanFields("ab,\"c,d\",\"e\"\"f\"", 44, cachedEncoding(kCodePageUtf8), spans), 3u);
    EXPECT_EQ(spans[0].begin, 0u);
    EXPECT_EQ(spans[0].length, 2u);
    EXPECT_EQ(spans[1].begin, 4u);
    EXPECT_EQ(spans[1].length, 3u);
    EXPECT_EQ(spans[1].quotes, 2u);
    EXPECT_EQ(spans[2].quotes, 4u);
}

}  // namespace
}  // namespace gridlark
