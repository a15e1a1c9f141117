#include "app/row_parser.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/reading/preamble.h"
#include "core/table/table.h"
#include "support/table_fixture.h"

namespace gridlark::app {
namespace {

using Strings = std::vector<std::string>;

std::shared_ptr<Table> makeTable(const Strings& lines, bool header = true, bool fileColumn = false) {
    return test::makeTable(lines, header, true, fileColumn);
}

// Field 0 is skipped because it is no data column: a table with four data columns has five fields,
// and the result starts with the type of the first data column.
std::vector<DataType> dataTypes(const Table& t) {
    std::vector<DataType> out;
    for (std::size_t i = 1; i < t.fields().size(); ++i) out.push_back(t.fields()[i].dataType);
    return out;
}

// Loads as the pipeline does: a first pass over 8 rows, then a pass over all rows.
void runPasses(RowParser& parser) {
    // The first pass must be idle before the second starts, so the two never overlap here. A
    // failing ASSERT returns from this helper only, not from the test that called it.
    parser.start(8, true);
    ASSERT_TRUE(parser.waitIdle(10000));
    parser.start(0, true);
    ASSERT_TRUE(parser.waitIdle(10000));
}

TEST(RowParser, LaterWiderRowsRebuildColumnsAndDetectAgain) {
    Strings lines = {"id,name"};
    for (int i = 1; i <= 20; ++i) lines.push_back(std::to_string(i) + ",n" + std::to_string(i));
    // This is row 21, beyond the 8 rows of the first pass, so only the full pass meets its four
    // cells and has to widen the table, once.
    lines.push_back("21,n21,3.5,true");
    auto table = makeTable(lines);
    RowParser parser(table);
    parser.setDepth(8);
    QSignalSpy rebuilt(&parser, &RowParser::columnsRebuilt);
    runPasses(parser);
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_EQ(table->maxDataCol(), 4);
    ASSERT_EQ(table->columns().size(), 5u);
    EXPECT_EQ(table->columns()[3].caption, "3-Col 3");
    std::string scratch;
    EXPECT_EQ(table->cell(0, 3, scratch), "");  // the header row is lengthened with empty cells
    // Rows 1..8 decide; they lack the new columns, whose missing cells count as empty ones.
    EXPECT_EQ(dataTypes(*table),
              (std::vector<DataType>{DataType::dtDouble, DataType::dtString, DataType::dtString, DataType::dtString}));
}

// Columns built anew after the first detection (a JSON source's names grew while the grid was
// already showing rows) lose their types with them: the last pass finds them again, and a
// detection still running for the old columns is not applied to the new ones.
TEST(RowParser, ColumnsReplacedAfterDetectionAreTypedAgain) {
    Strings lines = {"id,price"};
    for (int i = 1; i <= 20; ++i) lines.push_back(std::to_string(i) + "," + std::to_string(i) + ".5");
    auto table = makeTable(lines);
    RowParser parser(table);
    parser.setDepth(8);
    parser.rowSeen(10);  // the grid reached row 10 while the load went on
    ASSERT_TRUE(parser.waitIdle(10000));
    ASSERT_EQ(dataTypes(*table), (std::vector<DataType>{DataType::dtDouble, DataType::dtDouble}));
    table->addColumns(0);  // rebuilt: every column TEXT again
    parser.columnsReplaced();
    ASSERT_EQ(dataTypes(*table), (std::vector<DataType>{DataType::dtString, DataType::dtString}));
    parser.start(0, true);  // the last pass
    ASSERT_TRUE(parser.waitIdle(10000));
    EXPECT_EQ(dataTypes(*table), (std::vector<DataType>{DataType::dtDouble, DataType::dtDouble}));
}

// The lines have two cells, so column 2 is the added file name. With a header, row 0 gets the
// caption and row 1 the name; without one, row 0 is already data and gets the name itself.
TEST(RowParser, FileNameCellsWithAndWithoutHeader) {
    auto withHeader = makeTable({"a,b", "1,2"}, true, true);
    RowParser p1(withHeader);
    runPasses(p1);
    std::string scratch;
    EXPECT_EQ(withHeader->cell(1, 2, scratch), "part1.csv");
    EXPECT_EQ(withHeader->cell(0, 2, scratch), "FileName");

    auto noHeader = makeTable({"a,b", "1,2"}, false, true);
    RowParser p2(noHeader);
    runPasses(p2);
    EXPECT_EQ(noHeader->cell(0, 2, scratch), "part1.csv");
}

TEST(RowParser, CancelledPassLeavesUnvisitedRowsRaw) {
    Strings lines = {"a"};
    for (int i = 0; i < 1000; ++i) lines.push_back(std::to_string(i));
    auto table = makeTable(lines);
    RowParser parser(table);
    QSignalSpy finished(&parser, &RowParser::passFinished);
    // Raised before start, which must not clear it: otherwise the pass would run to its end,
    // decode row 500 and report that it was not cancelled.
    parser.cancelFlag() = true;
    parser.start(0, true);
    ASSERT_TRUE(parser.waitIdle(10000));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_FALSE(table->store().isDecoded(500));
    EXPECT_FALSE(parser.hasDetectDataType());
}

TEST(RowParser, DetectionDepths) {
    // Text in the first rows, numbers after: the final pass of 200 and "all" keeps the text.
    Strings mixed = {"v"};
    // The text stands in row 3, inside the first pass of 8 rows, and 27 numbers follow it. A final
    // pass that forgot the earlier finding could settle on a number type.
    for (int i = 1; i <= 30; ++i) mixed.push_back(i == 3 ? "n/a" : std::to_string(i));
    // "Based on first 200 rows" is rows 1-200: text in row 200 counts, text in row 201 not.
    const auto textAt = [](int row) {
        Strings lines = {"v"};
        // The header takes index 0, so i is also the row number and "x" lands exactly in the row
        // asked for.
        for (int i = 1; i <= 210; ++i) lines.push_back(i == row ? "x" : std::to_string(i));
        return lines;
    };
    const struct {
        const char* name;
        Strings lines;
        // The number of rows that decide the type: -1 takes all rows, and 0 turns detection off,
        // so even a column of numbers stays dtString.
        std::int64_t depth;
        DataType type;
    } cases[] = {
        {"text in rows 1-8 is remembered (all)", mixed, -1, DataType::dtString},
        {"text in rows 1-8 is remembered (200)", mixed, 200, DataType::dtString},
        {"short table, depth 8", {"v", "1", "2.5"}, 8, DataType::dtDouble},
        {"short table, all rows", {"v", "1", "2.5"}, -1, DataType::dtDouble},
        {"short table, 200 rows", {"v", "true", "False"}, 200, DataType::dtBoolean},
        {"text in row 200 (200)", textAt(200), 200, DataType::dtString},
        {"text in row 201 (200)", textAt(201), 200, DataType::dtDouble},
        {"no detection", {"v", "1", "2"}, 0, DataType::dtString},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table and parser for each case, as text remembered from one case would change the
        // type found in the next.
        auto table = makeTable(c.lines);
        RowParser parser(table);
        parser.setDepth(c.depth);
        runPasses(parser);
        EXPECT_EQ(dataTypes(*table), std::vector<DataType>{c.type});
        EXPECT_EQ(parser.hasDetectDataType(), c.depth != 0);
    }
}

TEST(RowParser, FirstPassStartsAtRowNine) {
    Strings lines = {"v"};
    for (int i = 1; i <= 12; ++i) lines.push_back(i <= 8 ? std::to_string(i) : "x");
    // Rows 9 to 12 are text, so the column would become dtString if the pass looked past row 8.
    auto table = makeTable(lines);
    RowParser parser(table);
    parser.setDepth(8);
    parser.rowSeen(8);
    EXPECT_FALSE(parser.hasDetectDataType());
    parser.rowSeen(9);
    // No start() is called here: rowSeen(9) begins the pass itself. The flag is expected before
    // waitIdle, so it can not wait for the end of the pass.
    EXPECT_TRUE(parser.hasDetectDataType());
    ASSERT_TRUE(parser.waitIdle(10000));
    EXPECT_EQ(dataTypes(*table), std::vector<DataType>{DataType::dtDouble});  // rows 1..8 only
}

}  // namespace
}  // namespace gridlark::app
