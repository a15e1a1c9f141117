#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/table/table.h"
#include "core/types/data_info.h"

namespace gridlark::app {
class RowParser;
}

namespace gridlark::ui {

// Adapter between the table and the grid: it asks the table only for the rows the view shows.
//
// Grid position p shows the visible-row map entry at index(p): p + 1 with a header row, p
// without, unless a sort order gives each position its own index. Column 0 is the order column
// ("No.") when shown: the record number (the row index with a header row, index + 1 without).
// NUL characters show as blanks; in date columns a number is shown as a date-time serial (days
// since 30 December 1899). UI thread only.
class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TableModel(std::shared_ptr<Table> table, app::RowParser* parser, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Cells other than the order column may be edited: the new text goes to the edit overlay of
    // the row the grid position shows (also in a filtered or sorted grid), in its data column.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // Stores `text` as the cell of table row `row` in grid column `column` (the edit overlay),
    // as an edit in the grid does; the grid repaints the column. False, with editFailed()
    // emitted, when it could not be stored (the old text stays).
    bool setRowCell(std::int64_t row, int column, const std::string& text);
    // Runs before every edit (the owner stops runs that read the table).
    void setBeforeEdit(std::function<void()> hook) { beforeEdit_ = std::move(hook); }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Publishes the number of grid rows (-1: the table's row count) and returns it. With
    // `indexNodes` every position shows its own row again (any sort order is dropped).
    std::int64_t updateRowCount(std::int64_t rows = -1, bool indexNodes = false);
    // The table's columns were rebuilt.
    void columnsChanged();
    // The table was cleared: no rows, no columns, no sort order.
    void reset();
    // Data types (and with them alignments and date display) changed.
    void dataTypesChanged();

    // The visible-row map index shown at grid position p, and the table row behind it.
    std::int64_t mapIndexAt(int position) const;
    std::int64_t dataRowAt(int position) const;
    // A sort order: for each grid position, the visible-row map index it shows; empty: none. The
    // shared form is the session's own order, not copied.
    void setSortOrder(std::vector<std::int64_t> order);
    void setSortOrder(std::shared_ptr<const std::vector<std::int64_t>> order);
    const std::vector<std::int64_t>* sortOrder() const {
        return sortOrder_ && !sortOrder_->empty() ? sortOrder_.get() : nullptr;
    }

    // The filter mark in the header of grid columns whose filter box holds a condition; an
    // empty list removes every mark. Columns rebuilt or cleared lose their marks.
    void setFilteredColumns(std::vector<bool> columns);
    bool isColumnFiltered(int column) const {
        return column >= 0 && static_cast<std::size_t>(column) < filtered_.size() &&
               filtered_[static_cast<std::size_t>(column)];
    }

    void setStyleView(StyleView style);
    QColor fillRowColor2() const { return fillRowColor2_; }
    // Display settings: decimal mark and date pattern ("" = the platform's short date).
    void setDisplayFormat(char decimal, const std::string& dateFormat);
    bool freeText() const { return table_->separator() == 0; }

    Table& table() const { return *table_; }
    // Shows another table (nothing of it published yet).
    void setTable(std::shared_ptr<Table> table);
    // The parser told about every row the grid fetches (detection starts at row 9); may be null.
    void setParser(app::RowParser* parser) { parser_ = parser; }

    // Row r's cell of grid column `column` as the grid shows it (UTF-8; NUL characters kept): the
    // record number in the order column, a date column's serial as a date. May point into
    // `scratch`.
    std::string_view shownText(std::int64_t r, int column, std::string& scratch) const;

signals:
    // An edit that could not be stored left the old text; `message` says why.
    void editFailed(const QString& message);

private:
    // Bytes of a cell's text the grid shows (and its hint): a cell is at most a screen wide.
    static constexpr std::size_t kShownBytes = 2000;
    QString cellText(std::int64_t r, int column) const;
    bool editableColumn(int column) const;
    bool storeCell(std::int64_t row, int column, const std::string& text);

    std::shared_ptr<Table> table_;
    app::RowParser* parser_;
    int published_ = 0;
    std::shared_ptr<const std::vector<std::int64_t>> sortOrder_;
    std::function<void()> beforeEdit_;
    std::vector<bool> filtered_;
    QColor fillRowColor2_;
    char decimal_ = '.';
    std::string datePattern_;  // dates are shown with it: the chosen pattern, else the platform's
};

}  // namespace gridlark::ui
