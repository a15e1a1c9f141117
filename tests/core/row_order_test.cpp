#include "core/filter/row_order.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/table/table.h"
#include "support/table_fixture.h"

namespace gridlark {
namespace {

using Strings = std::vector<std::string>;
using D = DataType;

// The `name` cells (grid column 1) of the rows in display order.
Strings names(Table& t, const std::vector<std::int64_t>& order) {
    Strings out;
    std::string scratch;
    for (std::int64_t index : order) out.emplace_back(t.cell(t.visibleRow(index), 0, scratch));
    return out;
}

// Grid columns: 0 No., 1 name (TEXT), 2 qty (NUMBER/DOUBLE), 3 day (DATE serials).
std::shared_ptr<Table> sample() {
    auto t =
        test::makeTable({"name,qty,day", "B,10,45292", "a,9,45291", "C,,45293", "b,x,45290", "a,-1,", "d,9,45291"});
    t->setDataType(1, D::dtString);
    t->setDataType(2, D::dtDouble);
    t->setDataType(3, D::dtDate);
    return t;
}

TEST(RowOrder, SortsByTypeStablyInEitherDirection) {
    struct Case {
        const char* what;
        std::vector<SortKey> keys;
        Strings names;
    } cases[] = {
        {"text, lower-cased, equal texts keep their order", {{1, false}}, {"a", "a", "B", "b", "C", "d"}},
        {"text descending, equal texts still in their order", {{1, true}}, {"d", "C", "B", "b", "a", "a"}},
        {"numbers: empty first, values, then texts", {{2, false}}, {"C", "a", "a", "d", "B", "b"}},
        {"numbers descending", {{2, true}}, {"b", "B", "a", "d", "a", "C"}},
        {"dates by value, the empty cell first", {{3, false}}, {"a", "b", "a", "d", "B", "C"}},
        {"column 0 gives file order", {{0, false}}, {"B", "a", "C", "b", "a", "d"}},
        {"column 0 descending gives its reverse", {{0, true}}, {"d", "a", "b", "C", "a", "B"}},
        {"a second key orders the ties of the first", {{2, false}, {1, true}}, {"C", "a", "d", "a", "B", "b"}},
        {"no key keeps the visible order", {}, {"B", "a", "C", "b", "a", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = sample();
        std::vector<bool> ties;
        const auto order = sortVisibleRows(*t, columnTypes(*t), c.keys, {}, nullptr, &ties);
        EXPECT_EQ(names(*t, order), c.names);
        // Reversing the order by its ties gives the sort in the other direction, and back.
        std::vector<SortKey> other = c.keys;
        for (SortKey& k : other) k.descending = !k.descending;
        if (other.size() > 1) continue;  // two keys: only both directions turned would match
        const auto reversed = reverseSortedRows(order, ties);
        EXPECT_EQ(reversed, sortVisibleRows(*t, columnTypes(*t), other, {}, nullptr));
        EXPECT_EQ(reverseSortedRows(reversed, ties), order);
    }
    // The program's sorts mark no ties where the table keeps the column's numbers (the same
    // order, sorted again to turn it); texts keep their marks.
    for (const int column : {1, 2, 3}) {
        SCOPED_TRACE(column);
        auto t = sample();
        std::vector<bool> ties;
        const auto order =
            sortVisibleRows(*t, columnTypes(*t), {{column, false}}, {}, nullptr, &ties, TieMarks::UnlessKept);
        EXPECT_EQ(order, sortVisibleRows(*t, columnTypes(*t), {{column, false}}, {}, nullptr));
        EXPECT_EQ(ties.size(), column == 1 ? order.size() : 0u);
    }
}

// A filtered grid sorts only its shown rows; the display order feeds the writers' row list.
TEST(RowOrder, FilteredRowsAndTheWritersOrder) {
    auto t = sample();
    t->filterRows().setRows({0, 1, 3, 4}, t->storedRows());  // header, B, C, b
    const auto order = sortVisibleRows(*t, columnTypes(*t), {{1, true}}, {}, nullptr);
    EXPECT_EQ(names(*t, order), (Strings{"C", "B", "b"}));
    EXPECT_EQ(t->filterWithSortIndex(&order), (std::vector<std::int64_t>{0, 3, 1, 4}));

    std::atomic<bool> cancel{true};
    EXPECT_TRUE(sortVisibleRows(*t, columnTypes(*t), {{1, false}}, {}, &cancel).empty());
}

// 250,000 rows of every kind of cell (see PartsOnEveryCoreGiveTheOrderOfOneComparison).
std::shared_ptr<Table> mixedTable() {
    std::vector<std::string> lines{"name,qty,price,wide,fine,big"};
    // Texts that share their first eight bytes (and one that is a prefix of another) are ordered
    // by the rest; bytes of three- and four-byte characters inside the first eight decide too.
    const std::string texts[] = {"b",
                                 "B",
                                 "a",
                                 "\xC3\xA9",
                                 "",
                                 "Zoe",
                                 "zo\xC3\xAB",
                                 "\xF0\x9F\x98\x80",
                                 "\xEF\xBC\xA1",
                                 "shared prefix one",
                                 "shared prefix two",
                                 "SHARED PREFIX",
                                 "shared p",
                                 "shared\xEF\xBC\xA1x",
                                 "shared\xF0\x9F\x98\x80x",
                                 "shared pb and a long tail",  // differs in the ninth byte
                                 "shared pa and a long tail"};
    // A few texts that share their first eight bytes, too rare to be sorted other than by comparison.
    const std::string rare[] = {"rare text 3", "rare text 1", "rare text 2"};
    constexpr std::uint32_t kTexts = sizeof(texts) / sizeof(texts[0]);
    std::uint32_t x = 12345;
    for (int i = 0; i < 250'000; ++i) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t v = (x >> 8) % 1000;
        const std::string qty = v < 30 ? "" : v < 60 ? "n/a" : std::to_string(static_cast<int>(v % 97) - 40);
        const std::uint32_t y = x * 2654435761u;
        const std::string cents = std::to_string(y % 1000 + 1000);  // four digits: 1 and three decimals
        const std::string sign = y & (1u << 31) ? "-" : "";
        const std::string price = v < 10   ? "-0"
                                  : v < 20 ? "0"
                                           : sign + std::to_string(y % 300) + "." + cents.substr(1, y % 4);
        const std::string wide = std::to_string(y % 10'000'000) + "." + cents.substr(1);
        const std::string fine = "0." + std::to_string(y % 97) + "1234567891";
        const std::string big = v % 3 == 0 ? sign + "100000000000000000000" : std::to_string(v % 50);
        const std::string& name = i % 4999 == 7 ? rare[(i / 4999) % 3] : texts[(x >> 20) % kTexts];
        lines.push_back(name + "," + qty + "," + price + "," + wide + "," + fine + "," + big);
    }
    auto t = test::makeTable(lines);
    t->setDataType(1, D::dtString);
    for (int c = 2; c <= 6; ++c) t->setDataType(c, D::dtDouble);
    return t;
}

// Large tables sort one column in parts on every core and merge them: the result must be the
// order the plain comparison gives (the general path of several keys, here with column 0 as a
// second key, which only repeats the tie rule), on cells of every kind. Texts: many of each (runs
// sorted by their bytes eight at a time) and a few rare ones. Number columns whose values are all
// whole numbers of a small decimal unit sort as those whole numbers: qty (whole, negative too),
// price (0 to 3 decimals mixed, -0 and 0); the others as any doubles: wide (a span too wide for
// 32 bits), fine (more decimals than that way takes), big (beyond the exact whole numbers).
TEST(RowOrder, PartsOnEveryCoreGiveTheOrderOfOneComparison) {
    auto t = mixedTable();
    const auto types = columnTypes(*t);
    for (int column = 1; column <= 6; ++column) {
        for (const bool descending : {false, true}) {
            const SortKey key{column, descending};
            SCOPED_TRACE(key.gridColumn * 10 + key.descending);
            std::vector<bool> fastTies, plainTies;
            const auto fast = sortVisibleRows(*t, types, {key}, {}, nullptr, &fastTies);
            const auto plain = sortVisibleRows(*t, types, {key, {0, false}}, {}, nullptr, &plainTies);
            ASSERT_EQ(fast.size(), 250'000u);
            EXPECT_TRUE(fast == plain);
            // The plain path's ties include column 0, which never ties: none there.
            EXPECT_EQ(std::count(plainTies.begin(), plainTies.end(), true), 0);
            const auto reversed = reverseSortedRows(fast, fastTies);
            EXPECT_TRUE(reversed == sortVisibleRows(*t, types, {{key.gridColumn, !key.descending}}, {}, nullptr));
        }
    }
}

// A sort from the order shown keeps that order among equal rows: by City after a sort by Name,
// equal cities are in Name order, in either direction, on the one-column and the general path;
// the ties it marks turn the result round as a sort in the other direction from the same order.
TEST(RowOrder, EqualRowsKeepTheOrderShown) {
    auto t = test::makeTable({"name,city,n", "Zed,Hanoi,2", "anna,Hue,1", "Bob,Hanoi,2", "Cy,hue,1", "Al,Hue,3"});
    t->setDataType(1, D::dtString);
    t->setDataType(2, D::dtString);
    t->setDataType(3, D::dtDouble);
    const auto types = columnTypes(*t);
    const auto byName = sortVisibleRows(*t, types, {{1, false}}, {}, nullptr);
    ASSERT_EQ(names(*t, byName), (Strings{"Al", "anna", "Bob", "Cy", "Zed"}));
    const struct {
        std::vector<SortKey> keys;
        Strings names;
    } cases[] = {
        {{{2, false}}, {"Bob", "Zed", "Al", "anna", "Cy"}},
        {{{2, true}}, {"Al", "anna", "Cy", "Bob", "Zed"}},
        {{{3, false}}, {"anna", "Cy", "Bob", "Zed", "Al"}},
        {{{3, true}}, {"Al", "Bob", "Zed", "anna", "Cy"}},
        {{{3, false}, {2, true}}, {"anna", "Cy", "Bob", "Zed", "Al"}},
        {{{0, true}}, {"Al", "Cy", "Bob", "anna", "Zed"}},  // no ties: file order reversed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys[0].gridColumn * 10 + c.keys[0].descending);
        std::vector<bool> ties;
        const auto order = sortVisibleRows(*t, types, c.keys, {}, nullptr, &ties, TieMarks::UnlessKept, &byName);
        EXPECT_EQ(names(*t, order), c.names);
        if (c.keys.size() > 1) continue;
        std::vector<SortKey> other = c.keys;
        other[0].descending = !other[0].descending;
        EXPECT_EQ(reverseSortedRows(order, ties),
                  sortVisibleRows(*t, types, other, {}, nullptr, nullptr, TieMarks::Always, &byName));
    }
    // An order that does not hold every visible row is no order to keep: visible order then.
    const std::vector<std::int64_t> some{byName.begin(), byName.begin() + 2};
    EXPECT_EQ(names(*t, sortVisibleRows(*t, types, {{2, false}}, {}, nullptr, nullptr, TieMarks::Always, &some)),
              (Strings{"Zed", "Bob", "anna", "Cy", "Al"}));
}

// On a large table (runs of equal cells split over the cores, long runs radix-sorted) a sort by
// one column from the order of another's sort is the sort by both: the second key orders the
// ties of the first, then visible order.
TEST(RowOrder, SortFromTheOrderShownIsTheSortByBothKeys) {
    auto t = mixedTable();
    const auto types = columnTypes(*t);
    const SortKey pairs[][2] = {{{1, false}, {2, false}},
                                {{2, true}, {1, false}},
                                {{6, false}, {1, true}},
                                {{1, true}, {6, false}},
                                {{3, false}, {2, true}}};
    for (const auto& [key, before] : pairs) {
        SCOPED_TRACE(key.gridColumn * 1000 + key.descending * 100 + before.gridColumn * 10 + before.descending);
        const auto shown = sortVisibleRows(*t, types, {before}, {}, nullptr);
        std::vector<bool> ties;
        const auto order = sortVisibleRows(*t, types, {key}, {}, nullptr, &ties, TieMarks::UnlessKept, &shown);
        EXPECT_TRUE(order == sortVisibleRows(*t, types, {key, before}, {}, nullptr));
        std::vector<bool> plainTies;
        sortVisibleRows(*t, types, {key}, {}, nullptr, &plainTies);
        EXPECT_TRUE(ties == plainTies);
    }
}

TEST(RowOrder, TextsOrderByUtf16CodeUnits) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"abc", "abc", 0},
        {"\xC3\xA9", "z", 1},                     // é after z
        {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", 1},  // U+FF21 after U+1F600 in UTF-16 (before it in bytes)
        {"x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x81", -1},
        {"\xED\x9F\xBF", "\xF0\x9F\x98\x80", -1},  // U+D7FF before any surrogate pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int r = compareUtf16Order(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int back = compareUtf16Order(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

}  // namespace
}  // namespace gridlark
