#include <gtest/gtest.h>

#include "core/filter/filter_engine.h"
#include "core/reading/preamble.h"
#include "core/table/table.h"

namespace gridlark {
namespace {

using D = DataType;
using Rows = std::vector<std::int64_t>;

// A table with the order column: grid columns 0 No., 1 name, 2 qty, 3 day (serial), 4 flag.
struct Fixture {
    Table table;
    std::vector<DataType> types{D::dtNumber, D::dtString, D::dtDouble, D::dtDate, D::dtBoolean};
    Fixture() {
        DataInfo info;
        table.setDataInfo(info);
        table.setEncoding(kCodePageUtf8);
        table.setActiveFileName("f.csv");
        for (const char* line : {"name,qty,day,flag", "Việt,5,45291,true", "VIỆT,12,45292,false", "viet,20,45293,true",
                                 "abc,3,45294,false", "abcd,100,45295,true", "a,150,45296,true", "b,,0,false"}) {
            table.addRow(line);
        }
        table.addColumns(0);
    }
    Rows boxes(const std::vector<std::pair<int, std::string>>& texts, bool fold = false) {
        FilterOptions options;
        options.removeAccents = fold;
        const AccentFolder folder = removeAccentMarks;
        std::vector<Condition> conditions;
        for (const auto& [column, text] : texts) {
            conditions.push_back(*parseFilterBox(text, column, types[static_cast<std::size_t>(column)], options.format,
                                                 fold ? &folder : nullptr));
        }
        return runFilter(table, conditions, {}, types, options, nullptr).rows;
    }
    Rows search(const std::string& text, bool fold = false) {
        FilterOptions options;
        options.removeAccents = fold;
        return runFilter(table, {}, text, types, options, nullptr).rows;
    }
};

TEST(FilterEngine, AccentFolding) {
    EXPECT_EQ(removeAccentMarks("Vi\xE1\xBB\x87t"), "Viet");
    EXPECT_EQ(removeAccentMarks("VI\xE1\xBB\x86T \xC4\x90\xC3\xA0 N\xE1\xBA\xB5ng"), "VIET Da Nang");
    EXPECT_EQ(removeAccentMarks("\xC3\xA4\xC3\xB1\xC3\xA7"), "\xC3\xA4\xC3\xB1\xC3\xA7");  // ä ñ ç stay
    EXPECT_EQ(removeAccentMarks("e\xCC\x81"), "e\xCC\x81");                                // combining mark stays
    EXPECT_EQ(removeAccentMarks(std::string("\xE1\xBB\x87" "a\0\xE1\xBB\x87", 8)), "ea");  // up to the first NUL
}

TEST(FilterEngine, BoxListsCombineAsThePartSays) {
    Fixture f;
    const struct {
        int column;
        const char* text;
        Rows rows;
    } cases[] = {
        {1, "a,b", {0, 4, 5, 6, 7}},                 // contains a or contains b
        {2, ">=10,<=20", {0, 2, 3}},                 // both
        {1, "<>a,<>b", {0, 1, 2, 3, 4, 5}},          // neither
        {2, "1-5,10-20", {0, 1, 2, 3, 4}},           // either range
        {1, "abc,<>abcd", {0, 4}},                   // contains abc and differs from abcd
        {1, "\"abc\"", {0, 4}},                      // equality
        {1, "ab*", {0, 4, 5}},                       // begins with
        {2, "null", {0, 7}},                         // empty cells
        {2, "<>null", {0, 1, 2, 3, 4, 5, 6}},
        {1, "zzz", {0}},                             // nothing: only the header row
        {1, "*", {0}},                               // contains an empty operand: no cell
        {0, "3", {0, 3}},                            // the record number of the order column
        {3, ">45294", {0, 5, 6}},                    // typed date serials
        {4, "true", {0, 1, 3, 5, 6}},
        {2, ">=x", {0}},                             // an operand that did not convert matches nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f.boxes({{c.column, c.text}}), c.rows);
    }
    EXPECT_EQ(f.boxes({{1, "a"}, {2, ">100"}}), (Rows{0, 6}));  // every column must hold
}

TEST(FilterEngine, AccentInsensitiveOption) {
    Fixture f;
    EXPECT_EQ(f.boxes({{1, "vi\xE1\xBB\x87t"}}, true), (Rows{0, 1, 2, 3}));  // Việt, VIỆT, viet
    EXPECT_EQ(f.boxes({{1, "vi\xE1\xBB\x87t"}}, false), (Rows{0, 1, 2}));    // việt in any case
    EXPECT_EQ(f.search("vi\xE1\xBB\x87t", true), (Rows{0, 1, 2, 3}));
}

TEST(FilterEngine, SearchTexts) {
    Fixture f;
    EXPECT_EQ(f.search("2>100"), (Rows{0, 6}));        // column 2 only, typed
    EXPECT_EQ(f.search("abc"), (Rows{0, 4, 5}));       // any column contains
    EXPECT_EQ(f.search("0=6"), (Rows{0, 6}));          // the order column's record number
    EXPECT_EQ(f.search("4=1"), (Rows{0, 1, 3, 5, 6})); // a number on a Boolean column: non-zero is true
    EXPECT_EQ(f.search("1=a,b"), (Rows{0, 4, 5, 6, 7}));  // =a (contains a on text) or b
    EXPECT_EQ(f.search("*"), (Rows{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(f.search("2=null"), (Rows{0, 7}));
    EXPECT_EQ(f.search("9=x"), (Rows{0}));             // a column beyond the last one
}

TEST(FilterEngine, CancelledRunKeepsItsRows) {
    Fixture f;
    FilterOptions options;
    std::vector<Condition> conditions{*parseFilterBox("a,b", 1, D::dtString, options.format)};
    const FilterRun run = runFilter(f.table, conditions, {}, f.types, options, nullptr,
                                    [](const Rows&, std::int64_t, std::int64_t row, std::int64_t) { return row < 5; });
    EXPECT_TRUE(run.cancelled);
    EXPECT_EQ(run.rows, (Rows{0, 4, 5}));
    EXPECT_EQ(run.lastRow, 5);
    std::atomic<bool> cancel{true};
    EXPECT_EQ(runFilter(f.table, conditions, {}, f.types, options, &cancel).rows, Rows{0});
}

// Tables large enough to be filtered in parts on several threads give what one pass would: every
// match in row order, and a run stopped from the progress callback keeps a prefix of them.
TEST(FilterEngine, LargeTablesGiveTheSameRowsInOrder) {
    Table table;
    table.setDataInfo(DataInfo{});
    table.setActiveFileName("big.csv");
    table.addRow("n,word");
    const std::int64_t n = kParallelRows * 3 + 17;
    for (std::int64_t i = 1; i <= n; ++i) table.addRow(std::to_string(i) + (i % 7 == 0 ? ",Việt" : ",other"));
    table.addColumns(0);
    const std::vector<DataType> types{D::dtNumber, D::dtDouble, D::dtString};
    FilterOptions options;
    options.removeAccents = true;
    const AccentFolder fold = removeAccentMarks;
    std::vector<Condition> conditions{*parseFilterBox("viet", 2, D::dtString, options.format, &fold)};
    Rows expected{0};
    for (std::int64_t i = 7; i <= n; i += 7) expected.push_back(i);
    std::int64_t lastReported = 0;
    bool ordered = true;
    const FilterRun run = runFilter(table, conditions, {}, types, options, nullptr,
                                    [&](const Rows&, std::int64_t, std::int64_t row, std::int64_t total) {
                                        ordered = ordered && row >= lastReported && row < total;
                                        lastReported = row;
                                        return true;
                                    });
    EXPECT_FALSE(run.cancelled);
    EXPECT_EQ(run.rows, expected);
    EXPECT_EQ(run.matches, static_cast<std::int64_t>(expected.size()) - 1);
    EXPECT_EQ(run.lastRow, n);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(runFilter(table, {}, "viet", types, options, nullptr).rows, expected);  // search text, too

    // Stopped after 1,000 matches: the rows kept are the first ones, in order.
    const FilterRun stopped = runFilter(table, conditions, {}, types, options, nullptr,
                                        [](const Rows& rows, std::int64_t, std::int64_t, std::int64_t) {
                                            return rows.size() < 1001;
                                        });
    EXPECT_TRUE(stopped.cancelled);
    ASSERT_GE(stopped.rows.size(), 1001u);
    EXPECT_TRUE(std::equal(stopped.rows.begin(), stopped.rows.end(), expected.begin()));
}

}  // namespace
}  // namespace gridlark
