#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/filter/filter_engine.h"

namespace gridlark {

class Table;

// One column of a sort: its grid column and direction.
struct SortKey {
    int gridColumn = 0;
    bool descending = false;
};

// Orders two UTF-8 texts as their UTF-16 code units would order (differs from byte order only
// between characters above U+FFFF and those of U+E000..U+FFFF): negative, zero or positive.
int compareUtf16Order(std::string_view a, std::string_view b);

// The visible rows of `table` sorted by `keys`, as indexes into its visible-row map for every
// grid position after the header row (the header row, when there is one, is not among them; a
// display order for Table::filterWithSortIndex). Stable: rows that compare equal keep their
// visible order (or the order `shown`, below), in either direction. Grid column 0 compares the visible order itself
// (file order again, whether it is the order column or a data column). A TEXT column compares the cells' lower-cased
// texts (folded with the accent option) by UTF-16 code units; any other type by value: empty cells first, then values,
// then cells that do not convert, by their text. Numbers come from the table's kept numbers, so a column sorted twice
// converts each cell once. `types` by grid column. Stops early when `cancel` is raised and returns an empty order. With
// `ties`, ties[p] tells whether position p compares equal to position p - 1. With TieMarks::UnlessKept they are left
// empty when one column is sorted by numbers the table keeps: sorting again by them is fast, and a sorted view then
// holds its order alone. With `shown`, a display order of the same rows (such as a sort's result, holding every visible
// row), rows that compare equal keep the order they have there instead, so that a sort by one
// column after a sort by another keeps the other's order among equal rows; ties are then always
// marked.
enum class TieMarks { Always, UnlessKept };
std::vector<std::int64_t> sortVisibleRows(Table& table, const std::vector<DataType>& types,
                                          const std::vector<SortKey>& keys, const FilterOptions& options,
                                          const std::atomic<bool>* cancel, std::vector<bool>* ties = nullptr,
                                          TieMarks marks = TieMarks::Always,
                                          const std::vector<std::int64_t>* shown = nullptr);

// The same rows sorted by the same keys in the other direction, without comparing anything:
// the order backwards, each run of equal rows turned back into visible order. `ties` (as
// sortVisibleRows gives them) become those of the result.
std::vector<std::int64_t> reverseSortedRows(const std::vector<std::int64_t>& order, std::vector<bool>& ties);

}  // namespace gridlark
