/*
 * Shows a TableModel in a QTableView and adds column sizing, zoom, copying and menus to it.
 * setTableModel() leads to applyColumns(), which runs again on each model reset and sets the
 * widths; for free text it goes on to fitFreeText(), which scrolling and resizing repeat because
 * only the rows on screen are measured. Copying runs from the key or menu through copySelection()
 * and buildCopy(), which reads the rows of selectedPositions() from the model. Column numbers are
 * logical ones, independent of the order the user has dragged the columns into, and changes the
 * rest of the program may care about go out as signals.
 */
#include "ui/grid_view.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/export/tabbed_text.h"
#include "core/table/table.h"
#include "core/types/number_format.h"
#include "core/util/failure_text.h"
#include "ui/table_model.h"

namespace gridlark::ui {

namespace {
constexpr int kMinFontPoints = 8;
constexpr int kMaxFontPoints = 16;
// fitFreeText() does not set the main column narrower than this; it then keeps its width and the
// grid scrolls sideways.
constexpr int kMinMainColumnWidth = 100;
}  // namespace

// The tint goes over the finished cell, with an alpha of 40 out of 255, so the text stays readable
// beneath it. Selected cells are left out to keep the selection colour clear.
void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() == view_->activeFilterColumn() && !(option.state & QStyle::State_Selected)) {
        painter->fillRect(option.rect, QColor(128, 128, 128, 40));
    }
}

GridView::GridView(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("grid"));
    setItemDelegate(new GridDelegate(this));
    verticalHeader()->setVisible(false);
    // At least 18 pixels: a font height of 12 gives 18, one of 20 gives 24.
    verticalHeader()->setDefaultSectionSize(std::max(18, fontMetrics().height() + 4));
    // Fixed only stops the user from dragging row borders; fitFreeText() and showMultiLine() can
    // still set heights.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setDefaultSectionSize(ColumnSpec{}.width);  // new columns start at their usual width
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    horizontalHeader()->setHighlightSections(false);
    QFont headerFont = horizontalHeader()->font();
    headerFont.setBold(true);
    horizontalHeader()->setFont(headerFont);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Right of the last column this index is -1; the menu is still built, and its "Size Column
        // to Fit" entry then does nothing.
        QMenu* menu = createHeaderMenu(horizontalHeader()->logicalIndexAt(pos));
        // A menu is built for each opening, as its entries depend on the current columns and
        // sorting, and it deletes itself when closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(horizontalHeader()->mapToGlobal(pos));
    });
    setWordWrap(false);
    setShowFullRow(false);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (model_ && model_->freeText()) fitFreeText();
    });
}

// The view does not take ownership of the model, which has to outlive its use here. Connecting
// after setModel() lets the view and its headers handle a reset before applyColumns() sizes their
// sections. The direct call is needed because setting a model emits no reset.
void GridView::setTableModel(TableModel* model) {
    model_ = model;
    setModel(model);
    connect(model, &QAbstractItemModel::modelReset, this, &GridView::applyColumns);
    applyColumns();
}

void GridView::applyColumns() {
    if (!model_) return;
    const auto& columns = model_->table().columns();
    // The width most columns have becomes the header's default, set for all sections at once;
    // only the other columns are sized one by one (each such change costs the header time in
    // proportion to the column count, so a wide table sized column by column would freeze).
    // Columns have few distinct widths (the usual one, the order column's): a short list of
    // (width, count) is counted, the last width found first.
    std::vector<std::pair<int, std::size_t>> widths;
    // Starting from the present default means that a table without columns changes nothing.
    int common = horizontalHeader()->defaultSectionSize();
    std::size_t most = 0;
    for (const auto& column : columns) {
        // Neighbouring columns tend to share a width, so the last entry is tried before the list
        // is searched.
        auto it =
            !widths.empty() && widths.back().first == column.width
                ? widths.end() - 1
                : std::find_if(widths.begin(), widths.end(), [&](const auto& w) { return w.first == column.width; });
        if (it == widths.end()) it = widths.insert(widths.end(), {column.width, 0});
        // Widths of 40, 100, 100 and 100 end with 100 as the common width, and only the first
        // column is sized on its own. On a tie the width that reached the count first stays.
        if (++it->second > most) {
            most = it->second;
            common = column.width;
        }
    }
    if (common != horizontalHeader()->defaultSectionSize()) horizontalHeader()->setDefaultSectionSize(common);
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        const int width = columns[static_cast<std::size_t>(c)].width;
        if (width != common) setColumnWidth(c, width);
    }
    const bool freeText = model_->freeText();
    setWordWrap(freeText);
    // Comes last because the main column gets the room that the other columns' widths leave.
    if (freeText) fitFreeText();
}

void GridView::setShowFullRow(bool fullRow) {
    fullRow_ = fullRow;
    setSelectionBehavior(fullRow ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (currentIndex().isValid()) viewport()->update();
}

// Changes the font by one point and the default row height by one pixel. At a limit it returns
// before touching either, so font and row height stay in step.
void GridView::zoom(bool increase) {
    QFont f = font();
    const int points = f.pointSize();
    if (increase && points < kMaxFontPoints) {
        f.setPointSize(points + 1);
        verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize() + 1);
    } else if (!increase && points > kMinFontPoints) {
        f.setPointSize(points - 1);
        verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize() - 1);
    } else {
        return;
    }
    setFont(f);
}

// Only the delegate's paint() reads this value, and no model change announces it, so the view has
// to be repainted by hand. With -1 no column is tinted.
void GridView::setActiveFilterColumn(int column) {
    activeFilterColumn_ = column;
    viewport()->update();
}

// Collects the header's state for the free function of the same name. The first list is indexed by
// position on screen, the second by logical column. The namespace in the call is required, since
// this member hides the free function.
std::vector<int> GridView::mapCols(int visible) const {
    std::vector<int> visualToLogical;
    std::vector<bool> hidden;
    const QHeaderView* header = horizontalHeader();
    for (int v = 0; v < header->count(); ++v) visualToLogical.push_back(header->logicalIndex(v));
    for (int c = 0; c < header->count(); ++c) hidden.push_back(header->isSectionHidden(c));
    return gridlark::mapCols(visualToLogical, hidden, model_ && model_->table().hasColumnOrder(), visible);
}

std::vector<std::int64_t> GridView::filterWithSortIndex() const {
    if (!model_) return {};
    return model_->table().filterWithSortIndex(model_->sortOrder());
}

// A null sort order in the model stands for the unsorted state.
bool GridView::isSorted() const { return model_ && model_->sortOrder() != nullptr; }

// With Ctrl held, a double click picks the cell instead of editing it: returning before the base
// class keeps the edit trigger from firing. The event is used up even when no cell lies under the
// mouse.
void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            setCurrentIndex(index);
            emit cellPicked(index);
        }
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

// Gives each selected row once, in ascending order, as positions in the view and not as data rows.
// Ranges may share rows: 2 to 4 in one column and 3 to 5 in another give 2, 3, 4, 5. With nothing
// selected, the current cell's row counts. A model must be set, as there is no selection model
// before that.
std::vector<int> GridView::selectedPositions() const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
    }
    if (rows.empty() && currentIndex().isValid()) rows.push_back(currentIndex().row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Copies estimated above this many bytes ask first. The function gets the estimate and returns
// whether to go on; an empty one leaves the question to a message box.
void GridView::setLargeCopy(std::uint64_t bytes, std::function<bool(std::uint64_t)> confirm) {
    largeCopyBytes_ = bytes;
    confirmLargeCopy_ = std::move(confirm);
}

// Writes a heading line and the selected rows in full, whichever of their cells are selected.
// Columns come in their order on screen, without the hidden ones. Returns false when there is no
// row to copy or the user declines; text may then already hold the heading, so the caller must not
// use it.
bool GridView::buildCopy(bool html, QByteArray& text, std::string& markup) const {
    const std::vector<int> rows = selectedPositions();
    if (rows.empty()) return false;
    const QHeaderView* header = horizontalHeader();
    std::vector<int> columns;
    for (int v = 0; v < header->count(); ++v) {
        const int c = header->logicalIndex(v);
        if (!header->isSectionHidden(c)) columns.push_back(c);
    }
    const Table& table = model_->table();
    const auto& fields = table.fields();
    std::vector<std::string> cells;
    for (int c : columns)
        cells.push_back(static_cast<std::size_t>(c) < fields.size() ? fields[static_cast<std::size_t>(c)].fieldName
                                                                    : "");
    // cells now has one string per copied column; lineOf() relies on that size and overwrites the
    // strings for each row, so their memory is reused.
    appendTabbedLine(text, cells);
    if (html) {
        markup = htmlTableStart();
        appendHtmlRow(markup, cells, true);
    }
    std::string scratch;
    // Loads one row into cells. The model translates the position in the view into a data row; a
    // row beyond the stored ones returns false and is left out by both loops.
    const auto lineOf = [&](int position) {
        const std::int64_t r = model_->dataRowAt(position);
        if (r >= table.storedRows()) return false;
        for (std::size_t k = 0; k < columns.size(); ++k) cells[k].assign(model_->shownText(r, columns[k], scratch));
        return true;
    };
    // Rows spread over the selection tell how large the whole text gets (also the HTML, which
    // is about as large again), before any room is taken.
    constexpr std::size_t kSamples = 1000;
    // 10,000 rows give a step of 10 and 1000 samples; 2500 rows give a step of 2 and 1250 samples.
    // Below 2000 rows the step is 1 and every row is sampled.
    const std::size_t step = std::max<std::size_t>(1, rows.size() / kSamples);
    std::string sample;
    std::size_t sampled = 0;
    for (std::size_t i = 0; i < rows.size(); i += step, ++sampled) {
        if (lineOf(rows[i])) appendTabbedLine(sample, cells);
    }
    // Sampled rows that were left out still count in the divisor, as they do in rows.size(). The
    // divisor is at least 1, because an empty selection has returned above. If 1000 samples take
    // 50,000 bytes, 10,000 rows are expected to take 500,000 plus the heading, or twice that with
    // HTML.
    const double perRow = static_cast<double>(sample.size()) / static_cast<double>(sampled);
    const auto expected =
        static_cast<std::uint64_t>(static_cast<double>(text.size()) + perRow * static_cast<double>(rows.size()));
    const std::uint64_t asked = html ? 2 * expected : expected;
    if (asked > largeCopyBytes_) {
        const bool go =
            confirmLargeCopy_
                ? confirmLargeCopy_(asked)
                : QMessageBox::question(const_cast<GridView*>(this), QStringLiteral("Copy to clipboard"),
                                        QStringLiteral("The selected rows make about %1 of text. Copy them anyway?")
                                            .arg(QString::fromStdString(formatByteSize(asked)))) == QMessageBox::Yes;
        if (!go) return false;
    }
    // The margin of a sixteenth plus 4096 bytes avoids growing the buffer when the samples came
    // out a little short: 500,000 becomes 535,346. The cap keeps the value within what qsizetype
    // holds.
    text.reserve(static_cast<qsizetype>(std::min<std::uint64_t>(
        expected + expected / 16 + 4096, static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max() / 2))));
    for (int position : rows) {
        if (!lineOf(position)) continue;
        appendTabbedLine(text, cells);
        if (html) appendHtmlRow(markup, cells, false);
    }
    if (html) markup += htmlTableEnd();
    return true;
}

// Exceptions end here in a message box, among them a failed allocation for a very large text, and
// do not travel on into Qt's event handling. A false result from buildCopy() leaves the clipboard
// as it was.
void GridView::copySelection(bool html) {
    if (!model_) return;
    try {
        // The clipboard takes the UTF-8 bytes as they are (no UTF-16 copy of a large text).
        QByteArray bytes;
        std::string markup;
        if (!buildCopy(html, bytes, markup)) return;
        // Gives back the unused part of the reserve, since the clipboard keeps these bytes for as
        // long as they are its content.
        bytes.squeeze();
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain;charset=utf-8"), bytes);
        data->setData(QStringLiteral("text/plain"), bytes);
        if (html) data->setData(QStringLiteral("text/html"), QByteArray::fromStdString(markup));
        // The clipboard takes ownership of the data object, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Copy to clipboard"),
                              QStringLiteral("The rows could not be copied: %1")
                                  .arg(QString::fromStdString(failureText(e, "copy the rows"))));
    }
}

// Taken before the base class, whose own handling of the copy key would put only the current
// cell's text on the clipboard.
void GridView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection(false);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

QMenu* GridView::createCellMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnPopGrid"));
    QAction* copy =
        menu->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton),
                        QStringLiteral("Copy to clipboard (CTRL + C)"), this, [this] { copySelection(false); });
    copy->setObjectName(QStringLiteral("acCopy"));
    QAction* copyHtml = menu->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton),
                                        QStringLiteral("Copy with HTML format"), this, [this] { copySelection(true); });
    copyHtml->setObjectName(QStringLiteral("acCopyHTML"));
    // Created but hidden; code that holds the returned menu can find the action by its object name
    // and show it.
    copyHtml->setVisible(false);
    menu->addSeparator();
    QAction* editCell = menu->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                        QStringLiteral("Edit (F2)"), this, [this] { edit(currentIndex()); });
    editCell->setObjectName(QStringLiteral("mnEdit"));
    // Decided once, when the menu is built. The tests run in this order so that the model is asked
    // for flags only when there is a model and a current cell.
    editCell->setEnabled(model_ && currentIndex().isValid() && (model_->flags(currentIndex()) & Qt::ItemIsEditable));
    return menu;
}

void GridView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createCellMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The column is the logical one under the mouse, or -1 for none; only the "Size Column to Fit"
// entry uses it. The rest of the menu applies to the whole grid.
QMenu* GridView::createHeaderMenu(int column) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("headerMenu"));
    QHeaderView* header = horizontalHeader();
    if (model_ && model_->rowCount() > 0) {
        menu->addAction(QStringLiteral("Size &Column to Fit"), this, [this, column] {
            if (column >= 0) resizeColumnToContents(column);
        });
        menu->addAction(QStringLiteral("Size &All Columns to Fit"), this, [this] { resizeColumnsToContents(); });
        menu->addSeparator();
    }
    if (isSorted()) {
        menu->addAction(QStringLiteral("Unsort"), this, [this] {
            // An empty order removes the sorting from the model; section -1 then takes the arrow
            // off the header, and the signal goes out last, when both are done.
            if (model_) model_->setSortOrder(std::vector<std::int64_t>());
            horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
            emit unsortRequested();
        });
        menu->addSeparator();
    }
    int visibleCount = 0;
    for (int c = 0; c < header->count(); ++c) visibleCount += header->isSectionHidden(c) ? 0 : 1;
    // Entries follow the order on screen, while each one's data holds the logical column, which
    // stays valid if columns are moved.
    for (int v = 0; v < header->count(); ++v) {
        const int c = header->logicalIndex(v);
        QAction* item = menu->addAction(model_ ? model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()
                                               : QString::number(c));
        item->setCheckable(true);
        item->setChecked(!header->isSectionHidden(c));
        item->setData(c);
        if (visibleCount == 1 && !header->isSectionHidden(c)) item->setEnabled(false);  // the last one stays
        // Connected after setChecked(), so that setting the first check mark neither hides a
        // column nor emits a signal.
        connect(item, &QAction::toggled, this, [this, c](bool on) {
            setColumnHidden(c, !on);
            emit columnVisibilityChanged(c, on);
        });
    }
    return menu;
}

// The width left for one column beside the other visible ones. A view of 800 with others of 200, a
// scroll bar of 16 and a frame of 1 leaves 800 - 200 - 16 - 4 = 580. The scroll bar's room is
// taken off even when it is not shown. The result can be negative; fitFreeText() tests it against
// its minimum.
int GridView::columnWidthFitGrid(int column) const {
    const QHeaderView* header = horizontalHeader();
    int others = 0;
    for (int c = 0; c < header->count(); ++c) {
        if (c != column && !header->isSectionHidden(c)) others += header->sectionSize(c);
    }
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return width() - others - scrollBar - 4 * frameWidth();
}

void GridView::fitFreeText() {
    if (!model_ || !model_->freeText() || model_->columnCount() == 0) return;
    // Keeps the column within the model when the table's main column number lies beyond the last
    // one.
    const int main = std::min(model_->table().mainColumn(), model_->columnCount() - 1);
    const int width = columnWidthFitGrid(main);
    // The width comes before the row heights because wrapping depends on it. An unchanged width is
    // not set again.
    if (width >= kMinMainColumnWidth && width != columnWidth(main)) setColumnWidth(main, width);
    // Heights of multi-line rows are measured for the rows on screen only.
    const int first = rowAt(0);
    // No row at the top edge means that there are no rows to measure.
    if (first < 0) return;
    int last = rowAt(viewport()->height() - 1);
    // When the rows end above the bottom edge, rowAt() finds none there, and the last row of the
    // model is the end.
    if (last < 0) last = model_->rowCount() - 1;
    for (int r = first; r <= last; ++r) resizeRowToContents(r);
}

void GridView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    if (model_ && model_->freeText()) fitFreeText();
}

// The base class goes first, so the view has dealt with the change before listeners hear of it.
// The index passed on is invalid when there is no current cell.
void GridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    emit cellFocused(current);
}

// Makes a row taller to show its lines, up to ten of them plus 4 pixels, and does not shrink it.
// With a line spacing of 15 the cap is 154: a hint of 200 gives 154, and a hint of 40 on a row of
// 22 gives 40. Rows out of range are ignored.
void GridView::showMultiLine(int row) {
    if (row < 0 || !model_ || row >= model_->rowCount()) return;
    const int line = fontMetrics().lineSpacing();
    const int height = std::min(sizeHintForRow(row), 10 * line + 4);
    if (height > rowHeight(row)) setRowHeight(row, height);
}

}  // namespace gridlark::ui
