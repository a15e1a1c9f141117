/*
 * Feeds a table to a Qt grid without copying its rows. A request for a cell goes from the grid
 * position through the sort order to an index in the visible-row map, from there to a table row,
 * and then to the cell's text in display form. The grid sees the number of rows last published, so
 * growth of the table stays unseen until updateRowCount() announces it. Edits find their row the
 * same way and are written to the table. Changes of rows, columns and order are announced with the
 * begin/end calls and signals that Qt views rely on.
 */
#include "ui/table_model.h"

#include <QBrush>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QPixmap>

#include "app/date_format.h"
#include "app/row_parser.h"
#include "core/table/detection.h"

namespace gridlark::ui {

namespace {

// A small funnel in the filter boxes' text colour, drawn once.
const QIcon& filterMark() {
    // Built on the first call, since a QPixmap needs a GUI application to exist; a namespace-level
    // constant would be built before main().
    static const QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 112, 192));
        const QPointF funnel[] = {{2, 3}, {14, 3}, {9.5, 8.5}, {9.5, 14}, {6.5, 12.5}, {6.5, 8.5}};
        painter.drawPolygon(funnel, 6);
        return QIcon(pixmap);
    }();
    return icon;
}

Qt::Alignment qtAlignment(ColumnAlignment a) {
    switch (a) {
        case ColumnAlignment::Right: return Qt::AlignRight | Qt::AlignVCenter;
        case ColumnAlignment::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
        default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

}  // namespace

TableModel::TableModel(std::shared_ptr<Table> table, app::RowParser* parser, QObject* parent)
    : QAbstractTableModel(parent), table_(std::move(table)), parser_(parser) {
    setStyleView(StyleView::svWindows);
    setDisplayFormat(decimal_, {});
}

int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : published_; }

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(table_->columns().size());
}

// With a header row and no sort order, position 0 gives 1, as index 0 is the header. With the
// order {7, 3}, position 1 gives 3, and position 2, past the end of the order, falls back to the
// plain rule.
std::int64_t TableModel::mapIndexAt(int position) const {
    if (sortOrder_ && position >= 0 && static_cast<std::size_t>(position) < sortOrder_->size())
        return (*sortOrder_)[static_cast<std::size_t>(position)];
    return position + (table_->hasHeaderRow() ? 1 : 0);
}

// An index past the end of the visible-row map is taken as the table row of the same number.
std::int64_t TableModel::dataRowAt(int position) const {
    const std::int64_t index = mapIndexAt(position);
    return index < table_->visibleCount() ? table_->visibleRow(index) : index;
}

std::string_view TableModel::shownText(std::int64_t r, int column, std::string& scratch) const {
    if (table_->hasColumnOrder() && column == 0) {
        scratch = std::to_string(table_->hasHeaderRow() ? r : r + 1);
        return scratch;
    }
    const std::string_view text = table_->cell(r, static_cast<std::size_t>(table_->dataColumnOf(column)), scratch);
    const DataType type = table_->fields()[static_cast<std::size_t>(column)].dataType;
    if (type == DataType::dtDate || type == DataType::dtDateTime) {
        // Text that does not parse as a number is shown as it stands, so a date column still
        // displays its odd cells.
        if (const auto serial = parseDetectionFloat(text, decimal_)) {
            scratch = formatDate(serialToDateTime(*serial), datePattern_, true);
            return scratch;
        }
    }
    return text;
}

QString TableModel::cellText(std::int64_t r, int column) const {
    std::string scratch;
    std::string_view text = shownText(r, column, scratch);
    // A grid cell shows a line's width of its text: laying out a long text (a JSON cell of many
    // kilobytes) for every cell on screen cost a fifth of a second a repaint. Free text keeps its
    // lines; a text cut here ends in "...".
    bool cut = false;
    if (!freeText() && text.size() > kShownBytes) {
        // The cut moves back over UTF-8 continuation bytes (10xxxxxx), so no character is split:
        // if a three-byte character starts at byte 1999, the cut falls at 1999 and not at 2000.
        std::size_t end = kShownBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
        cut = true;
    }
    QString out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    out.replace(QChar(0), QChar(' '));
    if (cut) out += QStringLiteral("...");
    return out;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= published_ || index.column() >= columnCount()) return {};
    switch (role) {
        case Qt::EditRole: {
            // The stored text, not the display form (a date column's serials stay serials).
            const std::int64_t r = dataRowAt(index.row());
            // A row that is not stored has no text to edit, and the order column's number exists
            // only in the display.
            if (r >= table_->storedRows() || (table_->hasColumnOrder() && index.column() == 0)) return {};
            std::string scratch;
            const std::string_view text =
                table_->cell(r, static_cast<std::size_t>(table_->dataColumnOf(index.column())), scratch);
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            const std::int64_t r = dataRowAt(index.row());
            if (r >= table_->storedRows()) return {};
            if (parser_) parser_->rowSeen(r);
            return cellText(r, index.column());
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(
                qtAlignment(table_->columns()[static_cast<std::size_t>(index.column())].alignment));
        case Qt::BackgroundRole:
            if (!freeText() && index.row() % 2 == 0) return QBrush(fillRowColor2_);
            return {};
        default: return {};
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const ColumnSpec& column = table_->columns()[static_cast<std::size_t>(section)];
    const Field& field = table_->fields()[static_cast<std::size_t>(section)];
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(column.caption);
        case Qt::ToolTipRole:
            // Both values go into one arg() call, so a field name that contains "%2" is not
            // expanded itself.
            return QStringLiteral("%1 (%2)").arg(QString::fromStdString(field.fieldName),
                                                 QLatin1String(dataTypeName(field.dataType)));
        case Qt::TextAlignmentRole: return QVariant::fromValue(qtAlignment(column.alignment));
        case Qt::DecorationRole: return isColumnFiltered(section) ? QVariant(filterMark()) : QVariant();
        default: return {};
    }
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && editableColumn(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

bool TableModel::editableColumn(int column) const {
    // The order column shows record numbers and the file-name column the row's source: neither
    // is a stored cell that an edit could change.
    const bool derived = (table_->hasColumnOrder() && column == 0) ||
                         (table_->fileNameColumn() >= 0 && table_->dataColumnOf(column) == table_->fileNameColumn());
    return column >= 0 && column < columnCount() && !derived;
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable) || index.row() >= published_) return false;
    const std::int64_t r = dataRowAt(index.row());
    if (!storeCell(r, index.column(), value.toString().toStdString())) return false;
    emit dataChanged(index, index);
    return true;
}

bool TableModel::setRowCell(std::int64_t row, int column, const std::string& text) {
    if (!editableColumn(column)) return false;
    if (!storeCell(row, column, text)) return false;
    // The grid position that shows this table row is not looked up, so the whole column is
    // repainted.
    if (published_ > 0) emit dataChanged(this->index(0, column), this->index(published_ - 1, column));
    return true;
}

// Both ways of editing end here. A row outside the stored ones fails without a signal and before
// the hook runs; a failed write sends editFailed() with the reason.
bool TableModel::storeCell(std::int64_t r, int column, const std::string& text) {
    if (r < 0 || r >= table_->storedRows()) return false;
    if (beforeEdit_) beforeEdit_();
    const auto dataCol = static_cast<std::size_t>(table_->dataColumnOf(column));
    std::string scratch;
    // A copy of its own, since the view returned by cell() may point into storage that the write
    // changes.
    const std::string old(table_->cell(r, dataCol, scratch));
    try {
        table_->setCell(r, dataCol, text);
    } catch (const std::exception& e) {
        // The cell keeps its old text; the user hears why.
        try {
            // Written back in case the failed call had already touched the cell. A second failure
            // is swallowed, so the message of the first still reaches the user.
            table_->setCell(r, dataCol, old);
        } catch (const std::exception&) {
        }
        emit editFailed(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void TableModel::setFilteredColumns(std::vector<bool> columns) {
    // An unchanged list sends no signal, which spares the header a repaint.
    if (columns == filtered_) return;
    filtered_ = std::move(columns);
    if (columnCount() > 0) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// Compares the new number with the published one and announces just the difference, which spares
// the view a full reset. Going from 100 to 250 rows inserts rows 100 to 249; an equal count
// repaints the cells, as their contents may differ. Qt counts rows in int, so the published number
// stops at INT32_MAX, while the returned number is not capped.
std::int64_t TableModel::updateRowCount(std::int64_t rows, bool indexNodes) {
    const std::int64_t n = rows < 0 ? table_->rowCount() : rows;
    const int count = static_cast<int>(std::min<std::int64_t>(n, INT32_MAX));
    // Dropping a sort order moves rows to other positions, which an insert or a remove cannot
    // express, so the model is reset.
    if (indexNodes && sortOrder()) {
        beginResetModel();
        sortOrder_.reset();
        published_ = count;
        endResetModel();
    } else if (count > published_) {
        beginInsertRows({}, published_, count - 1);
        published_ = count;
        endInsertRows();
    } else if (count < published_) {
        beginRemoveRows({}, count, published_ - 1);
        published_ = count;
        endRemoveRows();
    } else if (count > 0) {
        emit dataChanged(index(0, 0), index(count - 1, std::max(0, columnCount() - 1)));
    }
    return n;
}

void TableModel::reset() {
    beginResetModel();
    published_ = 0;
    sortOrder_.reset();
    filtered_.clear();
    endResetModel();
}

void TableModel::setTable(std::shared_ptr<Table> table) {
    beginResetModel();
    table_ = std::move(table);
    published_ = 0;
    sortOrder_.reset();
    filtered_.clear();
    endResetModel();
}

// Filter marks are held by column number, which means nothing once the columns are rebuilt. The
// published rows and the sort order stay.
void TableModel::columnsChanged() {
    beginResetModel();
    filtered_.clear();
    endResetModel();
}

void TableModel::dataTypesChanged() {
    if (columnCount() == 0) return;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (published_ > 0) emit dataChanged(index(0, 0), index(published_ - 1, columnCount() - 1));
}

void TableModel::setSortOrder(std::vector<std::int64_t> order) {
    setSortOrder(std::make_shared<const std::vector<std::int64_t>>(std::move(order)));
}

// Any position may show another row afterwards, so the view must drop what it holds.
void TableModel::setSortOrder(std::shared_ptr<const std::vector<std::int64_t>> order) {
    beginResetModel();
    sortOrder_ = std::move(order);
    endResetModel();
}

void TableModel::setStyleView(StyleView style) {
    // data() gives this colour to the even positions, counted from 0; the others keep the view's
    // own background.
    fillRowColor2_ = style == StyleView::svDark ? QColor(Qt::black) : QColor(242, 242, 242);
    if (published_ > 0 && columnCount() > 0) {
        emit dataChanged(index(0, 0), index(published_ - 1, columnCount() - 1), {Qt::BackgroundRole});
    }
}

// Sends no signal: cells on screen keep their old form until something repaints them.
void TableModel::setDisplayFormat(char decimal, const std::string& dateFormat) {
    decimal_ = decimal;
    datePattern_ = resolvedDateFormat(dateFormat, app::platformShortDateFormat());
}

}  // namespace gridlark::ui
