#pragma once

#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

#include "core/filter/filter_engine.h"
#include "core/types/data_info.h"

class QLineEdit;

namespace gridlark::app {
class TableSession;
}

namespace gridlark::ui {

class GridView;
class TableModel;
class FilterPane;

// The file-contents area of the main window: the search box, the filter pane and the grid over
// the session's table. It follows the session (table, parser, columns, types, shown rows) by
// itself and runs the filter commands through it. UI thread only.
class FileContents : public QWidget {
    Q_OBJECT
public:
    FileContents(app::TableSession* session, QWidget* parent);

    GridView* grid() const { return grid_; }
    TableModel* model() const { return model_; }
    FilterPane* filterPane() const { return filterPane_; }
    QLineEdit* searchBox() const { return searchBox_; }

    // How the next table's values read: decimal mark and the chosen date pattern ("" none).
    void setDisplayFormat(char decimal, const std::string& dateFormat);
    // The accent-insensitive option; changing it runs the current filter or search again.
    void setRemoveAccents(bool on);
    void setShowFilter(bool show);
    void setStyleView(StyleView style);

    // Runs the filter command: the search text, or else the filter boxes (on a worker).
    void applyFilter();
    // Finds, in display order, a shown row whose cells satisfy the filter boxes without hiding
    // the others: from the top, or from the row after (before) the focused one. The focus is
    // cleared first and lands on the row found; without any condition nothing happens.
    enum class FindFrom { top, next, previous };
    void find(FindFrom from);
    // Removes every filter: all boxes and the search text emptied, every row shown.
    void clearFilter();
    // The boxes and the search text go with the table they were made for (a new table starts
    // with none; appending keeps them).
    void dropFilterBoxes();
    // After a load: free text fits the window, narrow tables their contents; `widths` (of a
    // refresh) are given back to the columns.
    void fitColumns(const std::vector<int>& widths);
    std::vector<int> columnWidths() const;
    // The first row's cell in grid column `column` gets the focus when nothing has it yet.
    void focusFirstCell(int column = 0);
    // Puts the cell's text (the record number in the order column) into its column's filter box
    // by the pick rule (pickedBoxText); no filter runs until the user applies it.
    void pickIntoFilterBox(const QModelIndex& index);

signals:
    // The export commands are allowed again (true) or not while a filter runs (false).
    void commandsChanged(bool allowExports);

private:
    void columnsChanged();
    FilterOptions filterOptions() const;
    void showFound(qint64 position);

    app::TableSession* session_;
    QLineEdit* searchBox_ = nullptr;
    FilterPane* filterPane_ = nullptr;
    GridView* grid_ = nullptr;
    TableModel* model_ = nullptr;
    char decimal_ = '.';
    bool removeAccents_ = false;
    std::vector<std::pair<int, QString>> prevBoxTexts_;  // the filled boxes of the last filter, lower-cased
    int findColumn_ = 0;                                 // the column focused when the last find started
};

}  // namespace gridlark::ui
