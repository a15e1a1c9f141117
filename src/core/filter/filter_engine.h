#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filter/accent_folding.h"
#include "core/filter/condition.h"

namespace gridlark {

class Table;
class PreparedNumbers;

struct FilterOptions {
    bool matchCase = false;
    bool removeAccents = false;
    bool exactly = false;
    ValueFormat format;  // the list's date format and decimal mark
};

// A box text with a cell's text picked into it (Ctrl + double click): an empty box (blanks
// aside) takes the text; a box ending in "<", "=" or ">" gets it right after ("<=" and 100 give
// "<=100"); any other box gets it as one more value after a comma.
std::string pickedBoxText(std::string_view box, std::string_view text);

// The text of the filter box of grid column `column`.
struct FilterBox {
    int column;
    std::string text;
};
struct BoxConditions {
    std::vector<Condition> conditions;  // one per box that holds a condition, in box order
    std::vector<bool> marked;           // by grid column: its box holds a condition
};
// The conditions of the filter boxes, each read in its column's type (`types` by grid column)
// with the options' format, and accent-folded with the accent option. Boxes of columns beyond
// `types` are skipped.
BoxConditions conditionsOfBoxes(const std::vector<FilterBox>& boxes, const std::vector<DataType>& types,
                                const FilterOptions& options);

// Tests rows of a table against box conditions or a search tree. One per run and thread.
// Column types are a snapshot taken when the run starts (indexed by grid column).
class RowMatcher {
public:
    RowMatcher(Table& table, std::vector<DataType> types, const FilterOptions& options);

    // Every column condition (an AND group per filter box) holds for row r.
    bool matchBoxes(const std::vector<Condition>& columns, std::int64_t r);
    // The search tree holds for row r; leaves may be adjusted to the cells' types once.
    bool matchTree(Condition& tree, std::int64_t r);
    // Boxes whose every condition compares the number of a typed column's cell with a typed
    // operand (a numeric or date range, say) are tested on the kept numbers alone, without
    // going through the conditions' values at every row. True when `boxes` are of that kind;
    // matchNumericBoxes then gives what matchBoxes(boxes, r) gives.
    bool prepareNumericBoxes(const std::vector<Condition>& boxes);
    bool matchNumericBoxes(std::int64_t r);
    // Rows [from, to) are tested next: their cells are read a column at a time (one pass over
    // the rows for each column asked for), not a row at a time. Other rows are still read one
    // by one.
    void beginBlock(std::int64_t from, std::int64_t to);
    // Converts now the cells of rows [from, to) that the boxes of prepareNumericBoxes read and
    // that are not kept yet, a column at a time: matchNumericBoxes then finds them kept. (A
    // block whose first row is kept is taken to be kept whole; a row that is not is converted
    // when it is tested.)
    void keepNumericRows(std::int64_t from, std::int64_t to);
    // keepNumericRows for grid column `gridColumn` read as `type` (nothing when it has no kept
    // numbers): cellNumber then finds the numbers of those rows kept.
    void keepNumbers(int gridColumn, DataType type, std::int64_t from, std::int64_t to);
    // matchNumericBoxes for rows [from, to) at once (out[k] for row from + k: 1 a match), when
    // every number the boxes compare there is kept; false (out undefined) when one is not.
    bool matchNumericRows(std::int64_t from, std::int64_t to, std::uint8_t* out);
    // Whether every condition of `boxes` is a text test of a column's cell (an operand kept as
    // text, not on the order column): matchTextRows then gives what matchBoxes gives.
    bool plainTextBoxes(const std::vector<Condition>& boxes) const;
    // matchBoxes for rows [from, to) at once, the conditions of plainTextBoxes (out[k] for row
    // from + k: 1 a match).
    void matchTextRows(const std::vector<Condition>& boxes, std::int64_t from, std::int64_t to, std::uint8_t* out);

    // Cell r of data column dataCol (none for a negative column): from the cells of the rows of
    // beginBlock where they are plain parts of their rows' bytes, else read from the table. The
    // view lasts until the next read.
    std::string_view readCell(std::int64_t r, int dataCol) {
        if (r >= blockFrom_ && r < blockTo_ && dataCol >= 0 && static_cast<std::size_t>(dataCol) < blockCells_.size()) {
            const BlockColumn& column = blockCells_[static_cast<std::size_t>(dataCol)];
            if (column.filled) {
                const std::string_view cell = column.cells[static_cast<std::size_t>(r - blockFrom_)];
                if (cell.data()) return cell;
            }
        }
        return readCellSlowly(r, dataCol);
    }

    // The value a cell is compared as: lower-cased (and folded) text for TEXT, or the converted
    // value for other types; the order column gives its record number.
    Value cellValue(std::int64_t r, int gridColumn, DataType type);
    // The number of grid column c's cell of row r as a cell of `type` converts: kept between runs
    // in the table's prepared numbers. False when the cell has none (compare it the slow way).
    bool cellNumber(std::int64_t r, int gridColumn, DataType type, double& number);
    // Whether cellNumber keeps grid column c's numbers in the table (they fit its budget).
    bool keepsNumbers(int gridColumn, DataType type) { return keptNumbers(gridColumn, type) != nullptr; }

private:
    // The same, the cell read and converted now and kept in `kept` (if any).
    bool convertCell(std::int64_t r, int gridColumn, DataType type, PreparedNumbers* kept, double& number);
    // A box condition compiled for matchNumericBoxes: a leaf, or (with children) an OR group.
    struct NumericItem {
        Operator oper = Operator::orNONE;
        bool orItem = false;  // joins the items before it by OR (else by AND), as in matchList
        int column = -1;
        DataType type = DataType::dtString;
        double operand = 0;
        std::shared_ptr<PreparedNumbers> kept;
        std::vector<NumericItem> items;
    };
    bool compileNumeric(const std::vector<Condition>& list, std::vector<NumericItem>& out);
    bool matchNumericList(std::vector<NumericItem>& list, std::int64_t r);
    bool numericListRows(const std::vector<NumericItem>& list, std::int64_t from, std::int64_t to,
                         std::uint8_t* result);
    void textListRows(const std::vector<Condition>& list, std::int64_t from, std::int64_t to, const std::uint8_t* need,
                      std::uint8_t* result);
    void keepNumericList(const std::vector<NumericItem>& list, std::int64_t from, std::int64_t to);
    // The kept numbers of a grid column for `type` (null when there are none to keep).
    PreparedNumbers* keptNumbers(int gridColumn, DataType type);
    bool matchList(const std::vector<Condition>& list, std::int64_t r);
    bool matchCondition(const Condition& c, std::int64_t r);
    bool evaluate(Condition& node, std::int64_t r);
    bool evaluateLeaf(Condition& leaf, std::int64_t r);
    std::string preparedText(std::string_view cell) const;
    // A text test of a cell against an operand already prepared (lower-cased unless matchCase,
    // folded with removeAccents), as if the cell had been prepared the same way.
    bool textTest(Operator oper, std::string_view cell, std::string_view operand, std::uint8_t facts, std::int64_t r);
    // Whether an operand with these facts is compared with a cell's ASCII letters in either case
    // as the cell stands (case and accents ignored, the operand ASCII), before the check for the
    // two characters that lower-case into i and k.
    bool asciiOperandAsItStands(std::uint8_t facts) const;
    // Whether row r's line holds `needle` (lower-case ASCII) in any case: 0 no, 1 yes, -1 when
    // the line cannot tell (not UTF-8, edits, a character that lower-cases into ASCII). One look
    // per row and needle, shared by every leaf that asks.
    int lineHas(std::int64_t r, std::string_view needle);

    Table& table_;
    std::vector<DataType> types_;
    FilterOptions options_;
    // The kept numbers of a grid column, asked for on first use and again when what they were
    // converted for changes.
    struct ColumnNumbers {
        std::shared_ptr<PreparedNumbers> kept;
        bool asked = false;
        DataType type = DataType::dtString;
        int fileNameColumn = -1;
    };
    std::vector<ColumnNumbers> numbers_;  // by grid column
    std::vector<NumericItem> numericBoxes_;
    const std::vector<Condition>* numericSource_ = nullptr;
    int numericFileNameColumn_ = -1;
    int treeLeaves_ = -1;  // leaves of the search tree, counted on the first row
    std::int64_t lineRow_ = -1;
    std::optional<std::string_view> line_;
    int lineLowering_ = -1;  // line_ holds a character that lower-cases into ASCII: 1, 0, -1 not yet known
    std::vector<std::pair<std::string_view, int>> lineHits_;  // needles looked for in line_
    std::string scratch_;
    struct BlockColumn {
        bool filled = false;
        std::vector<std::string_view> cells;  // see Table::directCells
    };
    std::string_view readCellSlowly(std::int64_t r, int dataCol);
    // The cells of data column dataCol read over the rows of beginBlock (as readCell has them,
    // null views where a cell must be read with readCell) when [from, to) are those rows; null
    // otherwise.
    const std::string_view* blockCellsOf(std::int64_t from, std::int64_t to, int dataCol);
    std::vector<BlockColumn> blockCells_;  // by data column, for the rows of beginBlock
    std::vector<double> decimals_;         // keepNumbers' plain decimals of a block
    std::vector<std::uint8_t> gotDecimals_;
    std::int64_t blockFrom_ = 0, blockTo_ = 0;
    std::string lowered_;
    std::string folded_;
};

struct FilterRun {
    std::vector<std::int64_t> rows;  // matching rows, the header row (0) first when there is one
    std::int64_t matches = 0;
    std::int64_t lastRow = -1;  // the last row tested
    bool cancelled = false;
};

// Called after every tested row with the rows so far, the match count, the row and the last
// row + 1; return false to stop the run (its rows so far are kept).
using FilterProgress = std::function<bool(const std::vector<std::int64_t>& rows, std::int64_t matches, std::int64_t row,
                                          std::int64_t total)>;

// Tables of at least this many rows are filtered by several threads at once.
inline constexpr std::int64_t kParallelRows = 100000;

// One filter run over every data row: the box conditions, or (when `searchText` is not empty)
// the tree of the search text over grid columns first..last. Stops at `cancel`. Progress is
// reported from the calling thread, with the matches so far in row order (a prefix of the
// result); a stopped or cancelled run keeps the rows of that prefix.
FilterRun runFilter(Table& table, const std::vector<Condition>& boxes, std::string_view searchText,
                    const std::vector<DataType>& types, const FilterOptions& options, const std::atomic<bool>* cancel,
                    const FilterProgress& progress = {});

// Finding a row without hiding the others: the first grid position from `start` on, going down
// (or up), whose row satisfies every box condition. Grid position p shows the visible-row map
// entry `displayOrder[p]` of a sorted grid, else entry p (p + 1 with a header row); positions
// run from 0 to `positions` - 1, so only shown rows are visited. Returns -1 when no row matches,
// when there is no condition, when `start` lies outside the positions, or when `cancel` is raised.
// Long spans are searched by several threads in blocks taken in search order, so the first match
// is found as soon as the blocks before it are done. In a sorted or filtered grid, when the first
// steps hold no match and many remain, every stored row is tested in table order first (rows
// taken in display order each cost a trip to memory) and the remaining steps look the results up.
std::int64_t findShownRow(Table& table, const std::vector<Condition>& boxes, const std::vector<DataType>& types,
                          const FilterOptions& options, const std::vector<std::int64_t>* displayOrder,
                          std::int64_t positions, std::int64_t start, bool down, const std::atomic<bool>* cancel);

}  // namespace gridlark
