/*
 * Appends rows to the row store under a source entry (file name plus code page), splits raw rows
 * into fields when they are read, and builds the grid's columns from the header row and the widest
 * row seen. Two things are laid over the stored rows at read time: the file-name column, whose
 * text comes from the row's source, and header cells given apart for row 0. The widest-row count
 * links loading to columns: split rows and decoding raise it, makeColumns reads it. Load options
 * must be set before the file name, and the file name before that file's rows.
 */
#include "core/table/table.h"

#include <algorithm>

#include "core/reading/preamble.h"

namespace gridlark {

namespace {
// A std::string with static lifetime, so the views of it that cell(), rowCells() and cellBytes()
// hand out stay valid.
const std::string kFileNameCaption = "FileName";
}

void Table::setDataInfo(const DataInfo& info) { info_ = info; }

// The full-path option is applied here, once, so changing it later leaves the stored name as it
// is. Without it, "in/2024\a.csv" becomes "a.csv": the cut is after the last slash of either kind.
void Table::setActiveFileName(const std::string& fileName) {
    if (info_.fullPath) {
        activeFileName_ = fileName;
    } else {
        const std::size_t slash = fileName.find_last_of("/\\");
        activeFileName_ = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    }
    sourceIndex_ = -1;  // the next row starts a new source
}

// The source entry is made when a row needs it, not when the file name is set. A change of code
// page within one file adds another entry with the same name, because an entry carries a single
// code page for its rows.
std::uint16_t Table::currentSource(int codePage) {
    if (sourceIndex_ < 0 || sourceCodePage_ != codePage) {
        sourceIndex_ = store_.addSource(codePage, activeFileName_);
        sourceCodePage_ = codePage;
    }
    return static_cast<std::uint16_t>(sourceIndex_);
}

std::int64_t Table::addRow(std::string_view bytes, int codePage) {
    // Code page 0 is resolved before the lookup, so rows passing 0 and rows naming the table's
    // code page outright share one source entry.
    return store_.addRow(bytes, currentSource(codePage == 0 ? codePage_ : codePage));
}

std::int64_t Table::addRowInPlace(std::string_view bytes, int codePage) {
    return store_.addRowInPlace(bytes, currentSource(codePage == 0 ? codePage_ : codePage));
}

void Table::addLines(LineBuffer& buffer, int codePage) {
    store_.addLines(buffer, currentSource(codePage == 0 ? codePage_ : codePage), separator_);
}

std::int64_t Table::addSplitRow(const std::vector<std::string>& cells) {
    const std::int64_t r = store_.addSplitRow(cells, currentSource(kCodePageUtf8));
    // The width is known without decoding, so it is raised at once and the next column build has
    // room for the row.
    raiseMaxDataCol(static_cast<int>(cells.size()));
    return r;
}

std::int64_t Table::addPackedRow(std::string_view text, const std::uint32_t* ends, std::size_t count) {
    const std::int64_t r = store_.addPackedRow(text, ends, count, currentSource(kCodePageUtf8));
    raiseMaxDataCol(static_cast<int>(count));
    return r;
}

void Table::addSplitRows(SplitRowBuffer& buffer) {
    raiseMaxDataCol(static_cast<int>(store_.addSplitRows(buffer, currentSource(kCodePageUtf8))));
}

void Table::setHeaderCells(std::vector<std::string> names) {
    // The count must be taken before the move below empties names.
    raiseMaxDataCol(static_cast<int>(names.size()));
    headerCells_ = std::move(names);
    headerOverride_ = true;
}

std::int64_t Table::rowCount() const {
    const std::int64_t n = store_.rowCount();
    // Row 0 is the header: 5 stored rows give 4 data rows. The n > 0 test keeps an empty table at
    // 0 instead of -1.
    return info_.hasHeaderRow && n > 0 ? n - 1 : n;
}

void Table::raiseMaxDataCol(int width) {
    int current = maxDataCol();
    // Several threads may decode at once, so the maximum is raised by compare and swap. A failed
    // exchange reloads current: with width 8 over 5, if another thread stores 10 first, the loop
    // sees 10 and stops, and the larger value stays.
    while (width > current && !maxDataCol_.compare_exchange_weak(current, width, std::memory_order_acq_rel)) {
    }
}

std::size_t Table::decodeRow(std::int64_t r) {
    const std::size_t n = store_.decodeRow(r, separator_);
    raiseMaxDataCol(static_cast<int>(n));
    return n;
}

void Table::decodeRows(std::int64_t from, std::int64_t to) {
    // The whole batch raises the maximum once, with the widest row the store reports, instead of
    // once per row.
    raiseMaxDataCol(static_cast<int>(store_.decodeRows(from, to, separator_)));
}

const std::string& Table::fileNameOf(std::int64_t r) const { return store_.source(store_.sourceOf(r)).fileName; }

std::string_view Table::cell(std::int64_t r, std::size_t dataCol, std::string& scratch) {
    const int fileColumn = fileNameColumn();
    // Tested before the header override and the stored fields, since this column's text is in
    // neither. A row with too few or too many fields still shows its file name here.
    if (fileColumn >= 0 && dataCol == static_cast<std::size_t>(fileColumn)) {
        if (r == 0 && info_.hasHeaderRow) return kFileNameCaption;
        return fileNameOf(r);
    }
    // With header cells given apart, row 0 is answered without decoding it; columns past the given
    // names read as empty.
    if (r == 0 && headerOverride_)
        return dataCol < headerCells_.size() ? std::string_view(headerCells_[dataCol]) : std::string_view();
    if (!store_.isDecoded(r)) decodeRow(r);
    return store_.field(r, dataCol, scratch);
}

bool Table::isFileNameColumn(std::size_t dataCol) const {
    const int fileColumn = fileNameColumn();
    return fileColumn >= 0 && dataCol == static_cast<std::size_t>(fileColumn);
}

void Table::directCells(std::int64_t from, std::int64_t to, std::size_t dataCol, std::string_view* out) {
    if (isFileNameColumn(dataCol)) {
        // Null views tell the caller to fetch these cells with cell(), which knows the file name.
        std::fill(out, out + (to - from), std::string_view());
        return;
    }
    store_.directCells(from, to, dataCol, out);
    // The store has just filled out[0] from its own row 0, which the header cells replace, so it
    // is blanked to send the caller to cell(). The to > 0 test keeps an empty range [0, 0) from
    // writing to out.
    if (from == 0 && to > 0 && headerOverride_) out[0] = {};
}

void Table::directDecimals(std::int64_t from, std::int64_t to, std::size_t dataCol, char decimal, double* values,
                           std::uint8_t* got) {
    if (isFileNameColumn(dataCol)) {
        std::fill(got, got + (to - from), std::uint8_t{0});
        return;
    }
    store_.directDecimals(from, to, dataCol, decimal, values, got);
    // Clearing the flag is enough: values[0] counts for nothing while got[0] is 0.
    if (from == 0 && to > 0 && headerOverride_) got[0] = 0;
}

void Table::rowCells(std::int64_t r, std::vector<std::string_view>& cells, std::vector<std::string>& scratch) {
    if (r == 0 && headerOverride_) {
        // These views point into headerCells_, so they last until the header cells are replaced or
        // the table is cleared.
        cells.assign(headerCells_.begin(), headerCells_.end());
    } else {
        decodeRow(r);
        store_.fields(r, cells, scratch);
    }
    const int fileColumn = fileNameColumn();
    if (fileColumn >= 0) {
        // Short rows are padded up to the file-name column: with 3 fields and that column at 5,
        // the list grows to 6, entries 3 and 4 stay empty and entry 5 gets the name.
        if (cells.size() <= static_cast<std::size_t>(fileColumn))
            cells.resize(static_cast<std::size_t>(fileColumn) + 1);
        cells[static_cast<std::size_t>(fileColumn)] =
            r == 0 && info_.hasHeaderRow ? std::string_view(kFileNameCaption) : std::string_view(fileNameOf(r));
    }
}

void Table::cellBytes(std::int64_t r, const std::vector<int>& columns, std::vector<RowStore::CellBytes>& out,
                      std::vector<std::string>& scratch) {
    out.resize(columns.size());
    // Scratch grows but never shrinks, so a caller passing the same vector for row after row keeps
    // its strings for reuse.
    if (scratch.size() < columns.size()) scratch.resize(columns.size());
    const bool header = r == 0 && headerOverride_;
    if (!header) {
        if (!store_.isDecoded(r)) decodeRow(r);
        // The store fills an entry for each requested column, the file-name column included; the
        // loop below then overwrites that one.
        store_.cellBytes(r, columns.data(), columns.size(), out.data(), scratch.data());
    }
    const int fileColumn = fileNameColumn();
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const int c = columns[k];
        // fileColumn is -1 when the column is off, so without c >= 0 a requested column of -1
        // would match it and get a file name.
        if (c >= 0 && c == fileColumn) {
            out[k] = {r == 0 && info_.hasHeaderRow ? std::string_view(kFileNameCaption)
                                                   : std::string_view(fileNameOf(r))};
        } else if (header) {
            const auto i = static_cast<std::size_t>(c);
            out[k] = {c >= 0 && i < headerCells_.size() ? std::string_view(headerCells_[i]) : std::string_view()};
        }
    }
}

std::size_t Table::cellCount(std::int64_t r) {
    const std::size_t fields = r == 0 && headerOverride_ ? headerCells_.size() : decodeRow(r);
    // maxDataCol() is -1 for an empty table and would turn into a huge size_t, hence the clamp to
    // 0. Example: 3 fields, widest row 5 and the file-name column on give 5 + 1 = 6 cells.
    const std::size_t padded = std::max<std::size_t>(fields, static_cast<std::size_t>(std::max(0, maxDataCol())));
    return padded + (fileNameColumn() >= 0 ? 1 : 0);
}

void Table::setCell(std::int64_t r, std::size_t dataCol, std::string text) {
    store_.setEdit(r, dataCol, std::move(text));
    // Numbers kept from an earlier filter run still reflect the old text; without this call the
    // next run could compare against them.
    prepared_.forgetCell(dataCol, r);
}

int Table::addColumns(std::int64_t headerRow) { return setColumns(makeColumns(headerRow)); }

int Table::setColumns(ColumnModel&& model) {
    fields_ = std::move(model.fields);
    columns_ = std::move(model.columns);
    fileNameColumn_.store(model.fileNameColumn);
    dataColumns_.store(model.dataColumns);
    setMaxDataCol(model.dataColumns);
    return static_cast<int>(columns_.size());
}

// Builds the model apart from the table's own columns, so the grid can go on using those until
// setColumns swaps the new ones in. The one thing it changes in the table is the widest-row count,
// through decodeRow.
Table::ColumnModel Table::makeColumns(std::int64_t headerRow) {
    ColumnModel model;
    std::vector<Field>& fields = model.fields;
    std::vector<ColumnSpec>& columns = model.columns;
    const int offset = info_.addColumnOrder ? 1 : 0;
    if (info_.addColumnOrder) {
        fields.push_back({"No.", DataType::dtNumber, 0});
        columns.push_back({"No.", ColumnAlignment::Left, 80});
    }
    const bool haveRow = headerRow >= 0 && headerRow < store_.rowCount();
    const bool override = headerRow == 0 && headerOverride_;
    const int headerFields = override  ? static_cast<int>(headerCells_.size())
                             : haveRow ? static_cast<int>(decodeRow(headerRow))
                                       : 0;
    // Must come after decodeRow above, which may raise maxDataCol(). A header of 3 fields over
    // rows of up to 5 gives 5 data columns.
    const int dataColumns = std::max(headerFields, maxDataCol());
    fields.reserve(static_cast<std::size_t>(dataColumns) + 2);
    columns.reserve(static_cast<std::size_t>(dataColumns) + 2);
    std::string scratch;
    for (int i = 0; i < dataColumns; ++i) {
        std::string name;
        if (info_.hasHeaderRow && override) {
            if (static_cast<std::size_t>(i) < headerCells_.size()) name = headerCells_[static_cast<std::size_t>(i)];
        } else if (info_.hasHeaderRow && haveRow) {
            // Copied at once, because the view may point into scratch, which the next column
            // reuses.
            name = std::string(store_.field(headerRow, static_cast<std::size_t>(i), scratch));
        }
        // Columns with a blank or absent header cell get a numbered name. With a header row, the
        // second column "Price" is captioned "2-Price" and an unnamed fourth "4-Col 4"; without
        // one, name and caption are both "Col 4".
        if (name.empty()) name = "Col " + std::to_string(i + 1);
        const std::string caption =
            info_.hasHeaderRow ? std::to_string(i + 1) + "-" + name : "Col " + std::to_string(i + 1);
        fields.push_back({name, DataType::dtString, i + offset});
        columns.push_back({caption, ColumnAlignment::Left, 120});
    }
    if (info_.addColumnFileName) {
        // The file-name column sits just past the real data columns and is left out of
        // model.dataColumns. With 5 data columns its index is 5, and it is grid column 6 when the
        // order column is shown.
        const int i = dataColumns;
        fields.push_back({kFileNameCaption, DataType::dtString, i + offset});
        columns.push_back(
            {info_.hasHeaderRow ? std::to_string(i + 1) + "-" + kFileNameCaption : "Col " + std::to_string(i + 1),
             ColumnAlignment::Left, 120});
        model.fileNameColumn = i;
    }
    model.dataColumns = dataColumns;
    return model;
}

void Table::setDataType(std::size_t gridColumn, DataType type) {
    // One bound serves both vectors, as makeColumns adds to them in pairs. Indexes past the end
    // are ignored.
    if (gridColumn < fields_.size()) {
        fields_[gridColumn].dataType = type;
        columns_[gridColumn].alignment = dataTypeAlignment(type);
    }
}

int Table::colCount() const {
    // The file-name column is counted. The empty() test gives 0, not -1, before columns are built.
    return static_cast<int>(columns_.size()) - (info_.addColumnOrder && !columns_.empty() ? 1 : 0);
}

std::vector<std::int64_t> displayRows(const VisibleRows& visible, std::int64_t stored, bool header,
                                      const std::vector<std::int64_t>* displayOrder) {
    if (!displayOrder) return visible.toVector(stored);
    const std::int64_t count = visible.size(stored);
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(count));
    // Works on the reserved but still unfilled buffer. Since out never grows past count, the
    // push_backs below do not move it.
    populatePages(out.data(), static_cast<std::size_t>(count) * sizeof(std::int64_t));
    if (header && count > 0) out.push_back(visible.at(0));
    for (std::int64_t index : *displayOrder) {
        if (static_cast<std::int64_t>(out.size()) >= count) break;
        // Indexes outside the map are skipped, as an order list may not match the current map.
        // With a header, 4 entries and the order {3, 1, 2}, the result is entries 0, 3, 1, 2 of
        // the map.
        if (index >= 0 && index < count) out.push_back(visible.at(index));
    }
    return out;
}

std::vector<std::int64_t> Table::filterWithSortIndex(const std::vector<std::int64_t>* displayOrder) {
    return displayRows(filterRows_, store_.rowCount(), info_.hasHeaderRow, displayOrder);
}

// Load options, separator, code page and active file name are kept, so a reload can go on with
// them; rows, columns and all that derives from them go.
void Table::clear() {
    setMaxDataCol(-1);
    fields_.clear();
    columns_.clear();
    fileNameColumn_.store(-1);
    dataColumns_.store(0);
    // A filtered list would go on naming rows the store no longer has; the identity follows the
    // store's count down to 0.
    filterRows_.setIdentity();
    store_.clear();
    // The old index refers to a source of the cleared store, so the next row has to register its
    // source again.
    sourceIndex_ = -1;
    sourceCodePage_ = -1;
    headerOverride_ = false;
    headerCells_.clear();
    sourceIsJSON_ = false;
    isArray2D_ = false;
    prepared_.clear();
}

// Example with the order column on, visual order {0, 3, 1, 2} and grid column 3 hidden: visible 1
// gives {0, 1}, visible 0 gives {2}, any other value gives {2, 0, 1}.
std::vector<int> mapCols(const std::vector<int>& visualToLogical, const std::vector<bool>& hidden, bool hasColumnOrder,
                         int visible) {
    std::vector<int> out;
    for (int logical : visualToLogical) {
        if (hasColumnOrder && logical == 0) continue;
        // A column past the end of hidden counts as visible, so a short or empty list is accepted.
        const bool isHidden = logical >= 0 && static_cast<std::size_t>(logical) < hidden.size() &&
                              hidden[static_cast<std::size_t>(logical)];
        if ((visible == 1 && isHidden) || (visible == 0 && !isHidden)) continue;
        out.push_back(hasColumnOrder ? logical - 1 : logical);
    }
    return out;
}

// The order column has an entry here too, so with it shown, data column c is found at c + 1,
// unlike the indexes mapCols returns.
std::vector<DataType> columnTypes(const Table& table) {
    std::vector<DataType> types;
    types.reserve(table.fields().size());
    for (const Field& f : table.fields()) types.push_back(f.dataType);
    return types;
}

}  // namespace gridlark
