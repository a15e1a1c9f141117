#pragma once

#include <QStyledItemDelegate>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace gridlark::ui {

class TableModel;

// The virtual grid of a loaded table: order column, zebra rows, the tint of the column whose
// filter box has the focus, full-row selection, zoom, free-text mode (one multi-line cell per
// row, the main column following the grid's width, never narrower than 100 px) and the header
// menu that sizes, shows and hides columns. UI thread only.
class GridView : public QTableView {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    void setTableModel(TableModel* model);
    TableModel* tableModel() const { return model_; }

    void setShowFullRow(bool fullRow);
    bool showFullRow() const { return fullRow_; }
    // Grows (true) or shrinks the font by one point within 8..16 and the rows with it.
    void zoom(bool increase);
    void setActiveFilterColumn(int column);
    int activeFilterColumn() const { return activeFilterColumn_; }

    // Data column indexes in display order: visible 1 = shown columns, 0 = hidden, else all.
    std::vector<int> mapCols(int visible) const;
    // Data rows in display order (the header row first when there is one).
    std::vector<std::int64_t> filterWithSortIndex() const;

    // The header menu for a right click over `column` (the caller owns and shows it).
    QMenu* createHeaderMenu(int column);
    // Width the main column needs for all columns to fill the grid.
    int columnWidthFitGrid(int column) const;
    // Fits the free-text column and the heights of the visible multi-line rows.
    void fitFreeText();
    bool isSorted() const;

    // Puts the selected rows (the focused row when none is selected) on the clipboard, in display
    // order with the visible columns in display order: the field names first, then each row's
    // cells as the grid shows them, as TAB-separated lines; with `html` also as an HTML table.
    // Text is built in UTF-8 row by row into what the clipboard keeps, room for it reserved from
    // the first rows, so a copy takes little more than the text's size. When
    // the text would pass largeCopyBytes(), the confirm hook is asked first (default: a question
    // box); a refusal leaves the clipboard as it was. A failure is shown in a message box.
    void copySelection(bool html);
    static constexpr std::uint64_t kLargeCopyBytes = 100ull << 20;
    void setLargeCopy(std::uint64_t bytes, std::function<bool(std::uint64_t expected)> confirm);
    // The cell menu for a right click (the caller owns and shows it).
    QMenu* createCellMenu();
    // A row whose cell holds line feeds shows more of them: up to ten lines high.
    void showMultiLine(int row);

signals:
    void columnVisibilityChanged(int column, bool visible);
    // "Unsort" was chosen: the grid shows its rows in visible order again.
    void unsortRequested();
    // Ctrl + double click on a cell: its value goes into the column's filter box.
    void cellPicked(const QModelIndex& index);
    // The focused cell changed (an invalid index: no cell has the focus).
    void cellFocused(const QModelIndex& current);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void applyColumns();

    // The selected grid positions in display order (the focused one when none is selected).
    std::vector<int> selectedPositions() const;
    bool buildCopy(bool html, QByteArray& text, std::string& markup) const;

    TableModel* model_ = nullptr;
    std::uint64_t largeCopyBytes_ = kLargeCopyBytes;
    std::function<bool(std::uint64_t)> confirmLargeCopy_;
    bool fullRow_ = false;
    int activeFilterColumn_ = -1;
};

// Paints cells as usual, then the grey tint (alpha 40) over the active filter column.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(GridView* view) : QStyledItemDelegate(view), view_(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    GridView* view_;
};

}  // namespace gridlark::ui
