#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_tree/json_tree.h"
#include "core/types/data_info.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace gridlark::ui {

// The tree control of the JSON viewer: the rows of a JsonTreeRows painted one line each (key,
// value in the colour of its kind, decorations), with expand buttons, a focused row, keyboard
// and mouse navigation, hints and in-place editing of values. Rows are created only for what
// is expanded; a row is three numbers, so a container of a million children opens at once.
class JsonTreeView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit JsonTreeView(QWidget* parent = nullptr);

    // `hideRoots`: the roots' members and elements are the top rows (the cells of a grid row).
    void setTree(std::shared_ptr<const JsonTree> tree, bool hideRoots = false);
    // A newer index of the same document: expanded nodes and the focus stay. `rows` made
    // elsewhere for it are taken as they are when nothing was expanded or collapsed since
    // setTree() but the first levels.
    void replaceTree(std::shared_ptr<const JsonTree> tree, std::shared_ptr<JsonTreeRows> rows = nullptr);
    void clear();
    const JsonTree* tree() const { return rows_.tree(); }
    JsonTreeRows& rows() { return rows_; }
    const JsonTreeRows& rows() const { return rows_; }

    std::uint32_t focusedNode() const;
    // Focuses a node (its ancestors expanded) and scrolls it into view.
    void focusNode(std::uint32_t node);
    void clearFocus();
    int focusedRow() const { return focused_; }

    void expandLevels(int levels, std::size_t maxPerLevel);
    void expandRow(int row);
    void collapseRow(int row);
    void expandAllBelow(int row);
    void collapseAllBelow(int row);
    void fullExpand();
    void fullCollapse();
    // The row's children read again (a container that was still being read shows what came since).
    void refreshRow(int row);

    // Colours 0 to 6: keys, numbers, dates, booleans, null, strings, decorations.
    void setColors(const std::array<QColor, 7>& colors);
    void setEditEnabled(bool enabled) { editEnabled_ = enabled; }
    bool editEnabled() const { return editEnabled_; }
    bool canEditFocused() const;
    void editFocused();
    // Rows changed: scroll range and repaint.
    void rowsChanged();
    int rowAt(int y) const;
    int rowHeight() const { return rowHeight_; }

signals:
    void focusChanged(std::uint32_t node);
    // The in-place editor was closed with a new text for the node.
    void editCommitted(std::uint32_t node, const QString& text);
    void menuRequested(const QPoint& globalPos);
    // Ctrl+C and F5 on the tree (also when the window's shortcuts are not in force).
    void copyRequested();
    void refreshRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void setFocusedRow(int row, bool notify = true);
    void ensureVisible(int row);
    int visibleRowCount() const;
    int indentOf(int row) const;
    // Lines the focused row takes (a value with line feeds is shown on several lines).
    int focusedLines() const;
    void toggle(int row);
    void closeEditor(bool commit);

    JsonTreeRows rows_;
    bool rowsChangedByUser_ = false;
    int focused_ = -1;
    int rowHeight_ = 20;
    int indent_ = 18;
    int maxWidth_ = 0;
    bool editEnabled_ = false;
    std::array<QColor, 7> colors_;
    QPointer<QLineEdit> editor_;
    std::uint32_t editedNode_ = JsonTree::kNone;
};

// The JSON viewer: a search box with "Full Collapse" and "Full Expand", the tree, and a status
// line with the focused node's path. It shows a whole document (tree mode) or the JSON cells of
// a grid row (each cell's members or elements as top rows, each knowing its grid column), and
// offers search in values, editing of values, copying a node's JSON or path and exporting a
// node to a file. UI thread; searches and cell builds run on workers (the newest request wins).
class TreeViewer : public QWidget {
    Q_OBJECT
public:
    explicit TreeViewer(QWidget* parent = nullptr);
    ~TreeViewer() override;

    // Shows an index: the first one of a document (rows rebuilt), or a newer index of the
    // same document (`sameDocument`: what is expanded and focused stays).
    void showTree(std::shared_ptr<JsonTree> tree, bool sameDocument, std::shared_ptr<JsonTreeRows> rows = nullptr);
    // Shows the JSON cells of a grid row (`gridRow`: the table row they come from): built on a
    // worker a moment later, so that only the newest of quickly following calls is built; the
    // status line counts the nodes ("Count N nodes..." then "Count N nodes. Completed!") and two
    // levels open with at most ten containers each. Cells that are not whole JSON are named there.
    void showCells(std::vector<JsonCell> cells, std::int64_t gridRow);
    bool isBuildingCells() const { return cellsPending_ || cellsThread_.joinable(); }
    bool cellMode() const { return cellMode_; }
    std::int64_t cellsRow() const { return cellsRow_; }
    const JsonCellTree& cellTree() const { return cellTree_; }
    // The edited cells of the row shown, each rebuilt from its own root (an object or an array
    // like the cell's), by grid column; the marks are cleared and hasChanged() is false after.
    std::vector<std::pair<std::int64_t, std::string>> takeCellEdits();
    std::set<std::int64_t> editedColumns() const { return editedColumns_; }

    void clear();
    std::shared_ptr<JsonTree> tree() const { return tree_; }
    JsonTreeView* view() const { return view_; }
    QLineEdit* searchBox() const { return search_; }
    QString statusText() const;
    void setStatusText(const QString& text);
    QString keyPath() const { return keyPath_; }
    void setRootKeyPath(const QString& path) { rootKeyPath_ = path; }
    void setStyleView(StyleView style);
    void setEditEnabled(bool enabled);
    void setRemoveAccents(bool remove) { removeAccents_ = remove; }
    void setDecimal(char decimal) { decimal_ = decimal; }
    void setFindDelay(int ms) { findTimer_.setInterval(ms); }
    bool hasChanged() const { return hasChanged_; }
    // Error boxes go through this (tests replace it; by default a modal box).
    void setMessageSink(std::function<void(const QString&)> sink) { messageSink_ = std::move(sink); }

    // Finds the text in values, from the focused node's subtree, then from the top (on a
    // worker; the result selects the node and shows "Found: …" or "Not found.").
    void findNode(const QString& text);
    bool isFinding() const { return finding_; }
    // JSON of all nodes / of the focused node for the clipboard (UTF-8, NUL as space).
    QByteArray allNodesJson() const;
    QByteArray focusedNodeJson() const;
    void updateMenu();
    QMenu* menu() const { return menu_; }

    // What the export commands write: the focused node (single-node form), or every node (the
    // whole document, or a grid row's members); kNone when there is nothing.
    enum class ExportScope { focused, all };
    std::uint32_t exportNode(ExportScope scope, JsonWriteForm& form) const;

signals:
    // A value was edited (node, its new text).
    void newText(std::uint32_t node, const QString& text);
    void nodeChanged(std::uint32_t node);
    void findFinished(std::uint32_t node);
    // The cells given to showCells() are shown.
    void cellsShown();
    // "Export selected node and children to JSON file" / "Export all nodes to JSON file".
    void exportRequested(ExportScope scope);

private:
    void onFocusChanged(std::uint32_t node);
    void onEditCommitted(std::uint32_t node, const QString& text);
    void stopFind();
    void stopCells();
    void buildCells();
    // Copies all nodes or the focused node as JSON (large parts written on a worker).
    void copyNodeJson(bool all);
    void copyToClipboard(const QByteArray& utf8);
    void showError(const QString& message);

    JsonTreeView* view_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* collapseButton_ = nullptr;
    QToolButton* expandButton_ = nullptr;
    QLabel* status_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* acExpandAll_ = nullptr;
    QAction* acCollapseAll_ = nullptr;
    QAction* acCopyAll_ = nullptr;
    QAction* acCopySelected_ = nullptr;
    QAction* acCopyPath_ = nullptr;
    QAction* acRefresh_ = nullptr;
    QAction* acEdit_ = nullptr;
    QAction* acExportNode_ = nullptr;
    QAction* acExportAll_ = nullptr;
    QTimer findTimer_;
    QTimer cellsTimer_;

    std::shared_ptr<JsonTree> tree_;
    QString keyPath_;
    QString rootKeyPath_;
    bool removeAccents_ = false;
    bool hasChanged_ = false;
    bool finding_ = false;
    char decimal_ = '.';
    std::function<void(const QString&)> messageSink_;

    bool cellMode_ = false;
    JsonCellTree cellTree_;
    std::int64_t cellsRow_ = -1;
    std::set<std::int64_t> editedColumns_;
    std::vector<JsonCell> pendingCells_;
    std::int64_t pendingRow_ = -1;
    bool cellsPending_ = false;
    std::thread cellsThread_;
    std::shared_ptr<std::atomic<bool>> cellsCancel_;
    quint64 cellsGeneration_ = 0;

    std::thread findThread_;
    std::shared_ptr<std::atomic<bool>> findCancel_;
    quint64 findGeneration_ = 0;
};

}  // namespace gridlark::ui
