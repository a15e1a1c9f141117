/*
 * Keeps a text for each table column and shows it through a small pool of label-and-box slots that
 * are reused as the pane scrolls. createFilterControls() stores the table, updateRange() turns the
 * column count into a pixel range for the scroll bar, and placeSlots() gives the columns at the
 * scroll position to the slots. The texts live in texts_, keyed by column; a box only mirrors its
 * entry, and its change signal writes edits back unless placing_ says that the slot is being
 * rebound. Nothing is filtered or searched here: the button, menu, Enter key and timer trigger
 * actions, which go out as signals.
 */
#include "ui/filter_pane.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>
#include <limits>

#include "core/table/detection.h"
#include "core/table/table.h"
#include "core/util/local_time.h"

namespace gridlark::ui {

namespace {
// Counts from the last emptied box, since starting a running QTimer begins its interval again.
constexpr int kRefilterDelayMs = 2000;
constexpr int kMinSlots = 20;

// Local time as the sample moment handed to filterBoxHint(). std::tm counts years from 1900 and
// months from 0, so 31 January 2025 arrives as 125, 0, 31 and leaves as 2025, 1, 31.
DateTimeValue now() {
    const std::tm local = localTime(std::time(nullptr));
    DateTimeValue v;
    v.year = local.tm_year + 1900;
    v.month = local.tm_mon + 1;
    v.day = local.tm_mday;
    v.hour = local.tm_hour;
    v.minute = local.tm_min;
    v.second = local.tm_sec;
    return v;
}
}  // namespace

namespace {

// The filter language in a few examples, under every box's hint.
constexpr auto kFilterLanguage =
    "\n\nExamples:\n"
    "  abc        cells holding abc (TEXT) or equal to it\n"
    "  >=10       comparisons: = <> < <= > >=\n"
    "  10-20      a range (both ends included)\n"
    "  a,b        either of the values\n"
    "  abc*  *abc begins / ends with abc\n"
    "  \"a-b\"      a value as written (no range, no operator)\n"
    "  null       empty cells; <>null: filled ones\n"
    "Dates in the column's date format, or as 2025-01-31.";

}  // namespace

// The column must be a valid index into the table's columns; it is not checked here. Every return
// path puts one "&" in front of the caption or number, which showColumn() relies on when it takes
// the marker out again for the tool tip.
QString filterLabelCaption(const Table& table, int column) {
    const auto& columns = table.columns();
    const QString caption = QString::fromStdString(columns[static_cast<std::size_t>(column)].caption);
    if (table.hasHeaderRow()) return QStringLiteral("&") + caption;
    const bool orderColumn = table.hasColumnOrder() && column == 0;
    const bool fileColumn = table.fileNameColumn() >= 0 && column == static_cast<int>(columns.size()) - 1;
    if (orderColumn || fileColumn) return QStringLiteral("&") + caption;
    // Numbers count the data columns from 1. With an order column at index 0, index 3 is already
    // the third data column and becomes "Col &3"; without one, index 3 is the fourth and becomes
    // "Col &4".
    return QStringLiteral("Col &%1").arg(table.hasColumnOrder() ? column : column + 1);
}

// Builds the fixed parts only: buttons, actions, menu, scroll area and timer. There are no slots
// yet; the first createFilterControls() makes them.
FilterPane::FilterPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pnFilter"));
    setMinimumWidth(120);
    resize(230, height());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* top = new QHBoxLayout();
    top->addStretch();
    cmdClearFilter_ = new QToolButton(this);
    cmdClearFilter_->setObjectName(QStringLiteral("cmdClearFilter"));
    cmdClearFilter_->setText(QStringLiteral("Clear"));
    cmdClearFilter_->setToolTip(QStringLiteral("Clear Filter"));
    cmdClearFilter_->setFixedSize(87, 25);
    connect(cmdClearFilter_, &QToolButton::clicked, this, &FilterPane::clearRequested);
    cmdFilter_ = new QToolButton(this);
    cmdFilter_->setObjectName(QStringLiteral("cmdFilter"));
    cmdFilter_->setFixedSize(91, 25);
    cmdFilter_->setPopupMode(QToolButton::MenuButtonPopup);
    // An empty key sequence leaves the action without a shortcut, as for Apply Filter and Find.
    const auto command = [this](const char* name, const char* caption, const char* hint, QKeySequence key) {
        auto* a = new QAction(QString::fromLatin1(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(QString::fromLatin1(hint));
        a->setShortcut(key);
        addAction(a);  // on the pane, F3 and F4 work anywhere in the window while it is shown
        return a;
    };
    acApplyFilter_ = command("acApplyFilter", "&Apply Filter", "Filter", {});
    acFind_ = command("acFind", "Fin&d", "Find", {});
    acFindNext_ = command("acFindNext", "Find &Next", "Find Next", QKeySequence(Qt::Key_F3));
    acFindPrev_ = command("acFindPrev", "Find &Prev", "Find Previous", QKeySequence(Qt::Key_F4));
    acApplyFilter_->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    acFind_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    acFindNext_->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    acFindPrev_->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    connect(acApplyFilter_, &QAction::triggered, this, [this] {
        // Must be read before setCommand(), after which findIsCommand() is false in any case and
        // the receiver could not tell that the command had changed.
        const bool switched = findIsCommand();
        setCommand(acApplyFilter_);
        emit applyRequested(switched);
    });
    connect(acFind_, &QAction::triggered, this, [this] {
        setCommand(acFind_);
        emit findRequested();
    });
    connect(acFindNext_, &QAction::triggered, this, [this] { emit findNextRequested(true); });
    connect(acFindPrev_, &QAction::triggered, this, [this] { emit findNextRequested(false); });
    auto* menu = new QMenu(cmdFilter_);
    menu->setObjectName(QStringLiteral("mnPopFilter"));
    menu->addAction(acApplyFilter_);
    menu->addSeparator();
    menu->addActions({acFind_, acFindNext_, acFindPrev_});
    cmdFilter_->setMenu(menu);
    setCommand(acApplyFilter_);
    cmdFilter_->setToolButtonStyle(Qt::ToolButtonTextOnly);  // the pictures are in the menu
    // The menu also opens with a right click on the button.
    cmdFilter_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cmdFilter_, &QToolButton::customContextMenuRequested, this,
            [this, menu](const QPoint& at) { menu->popup(cmdFilter_->mapToGlobal(at)); });
    top->addWidget(cmdClearFilter_);  // "Clear" sits left of the filter button
    top->addWidget(cmdFilter_);
    layout->addLayout(top);

    // The boxes' area: slots placed by hand over the columns at the scroll position.
    auto* area = new QHBoxLayout();
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    boxesHost_ = new QWidget(this);
    boxesHost_->setObjectName(QStringLiteral("scrFilter"));
    // Lets eventFilter() see the host's resizes, which change how many slots are needed, and wheel
    // turns over the gaps between the boxes.
    boxesHost_->installEventFilter(this);
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    scrollBar_->setRange(0, 0);
    // Moving the scroll bar is enough to rebind the slots, but only when the value really changes.
    // Code that needs the slots placed regardless calls placeSlots() itself.
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this] { placeSlots(); });
    area->addWidget(boxesHost_, 1);
    area->addWidget(scrollBar_);
    layout->addLayout(area, 1);

    tmFilter_ = new QTimer(this);
    tmFilter_->setObjectName(QStringLiteral("tmFilter"));
    tmFilter_->setSingleShot(true);
    tmFilter_->setInterval(kRefilterDelayMs);
    connect(tmFilter_, &QTimer::timeout, this, &FilterPane::runCommand);
}

bool FilterPane::findIsCommand() const { return cmdFilter_->defaultAction() == acFind_; }

// The button's default action is the only record of the current command: findIsCommand() compares
// it and runCommand() triggers it. The tool tip has to be set after the action, which brings its
// own texts to the button.
void FilterPane::setCommand(QAction* command) {
    cmdFilter_->setDefaultAction(command);
    cmdFilter_->setToolTip(QStringLiteral("Filter or Find"));  // the action would give its own hint
}

// Stopping the timer first keeps a pending re-filter from running the command a second time after
// Enter. The command goes through its action, so it takes the same path as a choice from the menu.
void FilterPane::runCommand() {
    tmFilter_->stop();
    cmdFilter_->defaultAction()->trigger();
}

FilterPane::~FilterPane() = default;

// The slots are hidden and kept for the next table, not deleted. A column of -1 marks a slot as
// free; it also makes showColumn() fill the slot afresh later, so text left in a hidden box does
// not carry over.
void FilterPane::destroyFilterControls() {
    tmFilter_->stop();
    texts_.clear();
    table_.reset();
    count_ = 0;
    for (Slot& slot : slots_) {
        slot.column = -1;
        slot.label->hide();
        slot.box->hide();
    }
    // count_ is already 0 here, so a placeSlots() set off by the scroll value falling back to 0
    // returns at once.
    scrollBar_->setRange(0, 0);
}

// A null table is accepted and gives a pane without boxes. The order matters: the first slot
// supplies slotHeight_, updateRange() multiplies by it and placeSlots() divides by it.
void FilterPane::createFilterControls(std::shared_ptr<const Table> table, const std::string& dateFormat) {
    destroyFilterControls();
    table_ = std::move(table);
    dateFormat_ = dateFormat;
    count_ = table_ ? static_cast<int>(table_->columns().size()) : 0;
    if (slots_.empty()) makeSlots(1);  // one slot gives the slot height
    updateRange();
    scrollBar_->setValue(0);
    // Needed besides setValue(0): the value is usually 0 already after the reset above, and then
    // no change signal places the slots.
    placeSlots();
}

// Grows the pool to at least n slots and leaves a larger one as it is. The widgets belong to
// boxesHost_, while a Slot only points to them.
void FilterPane::makeSlots(int n) {
    while (static_cast<int>(slots_.size()) < n) {
        Slot slot;
        slot.label = new QLabel(boxesHost_);
        QFont bold = slot.label->font();
        bold.setBold(true);
        slot.label->setFont(bold);
        slot.box = new QLineEdit(boxesHost_);
        slot.box->setPlaceholderText(QStringLiteral("Input value to filter"));
        slot.box->setStyleSheet(QStringLiteral("color: rgb(0,112,192);"));
        // The access key marked in the label's caption moves the focus to this box.
        slot.label->setBuddy(slot.box);
        slot.clear =
            slot.box->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
        slot.clear->setToolTip(QStringLiteral("Click on this button to clear text"));
        slot.clear->setVisible(false);
        // The handlers capture the widgets and not the Slot, because push_back() may move the
        // slots to new memory while the widgets stay where they are.
        QLineEdit* box = slot.box;
        QAction* clear = slot.clear;
        connect(clear, &QAction::triggered, this, [this, box] {
            // The change handler runs inside clear() and drops the column's text; the flag only
            // keeps it from starting the timer, as the filter is run right below. When Find is the
            // command, the box is just emptied.
            enableEvents_ = false;
            box->clear();
            enableEvents_ = true;
            if (!findIsCommand()) runCommand();
        });
        // Both typing and setText() on a shown box reach texts_ through here. The clear button is
        // updated before the placing_ test, so it also fits the text that a rebound slot receives.
        connect(box, &QLineEdit::textChanged, this, [this, box, clear](const QString& text) {
            clear->setVisible(!text.isEmpty());
            if (placing_) return;
            // Looked up at each change, because the same box stands for different columns as the
            // pane scrolls.
            const Slot* owner = slotOfBox(box);
            if (!owner || owner->column < 0) return;
            if (text.isEmpty()) {
                // Empty texts are removed and not stored, so every entry of texts_ is a filled
                // box; filledTexts() counts on that.
                texts_.remove(owner->column);
            } else {
                texts_.insert(owner->column, text);
            }
            // Only emptying starts the timer; a typed value waits for Enter.
            if (text.isEmpty() && enableEvents_) tmFilter_->start();
        });
        connect(box, &QLineEdit::returnPressed, this, &FilterPane::runCommand);
        box->installEventFilter(this);
        slot.label->hide();
        slot.box->hide();
        slots_.push_back(slot);
    }
    // Measured once, from the first slot, and used for all. There are 2 pixels between label and
    // box and 8 below: a label of 16 and a box of 24 make a slot of 50.
    if (slotHeight_ == 0) {
        labelHeight_ = slots_.front().label->sizeHint().height();
        slotHeight_ = labelHeight_ + 2 + slots_.front().box->sizeHint().height() + 8;
    }
}

// The extra 10 pixels leave 5 above the first slot and 5 below the last. With 100 columns of 44
// pixels and 400 shown, the total is 4410 and the range 0 to 4010; when everything fits, the range
// is 0 and the bar is hidden.
void FilterPane::updateRange() {
    const int shown = std::max(1, boxesHost_->height());
    // Positions in pixels, up to what an int holds (about 48 million columns of 44 pixels).
    const qint64 total = static_cast<qint64>(count_) * slotHeight_ + 10;
    const qint64 range = std::max<qint64>(0, std::min<qint64>(total - shown, std::numeric_limits<int>::max()));
    scrollBar_->setRange(0, static_cast<int>(range));
    scrollBar_->setPageStep(shown);
    scrollBar_->setSingleStep(slotHeight_);
    scrollBar_->setVisible(range > 0);
}

// Binds a slot to a column and fills its widgets. A slot that already shows the column is left
// alone, which keeps cursor and selection in a box while its column stays on screen. Callers set
// placing_ first, otherwise setText() would be taken for an edit.
void FilterPane::showColumn(Slot& slot, int column) {
    if (slot.column == column) return;
    slot.column = column;
    const QString caption = filterLabelCaption(*table_, column);
    slot.label->setText(caption);
    // Takes out the first "&" only, which is the access key marker: "Col &3" gives "Col 3".
    slot.label->setToolTip(QString(caption).remove(caption.indexOf('&'), 1));
    slot.box->setObjectName(QStringLiteral("filterBox%1").arg(column));
    slot.box->setProperty("column", column);
    slot.box->setText(texts_.value(column));
    const auto& fields = table_->fields();
    // The table can have more columns than fields; a column without a field gets an empty tool
    // tip, so that the previous column's hint does not stay on the reused box.
    if (static_cast<std::size_t>(column) < fields.size()) {
        const auto& field = fields[static_cast<std::size_t>(column)];
        const std::string hint = filterBoxHint(field.fieldName, field.dataType, dateFormat_, now(),
                                               static_cast<char>(table_->dataInfo().decimal));
        slot.box->setToolTip(QStringLiteral("Press key ENTER to filter\n") +
                             QString::fromStdString(hint).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) +
                             QLatin1String(kFilterLanguage));
    } else {
        slot.box->setToolTip(QString());
    }
}

void FilterPane::placeSlots() {
    // Also protects the divisions below: the host can be resized before the first table arrives,
    // while slotHeight_ is still 0.
    if (count_ == 0 || !table_) return;
    const int height = boxesHost_->height();
    const int width = boxesHost_->width();
    // Enough slots for the height (at least twenty, so that a pane not yet shown has its first
    // boxes). Column c takes slot c modulo their count: a column keeps its widgets while it is
    // on screen.
    const int needed = std::min(count_, std::max(height / slotHeight_ + 2, kMinSlots));
    makeSlots(needed);
    const int n = static_cast<int>(slots_.size());
    const int value = scrollBar_->value();
    // A scroll value of 100 with slots of 44 gives first column 2 and offset 12, so column 2
    // starts at y = 5 - 12 = -7, partly above the edge.
    const int first = value / slotHeight_;
    const int offset = value % slotHeight_;
    // The box with the focus keeps it only while its column is on screen.
    QLineEdit* focused = nullptr;
    int focusedColumn = -1;
    for (const Slot& slot : slots_) {
        if (slot.box->hasFocus()) {
            focused = slot.box;
            focusedColumn = slot.column;
        }
    }
    placing_ = true;
    std::vector<bool> used(static_cast<std::size_t>(n), false);
    for (int k = 0; k < needed && first + k < count_; ++k) {
        const int column = first + k;
        // The columns shown are consecutive and no more than n, so no two of them fall on the same
        // slot.
        Slot& slot = slots_[static_cast<std::size_t>(column % n)];
        used[static_cast<std::size_t>(column % n)] = true;
        showColumn(slot, column);
        const int y = 5 + k * slotHeight_ - offset;
        slot.label->setGeometry(7, y, width - 14, labelHeight_);
        slot.box->setGeometry(7, y + labelHeight_ + 2, width - 14, slot.box->sizeHint().height());
        slot.label->show();
        slot.box->show();
    }
    for (int k = 0; k < n; ++k) {
        if (used[static_cast<std::size_t>(k)]) continue;
        Slot& slot = slots_[static_cast<std::size_t>(k)];
        slot.column = -1;
        slot.label->hide();
        slot.box->hide();
    }
    placing_ = false;
    // A larger pool changes the modulo: column 22 sits in slot 2 of 20 but in slot 22 of 29. The
    // focus then follows the column to its new box. If the column has left the screen, the focus
    // is dropped, so that typing does not land in whichever column took over the box.
    if (focused) {
        Slot* now = slotOf(focusedColumn);
        if (now && now->box != focused) {
            now->box->setFocus();
        } else if (!now) {
            focused->clearFocus();
        }
    }
}

// Scrolls by the least amount that shows the whole slot. With slots of 44, a height of 400 and
// value 0, column 9 ends at 440, so the value becomes 40. Columns out of range are ignored.
void FilterPane::scrollTo(int column) {
    if (column < 0 || column >= count_) return;
    const qint64 top = static_cast<qint64>(column) * slotHeight_;
    const int value = scrollBar_->value();
    const int shown = boxesHost_->height();
    if (top < value) {
        scrollBar_->setValue(static_cast<int>(top));
    } else if (top + slotHeight_ > value + shown) {
        scrollBar_->setValue(static_cast<int>(std::min<qint64>(top + slotHeight_ - shown, scrollBar_->maximum())));
    }
    // Places the slots even when the value did not change, so that box() and label() find the
    // column bound right after this call.
    placeSlots();
}

FilterPane::Slot* FilterPane::slotOf(int column) {
    for (Slot& slot : slots_) {
        if (slot.column == column) return &slot;
    }
    return nullptr;
}

// Gives null for an object that is not one of the boxes, which is how eventFilter() tells them
// apart. The pointer holds only until makeSlots() grows the vector.
FilterPane::Slot* FilterPane::slotOfBox(const QObject* box) {
    for (Slot& slot : slots_) {
        if (slot.box == box) return &slot;
    }
    return nullptr;
}

int FilterPane::firstShownColumn() const { return count_ == 0 ? -1 : scrollBar_->value() / slotHeight_; }

void FilterPane::updateHints(const std::string& dateFormat) {
    dateFormat_ = dateFormat;
    for (Slot& slot : slots_) {
        const int column = slot.column;
        if (column < 0) continue;
        // Without this, showColumn() would return early because the column is the same. The box's
        // text survives, as it is read back from texts_. Slots bound later use the stored
        // dateFormat_ anyway.
        slot.column = -1;  // shown again with the new hints
        placing_ = true;
        showColumn(slot, column);
        placing_ = false;
    }
}

QLineEdit* FilterPane::box(int column) {
    scrollTo(column);
    Slot* slot = slotOf(column);
    return slot ? slot->box : nullptr;
}

QLabel* FilterPane::label(int column) {
    scrollTo(column);
    Slot* slot = slotOf(column);
    return slot ? slot->label : nullptr;
}

QString FilterPane::text(int column) const { return texts_.value(column); }

// A column on screen is changed through its box, so box and texts_ agree; one off screen has only
// its entry in texts_, which showColumn() puts into a box once the column scrolls into view.
void FilterPane::setText(int column, const QString& text) {
    if (column < 0 || column >= count_) return;
    if (Slot* slot = slotOf(column)) {
        slot->box->setText(text);  // kept by its change signal
    } else if (text.isEmpty()) {
        texts_.remove(column);
    } else {
        texts_.insert(column, text);
    }
}

std::vector<std::pair<int, QString>> FilterPane::filledTexts() const {
    std::vector<std::pair<int, QString>> out;
    out.reserve(static_cast<std::size_t>(texts_.size()));
    for (auto it = texts_.cbegin(); it != texts_.cend(); ++it) out.emplace_back(it.key(), it.value());
    // QHash iterates in no particular order. Each column occurs once, so comparing the columns
    // alone settles the order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Empties the boxes without running a command. texts_ is cleared directly and placing_ stops the
// change handlers from touching it, while they still hide the clear buttons. Stopping the timer
// cancels a re-filter that was already waiting.
void FilterPane::clearTexts() {
    enableEvents_ = false;
    texts_.clear();
    placing_ = true;
    for (Slot& slot : slots_) slot.box->clear();
    placing_ = false;
    enableEvents_ = true;
    tmFilter_->stop();
}

bool FilterPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == boxesHost_) {
        if (event->type() == QEvent::Resize) {
            // The range depends on the host's height, and the widths of labels and boxes on its
            // width, so both are redone even if the scroll value stays the same.
            updateRange();
            placeSlots();
        } else if (event->type() == QEvent::Wheel) {
            // The scroll bar handles the wheel in place of the host; returning true keeps the
            // event from being handled a second time.
            QCoreApplication::sendEvent(scrollBar_, event);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    const Slot* slot = slotOfBox(watched);
    if (slot) {
        if (event->type() == QEvent::FocusIn) emit activeColumnChanged(slot->column);
        if (event->type() == QEvent::FocusOut) emit activeColumnChanged(-1);
        if (event->type() == QEvent::KeyPress) {
            // Tab and Shift+Tab go to the next or previous column's box, scrolling to it; past the
            // last or the first column the focus stays (the other slots show other columns).
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool back =
                key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
            if ((key->key() == Qt::Key_Tab || back) && !(key->modifiers() & Qt::ControlModifier)) {
                // Worked out before box(), which may scroll and give this slot another column or
                // move the slots in memory.
                const int next = slot->column + (back ? -1 : 1);
                if (next >= 0 && next < count_) {
                    QLineEdit* target = box(next);
                    if (target) target->setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                }
                return true;
            }
        }
        // Turning the wheel over a box scrolls the pane just as it does between the boxes.
        if (event->type() == QEvent::Wheel) {
            QCoreApplication::sendEvent(scrollBar_, event);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace gridlark::ui
