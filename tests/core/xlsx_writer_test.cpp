#include "core/export/xlsx_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "core/export/control_action.h"
#include "core/reading/byte_source.h"
#include "support/table_fixture.h"

namespace gridlark {
namespace {

// The parts of a written package, read back with libzip, by name in archive order.
struct Package {
    // Kept beside the map because the map sorts by key and would lose the archive order.
    std::vector<std::string> names;
    std::map<std::string, std::string> parts;
};

Package unpack(const std::string& bytes) {
    Package p;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership with the caller: libzip reads straight from bytes, which must stay
    // alive until the archive is closed. Every part is copied out before that.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // ZIP_CHECKCONS makes the open fail if the archive's headers contradict each other, so each
    // unpacked package has passed that check too.
    zip_t* archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
    // ASSERT macros need a function returning void, so the early return is written by hand. The
    // caller then gets an empty package, and at() on a part throws.
    if (!archive) return p;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // st.size is the uncompressed size, so a single read must fill the string exactly; a short
        // read fails the check below.
        std::string text(st.size, '\0');
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(f, text.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        p.names.push_back(st.name);
        p.parts[st.name] = text;
    }
    zip_close(archive);
    return p;
}

// The header line is stored as row 0, so it is exported and counted like the others. Pass result
// to get the counts as well as the package.
Package write(const std::vector<std::string>& lines, const XlsxOptions& options = {}, XlsxResult* result = nullptr) {
    auto table = test::makeTable(lines, true, false);
    std::vector<std::int64_t> rows;
    for (std::int64_t r = 0; r < table->storedRows(); ++r) rows.push_back(r);
    std::vector<int> columns;
    for (int c = 0; c < table->colCount(); ++c) columns.push_back(c);
    StringSink sink;
    const XlsxResult r = exportToXLSX(*table, rows, columns, options, {}, nullptr, sink);
    if (result) *result = r;
    return unpack(sink.bytes);
}

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// The 3 x 2 example: numbers where the texts are numbers, shared strings in order of first use,
// the dimension, the counts; the package holds exactly the parts it names.
TEST(XlsxWriter, SmallSheetPartByPart) {
    XlsxResult result;
    const Package p = write({"id,name", "1,a", "2,b"}, {}, &result);
    EXPECT_TRUE(result.written);
    EXPECT_EQ(result.sheetRows, 3);
    // Comparing the whole list checks the order of the parts and that there are no extra ones.
    EXPECT_EQ(p.names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                                 "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                                 "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"}));
    // The attribute t="s" decides what a value means. In B1, 1 is an index and stands for the
    // second shared string, name; in A2, without the attribute, 1 is the number itself. Strings
    // are numbered row by row as they first appear: id 0, name 1, a 2, b 3.
    EXPECT_EQ(
        p.parts.at("xl/worksheets/sheet1.xml"),
        std::string(kDeclaration) +
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<dimension ref=\"A1:B3\"/><sheetViews><sheetView showGridLines=\"1\" workbookViewId=\"0\"/>"
            "</sheetViews><sheetData>"
            "<row r=\"1\" ht=\"15\" customHeight=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
            "<c r=\"B1\" t=\"s\"><v>1</v></c></row>"
            "<row r=\"2\" ht=\"15\" customHeight=\"1\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>2</v></c></row>"
            "<row r=\"3\" ht=\"15\" customHeight=\"1\"><c r=\"A3\"><v>2</v></c><c r=\"B3\" t=\"s\"><v>3</v></c></row>"
            "</sheetData></worksheet>");
    EXPECT_EQ(p.parts.at("xl/sharedStrings.xml"),
              std::string(kDeclaration) +
                  "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"4\" "
                  "uniqueCount=\"4\"><si><t xml:space=\"preserve\">id</t></si><si><t xml:space=\"preserve\">name</t>"
                  "</si><si><t xml:space=\"preserve\">a</t></si><si><t xml:space=\"preserve\">b</t></si></sst>");
    // The fixed size pins the stylesheet itself; the next comparison alone would hold whatever
    // xlsxStylesheet returned.
    EXPECT_EQ(p.parts.at("xl/styles.xml").size(), 1605u);
    EXPECT_EQ(p.parts.at("xl/styles.xml"), xlsxStylesheet());
    EXPECT_NE(p.parts.at("xl/workbook.xml").find("<sheet name=\"Sheet 1\" sheetId=\"1\" r:id=\"rId1\"/>"),
              std::string::npos);
    EXPECT_NE(p.parts.at("[Content_Types].xml").find("/xl/worksheets/sheet1.xml"), std::string::npos);
}

// Escaping so that every text reads back as written: & < > escaped, tabs and line feeds kept, a
// carriage return as a reference (XML readers turn a raw one into a line feed), the underscore
// of a text that looks like the format's own _xHHHH_ escape escaped itself, other controls
// dropped; equal texts share an index, texts that differ in case do not; empty cells are not
// written.
TEST(XlsxWriter, SharedStringsEscapedAndShared) {
    const Package p = write({"t", "\"a&b<c>\"", "\"tab\there\"", "\"two\nlines\"", "Same", "same", "Same", "",
                             "\"cr\rhere\r\n\"", "a_x000D_b_xbeef_", "_x00zz_ _X000D_ _x00D_", "bell\x07\x1F."});
    const std::string& strings = p.parts.at("xl/sharedStrings.xml");
    EXPECT_NE(strings.find("count=\"11\" uniqueCount=\"10\""), std::string::npos) << strings;
    EXPECT_NE(strings.find(">a&amp;b&lt;c&gt;<"), std::string::npos);
    EXPECT_NE(strings.find(">tab\there<"), std::string::npos);
    EXPECT_NE(strings.find(">two\nlines<"), std::string::npos);
    EXPECT_NE(strings.find(">cr&#13;here&#13;\n<"), std::string::npos);
    EXPECT_EQ(strings.find('\r'), std::string::npos);
    EXPECT_NE(strings.find(">a_x005F_x000D_b_x005F_xbeef_<"), std::string::npos);
    EXPECT_NE(strings.find(">_x00zz_ _X000D_ _x00D_<"), std::string::npos);
    EXPECT_NE(strings.find(">bell.<"), std::string::npos);
    const std::string& sheet = p.parts.at("xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<c r=\"A5\" t=\"s\"><v>4</v></c>"), std::string::npos);                  // Same
    EXPECT_NE(sheet.find("<c r=\"A6\" t=\"s\"><v>5</v></c>"), std::string::npos);                  // same
    EXPECT_NE(sheet.find("<c r=\"A7\" t=\"s\"><v>4</v></c>"), std::string::npos);                  // Same again
    EXPECT_NE(sheet.find("<row r=\"8\" ht=\"15\" customHeight=\"1\"></row>"), std::string::npos);  // empty cell
}

TEST(XlsxWriter, NumberCandidates) {
    const struct {
        const char* text;
        char decimal, thousands;
        const char* number;  // nullptr: a shared string
    } cases[] = {
        {"1,234.50", '.', ',', "1234.50"},
        {"-2.5E3", '.', ',', "-2.5E3"},
        {"0", '.', ',', "0"},
        {"0.5", '.', ',', "0.5"},
        {"-0.25", '.', ',', "-0.25"},
        {"123456789012345", '.', ',', "123456789012345"},  // 15 significant digits
        {"0.000000000000000012345", '.', ',', "0.000000000000000012345"},
        {"1.234,5", ',', '.', "1234.5"},
        // Both separators the same (a source read with a decimal comma): the decimal mark.
        {"1,5", ',', ',', "1.5"},
        {"10,25", ',', ',', "10.25"},
        {"-0,75", ',', ',', "-0.75"},
        {"1,234,5", ',', ',', nullptr},
        // A double holds the value, or the text stays.
        {"1E308", '.', ',', "1E308"},
        {"+2.5e-300", '.', ',', "+2.5e-300"},
        {"1E400", '.', ',', nullptr},
        {"-1e309", '.', ',', nullptr},
        {"1e-400", '.', ',', nullptr},
        {"1e-310", '.', ',', nullptr},  // below the smallest normal double
        {"0e-400", '.', ',', "0e-400"},
        {"2024-01-15", '.', ',', nullptr},
        {"1-2", '.', ',', nullptr},
        {"+", '.', ',', nullptr},
        {"E", '.', ',', nullptr},
        {"1e", '.', ',', nullptr},
        {"007", '.', ',', nullptr},  // a code, not seven
        {"00.5", '.', ',', nullptr},
        {"1234567890123456", '.', ',', nullptr},  // 16 digits: an identifier a double would round
        {"12345678901234567890", '.', ',', nullptr},
        {"1 234", '.', ',', nullptr},
        {"", '.', ',', nullptr},
    };
    const std::string tiny = "0." + std::string(400, '0') + "1";
    EXPECT_FALSE(xlsxNumber(tiny, '.', ',').has_value());
    const std::string small = "0." + std::string(290, '0') + "1";
    EXPECT_EQ(xlsxNumber(small, '.', ','), small);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto number = xlsxNumber(c.text, c.decimal, c.thousands);
        if (c.number) {
            ASSERT_TRUE(number.has_value());
            EXPECT_EQ(*number, c.number);
        } else {
            EXPECT_FALSE(number.has_value()) << *number;
        }
    }
}

TEST(XlsxWriter, ColumnNames) {
    // The letters have no zero digit, so this is not plain base 26. One letter covers 0 to 25 and
    // two letters cover the next 676, 26 to 701, which makes 702 the first name with three. 16383
    // is the last column an Excel sheet can have.
    const std::pair<int, const char*> cases[] = {{0, "A"},     {25, "Z"},    {26, "AA"},    {701, "ZZ"},
                                                 {702, "AAA"}, {703, "AAB"}, {16383, "XFD"}};
    for (const auto& [index, name] : cases) EXPECT_EQ(xlsxColumnName(index), name) << index;
    // 703 columns: the last is AAA.
    std::string header, row;
    // The index ends at 702, the first column with a three-letter name, so the export has to carry
    // such names into both the dimension and the cells.
    for (int c = 0; c < 703; ++c) {
        header += (c ? ",h" : "h") + std::to_string(c);
        row += (c ? ",x" : "x");
    }
    const Package p = write({header, row});
    EXPECT_NE(p.parts.at("xl/worksheets/sheet1.xml").find("<dimension ref=\"A1:AAA2\"/>"), std::string::npos);
    EXPECT_NE(p.parts.at("xl/worksheets/sheet1.xml").find("<c r=\"AAA2\" t=\"s\">"), std::string::npos);
}

// The sheet limits: rows beyond the row limit and texts beyond a cell's 32,767 characters are
// counted (the caller says so); a stopped job writes nothing usable.
TEST(XlsxWriter, LimitsAndStop) {
    XlsxOptions small;
    small.maxRows = 2;
    small.maxColumns = 1;
    XlsxResult result;
    const Package p = write({"a,b", "1,2", "3,4", "5,6"}, small, &result);
    EXPECT_EQ(result.sheetRows, 2);
    EXPECT_EQ(result.rowsBeyondLimit, 2);
    EXPECT_EQ(result.columnsBeyondLimit, 1);
    const std::string& sheet = p.parts.at("xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<dimension ref=\"A1:A2\"/>"), std::string::npos);
    EXPECT_EQ(sheet.find("B1"), std::string::npos);

    const std::string longText(40000, 'x');
    write({"t", longText, "short"}, {}, &result);
    EXPECT_EQ(result.textsCut, 1);
    const Package cut = write({"t", longText});
    EXPECT_NE(cut.parts.at("xl/sharedStrings.xml").find(std::string(32767, 'x') + "<"), std::string::npos);
    // Only texts that lost characters count: dropped controls after a full cell lose nothing.
    const std::string full(32767, 'x');
    write({"t", full, full + "\x01\x02", full + "y", std::string(32766, 'x') + "\xF0\x9F\x98\x80"}, {}, &result);
    EXPECT_EQ(result.textsCut, 2);

    auto table = test::makeTable({"a", "1"}, true, false);
    ControlAction stopped;
    stopped.setStop(true);
    StringSink sink;
    EXPECT_FALSE(exportToXLSX(*table, {0, 1}, {0}, {}, {}, &stopped, sink).written);
}

}  // namespace
}  // namespace gridlark
