#include "ui/file_contents.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "app/row_parser.h"
#include "app/table_session.h"
#include "core/filter/filter_engine.h"
#include "core/table/table.h"
#include "ui/filter_pane.h"
#include "ui/grid_view.h"
#include "ui/table_model.h"

namespace gridlark::ui {

FileContents::FileContents(app::TableSession* session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName(QStringLiteral("frmFileContents"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    searchBox_ = new QLineEdit(this);
    searchBox_->setObjectName(QStringLiteral("edtSearch"));
    searchBox_->setFixedHeight(std::max(21, searchBox_->sizeHint().height()));
    searchBox_->setPlaceholderText(QStringLiteral("Type any text. Press key ENTER to search and filter"));
    QAction* searchIcon =
        searchBox_->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    searchIcon->setToolTip(
        QStringLiteral("Input  text to search and filter on all columns\n\n"
                       "Examples:\n"
                       "  abc          any column holds abc\n"
                       "  2>=10        column 2 (the grid's numbering) at least 10\n"
                       "  1,3=abc      column 1 or 3 holds abc\n"
                       "  2=a,b        column 2 holds a or b"));
    searchBox_->setClearButtonEnabled(true);
    // Enter in the search box runs the filter button's command, as Enter in a box does.
    connect(searchBox_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) clearFilter();
    });
    layout->addWidget(searchBox_);
    auto* split = new QSplitter(Qt::Horizontal, this);
    filterPane_ = new FilterPane(split);
    connect(searchBox_, &QLineEdit::returnPressed, filterPane_, &FilterPane::runCommand);
    connect(filterPane_, &FilterPane::applyRequested, this, [this](bool switched) {
        if (switched) prevBoxTexts_.clear();  // from finding to filtering always runs
        applyFilter();
    });
    connect(filterPane_, &FilterPane::findRequested, this, [this] { find(FindFrom::top); });
    connect(filterPane_, &FilterPane::findNextRequested, this,
            [this](bool down) { find(down ? FindFrom::next : FindFrom::previous); });
    connect(filterPane_, &FilterPane::clearRequested, this, &FileContents::clearFilter);
    model_ = new TableModel(session_->table(), session_->rowParser(), this);
    grid_ = new GridView(split);
    // The grid is the receiver: focus leaving a box while the window is torn down must not
    // reach a grid that is already gone.
    connect(filterPane_, &FilterPane::activeColumnChanged, grid_, &GridView::setActiveFilterColumn);
    grid_->setTableModel(model_);
    split->addWidget(filterPane_);
    split->addWidget(grid_);
    split->setStretchFactor(1, 1);
    split->setSizes({230, 900});
    layout->addWidget(split, 1);

    connect(session_, &app::TableSession::tableReplaced, this, [this] { model_->setTable(session_->table()); });
    connect(session_, &app::TableSession::parserChanged, model_, &TableModel::setParser);
    connect(session_, &app::TableSession::columnsChanged, this, &FileContents::columnsChanged);
    connect(session_, &app::TableSession::dataTypesChanged, this, [this] {
        model_->dataTypesChanged();
        filterPane_->updateHints(session_->dateFormat());  // the pattern in force
    });
    connect(session_, &app::TableSession::rowsShown, model_, [this](qint64 count, bool reindex) {
        model_->updateRowCount(count, reindex);
        // Rows shown anew (a filter's, a search's, all again): the grid starts at the first one.
        if (reindex) grid_->scrollToTop();
        if (!session_->isFiltering()) grid_->viewport()->unsetCursor();  // a run replaced or ended
    });

    // A left click on a column header sorts by it; the indicator shows the session's sort.
    QHeaderView* header = grid_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { session_->sortBy(column, filterOptions()); });
    connect(session_, &app::TableSession::sortChanged, this, [this](int column, bool descending) {
        model_->setSortOrder(session_->sortOrder());
        grid_->horizontalHeader()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    connect(grid_, &GridView::unsortRequested, session_, &app::TableSession::unsort);
    connect(grid_, &GridView::cellPicked, this, &FileContents::pickIntoFilterBox);
    connect(session_, &app::TableSession::findFinished, this, &FileContents::showFound);
    connect(session_, &app::TableSession::filterFinished, grid_, [this] { grid_->viewport()->unsetCursor(); });
    // An edit never lands while a filter or sort reads the table.
    // (An editor still open when the window closes commits after the session is gone.)
    connect(model_, &TableModel::editFailed, this,
            [this](const QString& message) { QMessageBox::critical(this, QStringLiteral("Edit"), message); });
    model_->setBeforeEdit([self = QPointer<FileContents>(this), session = QPointer<app::TableSession>(session_)] {
        if (self) self->prevBoxTexts_.clear();  // the same boxes may give other rows after the edit
        if (!session) return;
        session->stopFilter();
        session->noteEdit();
    });
}

// The decimal mark is kept here as well, because filterOptions passes it to filters, finds and
// sorts; they take their date pattern from the session instead.
void FileContents::setDisplayFormat(char decimal, const std::string& dateFormat) {
    decimal_ = decimal;
    model_->setDisplayFormat(decimal, dateFormat);
}

// Hiding the search box also takes its text out of play: applyFilter then reads it as empty,
// though it stays in the box.
void FileContents::setShowFilter(bool show) {
    filterPane_->setVisible(show);
    searchBox_->setVisible(show);
}

void FileContents::setStyleView(StyleView style) { model_->setStyleView(style); }

void FileContents::columnsChanged() {
    model_->columnsChanged();
    // Rebuilt columns get new boxes; their texts and any filter on the old ones are gone.
    prevBoxTexts_.clear();
    filterPane_->createFilterControls(session_->table(), session_->dateFormat());
}

void FileContents::dropFilterBoxes() {
    filterPane_->destroyFilterControls();
    // The search text goes too: it would filter the next table without a word (the table it
    // was typed for is going, so nothing is filtered anew here).
    const QSignalBlocker quiet(searchBox_);
    searchBox_->clear();
    prevBoxTexts_.clear();
}

void FileContents::applyFilter() {
    const std::shared_ptr<Table> table = session_->table();
    if (table->columns().empty()) return;
    const QString search = !searchBox_->isHidden() ? searchBox_->text() : QString();
    const std::vector<std::pair<int, QString>> texts = filterPane_->filledTexts();
    std::vector<std::pair<int, QString>> lowered;
    for (const auto& [column, text] : texts) lowered.emplace_back(column, text.toLower());
    if (search.isEmpty() && lowered == prevBoxTexts_) return;  // unchanged boxes: nothing to do
    prevBoxTexts_ = std::move(lowered);

    const FilterOptions options = filterOptions();
    std::vector<Condition> conditions;
    if (search.isEmpty()) {
        // Box conditions mark their columns' headers; a search text leaves the marks as they are.
        std::vector<FilterBox> boxes;
        for (const auto& [column, text] : texts) boxes.push_back({column, text.toStdString()});
        BoxConditions built = conditionsOfBoxes(boxes, columnTypes(*table), options);
        conditions = std::move(built.conditions);
        model_->setFilteredColumns(std::move(built.marked));
    }
    session_->filter(search.toStdString(), std::move(conditions), options);
    // The grid says that a run is on (it still scrolls and shows the rows found so far).
    if (session_->isFiltering()) grid_->viewport()->setCursor(Qt::BusyCursor);
    emit commandsChanged(!session_->isFiltering());
}

// Nothing runs if the value is the same or if neither the search box nor a filter box holds text;
// the new setting then simply waits for the next filter, find or sort.
void FileContents::setRemoveAccents(bool on) {
    if (on == removeAccents_) return;
    removeAccents_ = on;
    const bool searching = !searchBox_->isHidden() && !searchBox_->text().isEmpty();
    const bool boxes = !filterPane_->filledTexts().empty();
    if (!searching && !boxes) return;
    prevBoxTexts_.clear();  // the same boxes give other rows now
    applyFilter();
}

FilterOptions FileContents::filterOptions() const {
    FilterOptions options;
    options.removeAccents = removeAccents_;
    options.format = {session_->dateFormat(), decimal_};
    return options;
}

void FileContents::find(FindFrom from) {
    const std::shared_ptr<Table> table = session_->table();
    if (table->columns().empty()) return;
    std::vector<FilterBox> boxes;
    for (const auto& [column, text] : filterPane_->filledTexts()) boxes.push_back({column, text.toStdString()});
    const FilterOptions options = filterOptions();
    // Finding leaves the headers' filter marks as they are.
    std::vector<Condition> conditions = conditionsOfBoxes(boxes, columnTypes(*table), options).conditions;
    if (conditions.empty()) return;  // nothing to find
    const QModelIndex focused = grid_->currentIndex();
    const std::int64_t last = model_->rowCount() - 1;
    // With the focus on row 5, next starts at 6 going down and previous at 4 going up; without a
    // focus they start at row 0 and at the last row. From the last or the first row the start lies
    // just outside the rows, at the row count or at -1.
    std::int64_t start = 0;
    if (from == FindFrom::next) start = focused.isValid() ? focused.row() + 1 : 0;
    if (from == FindFrom::previous) start = focused.isValid() ? focused.row() - 1 : last;
    findColumn_ = focused.isValid() ? focused.column() : 0;
    session_->find(std::move(conditions), options, start, from != FindFrom::previous);
}

// Receives the session's answer to find. The old focus is dropped before the range check, so a
// position below 0 or past the last row leaves no row focused or selected.
void FileContents::showFound(qint64 position) {
    // The focused row loses its selection and the focus; a row found gets both, scrolled into view.
    grid_->clearSelection();
    grid_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    if (position < 0 || position >= model_->rowCount()) return;
    // The remembered column is capped at the last one, in case the grid has fewer columns now than
    // when the find started.
    const QModelIndex index =
        model_->index(static_cast<int>(position), std::min(findColumn_, model_->columnCount() - 1));
    grid_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid_->scrollTo(index);
}

// The running filter is stopped before the boxes are emptied, and all rows are asked for only when
// nothing is left to filter by.
void FileContents::clearFilter() {
    session_->stopFilter();
    filterPane_->clearTexts();
    if (!searchBox_->text().isEmpty()) {
        // Without the blocker, clearing would emit textChanged with an empty text and call
        // clearFilter again from within itself.
        const QSignalBlocker block(searchBox_);
        searchBox_->clear();
    }
    prevBoxTexts_.clear();
    model_->setFilteredColumns({});
    session_->showAllRows();
    if (!session_->table()->columns().empty()) emit commandsChanged(true);
}

void FileContents::pickIntoFilterBox(const QModelIndex& index) {
    if (index.column() >= filterPane_->boxCount()) return;  // no boxes
    const Table& table = *session_->table();
    std::string text;
    if (table.hasColumnOrder() && index.column() == 0) {
        text = model_->data(index, Qt::DisplayRole).toString().toStdString();  // the record number shown
    } else {
        std::string scratch;
        // The clicked row is a display position, which a sort or filter can make differ from the
        // row in the table, so row and column are both translated before the cell is read.
        const std::int64_t r = model_->dataRowAt(index.row());
        text = std::string(
            session_->table()->cell(r, static_cast<std::size_t>(table.dataColumnOf(index.column())), scratch));
    }
    const QString before = filterPane_->text(index.column());
    filterPane_->setText(index.column(), QString::fromStdString(pickedBoxText(before.toStdString(), text)));
    filterPane_->showBox(index.column());  // the picked value in sight
}

std::vector<int> FileContents::columnWidths() const {
    std::vector<int> widths;
    for (int c = 0; c < grid_->horizontalHeader()->count(); ++c) widths.push_back(grid_->columnWidth(c));
    return widths;
}

// Given widths are applied last and win over the automatic fit. The list may be longer or shorter
// than the grid: of 5 widths for 3 columns the last 2 are ignored, and with 2 widths the third
// column keeps its size.
void FileContents::fitColumns(const std::vector<int>& widths) {
    if (model_->freeText()) {
        grid_->fitFreeText();
    } else if (model_->columnCount() < 3) {
        grid_->resizeColumnsToContents();
    }
    for (std::size_t c = 0; c < widths.size() && static_cast<int>(c) < model_->columnCount(); ++c) {
        grid_->setColumnWidth(static_cast<int>(c), widths[c]);
    }
}

void FileContents::focusFirstCell(int column) {
    if (model_->rowCount() > 0 && !grid_->currentIndex().isValid()) {
        if (grid_->isVisible()) grid_->setFocus();
        // The inner max keeps the upper bound from being -1 when there are no columns, since
        // std::clamp must not get an upper bound below the lower one. Column 9 in a grid of 4
        // gives column 3.
        grid_->setCurrentIndex(model_->index(0, std::clamp(column, 0, std::max(0, model_->columnCount() - 1))));
    }
}

}  // namespace gridlark::ui
