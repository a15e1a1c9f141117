#include "core/table/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/reading/preamble.h"
#include "core/types/cell_values.h"

namespace gridlark {
namespace {

using Strings = std::vector<std::string>;

DataInfo options(bool header, bool order, bool fileColumn, bool fullPath = false) {
    DataInfo info;
    info.hasHeaderRow = header;
    info.addColumnOrder = order;
    info.addColumnFileName = fileColumn;
    info.fullPath = fullPath;
    return info;
}

void load(Table& t, const DataInfo& info, const Strings& lines, const std::string& file = "/data/sales.csv") {
    t.setDataInfo(info);
    t.setSeparator(44);
    t.setEncoding(kCodePageUtf8);
    t.setActiveFileName(file);
    for (const auto& line : lines) t.addRow(line);
    if (t.storedRows() > 0 && t.columns().empty()) t.addColumns(0);  // as the loader does after row 0
}

Strings captions(const Table& t) {
    Strings out;
    for (const auto& c : t.columns()) out.push_back(c.caption);
    return out;
}
Strings fieldNames(const Table& t) {
    Strings out;
    for (const auto& f : t.fields()) out.push_back(f.fieldName);
    return out;
}
Strings row(Table& t, std::int64_t r) {
    Strings out;
    std::string scratch;
    const std::size_t n = t.cellCount(r);
    for (std::size_t c = 0; c < n; ++c) out.emplace_back(t.cell(r, c, scratch));
    return out;
}

TEST(Table, ColumnsCaptionsAndFieldNames) {
    const struct {
        const char* name;
        DataInfo info;
        Strings lines;
        Strings captions, fields;
        int maxDataCol, colCount;
    } cases[] = {
        {"header, order and file-name columns",
         options(true, true, true),
         {"A,B", "1,2"},
         {"No.", "1-A", "2-B", "3-FileName"},
         {"No.", "A", "B", "FileName"},
         2,
         3},
        {"no header row",
         options(false, true, true),
         {"A,B", "1,2"},
         {"No.", "Col 1", "Col 2", "Col 3"},
         {"No.", "Col 1", "Col 2", "FileName"},
         2,
         3},
        {"empty header cell",
         options(true, false, false),
         {"A,,C", "1,2,3"},
         {"1-A", "2-Col 2", "3-C"},
         {"A", "Col 2", "C"},
         3,
         3},
        {"header only", options(true, true, false), {"Price"}, {"No.", "1-Price"}, {"No.", "Price"}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        load(t, c.info, c.lines);
        EXPECT_EQ(captions(t), c.captions);
        EXPECT_EQ(fieldNames(t), c.fields);
        EXPECT_EQ(t.maxDataCol(), c.maxDataCol);
        EXPECT_EQ(t.colCount(), c.colCount);
        EXPECT_EQ(t.fields()[0].dataType, c.info.addColumnOrder ? DataType::dtNumber : DataType::dtString);
    }
}

TEST(Table, FileNameCellsAndRowCounts) {
    Table withHeader;
    load(withHeader, options(true, true, true), {"A,B", "1,2", "3,4"});
    EXPECT_EQ(withHeader.rowCount(), 2);
    EXPECT_EQ(row(withHeader, 0), (Strings{"A", "B", "FileName"}));
    EXPECT_EQ(row(withHeader, 2), (Strings{"3", "4", "sales.csv"}));

    Table noHeader;
    load(noHeader, options(false, true, true, true), {"A,B", "1,2"});
    EXPECT_EQ(noHeader.rowCount(), 2);
    EXPECT_EQ(row(noHeader, 0), (Strings{"A", "B", "/data/sales.csv"}));

    Table headerOnly;
    load(headerOnly, options(true, true, false), {"A,B"});
    EXPECT_EQ(headerOnly.rowCount(), 0);

    // Appended files keep their own names.
    Table appended;
    load(appended, options(true, false, true), {"A", "1"}, "/x/first.csv");
    appended.setActiveFileName("/y/second.csv");
    appended.addRow("2");
    EXPECT_EQ(row(appended, 1).back(), "first.csv");
    EXPECT_EQ(row(appended, 2).back(), "second.csv");
}

TEST(Table, PaddingWideningAndRebuild) {
    Table t;
    load(t, options(true, true, false), {"a,b", "1", "1,2,3,4"});
    EXPECT_EQ(row(t, 1), (Strings{"1", ""}));  // padded to the two columns
    EXPECT_EQ(t.cellCount(2), 4u);             // the wider row raises maxDataCol
    EXPECT_EQ(t.maxDataCol(), 4);
    EXPECT_EQ(captions(t).size(), 3u);  // columns change only when rebuilt
    EXPECT_EQ(t.addColumns(0), 5);
    EXPECT_EQ(captions(t), (Strings{"No.", "1-a", "2-b", "3-Col 3", "4-Col 4"}));
    EXPECT_EQ(row(t, 1), (Strings{"1", "", "", ""}));
}

TEST(Table, CellsDecodeQuotesEncodingsAndEdits) {
    Table t;
    load(t, options(true, false, false), {"name,note", "\"Berg, Anna\",\"say \"\"hi\"\"\"", "caf\xE9,x"});
    std::string scratch;
    EXPECT_EQ(t.cell(1, 0, scratch), "Berg, Anna");
    EXPECT_EQ(t.cell(1, 1, scratch), "say \"hi\"");
    EXPECT_EQ(t.cell(2, 0, scratch), "caf\xC3\xA9");  // not UTF-8: read as Windows-1252
    t.setCell(2, 1, "edited");
    EXPECT_EQ(t.cell(2, 1, scratch), "edited");
    EXPECT_EQ(t.cell(2, 5, scratch), "");

    // A row of another code page; a NUL byte in the data is kept.
    t.addRow("\xC8\xE6,y", 10082);
    EXPECT_EQ(t.cell(3, 0, scratch), "\xC4\x8C\xC4\x87");
    t.addRow(std::string("a\0b,c", 5));
    EXPECT_EQ(t.cell(4, 0, scratch), std::string("a\0b", 3));
    // An empty line is a row of empty cells.
    t.addRow("");
    EXPECT_EQ(row(t, 5), (Strings{"", ""}));

    Table freeText;
    freeText.setDataInfo(options(false, true, false));
    freeText.setSeparator(0);
    freeText.setActiveFileName("notes.txt");
    freeText.addRow("one, \"two\", three");
    EXPECT_EQ(row(freeText, 0), (Strings{"one, \"two\", three"}));
}

// Reading a column over many rows at once gives a cell only where it is the row's bytes as they
// stand, and leaves the others to cell(): quoted fields, text that is not UTF-8, raw rows, the
// file-name column, any cell once the table has edits.
TEST(Table, DirectCellsGiveOnlyWhatCellGives) {
    Table t;
    load(t, options(true, false, true),
         {"name,qty", "Berg,12", "\"Berg, Anna\",\"7\"", "caf\xE9,x", "short", ",", "a,b,c", "raw,5"});
    t.addSplitRow({"split", "9"});
    const std::int64_t rows = t.storedRows();
    for (std::int64_t r = 0; r < rows; ++r) {
        if (r != 7) t.decodeRow(r);  // row 7 stays raw
    }
    ASSERT_EQ(t.fileNameColumn(), 2);
    // By row: 'D' a view, '-' none, for data columns 0 and 1 (the file-name column gives none).
    const Strings direct = {"DD", "DD", "--", "--", "DD", "DD", "DD", "--", "DD"};
    const auto check = [&](bool edited) {
        std::vector<std::string_view> cells(static_cast<std::size_t>(rows));
        std::string scratch;
        for (std::size_t col = 0; col < 3; ++col) {
            t.directCells(0, rows, col, cells.data());
            for (std::int64_t r = 0; r < rows; ++r) {
                SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(col));
                const std::string_view cell = cells[static_cast<std::size_t>(r)];
                const bool expected = !edited && col < 2 && direct[static_cast<std::size_t>(r)][col] == 'D';
                EXPECT_EQ(cell.data() != nullptr, expected);
                if (cell.data()) {
                    EXPECT_EQ(cell, t.cell(r, col, scratch));
                }
            }
            // Read as numbers in the same pass: only direct cells that are plain decimals ("12"
            // and the split row's "9"), each the number its text converts to.
            std::vector<double> values(static_cast<std::size_t>(rows));
            std::vector<std::uint8_t> got(static_cast<std::size_t>(rows), 2);
            t.directDecimals(0, rows, col, '.', values.data(), got.data());
            for (std::int64_t r = 0; r < rows; ++r) {
                SCOPED_TRACE("decimals, row " + std::to_string(r) + ", column " + std::to_string(col));
                const auto k = static_cast<std::size_t>(r);
                EXPECT_EQ(got[k], !edited && col == 1 && (r == 1 || r == 8) ? 1 : 0);
                if (got[k] == 1) {
                    EXPECT_EQ(values[k], parseDetectionFloat(t.cell(r, col, scratch), '.'));
                }
            }
        }
        // A part of the rows, from the middle.
        t.directCells(4, 7, 0, cells.data());
        EXPECT_EQ(cells[0], edited ? std::string_view() : "short");
    };
    check(false);
    t.setCell(1, 1, "13");
    check(true);
}

// Rows split in batches are checked for UTF-8 as one span of bytes where they lie one after
// another: a row that is not UTF-8 still reads as Windows-1252, and so do two rows that each hold
// half of one character (together they would pass as one valid span).
TEST(Table, RowsCheckedForUtf8InBatches) {
    const std::string name = "Kh\u00E1ch h\u00E0ng";
    std::vector<std::string> lines{"name,n"};
    for (int i = 1; i < 3000; ++i) lines.push_back(name + "," + std::to_string(i));
    lines[1500] = "caf\xE9,x";
    lines[2000] = "ab\xC3";                      // the first byte of a character...
    lines[2001] = std::string("\xA9") + "cd,y";  // ...and its second byte
    lines[2500] = "";
    Table t;
    load(t, options(true, false, false), lines);
    const std::int64_t rows = t.storedRows();
    // Batches as the loader splits them: the cut character alone in its batch.
    for (const auto& [from, to] : {std::pair<std::int64_t, std::int64_t>{1, 1400}, {1400, 1600}, {1600, 2400}})
        t.decodeRows(from, to);
    t.decodeRows(2400, rows);
    std::string scratch;
    for (std::int64_t r = 1; r < rows; ++r) {
        SCOPED_TRACE(r);
        const bool utf8 = r != 1500 && r != 2000 && r != 2001;
        EXPECT_EQ(t.store().isUtf8Row(r), utf8);
        const std::string expected = r == 1500   ? std::string("caf\xC3\xA9")
                                     : r == 2000 ? std::string("ab\xC3\x83")
                                     : r == 2001 ? std::string("\xC2\xA9") + "cd"
                                     : r == 2500 ? std::string()
                                                 : name;
        EXPECT_EQ(t.cell(r, 0, scratch), expected);
    }
}

// A row's table of field ends takes one of several forms by its field count and line length
// (short rows keep it in their slot); every field reads the same on either side of each border,
// raw and split, empty first and last fields included.
TEST(Table, FieldEndsOnEitherSideOfTheTableForms) {
    struct Case {
        std::size_t fields, length;
    };
    const Case cases[] = {{1, 0},   {3, 500}, {1, 255}, {1, 256},    {2, 1},     {7, 255}, {8, 255},       {8, 256},
                          {9, 255}, {9, 100}, {8, 20},  {40, 65535}, {3, 65536}, {8, 8},   {70000, 140000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fields) + " fields, " + std::to_string(c.length) + " bytes");
        // Fields of as even a length as the line allows (empty ones where it is too short).
        const std::size_t text = c.length - std::min(c.length, c.fields - 1);
        Strings cells(c.fields);
        for (std::size_t i = 0; i < c.fields; ++i) {
            const std::size_t size = text * (i + 1) / c.fields - text * i / c.fields;
            cells[i] = std::string(size, static_cast<char>('a' + i % 26));
        }
        std::string line;
        for (std::size_t i = 0; i < c.fields; ++i) line += (i ? "," : "") + cells[i];
        ASSERT_EQ(line.size(), std::max(c.length, c.fields - 1));

        Table raw;
        load(raw, options(false, false, false), {line});
        Table split;
        split.setDataInfo(options(false, false, false));
        split.addSplitRow(cells);
        for (Table* t : {&raw, &split}) {
            ASSERT_EQ(t->decodeRow(0), c.fields);
            std::vector<std::string_view> views;
            std::vector<std::string> scratch;
            t->store().fields(0, views, scratch);
            for (std::size_t i = 0; i < c.fields; ++i) ASSERT_EQ(views[i], cells[i]) << i;
            std::string one;
            EXPECT_EQ(t->cell(0, c.fields - 1, one), cells.back());
            EXPECT_EQ(t->cell(0, c.fields, one), "");
        }
    }
}

TEST(Table, SplitRowsAndFilterWithSortIndex) {
    Table t;
    t.setDataInfo(options(true, true, false));
    t.setActiveFileName("a.json");
    t.addSplitRow({"id", "name"});
    t.addColumns(0);
    t.addSplitRow({"1", "x,\"y\""});
    t.addSplitRow({"2", ""});
    t.addSplitRow({"3", "z"});
    std::string scratch;
    EXPECT_EQ(t.cell(1, 1, scratch), "x,\"y\"");
    EXPECT_TRUE(t.filterRows().isIdentity());
    EXPECT_EQ(t.filterWithSortIndex(nullptr), (std::vector<std::int64_t>{0, 1, 2, 3}));
    const std::vector<std::int64_t> sorted = {3, 1, 2};  // grid positions show these map entries
    EXPECT_EQ(t.filterWithSortIndex(&sorted), (std::vector<std::int64_t>{0, 3, 1, 2}));
    t.filterRows().setRows({0, 2, 3}, t.storedRows());
    EXPECT_TRUE(t.isFiltered());
    const std::vector<std::int64_t> reversed = {2, 1};
    EXPECT_EQ(t.filterWithSortIndex(&reversed), (std::vector<std::int64_t>{0, 3, 2}));
}

TEST(Table, MapColsAfterMovingAndHiding) {
    // Grid columns: 0 No., 1, 2, 3. Column 3 dragged before column 2, column 1 hidden.
    const std::vector<int> visual = {0, 1, 3, 2};
    const std::vector<bool> hidden = {false, true, false, false};
    EXPECT_EQ(mapCols(visual, hidden, true, 1), (std::vector<int>{2, 1}));
    EXPECT_EQ(mapCols(visual, hidden, true, 0), (std::vector<int>{0}));
    EXPECT_EQ(mapCols(visual, hidden, true, 2), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(mapCols({1, 0}, {false, false}, false, 1), (std::vector<int>{1, 0}));
}

TEST(Table, ClearEmptiesEverything) {
    Table t;
    load(t, options(true, true, false), {"a,b", "1,2"});
    t.clear();
    EXPECT_EQ(t.storedRows(), 0);
    EXPECT_EQ(t.rowCount(), 0);
    EXPECT_EQ(t.maxDataCol(), -1);
    EXPECT_TRUE(t.columns().empty());
    EXPECT_EQ(t.visibleCount(), 0);
    load(t, options(true, true, false), {"x", "9"});
    std::string scratch;
    EXPECT_EQ(t.cell(1, 0, scratch), "9");
}

// Rows are appended on one thread while others decode and read them; run under the asan preset
// this also checks that no reader ever sees a moving row.
TEST(Table, AppendWhileOtherThreadsDecodeAndRead) {
    Table t;
    t.setDataInfo(options(false, true, false));
    t.setEncoding(kCodePageUtf8);
    t.setActiveFileName("live.csv");
    // Several blocks: from the second on, record blocks and table slots are made ahead on a
    // thread of the store's own while the readers make slots as they split rows.
    constexpr auto kRows = static_cast<std::int64_t>(3 * RowStore::kBlockRows + 17);
    std::atomic<bool> done{false};
    t.store().addSource(kCodePageUtf8, "live.csv");
    std::thread writer([&] {
        for (std::int64_t i = 0; i < kRows; ++i) {
            t.store().addRow(std::to_string(i) + ",\"v," + std::to_string(i) + "\"", 0);
        }
        done = true;
    });
    std::atomic<std::int64_t> errors{0};
    auto reader = [&](int offset) {
        std::string scratch;
        std::int64_t checked = 0;
        while (!done || checked < 2000) {
            const std::int64_t n = t.store().rowCount();
            if (n == 0) continue;
            const std::int64_t r = (checked * 7919 + offset) % n;
            t.store().decodeRow(r, 44);
            if (t.store().field(r, 0, scratch) != std::to_string(r)) ++errors;
            if (t.store().field(r, 1, scratch) != "v," + std::to_string(r)) ++errors;
            ++checked;
        }
    };
    std::thread r1(reader, 1), r2(reader, 2);
    writer.join();
    r1.join();
    r2.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(t.store().rowCount(), kRows);
    // Appending stops and starts again; every row reads its own line.
    t.store().endAppends();
    for (std::int64_t i = kRows; i < kRows + 300000; ++i)
        t.store().addRow(std::to_string(i) + ",\"v," + std::to_string(i) + "\"", 0);
    t.store().decodeRows(0, t.store().rowCount(), 44);
    std::string scratch;
    std::int64_t wrong = 0;
    for (std::int64_t r = 0; r < t.store().rowCount(); ++r) {
        if (t.store().field(r, 0, scratch) != std::to_string(r)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// Lines read on another thread join the store by taking their records' memory over as blocks
// of the store. Whatever the row count at the join (on a block border or not, the store empty
// or not), every row must read its own line, rows appended afterwards must land after them,
// and a second run must join the same way; clear() gives everything back (checked by the asan
// preset).
// Lines a reader settled as it cut them (their field ends in their slots) join a store as split
// rows wherever it stands, across its blocks, when the store splits at the same separator: of a
// UTF-8 source where their batch is valid UTF-8 (a batch holding a Windows-1252 byte stays raw
// for the full pass), of a Windows-1252 source all of them. A store splitting at another
// separator gets raw rows that the full pass splits by the rules.
TEST(Table, SettledLinesJoinAsSplitRows) {
    constexpr auto kBlock = static_cast<std::int64_t>(RowStore::kBlockRows);
    const std::int64_t count = kBlock + 3000;
    auto text = std::make_shared<std::string>();
    std::vector<std::size_t> starts;
    for (std::int64_t i = 0; i < count; ++i) {
        starts.push_back(text->size());
        // Row 1500 holds a Windows-1252 byte.
        text->append("k").append(std::to_string(i)).append(i == 1500 ? ",caf\xe9" : ",v").append("\r\n");
    }
    const struct {
        std::uint8_t storeSeparator;
        int codePage;
    } cases[] = {{',', kCodePageUtf8}, {';', kCodePageUtf8}, {',', 1252}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.storeSeparator)) + std::to_string(c.codePage));
        const Encoding& encoding = cachedEncoding(c.codePage);
        RowStore store;
        const std::uint16_t mine = store.addSource(kCodePageUtf8, "mine.csv");
        const std::uint16_t other = store.addSource(c.codePage, "other.csv");
        for (int i = 0; i < 10; ++i) store.addRow("x", mine);
        LineBuffer lines;
        lines.hold(text, text->size());
        for (std::int64_t i = 0; i < count; ++i) {
            const std::size_t at = starts[static_cast<std::size_t>(i)];
            const std::string_view line(text->data() + at, text->find('\r', at) - at);
            lines.addInPlace(line, 2 | std::uint64_t{line.find(',')} << 8);
            if ((i + 1) % 1024 == 0) lines.settleSlots(',', encoding);
        }
        lines.settleSlots(',', encoding);
        store.addLines(lines, other, c.storeSeparator);
        ASSERT_EQ(store.rowCount(), count + 10);
        const bool splits = c.storeSeparator == ',';
        std::int64_t decoded = 0, wrong = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            const bool stays = !splits || (c.codePage == kCodePageUtf8 && i / 1024 == 1500 / 1024);
            const bool isDecoded = store.isDecoded(i + 10);
            decoded += isDecoded;
            if (isDecoded == stays) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(decoded, !splits ? 0 : c.codePage == kCodePageUtf8 ? count - 1024 : count);
        store.decodeRows(0, store.rowCount(), c.storeSeparator);
        std::string scratch;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t r = i + 10;
            std::string key = "k";  // piece by piece: GCC 12 warns falsely (-Wrestrict) on "k" + a temporary
            key += std::to_string(i);
            const std::string value = i == 1500 ? "caf\xC3\xA9" : "v";
            if (splits) {
                if (store.field(r, 0, scratch) != key || store.field(r, 1, scratch) != value) ++wrong;
            } else if (store.fieldCount(r) != 1) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Table, LinesJoinWhereverTheStoreStands) {
    constexpr auto kBlock = static_cast<std::int64_t>(RowStore::kBlockRows);
    const std::int64_t before[] = {0, 10, kBlock - 1, kBlock, 2 * kBlock + 5};
    for (const std::int64_t start : before) {
        SCOPED_TRACE(start);
        RowStore store;
        const std::uint16_t mine = store.addSource(kCodePageUtf8, "mine.csv");
        const std::uint16_t other = store.addSource(kCodePageUtf8, "other.csv");
        std::vector<std::string> expected;
        for (std::int64_t i = 0; i < start; ++i) {
            expected.push_back("a" + std::to_string(i));
            store.addRow(expected.back(), mine);
        }
        for (int run = 0; run < 2; ++run) {
            // A run longer than two blocks, copied and in place alike.
            LineBuffer lines;
            auto kept = std::make_shared<std::vector<std::string>>();
            const std::int64_t count = 2 * kBlock + 123 + run;
            kept->reserve(static_cast<std::size_t>(count));
            for (std::int64_t i = 0; i < count; ++i)
                kept->push_back("r" + std::to_string(run) + "-" + std::to_string(i));
            lines.hold(kept, 0);
            for (std::int64_t i = 0; i < count; ++i) {
                if (i % 3 == 0) {
                    lines.add((*kept)[static_cast<std::size_t>(i)]);
                } else {
                    lines.addInPlace((*kept)[static_cast<std::size_t>(i)]);
                }
            }
            store.addLines(lines, other);
            expected.insert(expected.end(), kept->begin(), kept->end());
            for (std::int64_t i = 0; i < kBlock + 1000; ++i) {  // into the block the run ended in, and beyond
                // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "b" + a temporary.
                std::string row = "b";
                row.append(std::to_string(run)).append("-").append(std::to_string(i));
                expected.push_back(std::move(row));
                store.addRow(expected.back(), mine);
            }
        }
        ASSERT_EQ(store.rowCount(), static_cast<std::int64_t>(expected.size()));
        std::int64_t wrong = 0;
        for (std::int64_t r = 0; r < store.rowCount(); ++r) {
            const bool joined = expected[static_cast<std::size_t>(r)][0] == 'r';
            if (store.rawBytes(r) != expected[static_cast<std::size_t>(r)]) ++wrong;
            if (store.sourceOf(r) != (joined ? other : mine)) ++wrong;
            if (store.isDecoded(r)) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        std::string scratch;
        const std::int64_t last = store.rowCount() - 1;
        EXPECT_EQ(store.decodeRows(0, store.rowCount(), 44), 1u);
        EXPECT_EQ(store.field(last, 0, scratch), expected.back());
        store.clear();
        EXPECT_EQ(store.rowCount(), 0);
        store.addSource(kCodePageUtf8, "again.csv");
        store.addRow("x,y", 0);
        EXPECT_EQ(store.decodeRow(0, 44), 2u);
    }
}

}  // namespace
}  // namespace gridlark
