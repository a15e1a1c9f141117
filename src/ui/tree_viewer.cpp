/*
 * Shows a JSON document, or the JSON cells of one grid row, as a tree that can be searched,
 * edited, copied and exported. JsonTreeView paints and scrolls a flat list of the open rows and
 * reports focus changes and finished edits by signal; TreeViewer owns the tree, applies the edits
 * and keeps the menu and status line in step. Searching and building cells run on worker threads
 * that post their results to the UI thread. A cancel flag stops a worker, and a generation number
 * makes late results drop out. Widgets and the current tree are changed on the UI thread only.
 */
#include "ui/tree_viewer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>

#include "core/reading/byte_source.h"
#include "ui/main_window.h"

namespace gridlark::ui {

namespace {

// A focused value with line breaks grows to at most this many lines.
constexpr int kMaxFocusedLines = 12;
constexpr std::size_t kShownBytes = 2000;  // of a value on its line
// Longest hint text in bytes; the hint is cut here and ends in "...".
constexpr std::size_t kHintBytes = 4000;

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// NUL characters become blanks, so a program that takes the text as a C string does not stop at
// the first one.
QByteArray withoutNul(std::string text) {
    std::replace(text.begin(), text.end(), '\0', ' ');
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// JsonTreeView

JsonTreeView::JsonTreeView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The vertical bar counts rows and the horizontal bar counts pixels, so one step is a row down
    // but 20 pixels across.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(20);
    rowHeight_ = fontMetrics().height() + 4;
    indent_ = fontMetrics().height() + 2;
    // Until setColors() is called, every piece is drawn in the palette's text colour.
    colors_.fill(palette().color(QPalette::Text));
}

void JsonTreeView::setColors(const std::array<QColor, 7>& colors) {
    colors_ = colors;
    viewport()->update();
}

// Starts afresh on another tree. An open editor is dropped first without a commit, because the
// node number it remembers belongs to the old tree. Clearing the user flag lets a later
// replaceTree() take over prepared rows.
void JsonTreeView::setTree(std::shared_ptr<const JsonTree> tree, bool hideRoots) {
    closeEditor(false);
    rows_.reset(std::move(tree), hideRoots);
    rowsChangedByUser_ = false;
    focused_ = -1;
    maxWidth_ = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    rowsChanged();
}

// Swaps the tree while keeping the focus and the scroll position. Both are remembered as node
// numbers, not rows, since the row list may differ afterwards; this holds only if a number means
// the same node in both trees.
void JsonTreeView::replaceTree(std::shared_ptr<const JsonTree> tree, std::shared_ptr<JsonTreeRows> rows) {
    const std::uint32_t focus = focusedNode();
    const std::uint32_t top =
        verticalScrollBar()->value() < static_cast<int>(rows_.size()) ? rows_[verticalScrollBar()->value()].node : 0;
    // Prepared rows are taken only if they were made for this very tree and the user has not
    // opened, closed or jumped to anything; otherwise they would undo what the user did.
    if (rows && rows->tree() == tree.get() && !rowsChangedByUser_) {
        rows_ = std::move(*rows);
    } else {
        rows_.replaceTree(std::move(tree));
    }
    focused_ = focus == JsonTree::kNone ? -1 : static_cast<int>(rows_.rowOf(focus));
    if (focused_ >= static_cast<int>(rows_.size())) focused_ = -1;
    rowsChanged();
    const std::size_t topRow = rows_.rowOf(top);
    // Set after rowsChanged(), because setValue() clamps to the range and the old range may be too
    // short.
    if (topRow != std::string::npos) verticalScrollBar()->setValue(static_cast<int>(topRow));
}

void JsonTreeView::clear() {
    closeEditor(false);
    rows_.reset(nullptr);
    focused_ = -1;
    maxWidth_ = 0;
    rowsChanged();
}

// Gives kNone when nothing is focused and also when the focused row lies outside the list, so
// callers need no range check of their own.
std::uint32_t JsonTreeView::focusedNode() const {
    return focused_ >= 0 && focused_ < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(focused_)].node
                                                                      : JsonTree::kNone;
}

// At least 1, so that page steps and scroll sums also work in a viewport lower than one row.
int JsonTreeView::visibleRowCount() const { return std::max(1, viewport()->height() / rowHeight_); }

// Must follow any change to the row list, the focus or the size. With 100 rows and room for 20,
// the vertical maximum is 80; a focused value of several lines adds one step because it takes more
// room than a row.
void JsonTreeView::rowsChanged() {
    const int count = static_cast<int>(std::min<std::size_t>(rows_.size(), INT32_MAX));
    verticalScrollBar()->setRange(0, std::max(0, count - visibleRowCount() + (focusedLines() > 1 ? 1 : 0)));
    verticalScrollBar()->setPageStep(visibleRowCount());
    horizontalScrollBar()->setRange(0, std::max(0, maxWidth_ - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    viewport()->update();
}

void JsonTreeView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    rowsChanged();
}

void JsonTreeView::scrollContentsBy(int, int) {
    // The editor sits at fixed viewport coordinates and would stay behind when the rows move, so
    // scrolling commits and closes it.
    if (editor_) closeEditor(true);
    viewport()->update();
}

// Left edge of the row's expand button in content pixels, before horizontal scrolling. The button
// takes the next indent_ pixels and the text starts after it; painting, mouse hits and the
// editor's place all build on this.
int JsonTreeView::indentOf(int row) const {
    return static_cast<int>(rows_[static_cast<std::size_t>(row)].depth) * indent_ + 4;
}

// Height of the focused row in lines. A container or no focus counts as 1; for "a\nb\nc" the
// result is 3. Only the part of the value that is painted is counted, which keeps the call cheap
// for very long values.
int JsonTreeView::focusedLines() const {
    const std::uint32_t node = focusedNode();
    if (node == JsonTree::kNone || tree()->isContainer(node)) return 1;
    const std::string text = tree()->valueText(node, kShownBytes);
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    return std::min(lines, kMaxFocusedLines);
}

// Walks down from the top row, because the focused row may be taller than the others. With rows 20
// pixels high, top row 5 focused and 3 lines tall, y = 65 falls past its 60 pixels and gives row
// 6. Returns -1 below the last row.
int JsonTreeView::rowAt(int y) const {
    const int top = verticalScrollBar()->value();
    int row = top;
    int at = 0;
    const int lines = focusedLines();
    while (row < static_cast<int>(rows_.size())) {
        const int h = row == focused_ ? rowHeight_ * lines : rowHeight_;
        if (y < at + h) return row;
        at += h;
        ++row;
    }
    return -1;
}

void JsonTreeView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.fillRect(viewport()->rect(), pal.color(QPalette::Base));
    if (!tree()) return;
    const int top = verticalScrollBar()->value();
    const int dx = horizontalScrollBar()->value();
    const QFont normal = font();
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics fm(normal);
    const QFontMetrics fmBold(bold);
    const int lines = focusedLines();
    int y = 0;
    int widest = maxWidth_;
    // Rows outside the viewport are neither built nor measured, so the cost of a repaint depends
    // on the window and not on the size of the document.
    for (int row = top; row < static_cast<int>(rows_.size()) && y < viewport()->height(); ++row) {
        const JsonTreeRows::Row& r = rows_[static_cast<std::size_t>(row)];
        const bool isFocused = row == focused_;
        const int h = isFocused ? rowHeight_ * lines : rowHeight_;
        const int x0 = indentOf(row) - dx;
        if (isFocused) {
            QColor highlight = pal.color(QPalette::Highlight);
            // The highlight is fainter while the view lacks the keyboard focus.
            highlight.setAlpha(hasFocus() ? 140 : 70);
            painter.fillRect(QRect(0, y, viewport()->width(), h), highlight);
        }
        // The expand button: a triangle pointing right (collapsed) or down (expanded).
        if (rows_.canExpand(static_cast<std::size_t>(row))) {
            const int cx = x0 + indent_ / 2 - 2;
            const int cy = y + rowHeight_ / 2;
            const int s = std::max(3, rowHeight_ / 5);
            QPolygon triangle;
            if (rows_.isExpanded(static_cast<std::size_t>(row))) {
                triangle << QPoint(cx - s, cy - s / 2) << QPoint(cx + s, cy - s / 2) << QPoint(cx, cy + s);
            } else {
                triangle << QPoint(cx - s / 2, cy - s) << QPoint(cx - s / 2, cy + s) << QPoint(cx + s, cy);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(colors_[6]);
            painter.drawPolygon(triangle);
        }
        int x = x0 + indent_;
        const auto pieces = jsonTreePieces(*tree(), r.node, r.position, kShownBytes);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const JsonTreePiece& piece = pieces[k];
            QString text = qs(piece.text);
            // In a node that is no container, the last piece is the value; the pieces before it
            // are drawn on one line even when the value is spread over several.
            const bool isValue = k + 1 == pieces.size() && !tree()->isContainer(r.node);
            painter.setFont(piece.bold ? bold : normal);
            painter.setPen(colors_[static_cast<std::size_t>(piece.color)]);
            const QFontMetrics& m = piece.bold ? fmBold : fm;
            if (isFocused && lines > 1 && isValue) {
                const QStringList parts = text.split(QLatin1Char('\n'));
                int w = 0;
                // Lines beyond the row's height are left out, since they would run into the rows
                // below.
                for (int i = 0; i < std::min<int>(static_cast<int>(parts.size()), lines); ++i) {
                    painter.drawText(QRect(x, y + i * rowHeight_, 100000, rowHeight_), Qt::AlignVCenter, parts[i]);
                    w = std::max(w, m.horizontalAdvance(parts[i]));
                }
                x += w;
                continue;
            }
            // On a single line, breaks show as a return arrow instead of being lost.
            text.replace(QLatin1Char('\n'), QChar(0x21B5));
            painter.drawText(QRect(x, y, 100000, rowHeight_), Qt::AlignVCenter, text);
            x += m.horizontalAdvance(text);
        }
        // x was shifted left by dx, so adding it back gives the width in content pixels, plus a
        // margin of 8.
        widest = std::max(widest, x + dx + 8);
        y += h;
    }
    if (widest > maxWidth_) {
        maxWidth_ = widest;
        // The range is changed after painting has ended, since moving a scroll bar inside
        // paintEvent() could ask for another repaint. The width is known only for rows painted so
        // far, so it grows as the user scrolls.
        QTimer::singleShot(
            0, this, [this] { horizontalScrollBar()->setRange(0, std::max(0, maxWidth_ - viewport()->width())); });
    }
}

void JsonTreeView::setFocusedRow(int row, bool notify) {
    // A row past the end becomes the last one, and in an empty list that gives -1, which means no
    // focus.
    if (row >= static_cast<int>(rows_.size())) row = static_cast<int>(rows_.size()) - 1;
    const bool changed = row != focused_;
    focused_ = row;
    // Runs after focused_ is set, because ensureVisible() uses the full height of the row if it is
    // the focused one.
    if (row >= 0) ensureVisible(row);
    rowsChanged();
    if (changed && notify) emit focusChanged(focusedNode());
}

// Scrolls by the least amount. With room for 20 rows, top row 0 and a one-line row 25, the new top
// is 25 + 1 - 20 = 6, which puts row 25 at the bottom edge.
void JsonTreeView::ensureVisible(int row) {
    QScrollBar* bar = verticalScrollBar();
    const int visible = visibleRowCount();
    const int lines = row == focused_ ? focusedLines() : 1;
    if (row < bar->value()) {
        bar->setValue(row);
    } else if (row + lines > bar->value() + visible) {
        // setValue() clamps to the maximum, so the maximum is raised first.
        bar->setMaximum(std::max(bar->maximum(), row + lines - visible));
        bar->setValue(row + lines - visible);
    }
}

void JsonTreeView::focusNode(std::uint32_t node) {
    rowsChangedByUser_ = true;
    const std::size_t row = rows_.reveal(node);
    if (row == std::string::npos) return;
    // Revealing the node may shift rows, so the old row number no longer says anything. With -1 in
    // its place, setFocusedRow() sees a change even if the node lands on the same row number as
    // the former focus.
    focused_ = -1;
    setFocusedRow(static_cast<int>(row));
}

void JsonTreeView::clearFocus() {
    if (focused_ < 0) return;
    focused_ = -1;
    rowsChanged();
    emit focusChanged(JsonTree::kNone);
}

void JsonTreeView::expandRow(int row) {
    if (row < 0) return;
    rowsChangedByUser_ = true;
    if (rows_.expand(static_cast<std::size_t>(row)) > 0 && focused_ > row)
        focused_ = static_cast<int>(rows_.rowOf(focusedNode()));
    rowsChanged();
}

void JsonTreeView::collapseRow(int row) {
    if (row < 0) return;
    rowsChangedByUser_ = true;
    // The node is read before the rows go, since focused_ is a row number and goes stale. If row 3
    // closes and takes 5 rows with it, a focus on row 12 is found again at row 7.
    const std::uint32_t focus = focusedNode();
    const std::size_t removed = rows_.collapse(static_cast<std::size_t>(row));
    if (removed && focused_ > row) {
        const std::size_t now = rows_.rowOf(focus);
        if (now == std::string::npos) {
            setFocusedRow(row);  // the focused node was hidden: its ancestor takes the focus
            return;
        }
        focused_ = static_cast<int>(now);
    }
    rowsChanged();
}

void JsonTreeView::expandAllBelow(int row) {
    if (row < 0) return;
    rowsChangedByUser_ = true;
    const std::uint32_t focus = focusedNode();
    // Opening rows pushes later ones down, so the focus is looked up again by the node remembered
    // above.
    rows_.expandAll(static_cast<std::size_t>(row));
    focused_ = focus == JsonTree::kNone ? -1 : static_cast<int>(rows_.rowOf(focus));
    rowsChanged();
}

void JsonTreeView::collapseAllBelow(int row) { collapseRow(row); }

void JsonTreeView::fullExpand() {
    rowsChangedByUser_ = true;
    const std::uint32_t focus = focusedNode();
    // The list grows while the loop runs, so its size is read on each turn. Rows opened on the way
    // have a depth above 0 and are passed over.
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (rows_[r].depth == 0) rows_.expandAll(r);
    }
    focused_ = focus == JsonTree::kNone ? -1 : static_cast<int>(rows_.rowOf(focus));
    rowsChanged();
}

void JsonTreeView::fullCollapse() {
    rowsChangedByUser_ = true;
    const std::uint32_t focus = focusedNode();
    rows_.collapseAll();
    if (focus != JsonTree::kNone) {
        const std::size_t row = rows_.rowOf(focus);
        // Cleared first so that setFocusedRow() notices a change even when the row number is the
        // same. A focus that the collapse has hidden goes to row 0.
        focused_ = -1;
        setFocusedRow(row == std::string::npos ? 0 : static_cast<int>(row));
        return;
    }
    rowsChanged();
}

// Leaves the user flag alone, unlike the other calls that open rows, so a later replaceTree() may
// still use prepared rows. Without a focus, the first row gets it.
void JsonTreeView::expandLevels(int levels, std::size_t maxPerLevel) {
    if (rows_.size() == 0) return;
    rows_.expandLevels(0, levels, maxPerLevel);
    if (focused_ < 0) {
        setFocusedRow(0);
    } else {
        rowsChanged();
    }
}

// Closes and reopens the row so that the rows below it are made anew. A focus on a deeper row that
// does not come back moves to the refreshed row; a row that is not expanded is left as it is.
void JsonTreeView::refreshRow(int row) {
    if (row < 0 || !rows_.isExpanded(static_cast<std::size_t>(row))) return;
    rowsChangedByUser_ = true;
    const std::uint32_t focus = focusedNode();
    rows_.collapse(static_cast<std::size_t>(row));
    rows_.expand(static_cast<std::size_t>(row));
    const std::size_t now = rows_.rowOf(focus);
    focused_ = now == std::string::npos ? row : static_cast<int>(now);
    rowsChanged();
}

void JsonTreeView::toggle(int row) {
    if (row < 0 || !rows_.canExpand(static_cast<std::size_t>(row))) return;
    if (rows_.isExpanded(static_cast<std::size_t>(row))) {
        collapseRow(row);
    } else {
        expandRow(row);
    }
}

void JsonTreeView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const int row = rowAt(event->position().toPoint().y());
    if (row < 0) return;
    // Scrolling is added back so that the click compares with indentOf(), which is in content
    // pixels.
    const int x = event->position().toPoint().x() + horizontalScrollBar()->value();
    const int indent = indentOf(row);
    // A click on the expand button opens or closes the row without going through setFocusedRow(),
    // so focus moves only if a collapse hides it.
    if (event->button() == Qt::LeftButton && x >= indent && x < indent + indent_ &&
        rows_.canExpand(static_cast<std::size_t>(row))) {
        toggle(row);
        return;
    }
    setFocusedRow(row);
}

void JsonTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint().y());
    if (row < 0 || event->button() != Qt::LeftButton) return;
    if (tree()->isContainer(rows_[static_cast<std::size_t>(row)].node)) {
        toggle(row);
        return;
    }
    setFocusedRow(row);
    editFocused();
}

void JsonTreeView::contextMenuEvent(QContextMenuEvent* event) {
    // With the mouse, the menu acts on the row under the pointer; opened from the keyboard, it
    // keeps the current focus.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const int row = rowAt(event->pos().y());
        if (row >= 0) setFocusedRow(row);
    }
    emit menuRequested(event->globalPos());
}

void JsonTreeView::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(rows_.size());
    if (count == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Without a focus, most keys act as if the first row had it; Down is the exception and goes to
    // row 0 instead of row 1.
    const int row = std::max(0, focused_);
    if (event->matches(QKeySequence::Copy)) {
        emit copyRequested();
        return;
    }
    switch (event->key()) {
        case Qt::Key_F2: editFocused(); return;
        case Qt::Key_F5: emit refreshRequested(); return;
        case Qt::Key_Down: setFocusedRow(focused_ < 0 ? 0 : std::min(count - 1, row + 1)); return;
        case Qt::Key_Up: setFocusedRow(std::max(0, row - 1)); return;
        // One row of the old page stays in sight: with room for 20 rows, row 5 leads to row 24.
        case Qt::Key_PageDown: setFocusedRow(std::min(count - 1, row + visibleRowCount() - 1)); return;
        case Qt::Key_PageUp: setFocusedRow(std::max(0, row - visibleRowCount() + 1)); return;
        case Qt::Key_Home: setFocusedRow(0); return;
        case Qt::Key_End: setFocusedRow(count - 1); return;
        // Right opens a closed row, and on an open one steps into its first child. Left is the
        // reverse: it closes an open row, and on any other goes to the parent.
        case Qt::Key_Right:
            if (rows_.canExpand(static_cast<std::size_t>(row)) && !rows_.isExpanded(static_cast<std::size_t>(row))) {
                expandRow(row);
            } else if (rows_.isExpanded(static_cast<std::size_t>(row))) {
                setFocusedRow(row + 1);
            }
            return;
        case Qt::Key_Left:
            if (rows_.isExpanded(static_cast<std::size_t>(row))) {
                collapseRow(row);
            } else if (const std::size_t p = rows_.parentRow(static_cast<std::size_t>(row)); p != std::string::npos) {
                setFocusedRow(static_cast<int>(p));
            }
            return;
        case Qt::Key_Plus: expandRow(row); return;
        case Qt::Key_Minus: collapseRow(row); return;
        case Qt::Key_Asterisk: expandAllBelow(row); return;
        case Qt::Key_Return:
        case Qt::Key_Enter: toggle(row); return;
        default: QAbstractScrollArea::keyPressEvent(event);
    }
}

bool JsonTreeView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && tree()) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = rowAt(help->pos().y());
        if (row >= 0) {
            const JsonTreeRows::Row& r = rows_[static_cast<std::size_t>(row)];
            std::string text = jsonTreeNodeText(*tree(), r.node, r.position);
            if (text.size() > kHintBytes) {
                // Moves back to the start of a UTF-8 character, so the cut does not leave half of
                // one before the dots.
                std::size_t end = kHintBytes;
                while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
                text.resize(end);
                text += "...";
            }
            QToolTip::showText(help->globalPos(), qs(text), viewport());
        } else {
            QToolTip::hideText();
        }
        // The event ends here; passed on, it would reach the base class's own tooltip handling.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool JsonTreeView::canEditFocused() const {
    const std::uint32_t node = focusedNode();
    return editEnabled_ && node != JsonTree::kNone && !tree()->isContainer(node);
}

void JsonTreeView::editFocused() {
    if (!canEditFocused()) return;
    closeEditor(false);
    // Scrolling has to happen before the place is worked out: it moves the row, and
    // scrollContentsBy() would close an editor that was already open.
    ensureVisible(focused_);
    int y = 0;
    // The rows above have the plain height, as only the focused row can be taller.
    for (int r = verticalScrollBar()->value(); r < focused_; ++r) y += rowHeight_;
    const std::uint32_t node = focusedNode();
    const JsonTreeRows::Row& r = rows_[static_cast<std::size_t>(focused_)];
    int x = indentOf(focused_) + indent_ - horizontalScrollBar()->value();
    const auto pieces = jsonTreePieces(*tree(), node, r.position, kShownBytes);
    // Adds up the pieces before the last one, so the editor starts where the value does.
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k) x += fontMetrics().horizontalAdvance(qs(pieces[k].text));
    editedNode_ = node;
    editor_ = new QLineEdit(viewport());
    editor_->setObjectName(QStringLiteral("treeEditor"));
    // The whole value is loaded, not the 2000 bytes painted, since a commit replaces the value
    // with the editor's text.
    editor_->setText(qs(tree()->valueText(node)));
    editor_->setGeometry(std::max(0, x - 3), y, std::max(120, viewport()->width() - x), rowHeight_);
    editor_->selectAll();
    editor_->show();
    editor_->setFocus();
    connect(editor_, &QLineEdit::returnPressed, this, [this] { closeEditor(true); });
    // This signal comes on a lost focus and also after Return. In the second case closeEditor()
    // has already cleared editor_, so the edit is not committed twice.
    connect(editor_, &QLineEdit::editingFinished, this, [this] {
        if (editor_ && !editor_->hasFocus()) closeEditor(true);
    });
    auto* escape = new QAction(editor_);
    escape->setShortcut(Qt::Key_Escape);
    escape->setShortcutContext(Qt::WidgetShortcut);
    editor_->addAction(escape);
    connect(escape, &QAction::triggered, this, [this] { closeEditor(false); });
}

// Safe to call with no editor open. The steps below depend on their order: members are cleared
// first, the widget is hidden next and the signal goes out near the end.
void JsonTreeView::closeEditor(bool commit) {
    if (!editor_) return;
    QPointer<QLineEdit> editor = editor_;
    // Cleared before hide(), because hiding takes the focus away and the editingFinished handler
    // would otherwise come back in here.
    editor_ = nullptr;
    const QString text = editor->text();
    const std::uint32_t node = editedNode_;
    editedNode_ = JsonTree::kNone;
    editor->hide();
    // Deleted later, not at once, since this call may come from one of the editor's own signals.
    editor->deleteLater();
    setFocus();
    if (commit) emit editCommitted(node, text);
    viewport()->update();
}

// ---------------------------------------------------------------------------------------------
// TreeViewer

TreeViewer::TreeViewer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TreeViewer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 0);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("treeSearch"));
    search_->setPlaceholderText(QStringLiteral("Input text to search"));
    search_->setClearButtonEnabled(true);  // shown only while the box holds text
    collapseButton_ = new QToolButton(this);
    collapseButton_->setText(QStringLiteral("\u2212"));
    collapseButton_->setToolTip(QStringLiteral("Full Collapse"));
    expandButton_ = new QToolButton(this);
    expandButton_->setText(QStringLiteral("+"));
    expandButton_->setToolTip(QStringLiteral("Full Expand"));
    bar->addWidget(search_, 1);
    bar->addWidget(collapseButton_);
    bar->addWidget(expandButton_);
    layout->addLayout(bar);
    view_ = new JsonTreeView(this);
    view_->setObjectName(QStringLiteral("TreeNodes"));
    layout->addWidget(view_, 1);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("treeStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setMinimumWidth(1);
    layout->addWidget(status_);

    findTimer_.setSingleShot(true);
    // A search starts one second after the last keystroke; Return starts it at once.
    findTimer_.setInterval(1000);
    connect(&findTimer_, &QTimer::timeout, this, [this] { findNode(search_->text()); });
    connect(search_, &QLineEdit::textEdited, this, [this] {
        stopFind();
        findTimer_.start();
    });
    connect(search_, &QLineEdit::returnPressed, this, [this] { findNode(search_->text()); });
    cellsTimer_.setSingleShot(true);
    // A short delay gathers quick calls to showCells(), so moving fast through the grid builds
    // only the row it stops at.
    cellsTimer_.setInterval(10);
    connect(&cellsTimer_, &QTimer::timeout, this, &TreeViewer::buildCells);
    connect(collapseButton_, &QToolButton::clicked, view_, &JsonTreeView::fullCollapse);
    connect(expandButton_, &QToolButton::clicked, view_, &JsonTreeView::fullExpand);
    connect(view_, &JsonTreeView::focusChanged, this, &TreeViewer::onFocusChanged);
    connect(view_, &JsonTreeView::editCommitted, this, &TreeViewer::onEditCommitted);

    menu_ = new QMenu(this);
    const auto add = [this](const QString& text, auto fn) {
        QAction* a = menu_->addAction(text);
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    acExpandAll_ =
        add(QStringLiteral("[+] Expand all children"), [this] { view_->expandAllBelow(view_->focusedRow()); });
    acCollapseAll_ =
        add(QStringLiteral("[-] Collapse all children"), [this] { view_->collapseAllBelow(view_->focusedRow()); });
    menu_->addSeparator();
    acCopyAll_ = add(QStringLiteral("Copy all nodes to JSON string (to Clipboard)"), [this] { copyNodeJson(true); });
    acCopySelected_ =
        add(QStringLiteral("Copy selected node to JSON string (to Clipboard)"), [this] { copyNodeJson(false); });
    // A widget shortcut works only while the view it is added to has the focus, so Copy in the
    // search box still copies the search text.
    acCopySelected_->setShortcut(QKeySequence::Copy);
    acCopySelected_->setShortcutContext(Qt::WidgetShortcut);
    connect(view_, &JsonTreeView::copyRequested, acCopySelected_, &QAction::trigger);
    view_->addAction(acCopySelected_);
    acCopyPath_ = add(QStringLiteral("Copy Path to clipboard"), [this] { copyToClipboard(keyPath_.toUtf8()); });
    menu_->addSeparator();
    acExportNode_ = add(QStringLiteral("Export selected node and children to JSON file"),
                        [this] { emit exportRequested(ExportScope::focused); });
    acExportAll_ = add(QStringLiteral("Export all nodes to JSON file"), [this] {
        // Moves the focus to the first row before asking for the export of everything.
        if (view_->rows().size() > 0) view_->focusNode(view_->rows()[0].node);
        emit exportRequested(ExportScope::all);
    });
    menu_->addSeparator();
    acRefresh_ = add(QStringLiteral("&Refresh Node"), [this] { view_->refreshRow(std::max(0, view_->focusedRow())); });
    acRefresh_->setShortcut(Qt::Key_F5);
    acRefresh_->setShortcutContext(Qt::WidgetShortcut);
    connect(view_, &JsonTreeView::refreshRequested, acRefresh_, &QAction::trigger);
    view_->addAction(acRefresh_);
    acEdit_ = add(QStringLiteral("Edit (F2)"), [this] { view_->editFocused(); });
    acEdit_->setShortcut(Qt::Key_F2);
    acEdit_->setShortcutContext(Qt::WidgetShortcut);
    view_->addAction(acEdit_);
    connect(view_, &JsonTreeView::menuRequested, this, [this](const QPoint& at) {
        // The entries are brought up to date just before the menu opens, as the focus may have
        // changed what is possible.
        updateMenu();
        menu_->popup(at);
    });
    setStyleView(StyleView::svDark);
    updateMenu();
}

// Both workers must have ended here: a std::thread destroyed while joinable ends the program, and
// the workers post to this object.
TreeViewer::~TreeViewer() {
    stopFind();
    stopCells();
}

// Takes over a document tree and leaves cell mode. With `sameDocument` the view keeps its focus
// and scroll position and the changed flag stays; otherwise both start afresh. `rows` is used only
// in the first case.
void TreeViewer::showTree(std::shared_ptr<JsonTree> tree, bool sameDocument, std::shared_ptr<JsonTreeRows> rows) {
    stopFind();
    stopCells();
    // The timer may still be running; with the flag down, buildCells() returns without doing
    // anything.
    cellsPending_ = false;
    cellMode_ = false;
    cellTree_ = {};
    cellsRow_ = -1;
    editedColumns_.clear();
    tree_ = std::move(tree);
    if (sameDocument && view_->tree()) {
        view_->replaceTree(tree_, std::move(rows));
    } else {
        hasChanged_ = false;
        view_->setTree(tree_);
    }
    updateMenu();
}

void TreeViewer::clear() {
    stopFind();
    findTimer_.stop();
    stopCells();
    cellsTimer_.stop();
    cellsPending_ = false;
    pendingCells_.clear();
    view_->clear();
    tree_.reset();
    cellMode_ = false;
    cellTree_ = {};
    cellsRow_ = -1;
    editedColumns_.clear();
    hasChanged_ = false;
    // The view's clear() sends no focusChanged, so the path and the status are emptied by hand.
    keyPath_.clear();
    status_->clear();
    search_->clear();
    updateMenu();
}

QString TreeViewer::statusText() const { return status_->text(); }
void TreeViewer::setStatusText(const QString& text) { status_->setText(text); }

void TreeViewer::setStyleView(StyleView style) {
    const bool dark = style == StyleView::svDark;
    std::array<QColor, 7> colors;
    if (dark) {
        colors = {QColor(131, 204, 235),
                  QColor(71, 211, 89),
                  QColor(202, 237, 251),
                  QColor(244, 86, 154),
                  QColor(233, 113, 50),
                  QColor(241, 169, 131),
                  palette().color(QPalette::WindowText)};
    } else {
        colors = {QColor(164, 0, 0),     QColor(0, 128, 0), QColor(0, 128, 0),    QColor(0, 112, 192),
                  QColor(128, 128, 128), QColor(Qt::black), QColor(109, 109, 109)};
    }
    view_->setColors(colors);
}

void TreeViewer::setEditEnabled(bool enabled) {
    view_->setEditEnabled(enabled);
    updateMenu();
}

void TreeViewer::updateMenu() {
    const bool hasNodes = tree_ && !tree_->empty();
    const bool focused = view_->focusedNode() != JsonTree::kNone;
    search_->setEnabled(hasNodes);
    collapseButton_->setEnabled(hasNodes);
    expandButton_->setEnabled(hasNodes);
    acExpandAll_->setEnabled(focused);
    acCollapseAll_->setEnabled(focused);
    acCopyAll_->setEnabled(hasNodes);
    acCopySelected_->setEnabled(focused);
    acCopyPath_->setEnabled(focused);
    acRefresh_->setEnabled(focused);
    acEdit_->setEnabled(focused && view_->canEditFocused());
    acExportNode_->setEnabled(focused);
    acExportAll_->setEnabled(hasNodes);
}

// Stores the request and starts the timer again. The running worker is only told to stop, not
// waited for, so this returns at once; buildCells() does the waiting.
void TreeViewer::showCells(std::vector<JsonCell> cells, std::int64_t gridRow) {
    // A build still running stops; only the newest call is built.
    if (cellsCancel_) *cellsCancel_ = true;
    pendingCells_ = std::move(cells);
    pendingRow_ = gridRow;
    cellsPending_ = true;
    cellsTimer_.start();
}

// Sets the flag and waits until the worker has noticed it. The new generation number makes results
// that are already queued on the UI thread drop out. Calling it with no worker is fine.
void TreeViewer::stopCells() {
    if (cellsCancel_) *cellsCancel_ = true;
    if (cellsThread_.joinable()) cellsThread_.join();
    cellsCancel_.reset();
    ++cellsGeneration_;
}

void TreeViewer::buildCells() {
    if (!cellsPending_) return;
    cellsPending_ = false;
    stopCells();
    // Read after stopCells(), which has just raised it; read earlier, the number would make this
    // build's own result look outdated.
    const quint64 generation = cellsGeneration_;
    cellsCancel_ = std::make_shared<std::atomic<bool>>(false);
    QPointer<TreeViewer> self(this);
    cellsThread_ =
        std::thread([self, generation, cells = std::move(pendingCells_), row = pendingRow_, cancel = cellsCancel_] {
            auto last = std::chrono::steady_clock::now();
            // The builder calls back as it counts nodes, and a false result stops it. The status
            // line is updated at most every 100 ms so that the UI thread's event queue is not
            // flooded.
            auto built = std::make_shared<JsonCellTree>(buildJsonCellTree(cells, [&](std::uint64_t nodes) {
                if (cancel->load()) return false;
                const auto now = std::chrono::steady_clock::now();
                if (now - last >= std::chrono::milliseconds(100)) {
                    last = now;
                    QMetaObject::invokeMethod(
                        self.data(),
                        [self, generation, nodes] {
                            if (self && self->cellsGeneration_ == generation)
                                self->status_->setText(QStringLiteral("Count %1 nodes...").arg(nodes));
                        },
                        Qt::QueuedConnection);
                }
                return true;
            }));
            if (cancel->load()) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, built, row] {
                    if (!self || self->cellsGeneration_ != generation) return;
                    // The worker has posted its last message by now, so this wait is short; the
                    // thread must be joined before another one can take its place.
                    if (self->cellsThread_.joinable()) self->cellsThread_.join();
                    self->cellsCancel_.reset();
                    // A search still running belongs to the old tree, and its node number would
                    // point to some other node in the new one.
                    self->stopFind();
                    self->cellMode_ = true;
                    self->cellTree_ = std::move(*built);
                    self->cellsRow_ = row;
                    self->editedColumns_.clear();
                    self->hasChanged_ = false;
                    self->tree_ = self->cellTree_.tree;
                    // The roots stand for the cells and are hidden, so they are also left out of
                    // the count below: 50 nodes with 3 roots show as 47.
                    self->view_->setTree(self->tree_, true);
                    self->view_->expandLevels(2, 10);
                    const std::uint32_t roots = self->tree_->rootCount();
                    QString status = QStringLiteral("Count %1 nodes. Completed!").arg(self->tree_->nodeCount() - roots);
                    if (!self->cellTree_.error.empty()) status += QLatin1Char(' ') + qs(self->cellTree_.error);
                    self->status_->setText(status);
                    self->updateMenu();
                    emit self->cellsShown();
                },
                Qt::QueuedConnection);
        });
}

// Hands over each edited cell once, as the column and the JSON text of its whole value. The list
// and the changed flag are cleared, so a second call returns nothing until there is another edit.
std::vector<std::pair<std::int64_t, std::string>> TreeViewer::takeCellEdits() {
    std::vector<std::pair<std::int64_t, std::string>> out;
    if (cellMode_ && tree_) {
        for (const std::int64_t column : editedColumns_) {
            const std::uint32_t root = cellTree_.rootOf(column);
            if (root != JsonTree::kNone) out.emplace_back(column, tree_->toJson(root, decimal_, JsonWriteForm::value));
        }
    }
    editedColumns_.clear();
    hasChanged_ = false;
    return out;
}

// Picks the node and the form for an export. kNone means there is nothing to export; node 0 stands
// for everything, and in cell mode the form is rootChildren.
std::uint32_t TreeViewer::exportNode(ExportScope scope, JsonWriteForm& form) const {
    form = JsonWriteForm::standard;
    if (!tree_ || tree_->empty()) return JsonTree::kNone;
    if (scope == ExportScope::focused) return view_->focusedNode();
    if (cellMode_) form = JsonWriteForm::rootChildren;
    return 0;
}

void TreeViewer::onFocusChanged(std::uint32_t node) {
    if (node == JsonTree::kNone || !tree_) {
        keyPath_.clear();
    } else {
        const QString path = qs(tree_->path(node));
        // A root path "a" and a node path "b" give "a.b".
        keyPath_ = rootKeyPath_.isEmpty() ? path : rootKeyPath_ + QLatin1Char('.') + path;
    }
    // While a search runs, the status line keeps its "Finding..." text.
    if (!finding_) status_->setText(keyPath_);
    updateMenu();
    emit nodeChanged(node);
}

void TreeViewer::showError(const QString& message) {
    if (messageSink_) {
        messageSink_(message);
    } else {
        QMessageBox::critical(this, QLatin1String(kAppTitle), message);
    }
}

void TreeViewer::onEditCommitted(std::uint32_t node, const QString& text) {
    // Turns down a node number that the present tree does not have.
    if (!tree_ || node >= tree_->nodeCount()) return;
    stopFind();  // a search reads the values
    // An empty result means the value was stored. Otherwise the text is the reason, and neither
    // the changed flag nor the newText signal follows.
    const std::string error = tree_->setValueText(node, text.toStdString(), decimal_);
    if (!error.empty()) {
        showError(qs(error));
        return;
    }
    hasChanged_ = true;
    if (cellMode_) {
        const std::int64_t column = cellTree_.columnOf(node);
        // Only the column is noted; takeCellEdits() later writes the cell's whole value, so
        // several edits in one cell count once.
        if (column >= 0) editedColumns_.insert(column);
    }
    view_->viewport()->update();
    emit newText(node, text);
}

QByteArray TreeViewer::allNodesJson() const {
    if (!tree_ || tree_->empty()) return {};
    if (cellMode_) return withoutNul(tree_->toJson(JsonTree::kNone, decimal_, JsonWriteForm::rootChildren));
    return withoutNul(tree_->toJson(JsonTree::kNone, decimal_));
}

QByteArray TreeViewer::focusedNodeJson() const {
    const std::uint32_t node = view_->focusedNode();
    if (!tree_ || node == JsonTree::kNone) return {};
    return withoutNul(tree_->toJson(node, decimal_));
}

void TreeViewer::copyNodeJson(bool all) {
    if (!tree_ || tree_->empty()) return;
    const std::uint32_t node = all ? JsonTree::kNone : view_->focusedNode();
    if (!all && node == JsonTree::kNone) return;
    // The nodes below a node are numbered right after it, so a subtraction gives the size: node 10
    // with an end of 25 spans 15 nodes.
    const std::uint64_t span = all ? tree_->nodeCount() : tree_->subtreeEnd(node) - node;
    if (span < 200000) {
        copyToClipboard(all ? allNodesJson() : focusedNodeJson());
        return;
    }
    // A large part of a document is written on a worker (a whole 300 MB document takes about a
    // second); the clipboard takes it when it is ready.
    status_->setText(QStringLiteral("Copying..."));
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    // Connected before setFuture(), so that a job that ends quickly is not missed.
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this, [this, watcher] {
        copyToClipboard(watcher->result());
        if (!finding_) status_->setText(keyPath_);
        watcher->deleteLater();
    });
    JsonWriteOptions options;
    options.form = all && cellMode_ ? JsonWriteForm::rootChildren : JsonWriteForm::standard;
    options.decimal = decimal_;
    // The worker writes from this snapshot, so values edited meanwhile do not mix into the copy.
    options.edits = tree_->editsSnapshot();
    // The job holds its own share of the tree, which therefore outlives a clear() or a new
    // document.
    watcher->setFuture(QtConcurrent::run([tree = std::shared_ptr<const JsonTree>(tree_), node, options] {
        StringSink sink;
        tree->writeJson(sink, node, options);
        return withoutNul(std::move(sink.bytes));
    }));
}

void TreeViewer::copyToClipboard(const QByteArray& utf8) {
    // With nothing to copy, the clipboard keeps what it holds.
    if (utf8.isEmpty()) return;
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain;charset=utf-8"), utf8);
    data->setText(QString::fromUtf8(utf8));
    // The clipboard takes ownership of the data object.
    QApplication::clipboard()->setMimeData(data);
}

// Stops a search and waits for its thread. If the result is already queued, finding_ is still set,
// and the raised generation makes the queued call return without effect.
void TreeViewer::stopFind() {
    if (findCancel_) *findCancel_ = true;
    if (findThread_.joinable()) findThread_.join();
    findCancel_.reset();
    if (finding_) {
        finding_ = false;
        ++findGeneration_;
    }
}

// Starts a search on a worker, from the focused node or from node 0 without one. A blank text only
// ends the current search and clears the status.
void TreeViewer::findNode(const QString& text) {
    findTimer_.stop();
    stopFind();
    if (text.trimmed().isEmpty() || !tree_) {
        status_->clear();
        return;
    }
    status_->setText(QStringLiteral("Finding..."));
    finding_ = true;
    const quint64 generation = ++findGeneration_;
    findCancel_ = std::make_shared<std::atomic<bool>>(false);
    const std::uint32_t from = view_->focusedNode() == JsonTree::kNone ? 0 : view_->focusedNode();
    QPointer<TreeViewer> self(this);
    // The worker gets copies of all it needs and a share of the tree, so it reads no members of
    // the viewer while the user works on.
    findThread_ = std::thread([self, generation, tree = std::shared_ptr<const JsonTree>(tree_),
                               needle = text.toStdString(), from, fold = removeAccents_, cancel = findCancel_] {
        const std::uint32_t found = tree->find(needle, from, fold, cancel.get());
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, found] {
                if (!self || self->findGeneration_ != generation) return;
                if (self->findThread_.joinable()) self->findThread_.join();
                // Lowered before the focus moves; onFocusChanged() then writes the node's path to
                // the status line, and the "Found:" text set afterwards replaces it.
                self->finding_ = false;
                if (found == JsonTree::kNone) {
                    self->view_->clearFocus();
                    self->status_->setText(QStringLiteral("Not found."));
                } else {
                    self->view_->focusNode(found);
                    bool cut = false;
                    QString text = qs(self->tree_->valueText(found, 200, &cut));
                    if (cut) text += QStringLiteral("...");
                    self->status_->setText(QStringLiteral("Found: ") + text);
                }
                emit self->findFinished(found);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace gridlark::ui
