#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/table/data_type.h"
#include "core/table/prepared_numbers.h"
#include "core/table/row_store.h"
#include "core/types/data_info.h"
#include "core/util/page_memory.h"

namespace gridlark {

// One grid column as the grid shows it: caption, alignment and width in pixels.
struct ColumnSpec {
    std::string caption;
    ColumnAlignment alignment = ColumnAlignment::Left;
    int width = 120;
};

// The rows the grid shows, by position. After loading it is the identity over every stored row
// and costs no memory; after filtering it lists the matching rows, followed by every row stored
// after the filter ran (appended rows are visible). Rows appended by the loader thread therefore
// never write to it: its owner (the UI thread) only reads the store's atomic row count.
class VisibleRows {
public:
    bool isIdentity() const { return identity_; }
    std::int64_t size(std::int64_t stored) const {
        if (identity_) return stored;
        return count_ + std::max<std::int64_t>(0, stored - base_);
    }
    std::int64_t at(std::int64_t p) const { return identity_ ? p : p < count_ ? data_[p] : base_ + (p - count_); }
    void setIdentity() {
        identity_ = true;
        rows_.reset();
        data_ = nullptr;
        count_ = 0;
        base_ = 0;
    }
    // `rows` in display order; rows stored from `stored` on follow them.
    void setRows(std::vector<std::int64_t> rows, std::int64_t stored) {
        identity_ = false;
        rows_ = std::make_shared<const std::vector<std::int64_t>>(std::move(rows));
        data_ = rows_->data();
        count_ = static_cast<std::int64_t>(rows_->size());
        base_ = stored;
    }
    std::vector<std::int64_t> toVector(std::int64_t stored) const {
        std::vector<std::int64_t> out = populatedVector<std::int64_t>(static_cast<std::size_t>(size(stored)));
        for (std::size_t p = 0; p < out.size(); ++p) out[p] = at(static_cast<std::int64_t>(p));
        return out;
    }
    // A copy shares the listed rows, which never change once set: copying costs nothing, and the
    // copy keeps the map as it was when the owner sets another.

private:
    bool identity_ = true;
    std::shared_ptr<const std::vector<std::int64_t>> rows_;
    const std::int64_t* data_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t base_ = 0;
};

// The rows of a visible-row map in display order: `displayOrder` (indexes into the map for every
// grid position after the header row) or the map's own order, the header row (the map's first
// entry) first when `header`. `stored` is the number of rows stored.
std::vector<std::int64_t> displayRows(const VisibleRows& visible, std::int64_t stored, bool header,
                                      const std::vector<std::int64_t>* displayOrder);

// The loaded table without any widget: the row store, the column model and the visible-row map.
//
// Row r is the r-th row appended; with a header row, row 0 holds the column names of the first
// file and data rows start at 1. Grid column c shows data column c - 1 when the order column
// ("No.") is shown, c otherwise. When the file-name column is on, it is the last data column
// and its cell is the row's source file name ("FileName" in the header row), whatever the width
// of the row.
//
// Threads: the loader appends; any thread may read rows below rowCount()/storedRows() and decode
// them. Column changes, clear() and the visible-row map belong to the UI thread.
class Table {
public:
    Table() = default;

    // Copies the load options: header row, order column, file-name column, full path.
    void setDataInfo(const DataInfo& info);
    const DataInfo& dataInfo() const { return info_; }
    bool hasHeaderRow() const { return info_.hasHeaderRow; }
    bool hasColumnOrder() const { return info_.addColumnOrder; }
    int mainColumn() const { return info_.addColumnOrder ? 1 : 0; }

    // The rows came from a JSON source / a JSON array of arrays (cells without names).
    void setSourceIsJSON(bool json) { sourceIsJSON_ = json; }
    bool sourceIsJSON() const { return sourceIsJSON_; }
    void setArray2D(bool array2D) { isArray2D_ = array2D; }
    bool isArray2D() const { return isArray2D_; }

    void setSeparator(std::uint8_t separator) { separator_ = separator; }
    std::uint8_t separator() const { return separator_; }
    // Code page of the rows appended next when addRow is given code page 0.
    void setEncoding(int codePage) { codePage_ = codePage; }
    int encoding() const { return codePage_; }
    // Starts a new source file: its name is kept whole with the full-path option, else the file
    // name part only.
    void setActiveFileName(const std::string& fileName);
    const std::string& activeFileName() const { return activeFileName_; }

    // Appends a raw line of the active file (codePage 0 means encoding()); returns the row index.
    // Columns are built by addColumns, on the thread that owns them.
    std::int64_t addRow(std::string_view bytes, int codePage = 0);
    // The same without a copy: the bytes lie in memory that holdBytes() keeps alive (a mapped
    // file), so they must not move or vanish until the table is cleared.
    std::int64_t addRowInPlace(std::string_view bytes, int codePage = 0);
    void holdBytes(std::shared_ptr<const void> owner, std::uint64_t size) { store_.holdBytes(std::move(owner), size); }
    // Appends the lines a further source read on its own thread, as rows of the active file
    // with the given code page.
    void addLines(LineBuffer& buffer, int codePage);
    // Rows just appended whose reader cut their field ends at `separator` (RowStore::settleRows):
    // split now, while their bytes are in the cache, when the table splits rows at that
    // separator; else left to the full pass.
    void settleRows(std::int64_t from, const std::vector<std::uint64_t>& lineSlots, std::uint8_t separator) {
        if (separator == separator_) store_.settleRows(from, lineSlots.data(), lineSlots.size(), separator);
    }
    // Appends a row already split into UTF-8 cells (JSON). The file-name cell is derived, not
    // passed. Returns the row index.
    std::int64_t addSplitRow(const std::vector<std::string>& cells);
    // The same row given as its cell texts back to back, cell i ending at ends[i].
    std::int64_t addPackedRow(std::string_view text, const std::uint32_t* ends, std::size_t count);
    // Replaces the cells of the header row (row 0) with `names`, for readers that learn the
    // column names as they go (JSON). Belongs to the thread that owns the columns.
    void setHeaderCells(std::vector<std::string> names);
    // Appends the rows a further JSON source read on its own thread, as rows of the active file.
    void addSplitRows(SplitRowBuffer& buffer);

    // Rows in the store, the header included.
    std::int64_t storedRows() const { return store_.rowCount(); }
    // Data rows: stored rows less the header row.
    std::int64_t rowCount() const;

    // Makes sure row r is split; raises maxDataCol() to its width. Returns its field count.
    std::size_t decodeRow(std::int64_t r);
    // decodeRow for rows [from, to) in one batch.
    void decodeRows(std::int64_t from, std::int64_t to);
    // Text of data column `dataCol` of row r (decoding it first). Cells beyond a row's fields are
    // empty. See RowStore::field for the lifetime of the view.
    std::string_view cell(std::int64_t r, std::size_t dataCol, std::string& scratch);
    // The cells of data column `dataCol` of rows [from, to) that are plain parts of their rows'
    // bytes, as RowStore::directCells gives them: out[k] is row from + k's cell, or a null view
    // where the cell must be read with cell() (the file-name column, a header given apart, a
    // quoted field, a raw row...).
    void directCells(std::int64_t from, std::int64_t to, std::size_t dataCol, std::string_view* out);
    // Those cells read as plain decimal numbers in the same pass (RowStore::directDecimals):
    // got[k] = 0 where row from + k's cell must be read with cell() and converted another way.
    void directDecimals(std::int64_t from, std::int64_t to, std::size_t dataCol, char decimal, double* values,
                        std::uint8_t* got);
    // Number of cells row r has as the grid sees it: its fields padded to maxDataCol(), plus the
    // file-name cell.
    std::size_t cellCount(std::int64_t r);
    // Every cell of row r by data column (decoding it first), the file-name cell in its column;
    // columns beyond the returned ones are empty. Views as for cell().
    void rowCells(std::int64_t r, std::vector<std::string_view>& cells, std::vector<std::string>& scratch);
    // The cells of row r for the data columns `columns` (out[k] for columns[k]; out and scratch
    // grown to their count), decoding the row first but no column beyond these: the writers'
    // way of reading rows, mostly without a copy (see RowStore::cellBytes). Views as for cell().
    void cellBytes(std::int64_t r, const std::vector<int>& columns, std::vector<RowStore::CellBytes>& out,
                   std::vector<std::string>& scratch);
    // See RowStore::touch: for readers that visit rows out of table order.
    std::uint64_t touchRow(std::int64_t r) const { return store_.touch(r); }
    std::uint64_t touchRecord(std::int64_t r) const { return store_.touchRecord(r); }
    void setCell(std::int64_t r, std::size_t dataCol, std::string text);
    const std::string& fileNameOf(std::int64_t r) const;

    // Rebuilds the columns from row `headerRow` (see the class comment). Every data column
    // becomes TEXT. Returns the number of grid columns.
    int addColumns(std::int64_t headerRow);
    // addColumns in two steps, so that a table of millions of columns builds them on a worker:
    // makeColumns reads the header row and the load options and may run on any thread while the
    // owner leaves the options and the header cells alone; setColumns puts the result in place
    // on the owner's thread and returns the number of grid columns.
    struct ColumnModel {
        std::vector<Field> fields;
        std::vector<ColumnSpec> columns;
        int dataColumns = 0;
        int fileNameColumn = -1;
    };
    ColumnModel makeColumns(std::int64_t headerRow);
    int setColumns(ColumnModel&& model);

    const std::vector<Field>& fields() const { return fields_; }
    const std::vector<ColumnSpec>& columns() const { return columns_; }
    void setDataType(std::size_t gridColumn, DataType type);
    // Widest row seen, in data fields (order and file-name columns not counted); -1 when empty.
    int maxDataCol() const { return maxDataCol_.load(std::memory_order_acquire); }
    void setMaxDataCol(int value) { maxDataCol_.store(value, std::memory_order_release); }
    // Grid columns less the order column.
    int colCount() const;
    // Data column index of the file-name column, or -1.
    int fileNameColumn() const { return fileNameColumn_.load(std::memory_order_acquire); }
    // Data columns of the current column model, the file-name column not counted.
    int dataColumnCount() const { return dataColumns_.load(std::memory_order_acquire); }
    int dataColumnOf(int gridColumn) const { return hasColumnOrder() ? gridColumn - 1 : gridColumn; }

    // The visible-row map: visibleCount() entries, visibleRow(p) the row of entry p.
    std::int64_t visibleCount() const { return filterRows_.size(storedRows()); }
    std::int64_t visibleRow(std::int64_t p) const { return filterRows_.at(p); }
    VisibleRows& filterRows() { return filterRows_; }
    const VisibleRows& filterRows() const { return filterRows_; }
    bool isFiltered() const { return !filterRows_.isIdentity() && visibleCount() != storedRows(); }

    // Data rows in display order. `displayOrder`, when given, lists for each grid position the
    // index into filterRows() it shows (a sorted grid); entry 0 stays the header row.
    std::vector<std::int64_t> filterWithSortIndex(const std::vector<std::int64_t>* displayOrder);

    void clear();
    void clearFilterRows() { filterRows_.setIdentity(); }

    RowStore& store() { return store_; }
    std::uint64_t memoryBytes() const { return store_.memoryBytes(); }
    // The bytes of data row r when every cell it shows is a part of them as UTF-8 (a decoded,
    // valid UTF-8 row of a table without edits; the header override and the file-name cell are
    // not in them); nullopt otherwise. Quoted cells appear in their quoted form.
    std::optional<std::string_view> utf8Line(std::int64_t r) const {
        if (hasEdits() || (r == 0 && headerOverride_) || !store_.isUtf8Row(r)) return std::nullopt;
        return store_.rawBytes(r);
    }
    // The bytes of data row r when it is a line of a delimited source split at the table's
    // separator and each of its cells a part of them as UTF-8 (as utf8Line(), rows stored as
    // split cells left out); nullopt otherwise.
    std::optional<std::string_view> delimitedLine(std::int64_t r) const {
        if (hasEdits() || (r == 0 && headerOverride_)) return std::nullopt;
        return store_.delimitedLine(r, separator_);
    }
    // Where the fields of such a row end in those bytes (see RowStore::fieldEnds).
    std::size_t fieldEnds(std::int64_t r, std::uint32_t* ends, std::size_t capacity) const {
        return store_.fieldEnds(r, ends, capacity);
    }
    bool hasEdits() const { return store_.hasEdits(); }
    // Numbers of cells kept between filter runs; an edit drops its column's, clear() all.
    PreparedColumns& prepared() { return prepared_; }

private:
    std::uint16_t currentSource(int codePage);
    // Whether data column dataCol holds the file names (read from no row's bytes).
    bool isFileNameColumn(std::size_t dataCol) const;
    void raiseMaxDataCol(int width);

    DataInfo info_;
    std::uint8_t separator_ = 44;
    int codePage_ = 65001;
    std::string activeFileName_;
    int sourceCodePage_ = -1;
    std::int32_t sourceIndex_ = -1;
    RowStore store_;
    std::atomic<int> maxDataCol_{-1};
    std::atomic<int> fileNameColumn_{-1};
    std::atomic<int> dataColumns_{0};
    std::vector<Field> fields_;
    std::vector<ColumnSpec> columns_;
    VisibleRows filterRows_;
    bool sourceIsJSON_ = false;
    bool isArray2D_ = false;
    bool headerOverride_ = false;  // row 0 reads from headerCells_
    std::vector<std::string> headerCells_;
    PreparedColumns prepared_;
};

// What another thread (an export job, a request of the share) reads: the table and its rows in
// display order, held by shared reference. Closing the data or loading another table never
// frees what a snapshot holds.
struct TableSnapshot {
    std::shared_ptr<Table> table;
    VisibleRows visible;  // the visible-row map as it was (shares its rows with the table's)
    std::int64_t stored = 0;
    bool header = false;
    std::shared_ptr<const std::vector<std::int64_t>> sortOrder;  // null: unsorted
    // The rows in display order, the header row first when the table has one. Worked out by the
    // caller (on its own thread), so that taking a snapshot costs the window nothing.
    std::vector<std::int64_t> rows() const { return displayRows(visible, stored, header, sortOrder.get()); }
    // Every stored row in store order (nothing filtered or sorted): rows() is 0 .. stored - 1,
    // which a writer can take without the list.
    bool allRows() const { return visible.isIdentity() && !sortOrder; }
};

// The data type of every grid column, by grid column.
std::vector<DataType> columnTypes(const Table& table);

// Data column indexes of the grid columns in display order, skipping the order column.
// `visualToLogical[v]` is the grid column shown at visual position v; `hidden[c]` whether grid
// column c is hidden. `visible` 1 keeps visible columns, 0 hidden ones, any other value all.
std::vector<int> mapCols(const std::vector<int>& visualToLogical, const std::vector<bool>& hidden, bool hasColumnOrder,
                         int visible);

}  // namespace gridlark
