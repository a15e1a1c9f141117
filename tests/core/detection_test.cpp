#include "core/table/detection.h"

#include <gtest/gtest.h>

#include <random>

#include "core/reading/preamble.h"
#include "core/table/row_parser.h"
#include "core/table/table.h"

namespace gridlark {
namespace {

using D = DataType;

TEST(Detection, ClassifyCells) {
    const DetectionFormat us{"mm/dd/yyyy", '.'};
    const DetectionFormat eu{"dd.mm.yyyy", ','};
    const struct {
        const char* text;
        const DetectionFormat& format;
        DataType type;
    } cases[] = {
        {"", us, D::dtString},
        {"0", us, D::dtDouble},  // a zero is a number; a leading zero before a digit is a code
        {"0.5", us, D::dtDouble},
        {"-0.25", us, D::dtDouble},
        {"0,5", eu, D::dtDouble},
        {"007", us, D::dtString},
        {"0123", us, D::dtString},
        {"00.5", us, D::dtString},
        {"-007", us, D::dtString},
        {"0x1F", us, D::dtString},
        {"05/12/2024", us, D::dtDateTime},  // a date whatever its first digit
        {"01.02.2024", eu, D::dtDateTime},
        {"2025-01-02", us, D::dtDateTime},  // ISO 8601 whatever the pattern
        {"2025-01-02", eu, D::dtDateTime},
        {"2025-01-02 13:45:00", us, D::dtDateTime},
        {"2025-01-02T13:45:00", eu, D::dtDateTime},
        {"2025-13-02", us, D::dtString},
        {"2025-1-2", us, D::dtString},
        {"42", us, D::dtDouble},
        {"-1.5e3", us, D::dtDouble},
        {" 3.25 ", us, D::dtDouble},
        {".5", us, D::dtDouble},
        {"1,000", us, D::dtString},
        {"3,25", eu, D::dtDouble},
        {"3.25", eu, D::dtString},
        {"$1F", us, D::dtNumber},
        {"x1f", us, D::dtNumber},
        {"true", us, D::dtBoolean},
        {"FALSE", us, D::dtBoolean},
        {"12/25/2024", us, D::dtDateTime},
        {"12/25/2024 13:45", us, D::dtDateTime},
        {"1:05 PM", us, D::dtDateTime},
        {"25.12.2024", eu, D::dtDateTime},
        {"13/25/2024", us, D::dtString},
        {"2/29/2023", us, D::dtString},
        {"2/29/2024", us, D::dtDateTime},
        {"hello", us, D::dtString},
        {"12-25-2024", us, D::dtString},
        {"1e", us, D::dtString},
        {"+", us, D::dtString},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classifyCell(c.text, c.format), c.type);
    }
}

TEST(Detection, DatesInEveryOfferedPattern) {
    const struct {
        const char* format;
        const char* text;
        int y, m, d;
    } cases[] = {
        {"mm/dd/yy", "12/25/24", 2024, 12, 25},     {"mm-dd-yy", "1-2-99", 1999, 1, 2},
        {"mm/dd/yyyy", "12/25/2024", 2024, 12, 25}, {"mm-dd-yyyy", "07-04-1976", 1976, 7, 4},
        {"dd/mm/yy", "25/12/49", 2049, 12, 25},     {"dd-mm-yy", "31-01-50", 1950, 1, 31},
        {"dd/mm/yyyy", "25/12/2024", 2024, 12, 25}, {"dd-mm-yyyy", "1-3-2000", 2000, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const auto v = parseDate(c.text, c.format);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->year, c.y);
        EXPECT_EQ(v->month, c.m);
        EXPECT_EQ(v->day, c.d);
    }
    EXPECT_FALSE(parseDate("25/12/2024", "mm/dd/yyyy"));
    EXPECT_FALSE(parseDate("12/25", "mm/dd/yyyy"));
    const auto t = parseDateTime("12/25/2024 11:59:58.5 PM", "mm/dd/yyyy");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->hour, 23);
    EXPECT_EQ(t->second, 58);
}

TEST(Detection, MergeTable) {
    // Rows: current type; columns: TEXT NUMBER DOUBLE DATE DATETIME BOOLEAN.
    const D next[] = {D::dtString, D::dtNumber, D::dtDouble, D::dtDate, D::dtDateTime, D::dtBoolean};
    const struct {
        D current;
        D expected[6];
    } rows[] = {
        {D::dtUnknown, {D::dtString, D::dtString, D::dtString, D::dtString, D::dtString, D::dtString}},
        {D::dtString, {D::dtString, D::dtString, D::dtString, D::dtString, D::dtString, D::dtString}},
        {D::dtNumber, {D::dtString, D::dtNumber, D::dtDouble, D::dtString, D::dtString, D::dtString}},
        {D::dtDouble, {D::dtString, D::dtString, D::dtDouble, D::dtDate, D::dtDateTime, D::dtString}},
        {D::dtDate, {D::dtString, D::dtString, D::dtString, D::dtDate, D::dtDateTime, D::dtString}},
        {D::dtDateTime, {D::dtString, D::dtDateTime, D::dtDateTime, D::dtDateTime, D::dtDateTime, D::dtString}},
        {D::dtBoolean, {D::dtString, D::dtString, D::dtString, D::dtString, D::dtString, D::dtBoolean}},
    };
    for (const auto& r : rows) {
        for (int n = 0; n < 6; ++n) {
            SCOPED_TRACE(std::string(dataTypeName(r.current)) + " + " + dataTypeName(next[n]));
            EXPECT_EQ(mergeDataType(r.current, next[n]), r.expected[n]);
        }
    }
}

std::vector<D> detectColumn(const std::vector<std::string>& cells, bool detect = true) {
    Table t;
    DataInfo info;
    t.setDataInfo(info);
    t.setActiveFileName("t.csv");
    t.addRow("h");
    t.addColumns(0);
    for (const auto& c : cells) t.addRow(c);
    const auto [first, last] = detectionRange(t, 0, -1);
    return detectDataTypes(t, first, last, {"mm/dd/yyyy", '.'}, detect, nullptr);
}

TEST(Detection, ColumnExamples) {
    const struct {
        std::vector<std::string> cells;
        D type;
    } cases[] = {
        {{"1.5", "2", "3.25"}, D::dtDouble},
        {{"007", "12", "13"}, D::dtString},
        {{"12", "007"}, D::dtString},
        {{"2024", "12/25/2024"}, D::dtDateTime},
        {{"12/25/2024", "05/12/2024"}, D::dtDateTime},
        {{"0", "0.15", "12"}, D::dtDouble},
        {{"2025-01-02", "2025-01-02 13:45:00", "2025-01-02T13:45:00"}, D::dtDateTime},
        {{"1", "", "3"}, D::dtString},
        {{"true", "FALSE", "True"}, D::dtBoolean},
        {{"$1F", "$20"}, D::dtNumber},
        {{"$1F", "2.5"}, D::dtDouble},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cells.front() + "...");
        EXPECT_EQ(detectColumn(c.cells), std::vector<D>{c.type});
    }
    EXPECT_EQ(detectColumn({"1", "2"}, false), std::vector<D>{D::dtString});  // detection off
    EXPECT_EQ(detectColumn({}), std::vector<D>{D::dtUnknown});                // no row reaches it
}

TEST(Detection, RangesShortRowsAndTypesApplied) {
    Table t;
    DataInfo info;
    t.setDataInfo(info);
    t.setActiveFileName("t.csv");
    for (const char* line : {"a,b,c", "1,x", "2,y,true", "3,z,false"}) t.addRow(line);
    t.addColumns(0);
    auto [first, last] = detectionRange(t, 0, 8);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
    const auto types = detectDataTypes(t, first, last, {}, true, nullptr);
    // Row 1 lacks column c: the missing cell counts as an empty one, so c is TEXT.
    EXPECT_EQ(types, (std::vector<D>{D::dtDouble, D::dtString, D::dtString}));
    applyDataTypes(t, types);
    EXPECT_EQ(t.fields()[0].dataType, D::dtNumber);  // the order column is never classified
    EXPECT_EQ(t.fields()[1].dataType, D::dtDouble);
    EXPECT_EQ(t.columns()[1].alignment, ColumnAlignment::Right);
    EXPECT_EQ(t.columns()[3].alignment, ColumnAlignment::Left);

    std::tie(first, last) = detectionRange(t, 9, 200);
    EXPECT_GT(first, last);  // nothing from row 9 on in a short table
    std::atomic<bool> cancel{true};
    EXPECT_EQ(detectDataTypes(t, 1, 3, {}, true, &cancel), (std::vector<D>(3, D::dtUnknown)));
}

TEST(Detection, FilterBoxHints) {
    DateTimeValue now;
    now.year = 2026;
    now.month = 12;
    now.day = 3;
    now.hour = 9;
    now.minute = 5;
    now.second = 7;
    EXPECT_EQ(filterBoxHint("Price", D::dtDouble, "mm/dd/yyyy", now), "Field Name: Price\r\nData Type: NUMBER/DOUBLE");
    EXPECT_EQ(
        filterBoxHint("Price", D::dtDouble, "mm/dd/yyyy", now, ','),
        "Field Name: Price\r\nData Type: NUMBER/DOUBLE\r\nDecimal comma: 5,5 is one number; separate values with ; "
        "(5,5;7)");
    EXPECT_EQ(filterBoxHint("Paid", D::dtBoolean, "", now),
              "Field Name: Paid\r\nData Type: BOOLEAN\r\nValue: TRUE/FALSE");
    EXPECT_EQ(filterBoxHint("Day", D::dtDate, "dd/mm/yyyy", now),
              "Field Name: Day\r\nData Type: DATE\r\nDate Format: dd/mm/yyyy\r\nExample: \r\n15/12/2026\r\n"
              "15/12/2026 09:05:07");
}

// Large tables are split and classified in parts on several threads. The merge of types is not
// associative (NUMBER, DOUBLE, DATE in that order give DATE; NUMBER merged with the merge of
// DOUBLE and DATE gives TEXT), so the parts must give exactly what one pass in row order gives.
TEST(Detection, PartsOnSeveralThreadsGiveTheTypesOfOnePassInOrder) {
    constexpr int kRows = 260000;  // enough for the pass and the detection to run in parts
    const std::vector<std::string> pool = {"12", "2.5", "12/25/2024", "12/25/2024 10:00", "true", "abc",
                                           "",   "007", "$1F"};
    std::mt19937 rng(11);
    Table t;
    DataInfo info;
    t.setDataInfo(info);
    t.setEncoding(kCodePageUtf8);
    t.setActiveFileName("parts.csv");
    t.addRow("a,b,c,d,e,f");
    std::vector<std::string> lines;
    for (int r = 1; r <= kRows; ++r) {
        // a: NUMBER (hexadecimal), then NUMBER/DOUBLE, then dates, the last two runs within the
        // second half of the table: merged naively, a first half of NUMBER and a second half
        // ending in dates would give TEXT.
        std::string line = r < kRows * 3 / 4 ? "$1F" : r < kRows * 7 / 8 ? "2.5" : "12/25/2024";
        // b: a Boolean column until its very last row.
        line += r == kRows ? ",abc" : ",true";
        // c: rare random cells among numbers.
        line += "," + (rng() % 5000 == 0 ? pool[rng() % pool.size()] : std::string("7"));
        // d: anything.
        line += "," + pool[rng() % pool.size()];
        // e: dates and date-times, short rows leave it out now and then.
        if (rng() % 7 != 0) line += r % 2 ? ",12/25/2024" : ",1/2/2023 10:00";
        // f: one row far down is wider than the rest.
        if (r == kRows - 5) line += ",x,y,z";
        t.addRow(line);
    }
    t.addColumns(0);

    const ParsePassResult pass = parseRows(t, 0, nullptr);
    EXPECT_EQ(pass.visited, kRows + 1);
    EXPECT_FALSE(pass.cancelled);
    EXPECT_TRUE(pass.widened);
    EXPECT_EQ(t.maxDataCol(), 8);
    std::int64_t raw = 0;
    for (std::int64_t r = 0; r <= kRows; ++r) raw += t.store().isDecoded(r) ? 0 : 1;
    EXPECT_EQ(raw, 0);
    EXPECT_EQ(t.store().fieldCount(kRows - 5), 8u);
    t.addColumns(0);

    // One pass in row order, as a reference.
    const std::size_t columns = static_cast<std::size_t>(t.dataColumnCount());
    std::vector<D> expected(columns, D::dtUnknown);
    std::vector<bool> seen(columns, false);
    std::string scratch;
    const DetectionFormat format;
    for (std::int64_t r = 1; r <= kRows; ++r) {
        const std::size_t fields = t.decodeRow(r);
        for (std::size_t c = 0; c < columns; ++c) {
            // A cell missing from a short row counts as an empty one.
            const D cls = c < fields ? classifyCell(t.cell(r, c, scratch), format) : D::dtString;
            expected[c] = seen[c] ? mergeDataType(expected[c], cls) : cls;
            seen[c] = true;
        }
    }
    ASSERT_NE(expected[0], D::dtString);
    ASSERT_EQ(expected[1], D::dtString);
    EXPECT_EQ(detectDataTypes(t, 1, kRows, format, true, nullptr), expected);
    EXPECT_EQ(detectDataTypes(t, kRows / 2 - 3, kRows / 2 + 3, format, true, nullptr)[0], D::dtNumber);
    EXPECT_EQ(detectDataTypes(t, 1, kRows, format, false, nullptr), std::vector<D>(columns, D::dtString));

    std::atomic<bool> cancel{true};
    const ParsePassResult stopped = parseRows(t, 0, &cancel);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.visited, 0);
    EXPECT_EQ(detectDataTypes(t, 1, kRows, format, true, &cancel), std::vector<D>(columns, D::dtUnknown));
}

}  // namespace
}  // namespace gridlark
