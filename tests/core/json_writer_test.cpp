#include "core/export/json_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/export/control_action.h"
#include "core/export/delimited_writer.h"
#include "core/reading/byte_source.h"
#include "core/reading/preamble.h"
#include "core/reading/split_line.h"
#include "core/reading/text_file.h"
#include "support/table_fixture.h"

namespace gridlark {
namespace {

using Rows = std::vector<std::int64_t>;

std::string json(Table& t, const Rows& rows, const std::vector<int>& cols, bool array2D = false) {
    StringSink sink;
    const bool ok = array2D ? exportToJSONArray2D(t, rows, cols, {}, nullptr, sink)
                            : exportToJSON(t, rows, cols, jsonMemberNames(t, cols), {}, nullptr, sink);
    EXPECT_TRUE(ok);
    return sink.bytes;
}

TEST(JsonWriter, ShapesNamesAndEscapes) {
    auto t = test::makeTable({"id,name", "1,a", "2,b"});
    const Rows all = t->filterWithSortIndex(nullptr);
    EXPECT_EQ(json(*t, all, {0, 1}), "[{\"id\":\"1\",\"name\":\"a\"},{\"id\":\"2\",\"name\":\"b\"}]");
    EXPECT_EQ(json(*t, all, {0, 1}, true), "[[\"1\",\"a\"],[\"2\",\"b\"]]");
    EXPECT_EQ(json(*t, all, {1, 0}), "[{\"name\":\"a\",\"id\":\"1\"},{\"name\":\"b\",\"id\":\"2\"}]");
    EXPECT_EQ(json(*t, {0}, {0, 1}), "[]");  // everything filtered out

    auto noHeader = test::makeTable({"x,y"}, false);
    EXPECT_EQ(json(*noHeader, {0}, {0, 1}), "[{\"Col 1\":\"x\",\"Col 2\":\"y\"}]");
    EXPECT_EQ(json(*noHeader, {}, {0, 1}), "[]");

    auto files = test::makeTable({"a", "1"}, true, true, true);
    EXPECT_EQ(json(*files, {0, 1}, {0, 1}), "[{\"a\":\"1\",\"FileName\":\"part1.csv\"}]");

    // Names given twice (or empty) become names of their own: every JSON reader keeps one member
    // of a name given twice.
    auto twice = test::makeTable({"a,a,,a_2,Col 3,a", "1,2,3,4,5,6"});
    EXPECT_EQ(jsonMemberNames(*twice, {0, 1, 2, 3, 4, 5}),
              (std::vector<std::string>{"a", "a_3", "Col 3", "a_2", "Col 3_2", "a_4"}));

    std::string escaped;
    appendJsonString(escaped, std::string("q\"b\\t\tn\nc\x01z\x7F\xE2\x80\xA8\xC3\xA9", 17));
    EXPECT_EQ(escaped, "\"q\\\"b\\\\t\\tn\\nc\\u0001z\x7F\\u2028\xC3\xA9\"");

    StringSink none;
    EXPECT_FALSE(exportToJSON(*t, all, {}, {}, {}, nullptr, none));
    EXPECT_TRUE(none.bytes.empty());
}

// Short cells with nothing to escape are copied in one move; every byte that needs an escape,
// at either end of a short cell or inside it, must still get it, as in a text escaped on its own.
TEST(JsonWriter, ShortCellsEscapeAsAnyText) {
    const std::string specials[] = {"\t", "\\", "\x01", "\x1F", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (const std::string& special : specials) {
        for (const std::string& cell : {special, "ab" + special, special + "cd", "0123456789" + special + "x"}) {
            SCOPED_TRACE(cell);
            auto t = test::makeTable({"v,w", cell + ",\x7F\xC3\xA9z"});
            std::string expected = "[{\"v\":", second;
            appendJsonString(expected, cell);
            appendJsonString(second, "\x7F\xC3\xA9z");
            EXPECT_EQ(json(*t, t->filterWithSortIndex(nullptr), {0, 1}), expected + ",\"w\":" + second + "}]");
        }
    }
    auto quoted = test::makeTable({"v", "\"a\"\"b\""});
    EXPECT_EQ(json(*quoted, quoted->filterWithSortIndex(nullptr), {0}), "[{\"v\":\"a\\\"b\"}]");
}

TEST(JsonWriter, StopAfterABlockLeavesAWellFormedArray) {
    std::vector<std::string> lines{"n"};
    for (int i = 1; i <= 10000; ++i) lines.push_back(std::to_string(i));
    auto t = test::makeTable(lines);
    ControlAction control;
    StringSink sink;
    std::uint8_t lastState = 0;
    std::int64_t reported = 0;
    const auto progress = [&](std::int64_t done, std::int64_t, std::uint8_t state) {
        lastState = state;
        reported = done;
        control.setStop(true);  // after the first block
    };
    EXPECT_FALSE(exportToJSON(*t, t->filterWithSortIndex(nullptr), {0}, {"n"}, progress, &control, sink));
    ASSERT_GT(reported, 1);
    ASSERT_LT(reported, 10001);
    std::string expected = "[";
    for (int i = 1; i < reported; ++i)
        expected += (i > 1 ? "," : "") + std::string("{\"n\":\"") + std::to_string(i) + "\"}";
    EXPECT_EQ(sink.bytes, expected + "]");
    EXPECT_EQ(lastState, 2);  // no final report after a stop

    StringSink whole;
    lastState = 0;
    control.setStop(false);
    EXPECT_TRUE(exportToJSONArray2D(
        *t, std::vector<std::int64_t>{0, 1}, {0}, [&](auto, auto, std::uint8_t s) { lastState = s; }, nullptr, whole));
    EXPECT_EQ(lastState, 1);
}

// Cells are found from a row's table of field ends alone where its bytes allow, and the writers
// copy them straight from those bytes (a quoted field as it stands, for CSV). Every cell must be
// what the splitter makes of the line, and an edit anywhere (which makes the writers read cell by
// cell) must not change an export, for every kind of field: quoted with doubled quotes, stray
// quotes, a quote that never closed, text after a closing quote, a line break in quotes, empty
// fields, a row too short, bytes that are not UTF-8.
TEST(ExportRows, CellsCopiedFromRowBytesEqualCellsReadOneByOne) {
    const std::vector<std::string> lines{"id,a,b",
                                         "1,\"x, y\",plain",
                                         "2,\"say \"\"hi\"\"\",12\" pizza",
                                         "3,\"\"\"\",\"ab\"cd",
                                         "4,\"two\nlines\",",
                                         "5, \"B\" ,\"open",
                                         "6",
                                         "7,caf\xE9,\"\"",
                                         "8,\"a\"\"\",\"\"\"z",
                                         "9,x,\"ab\"\""};
    for (const int count : {10, 5000}) {  // one block, and blocks formatted on several threads
        SCOPED_TRACE(count);
        std::vector<std::string> many{lines[0]};
        for (int i = 1; i < count; ++i) many.push_back(lines[static_cast<std::size_t>(1 + (i - 1) % 9)]);
        auto t = test::makeTable(many);
        const Rows rows = t->filterWithSortIndex(nullptr);
        Rows reversed(rows.rbegin(), rows.rend());
        const std::vector<int> cols{2, 0, 1, 5};  // 5: beyond every row
        const auto all = [&] {
            StringSink csvOut, txtOut, sortedOut;
            EXPECT_TRUE(exportToCSV(*t, rows, cols, {}, nullptr, csvOut, nullptr));
            EXPECT_TRUE(exportToTXT(*t, rows, cols, {}, nullptr, txtOut, nullptr));
            EXPECT_TRUE(exportToCSV(*t, reversed, cols, {}, nullptr, sortedOut, &cachedEncoding(1200)));
            return std::vector<std::string>{csvOut.bytes, txtOut.bytes, sortedOut.bytes, json(*t, rows, cols),
                                            json(*t, rows, cols, true)};
        };
        std::string scratch;
        std::vector<std::string> split;
        for (std::int64_t r = 0; r < t->storedRows(); ++r) {
            splitLine(many[static_cast<std::size_t>(r)], split, nullptr, ',', -1);
            for (std::size_t c = 0; c < split.size(); ++c) ASSERT_EQ(t->cell(r, c, scratch), split[c]) << r << "," << c;
        }
        const std::vector<std::string> copied = all();
        EXPECT_NE(copied[0].find("\"say \"\"hi\"\"\""), std::string::npos);
        t->setCell(1, 0, std::string(t->cell(1, 0, scratch)));  // the same text: an edit, nothing changed
        ASSERT_TRUE(t->store().hasEdits());
        const std::vector<std::string> read = all();
        for (std::size_t i = 0; i < read.size(); ++i) EXPECT_TRUE(copied[i] == read[i]) << i;
    }
}

// Exports read back by independent parsers give exactly the loaded cells.
TEST(ExportRoundTrip, PythonReadsBackEveryCell) {
    if (std::system("python3 -c 'import csv, json' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("gridlark_roundtrip_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::vector<std::vector<std::string>> cells = {
        {"plain", "say \"hi\"", "a,b"},
        {"tab\there", "line\nfeed", "cr\r\nlf"},
        {std::string("nul\0byte", 8), "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", ""},
    };
    // The source file, written as CSV with quoting by hand.
    std::string source = "c1,c2,c3\r\n";
    for (const auto& row : cells) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) source += ",";
            appendQuoted(source, row[i]);
        }
        source += "\r\n";
    }
    std::ofstream(dir / "source.csv", std::ios::binary) << source;

    Table t;
    DataInfo info;
    t.setDataInfo(info);
    t.setEncoding(kCodePageUtf8);
    t.setActiveFileName((dir / "source.csv").string());
    auto reader = TextFile::open((dir / "source.csv").string(), 44, kCodePageUtf8);
    std::string_view line;
    while (reader->readLine(line)) t.addRow(line);
    t.addColumns(0);
    const Rows rows = t.filterWithSortIndex(nullptr);
    StringSink csvOut, jsonOut, expected;
    ASSERT_TRUE(exportToCSV(t, rows, {0, 1, 2}, {}, nullptr, csvOut, nullptr));
    ASSERT_TRUE(exportToJSONArray2D(t, rows, {0, 1, 2}, {}, nullptr, jsonOut));
    expected.bytes = "[";
    for (std::size_t r = 0; r < cells.size(); ++r) {
        expected.bytes += r ? ",[" : "[";
        for (std::size_t i = 0; i < cells[r].size(); ++i) {
            if (i) expected.bytes += ",";
            appendJsonString(expected.bytes, cells[r][i]);
        }
        expected.bytes += "]";
    }
    expected.bytes += "]";
    std::ofstream(dir / "out.csv", std::ios::binary) << csvOut.bytes;
    std::ofstream(dir / "out.json", std::ios::binary) << jsonOut.bytes;
    std::ofstream(dir / "expected.json", std::ios::binary) << expected.bytes;
    const std::string script =
        "import csv, json, sys\n"
        "d = sys.argv[1]\n"
        "expected = json.load(open(d + '/expected.json', encoding='utf-8'))\n"
        "rows = list(csv.reader(open(d + '/out.csv', encoding='utf-8', newline='')))\n"
        "data = json.load(open(d + '/out.json', encoding='utf-8'))\n"
        "assert rows[0] == ['c1', 'c2', 'c3'], rows[0]\n"
        "assert rows[1:] == expected, (rows[1:], expected)\n"
        "assert data == expected, (data, expected)\n";
    std::ofstream(dir / "check.py") << script;
    EXPECT_EQ(std::system(("python3 " + (dir / "check.py").string() + " " + dir.string()).c_str()), 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace gridlark
