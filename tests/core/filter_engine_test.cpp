#include "core/filter/filter_engine.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <thread>

#include "core/filter/text_compare.h"
#include "core/reading/preamble.h"
#include "core/table/table.h"
#include "core/util/page_memory.h"
#include "support/table_fixture.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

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
        std::vector<FilterBox> filled;
        for (const auto& [column, text] : texts) filled.push_back({column, text});
        return runFilter(table, conditionsOfBoxes(filled, types, options).conditions, {}, types, options, nullptr).rows;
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
    EXPECT_EQ(removeAccentMarks(std::string("\xE1\xBB\x87"
                                            "a\0\xE1\xBB\x87",
                                            8)),
              "ea");  // up to the first NUL
}

TEST(FilterEngine, BoxListsCombineAsThePartSays) {
    Fixture f;
    const struct {
        int column;
        const char* text;
        Rows rows;
    } cases[] = {
        {1, "a,b", {0, 4, 5, 6, 7}},         // contains a or contains b
        {2, ">=10,<=20", {0, 2, 3}},         // both
        {1, "<>a,<>b", {0, 1, 2, 3, 4, 5}},  // neither
        {2, "1-5,10-20", {0, 1, 2, 3, 4}},   // either range
        {1, "abc,<>abcd", {0, 4}},           // contains abc and differs from abcd
        {1, "\"abc\"", {0, 4}},              // equality
        {1, "ab*", {0, 4, 5}},               // begins with
        {2, "null", {0, 7}},                 // empty cells
        {2, "<>null", {0, 1, 2, 3, 4, 5, 6}},
        {1, "zzz", {0}},           // nothing: only the header row
        {1, "*", {0}},             // contains an empty operand: no cell
        {0, "3", {0, 3}},          // the record number of the order column
        {3, ">45294", {0, 5, 6}},  // typed date serials
        {4, "true", {0, 1, 3, 5, 6}},
        {2, ">=x", {0}},  // an operand that did not convert matches nothing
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
    EXPECT_EQ(f.search("2>100"), (Rows{0, 6}));   // column 2 only, typed
    EXPECT_EQ(f.search("abc"), (Rows{0, 4, 5}));  // any column contains
    EXPECT_EQ(f.search("0=6"), (Rows{0, 6}));     // the order column's record number
    // A Boolean cell is found by its own words only: a number in a search is no "true".
    EXPECT_EQ(f.search("4=true"), (Rows{0, 1, 3, 5, 6}));
    EXPECT_EQ(f.search("4=1"), (Rows{0}));
    EXPECT_EQ(f.search("0"), (Rows{0, 7}));               // the day 0; no "false" cell
    EXPECT_EQ(f.search("1=a,b"), (Rows{0, 4, 5, 6, 7}));  // =a (contains a on text) or b
    EXPECT_EQ(f.search("*"), (Rows{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(f.search("2=null"), (Rows{0, 7}));
    EXPECT_EQ(f.search("9=x"), (Rows{0}));            // a column beyond the last one
    EXPECT_EQ(f.search("99999999999>1"), (Rows{0}));  // beyond int's range: no column, no failure
    EXPECT_EQ(f.search("1,99999999999=abc"), (Rows{0, 4, 5}));
}

// In a number column of a table read with a decimal comma, a comma between digits in a box is
// the decimal mark and a semicolon separates values (a comma elsewhere still does); other columns
// and tables read with a decimal point keep the comma as the separator.
TEST(FilterEngine, DecimalCommaBoxesHoldDecimals) {
    auto t =
        test::makeTable({"name;price", "a;2,5", "b;5,5", "c;5,50", "d;10,25", "e;3", "f;5"}, true, true, false, 59);
    const std::vector<DataType> types{D::dtNumber, D::dtString, D::dtDouble};
    FilterOptions comma;
    comma.format.decimal = ',';
    const auto rows = [&](int column, const std::string& text, const FilterOptions& options) {
        return runFilter(*t, conditionsOfBoxes({{column, text}}, types, options).conditions, {}, types, options,
                         nullptr)
            .rows;
    };
    const struct {
        const char* box;
        Rows rows;
    } cases[] = {
        {">=5,5", {0, 2, 3, 4}},  // 5,5  5,50  10,25
        {"5,50", {0, 2, 3}},      // equal to 5.5
        {"2,5;3", {0, 1, 5}},     // two values
        {"2,5; 3", {0, 1, 5}},    //
        {"3, 5", {0, 5, 6}},      // a comma with a blank after it separates
        {"2,5-5", {0, 1, 5, 6}},  // a range of decimals
    };
    for (const auto& c : cases) EXPECT_EQ(rows(2, c.box, comma), c.rows) << c.box;
    EXPECT_EQ(rows(1, "a,b", comma), (Rows{0, 1, 2}));  // a text column: the comma separates
    FilterOptions point;
    EXPECT_EQ(rows(1, "a;b", point), (Rows{0}));  // with a decimal point a semicolon is text
}

// A box or search holding a cell's own text finds that cell, whatever its letters: both sides
// are lowered by one rule (a context-sensitive rule for the operand alone made "İzmir" and a
// final "Σ" miss their own cells).
TEST(FilterEngine, ACellsOwnTextFindsIt) {
    Table table;
    DataInfo info;
    info.addColumnOrder = false;
    table.setDataInfo(info);
    table.setEncoding(kCodePageUtf8);
    table.setActiveFileName("t.csv");
    for (const char* line : {"city", "\xC4\xB0zmir", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "Ankara"}) table.addRow(line);
    table.addColumns(0);
    const std::vector<DataType> types{D::dtString};
    FilterOptions options;
    const struct {
        const char* text;
        Rows rows;
    } cases[] = {
        {"\xC4\xB0zmir", {0, 1}},                      // İzmir
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {0, 2}},  // ΟΔΟΣ
        {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", {0, 2}},  // οδοσ
        {"ankara", {0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Condition> box{*parseFilterBox(c.text, 0, D::dtString, options.format)};
        EXPECT_EQ(runFilter(table, box, {}, types, options, nullptr).rows, c.rows);
        EXPECT_EQ(runFilter(table, {}, c.text, types, options, nullptr).rows, c.rows);
    }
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

    // A numeric range, twice: the parts fill the kept numbers side by side, then read them.
    const std::vector<Condition> range{*parseFilterBox(">=99990,<=100010", 1, D::dtDouble, options.format)};
    Rows inRange{0};
    for (std::int64_t i = 99990; i <= 100010; ++i) inRange.push_back(i);
    EXPECT_EQ(runFilter(table, range, {}, types, options, nullptr).rows, inRange);
    EXPECT_EQ(runFilter(table, range, {}, types, options, nullptr).rows, inRange);

    // An edited cell is read anew by the next run, whatever block it lies in; the block reads
    // give way to the edit overlay.
    table.setCell(100000, 0, "5");
    table.setCell(99995, 0, "x");
    inRange.erase(std::remove(inRange.begin(), inRange.end(), std::int64_t{100000}), inRange.end());
    inRange.erase(std::remove(inRange.begin(), inRange.end(), std::int64_t{99995}), inRange.end());
    EXPECT_EQ(runFilter(table, range, {}, types, options, nullptr).rows, inRange);

    // Stopped after 1,000 matches: the rows kept are the first ones, in order.
    const FilterRun stopped =
        runFilter(table, conditions, {}, types, options, nullptr,
                  [](const Rows& rows, std::int64_t, std::int64_t, std::int64_t) { return rows.size() < 1001; });
    EXPECT_TRUE(stopped.cancelled);
    ASSERT_GE(stopped.rows.size(), 1001u);
    EXPECT_TRUE(std::equal(stopped.rows.begin(), stopped.rows.end(), expected.begin()));
}

// A table of text columns without the order column, one row per line (header first).
std::unique_ptr<Table> textTable(const std::vector<std::string>& lines, int codePage = kCodePageUtf8,
                                 bool fileColumn = false) {
    auto table = std::make_unique<Table>();
    DataInfo info;
    info.addColumnOrder = false;
    info.addColumnFileName = fileColumn;
    table->setDataInfo(info);
    table->setEncoding(codePage);
    table->setActiveFileName("lisbon.csv");
    for (const std::string& line : lines) table->addRow(line);
    table->addColumns(0);
    return table;
}

Rows searchTable(Table& table, const std::string& text) {
    const std::vector<DataType> types(table.fields().size(), D::dtString);
    return runFilter(table, {}, text, types, FilterOptions{}, nullptr).rows;
}

// A search over several columns looks at each row's line before its cells; these rows hold the
// text only in a cell, not in the line's bytes as they stand, or only in the line.
TEST(FilterEngine, SearchFindsCellsWhateverTheirLineHolds) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        int codePage;
        std::string search;
        Rows rows;
    } cases[] = {
        {"dotted capital I lower-cases to i", {"a,b", "x,L\xC4\xB0SBON", "x,LISBOA"}, kCodePageUtf8, "lisbon", {0, 1}},
        {"Kelvin sign lower-cases to k",
         {"a,b",
          "\xE2\x84\xAA"
          "ey,x",
          "x,y"},
         kCodePageUtf8,
         "key",
         {0, 1}},
        {"a quote inside the text", {"a,b", "\"i\"\"x\",y", "ix,y"}, kCodePageUtf8, "i\"x", {0, 1}},
        {"Turkish code page", {"a,b", "x,L\xDDSBON", "x,y"}, 1254, "lisbon", {0, 1}},
        {"a text across two cells is not in either", {"a,b", "xlis,bon", "lisbon,y"}, kCodePageUtf8, "lisbon", {0, 2}},
        {"quoted cells", {"a,b", "\"Lis\"\"bon\",\"LISBON, PT\"", "\"x\",y"}, kCodePageUtf8, "lisbon", {0, 1}},
        {"text after a closing quote joins the cell",
         {"a,b", "\"lis\"bon,y", "lis,bon"},
         kCodePageUtf8,
         "lisbon",
         {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows first: a leaf settles its operand on the first row it tests.
        std::vector<std::string> lines{c.lines[0], "f,g", "f,g"};
        lines.insert(lines.end(), c.lines.begin() + 1, c.lines.end());
        Rows expected;
        for (std::int64_t r : c.rows) expected.push_back(r == 0 ? 0 : r + 2);
        auto table = textTable(lines, c.codePage);
        EXPECT_EQ(searchTable(*table, c.search), expected);
    }

    // An edited cell, the file-name column and split (JSON) rows are not what the line holds.
    auto edited = textTable({"a,b", "x,y", "x,y", "x,z"});
    edited->setCell(3, 1, "in LISBON");
    EXPECT_EQ(searchTable(*edited, "lisbon"), (Rows{0, 3}));

    auto named = textTable({"a,b", "x,y", "x,z"}, kCodePageUtf8, true);
    EXPECT_EQ(searchTable(*named, "lisbon"), (Rows{0, 1, 2}));

    Table split;
    DataInfo info;
    info.addColumnOrder = false;
    split.setDataInfo(info);
    split.setActiveFileName("f.json");
    split.addSplitRow({"a", "b"});
    split.addSplitRow({"x", "y"});
    split.addSplitRow({"lis", "bon"});
    split.addSplitRow({"x", "Lisbon"});
    split.addColumns(0);
    EXPECT_EQ(searchTable(split, "lisbon"), (Rows{0, 3}));
}

// The quick text tests (ASCII operands found in cells as they stand, sixteen positions at a time,
// once per line for a search) agree with testing the prepared (lower-cased) cell, on random
// cells mixing letters that change under lower-casing, quotes, separators and control bytes.
TEST(FilterEngine, QuickTextTestsAgreeWithPreparedCells) {
    const std::vector<std::string> pieces{"a",
                                          "b",
                                          "i",
                                          "k",
                                          "A",
                                          "B",
                                          "I",
                                          "K",
                                          "ab",
                                          "AB",
                                          "iK",
                                          "\xC4\xB0",
                                          "\xE2\x84\xAA",
                                          "\xE1\xBB\x87",
                                          "\xE1\xBB\x86",
                                          "\xC3\x84",
                                          " ",
                                          "\x01",
                                          "\"",
                                          ",",
                                          "\t",
                                          std::string(1, '\0')};
    const std::vector<std::string> needles{"a", "ab", "ba", "ik", "ki", "abab", "aik", "bbbb", "a b", "kab", "e", "ae"};
    std::mt19937 random(20261213);
    std::vector<std::string> lines{"c1,c2,c3"};
    std::vector<std::vector<std::string>> cells;
    for (int r = 0; r < 400; ++r) {
        std::string line;
        std::vector<std::string> row;
        for (int c = 0; c < 3; ++c) {
            std::string cell;
            const int length = static_cast<int>(random() % 24);
            for (int k = 0; k < length; ++k) cell += pieces[random() % pieces.size()];
            row.push_back(cell);
            std::string quoted = "\"";
            for (char ch : cell) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            line += (c ? "," : "") + quoted + "\"";
        }
        lines.push_back(line);
        cells.push_back(row);
    }
    auto table = textTable(lines);
    const std::vector<DataType> types(3, D::dtString);
    std::string scratch;
    for (const bool fold : {false, true}) {
        FilterOptions options;
        options.removeAccents = fold;
        RowMatcher reference(*table, types, options);
        for (const std::string& needle : needles) {
            SCOPED_TRACE(needle + (fold ? " folded" : ""));
            Rows contains{0}, begins{0}, ends{0}, anyColumn{0};
            for (std::int64_t r = 1; r <= 400; ++r) {
                bool inAny = false;
                for (int c = 0; c < 3; ++c) {
                    const std::string text = std::get<std::string>(reference.cellValue(r, c, D::dtString));
                    ASSERT_EQ(table->cell(r, static_cast<std::size_t>(c), scratch), cells[r - 1][c]);
                    const bool has = text.find(needle) != std::string::npos;
                    inAny = inAny || has;
                    if (c == 1) {
                        if (has) contains.push_back(r);
                        if (text.rfind(needle, 0) == 0) begins.push_back(r);
                        if (text.size() >= needle.size() &&
                            text.compare(text.size() - needle.size(), needle.size(), needle) == 0) {
                            ends.push_back(r);
                        }
                    }
                }
                if (inAny) anyColumn.push_back(r);
            }
            const AccentFolder folder = removeAccentMarks;
            const auto box = [&](const std::string& text) {
                const auto condition = *parseFilterBox(text, 1, D::dtString, options.format, fold ? &folder : nullptr);
                return runFilter(*table, {condition}, {}, types, options, nullptr).rows;
            };
            EXPECT_EQ(box(needle), contains);
            EXPECT_EQ(box(needle + "*"), begins);
            EXPECT_EQ(box("*" + needle), ends);
            EXPECT_EQ(runFilter(*table, {}, needle, types, options, nullptr).rows, anyColumn);
        }
    }
}

// Equality of texts follows the collation of the user's locale, also where it is not the bytes:
// a locale that ignores spaces and punctuation (Thai) finds "a b" equal to "ab".
// A contains test reads blocks of sixteen bytes, the last one past the text's end where that
// stays in the page: what lies beyond the text never matches, and a text ending at the end of a
// page whose next page cannot be read is looked at without a fault.
TEST(TextCompare, AsciiContainsSeesOnlyTheText) {
    constexpr std::size_t kPage = 4096;
    char* pages = static_cast<char*>(allocatePages(2 * kPage, kPagesLazy));
#if defined(__linux__)
    ASSERT_EQ(mprotect(pages + kPage, kPage, PROT_NONE), 0);
#endif
    std::mt19937 random(11);
    const char letters[] = "bergBERGx";
    for (int round = 0; round < 20000; ++round) {
        const std::size_t n = random() % 40;
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += letters[random() % 9];
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool expected = lower.find("berg") != std::string::npos;
        // At the end of the readable page, and in the middle of it followed by what would
        // complete a match.
        for (char* at : {pages + kPage - n, pages + 1000 + random() % 16}) {
            std::memcpy(at, text.data(), n);
            if (at + n < pages + kPage) std::memcpy(at + n, "erg berg", 8);
            ASSERT_EQ(asciiContains(std::string_view(at, n), "berg"), expected) << text;
        }
    }
    releasePages(pages, 2 * kPage);
}

TEST(FilterEngine, TextEqualityFollowsTheLocalesCollation) {
    auto table = textTable({"t,u", "a b,1", "ab,2", "a-b,3", "x,4"});
    const std::vector<DataType> types(2, D::dtString);
    const auto equalToAb = [&] {
        FilterOptions options;
        const std::vector<Condition> box{*parseFilterBox("\"ab\"", 0, D::dtString, options.format)};
        return runFilter(*table, box, {}, types, options, nullptr).rows;
    };
    EXPECT_EQ(equalToAb(), (Rows{0, 2}));
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("th"), status);
    Rows thai;
    std::thread([&] { thai = equalToAb(); }).join();  // a new thread makes its collator for the new locale
    icu::Locale::setDefault(before, status);
    EXPECT_EQ(thai, (Rows{0, 1, 2, 3}));
}

// Numbers of typed cells are kept between runs: a second run gives the same rows, and an edit,
// another decimal mark or rows appended since are seen, not answered from the kept numbers.
// Boxes that only compare numbers run on the kept numbers through a compiled form: each row must
// match as the conditions themselves say, on the first run (converting) and the next (kept), with
// empty cells, <>, OR'ed ranges, dates, flags and two boxes at once.
TEST(FilterEngine, NumericBoxesMatchAsTheirConditionsDo) {
    Fixture f;
    const std::vector<std::vector<std::pair<int, std::string>>> cases = {{{2, ">=10,<=20"}},
                                                                         {{2, "1-5,10-20"}},
                                                                         {{2, "<>12"}},
                                                                         {{2, "5"}},
                                                                         {{2, "<>5,<>12"}},
                                                                         {{3, ">45294"}},
                                                                         {{3, "45291-45292,>45295"}},
                                                                         {{4, "true"}},
                                                                         {{4, "<>false"}},
                                                                         {{2, ">3"}, {3, "<45296"}},
                                                                         {{2, "<=100,=150"}},
                                                                         {{2, "<>5,12,>100"}},
                                                                         {{2, ">100,<>5,12"}},
                                                                         {{2, "5-12,<>12"}},
                                                                         {{4, "false,<>true"}}};
    for (const auto& texts : cases) {
        SCOPED_TRACE(texts.front().second);
        std::vector<FilterBox> filled;
        for (const auto& [column, text] : texts) filled.push_back({column, text});
        const std::vector<Condition> boxes = conditionsOfBoxes(filled, f.types, {}).conditions;
        f.table.prepared().clear();
        const std::int64_t rows = f.table.storedRows();
        for (int run = 0; run < 2; ++run) {
            RowMatcher plain(f.table, f.types, {});
            // A block of rows at once: its numbers kept first (on the first run), then tested.
            RowMatcher block(f.table, f.types, {});
            ASSERT_TRUE(block.prepareNumericBoxes(boxes));
            block.keepNumericRows(1, rows);
            std::vector<std::uint8_t> matches(static_cast<std::size_t>(rows - 1));
            ASSERT_TRUE(block.matchNumericRows(1, rows, matches.data()));
            for (std::int64_t r = 1; r < rows; ++r) {
                EXPECT_EQ(matches[static_cast<std::size_t>(r - 1)] != 0, plain.matchBoxes(boxes, r))
                    << "block, run " << run << ", row " << r;
            }
            RowMatcher compiled(f.table, f.types, {});
            ASSERT_TRUE(compiled.prepareNumericBoxes(boxes));
            for (std::int64_t r = 1; r < rows; ++r)
                EXPECT_EQ(compiled.matchNumericBoxes(r), plain.matchBoxes(boxes, r)) << "run " << run << ", row " << r;
        }
        // Rows whose numbers are not kept are left to the test row by row.
        f.table.prepared().clear();
        RowMatcher unkept(f.table, f.types, {});
        ASSERT_TRUE(unkept.prepareNumericBoxes(boxes));
        std::vector<std::uint8_t> matches(static_cast<std::size_t>(rows - 1));
        EXPECT_FALSE(unkept.matchNumericRows(1, rows, matches.data()));
    }
    for (const auto& [column, text] :
         std::vector<std::pair<int, std::string>>{{1, "a"}, {2, ">=x"}, {0, "3"}, {2, "null"}}) {
        RowMatcher m(f.table, f.types, {});
        EXPECT_FALSE(m.prepareNumericBoxes(conditionsOfBoxes({{column, text}}, f.types, {}).conditions)) << text;
    }
}

// A first run reads a number column's plain decimal cells in one pass with their rows' bytes and
// converts the others one by one: either way each row keeps the number its cell converts to
// (whole numbers rounded half away from zero), and a cell without one keeps none; the same once
// the table has an edit (no cell is read from the rows' bytes then).
TEST(FilterEngine, FirstRunKeepsWhatEachCellConvertsTo) {
    Table table;
    table.setDataInfo(DataInfo{});
    table.setEncoding(kCodePageUtf8);
    table.setActiveFileName("f.csv");
    for (const char* line : {"whole,real", "2.5,0.1", "-2.5,-0", "7,+3", "\"8\",.5", " 4 ,5.", "1e2,\"1.5\"", ",x",
                             "x,", "12345678901234567,1234567890123456", "-0.5,745.29", "short", "0.49999,-12.75"}) {
        table.addRow(line);
    }
    table.addColumns(0);
    const std::vector<DataType> types{D::dtNumber, D::dtNumber, D::dtDouble};
    const std::int64_t rows = table.storedRows();
    const std::vector<Condition> boxes = conditionsOfBoxes({{1, ">0"}, {2, ">0"}}, types, {}).conditions;
    std::string scratch;
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "as loaded");
        if (edited) table.setCell(3, 1, "9.5");
        table.decodeRows(0, rows);
        table.prepared().clear();
        RowMatcher matcher(table, types, {});
        ASSERT_TRUE(matcher.prepareNumericBoxes(boxes));
        matcher.beginBlock(1, rows);
        matcher.keepNumericRows(1, rows);
        std::vector<std::uint8_t> matches(static_cast<std::size_t>(rows - 1));
        ASSERT_TRUE(matcher.matchNumericRows(1, rows, matches.data()));  // every row's number kept
        for (std::int64_t r = 1; r < rows; ++r) {
            for (int column : {1, 2}) {
                SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(column));
                const std::string text(table.cell(r, static_cast<std::size_t>(column - 1), scratch));
                const std::optional<double> expected = convertNumber(text, types[static_cast<std::size_t>(column)], {});
                double kept = 0;
                ASSERT_EQ(matcher.cellNumber(r, column, types[static_cast<std::size_t>(column)], kept),
                          expected.has_value())
                    << text;
                if (expected) {
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(kept), std::bit_cast<std::uint64_t>(*expected)) << text;
                }
            }
        }
    }
}

// Boxes of text tests only are tested a block of rows at a time: the same rows as one by one.
TEST(FilterEngine, TextBoxesMatchAsTheirConditionsDo) {
    Fixture f;
    const std::vector<std::vector<std::pair<int, std::string>>> cases = {
        {{1, "a,b"}}, {{1, "<>a,<>b"}},         {{1, "abc,<>abcd"}}, {{1, "\"abc\""}},         {{1, "ab*"}},
        {{1, "*a"}},  {{1, "vi,<>viet"}},       {{1, "zzz,a"}},      {{1, "a,<>a,b"}},         {{1, ">b"}},
        {{2, ">=x"}}, {{1, "a"}, {1, "<>abc"}}, {{1, "i"}},          {{1, "<>a"}, {2, ">=x"}}, {{1, "ab,<>abc,d"}},
    };
    const std::int64_t rows = f.table.storedRows();
    for (const auto& texts : cases) {
        SCOPED_TRACE(texts.front().second);
        std::vector<FilterBox> filled;
        for (const auto& [column, text] : texts) filled.push_back({column, text});
        const std::vector<Condition> boxes = conditionsOfBoxes(filled, f.types, {}).conditions;
        RowMatcher block(f.table, f.types, {});
        ASSERT_TRUE(block.plainTextBoxes(boxes));
        block.beginBlock(1, rows);
        std::vector<std::uint8_t> matches(static_cast<std::size_t>(rows - 1));
        block.matchTextRows(boxes, 1, rows, matches.data());
        RowMatcher plain(f.table, f.types, {});
        for (std::int64_t r = 1; r < rows; ++r)
            EXPECT_EQ(matches[static_cast<std::size_t>(r - 1)] != 0, plain.matchBoxes(boxes, r)) << "row " << r;
    }
    for (const auto& [column, text] : std::vector<std::pair<int, std::string>>{{2, ">5"}, {0, "3"}, {4, "true"}}) {
        RowMatcher m(f.table, f.types, {});
        EXPECT_FALSE(m.plainTextBoxes(conditionsOfBoxes({{column, text}}, f.types, {}).conditions)) << text;
    }
}

TEST(FilterEngine, KeptNumbersFollowTheTable) {
    Fixture f;
    const Rows range{0, 2, 3};
    EXPECT_EQ(f.boxes({{2, ">=10,<=20"}}), range);
    EXPECT_GT(f.table.prepared().bytes(), 0u);
    EXPECT_EQ(f.boxes({{2, ">=10,<=20"}}), range);
    EXPECT_EQ(f.search("2>=10"), (Rows{0, 2, 3, 5, 6}));

    f.table.setCell(4, 1, "15");                // row 4 (abc, 3) now holds 15
    EXPECT_GT(f.table.prepared().bytes(), 0u);  // only the edited cell is converted again
    EXPECT_EQ(f.boxes({{2, ">=10,<=20"}}), (Rows{0, 2, 3, 4}));

    f.table.addRow("late,11,45297,true");
    EXPECT_EQ(f.boxes({{2, ">=10,<=20"}}), (Rows{0, 2, 3, 4, 8}));

    // "1,5" is 1.5 with a decimal comma and no number with a decimal point.
    f.table.setCell(1, 1, "1,5");
    FilterOptions comma;
    comma.format.decimal = ',';
    std::vector<Condition> lessThanTwo{*parseFilterBox("<2", 2, D::dtDouble, comma.format)};
    EXPECT_EQ(runFilter(f.table, lessThanTwo, {}, f.types, comma, nullptr).rows, (Rows{0, 1}));
    FilterOptions point;
    lessThanTwo = {*parseFilterBox("<2", 2, D::dtDouble, point.format)};
    EXPECT_EQ(runFilter(f.table, lessThanTwo, {}, f.types, point, nullptr).rows, Rows{0});
}

// Pages made ahead of the writes change nothing a block holds: a fresh vector is all zeros, and
// a block already written keeps its bytes (both large enough to be made in huge pages).
TEST(PageMemory, PopulatedBlocksKeepTheirContents) {
    const std::size_t n = (8u << 20) / sizeof(std::int64_t) + 3;
    const std::vector<std::int64_t> fresh = populatedVector<std::int64_t>(n);
    ASSERT_EQ(fresh.size(), n);
    EXPECT_TRUE(std::all_of(fresh.begin(), fresh.end(), [](std::int64_t v) { return v == 0; }));
    std::vector<std::int64_t> written(n);
    std::iota(written.begin(), written.end(), 7);
    populatePages(written.data() + 1, (n - 2) * sizeof(std::int64_t));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(written[i], static_cast<std::int64_t>(i) + 7) << i;
}

TEST(PreparedNumbers, SlotsAndBudget) {
    PreparedNumbers numbers(8, 7);
    double d = 0;
    EXPECT_EQ(numbers.get(0, d), PreparedNumbers::Slot::Unknown);  // fresh memory reads as unknown
    const double values[] = {
        0.0, -0.0, 1.5, -2.25e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        numbers.setNumber(static_cast<std::int64_t>(i), values[i]);
        ASSERT_EQ(numbers.get(static_cast<std::int64_t>(i), d), PreparedNumbers::Slot::Number);
        EXPECT_EQ(std::memcmp(&d, &values[i], sizeof d), 0) << i;
    }
    numbers.setNumber(6, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(numbers.get(6, d), PreparedNumbers::Slot::NoNumber);
    numbers.setNoNumber(7);
    EXPECT_EQ(numbers.get(7, d), PreparedNumbers::Slot::NoNumber);
    EXPECT_EQ(numbers.get(8, d), PreparedNumbers::Slot::Unknown);  // beyond its rows

    PreparedColumns columns;
    const std::uint64_t budget = 3 * 100 * sizeof(std::uint64_t);  // room for three columns of 100 rows
    const auto a = columns.numbers(0, 100, 1, budget);
    EXPECT_EQ(columns.numbers(0, 100, 1, budget), a);         // kept
    EXPECT_NE(columns.numbers(0, 100, 2, budget), a);         // converted another way: fresh
    EXPECT_NE(columns.numbers(0, 101, 2, budget), nullptr);   // more rows: fresh
    EXPECT_EQ(columns.numbers(1, 1000, 1, budget), nullptr);  // one column beyond the budget
    const auto b = columns.numbers(1, 100, 1, budget);
    const auto c = columns.numbers(2, 100, 1, budget);
    columns.numbers(1, 100, 1, budget);  // column 1 used again
    columns.numbers(3, 100, 1, budget);  // no room left: the oldest (0) goes
    EXPECT_EQ(columns.numbers(1, 100, 1, budget), b);
    EXPECT_EQ(columns.bytes(), 3 * 100 * sizeof(std::uint64_t));
    columns.drop(1);
    EXPECT_NE(columns.numbers(1, 100, 1, budget), b);
    EXPECT_NE(c, nullptr);
}

TEST(FilterBoxes, PickingAValueIntoABox) {
    const struct {
        const char* box;
        const char* picked;
        const char* result;
    } cases[] = {
        {"", "100", "100"}, {"   ", "x", "x"},       {">=", "100", ">=100"},  {"<", "5", "<5"}, {"= ", "a", "=a"},
        {"a", "b", "a,b"},  {" a,b ", "c", "a,b,c"}, {"10-", "20", "10-,20"}, {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        EXPECT_EQ(pickedBoxText(c.box, c.picked), c.result);
    }
}

// Finding visits shown rows in display order from the start position, either way, and gives the
// first position whose row satisfies the boxes. Fixture rows (grid positions 0..6 unsorted):
// Việt 5, VIỆT 12, viet 20, abc 3, abcd 100, a 150, b (empty); qty >= 12 holds for 1, 2, 4, 5.
TEST(FindShownRow, StartsDirectionsAndEnds) {
    Fixture f;
    const auto conditions = [&](int column, const std::string& text) {
        return conditionsOfBoxes({{column, text}}, f.types, {}).conditions;
    };
    const auto qty = conditions(2, ">=12");
    const Rows sorted{7, 6, 5, 4, 3, 2, 1};  // a display order: file order reversed
    const struct {
        const char* what;
        const Rows* order;
        std::int64_t start;
        bool down;
        std::int64_t found;
    } cases[] = {
        {"from the top", nullptr, 0, true, 1},
        {"next after a match", nullptr, 2, true, 2},
        {"next skips rows that do not match", nullptr, 3, true, 4},
        {"after the last match: nothing", nullptr, 6, true, -1},
        {"past the last row: nothing", nullptr, 7, true, -1},
        {"previous from below", nullptr, 6, false, 5},
        {"previous skips", nullptr, 3, false, 2},
        {"before the first match: nothing", nullptr, 0, false, -1},
        {"before the first row: nothing", nullptr, -1, false, -1},
        {"sorted: positions follow the display order", &sorted, 0, true, 1},  // b, then a (150)
        {"sorted, upwards", &sorted, 6, false, 5},                            // VIỆT sits at 5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findShownRow(f.table, qty, f.types, {}, c.order, 7, c.start, c.down, nullptr), c.found);
    }
    EXPECT_EQ(findShownRow(f.table, {}, f.types, {}, nullptr, 7, 0, true, nullptr), -1);  // no condition

    // A filtered grid: only its shown rows (abc, a, b) are positions.
    f.table.filterRows().setRows({0, 4, 6, 7}, f.table.storedRows());
    EXPECT_EQ(findShownRow(f.table, qty, f.types, {}, nullptr, 3, 0, true, nullptr), 1);
    EXPECT_EQ(findShownRow(f.table, conditions(1, "vi"), f.types, {}, nullptr, 3, 0, true, nullptr), -1);
}

// Long spans are searched in blocks on several threads: the first match in search order must win
// whichever thread finds it, from any start and either way; a raised cancel finds nothing.
TEST(FindShownRow, ThreadsFindTheFirstMatchInSearchOrder) {
    // 4090 and 4097 sit at the end of the first block and the start of the second: the second
    // block's thread finds its match first, which must not end the first block's search. 4093
    // shares a block with 4090 (from the top) and with 4097 (from below): the nearer one wins.
    const auto isHit = [](std::int64_t i) { return i == 4090 || i == 4093 || i == 4097 || i % 70'001 == 69'000; };
    std::vector<std::string> lines{"n"};
    const std::int64_t rows = 400'000;
    for (std::int64_t i = 0; i < rows; ++i) lines.push_back(isHit(i) ? "hit" : "miss");
    Table table;
    table.setDataInfo(DataInfo{});
    table.setEncoding(kCodePageUtf8);
    for (const auto& line : lines) table.addRow(line);
    table.addColumns(0);
    const std::vector<DataType> types{D::dtNumber, D::dtString};
    const auto hit = conditionsOfBoxes({{1, "=hit"}}, types, {}).conditions;
    const auto brute = [&](std::int64_t start, bool down) {
        for (std::int64_t p = start; p >= 0 && p < rows; p += down ? 1 : -1) {
            if (isHit(p)) return p;
        }
        return std::int64_t{-1};
    };
    for (const std::int64_t start : {0LL, 4091LL, 69'000LL, 69'001LL, 200'000LL, 349'006LL, 349'007LL, 399'999LL}) {
        for (const bool down : {true, false}) {
            SCOPED_TRACE(std::to_string(start) + (down ? " down" : " up"));
            EXPECT_EQ(findShownRow(table, hit, types, {}, nullptr, rows, start, down, nullptr), brute(start, down));
        }
    }
    std::atomic<bool> cancel{true};
    EXPECT_EQ(findShownRow(table, hit, types, {}, nullptr, rows, 0, true, &cancel), -1);

    // A sorted grid, also filtered: positions follow a shuffled display order, with the matches
    // placed far apart (one near the top, the rest together in the middle), so that a search
    // that goes beyond the steps tested directly finds them through every row's result taken in
    // table order. The first in display order must still win.
    Rows order(static_cast<std::size_t>(rows));
    std::iota(order.begin(), order.end(), 1);  // visible-map entries; 0 is the header row
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    for (const bool filtered : {false, true}) {
        Rows shown{0};  // a filter that hides every third row
        for (std::int64_t r = 1; r <= rows; ++r) {
            if (!filtered || r % 3 != 0) shown.push_back(r);
        }
        table.filterRows().setRows(shown, table.storedRows());
        const auto hitEntry = [&](std::int64_t e) { return isHit(table.visibleRow(e) - 1); };
        Rows display, hits;
        for (const std::int64_t e : order) {
            if (e < static_cast<std::int64_t>(shown.size())) (hitEntry(e) ? hits : display).push_back(e);
        }
        ASSERT_GE(hits.size(), 2u);
        const auto middle = static_cast<std::int64_t>(display.size() / 2);
        display.insert(display.begin() + 100, hits.front());
        display.insert(display.begin() + middle, hits.begin() + 1, hits.end());
        const auto positions = static_cast<std::int64_t>(display.size());
        const auto sortedBrute = [&](std::int64_t start, bool down) {
            for (std::int64_t p = start; p >= 0 && p < positions; p += down ? 1 : -1) {
                if (hitEntry(display[static_cast<std::size_t>(p)])) return p;
            }
            return std::int64_t{-1};
        };
        // middle - 65'536: the match is the first step past those tested directly.
        // The text box alone is tested a block of rows at a time; with a test of the order
        // column (true of every row) beside it, a row at a time.
        const auto hitInOrder = conditionsOfBoxes({{1, "=hit"}, {0, ">=1"}}, types, {}).conditions;
        for (const std::int64_t start : Rows{0, 101, middle - 65'536, middle - 1, positions - 1}) {
            for (const bool down : {true, false}) {
                SCOPED_TRACE(std::to_string(start) + (down ? " down" : " up") + (filtered ? " filtered" : ""));
                const std::int64_t expected = sortedBrute(start, down);
                EXPECT_EQ(findShownRow(table, hit, types, {}, &display, positions, start, down, nullptr), expected);
                EXPECT_EQ(findShownRow(table, hitInOrder, types, {}, &display, positions, start, down, nullptr),
                          expected);
            }
        }
    }
}

}  // namespace
}  // namespace gridlark
