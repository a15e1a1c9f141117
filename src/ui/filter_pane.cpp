#include "ui/filter_pane.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <ctime>

#include "core/table/detection.h"
#include "core/table/table.h"
#include "core/util/local_time.h"

namespace gridlark::ui {

namespace {
constexpr int kRefilterDelayMs = 2000;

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

QString filterLabelCaption(const Table& table, int column) {
    const auto& columns = table.columns();
    const QString caption = QString::fromStdString(columns[static_cast<std::size_t>(column)].caption);
    if (table.hasHeaderRow()) return QStringLiteral("&") + caption;
    const bool orderColumn = table.hasColumnOrder() && column == 0;
    const bool fileColumn = table.fileNameColumn() >= 0 && column == static_cast<int>(columns.size()) - 1;
    if (orderColumn || fileColumn) return QStringLiteral("&") + caption;
    return QStringLiteral("Col &%1").arg(table.hasColumnOrder() ? column : column + 1);
}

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
    cmdFilter_->setToolTip(QStringLiteral("Filter or Find"));
    cmdFilter_->setFixedSize(91, 25);
    cmdFilter_->setPopupMode(QToolButton::MenuButtonPopup);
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
        const bool switched = findIsCommand();
        cmdFilter_->setDefaultAction(acApplyFilter_);
        emit applyRequested(switched);
    });
    connect(acFind_, &QAction::triggered, this, [this] {
        cmdFilter_->setDefaultAction(acFind_);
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
    cmdFilter_->setDefaultAction(acApplyFilter_);
    cmdFilter_->setToolButtonStyle(Qt::ToolButtonTextOnly);  // the pictures are in the menu
    // The menu also opens with a right click on the button.
    cmdFilter_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(cmdFilter_, &QToolButton::customContextMenuRequested, this,
            [this, menu](const QPoint& at) { menu->popup(cmdFilter_->mapToGlobal(at)); });
    top->addWidget(cmdFilter_);
    top->addWidget(cmdClearFilter_);
    layout->addLayout(top);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrFilter"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    boxesHost_ = new QWidget(scroll_);
    boxesLayout_ = new QVBoxLayout(boxesHost_);
    boxesLayout_->setContentsMargins(7, 5, 7, 5);
    boxesLayout_->addStretch();
    scroll_->setWidget(boxesHost_);
    layout->addWidget(scroll_, 1);

    tmFilter_ = new QTimer(this);
    tmFilter_->setObjectName(QStringLiteral("tmFilter"));
    tmFilter_->setSingleShot(true);
    tmFilter_->setInterval(kRefilterDelayMs);
    connect(tmFilter_, &QTimer::timeout, this, &FilterPane::runCommand);
}

bool FilterPane::findIsCommand() const { return cmdFilter_->defaultAction() == acFind_; }

void FilterPane::runCommand() {
    tmFilter_->stop();
    cmdFilter_->defaultAction()->trigger();
}

void FilterPane::destroyFilterControls() {
    tmFilter_->stop();
    for (QLineEdit* b : boxes_) b->deleteLater();
    for (QLabel* l : labels_) l->deleteLater();
    boxes_.clear();
    labels_.clear();
}

void FilterPane::createFilterControls(const Table& table, const std::string& dateFormat) {
    destroyFilterControls();
    const int columns = static_cast<int>(table.columns().size());
    for (int i = 0; i < columns; ++i) {
        auto* label = new QLabel(filterLabelCaption(table, i), boxesHost_);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        label->setToolTip(label->text().remove(label->text().indexOf('&'), 1));
        auto* box = new QLineEdit(boxesHost_);
        box->setObjectName(QStringLiteral("filterBox%1").arg(i));
        box->setPlaceholderText(QStringLiteral("Input value to filter"));
        box->setStyleSheet(QStringLiteral("color: rgb(0,112,192);"));
        box->setProperty("column", i);
        label->setBuddy(box);
        QAction* clear =
            box->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
        clear->setToolTip(QStringLiteral("Click on this button to clear text"));
        clear->setVisible(false);
        connect(clear, &QAction::triggered, this, [this, box] {
            enableEvents_ = false;
            box->clear();
            enableEvents_ = true;
            if (!findIsCommand()) runCommand();
        });
        connect(box, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
            clear->setVisible(!text.isEmpty());
            if (text.isEmpty() && enableEvents_) tmFilter_->start();
        });
        connect(box, &QLineEdit::returnPressed, this, &FilterPane::runCommand);
        box->installEventFilter(this);
        boxesLayout_->insertWidget(boxesLayout_->count() - 1, label);
        boxesLayout_->insertWidget(boxesLayout_->count() - 1, box);
        boxes_.push_back(box);
        labels_.push_back(label);
    }
    updateHints(table, dateFormat);
}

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

void FilterPane::updateHints(const Table& table, const std::string& dateFormat) {
    const auto& fields = table.fields();
    const DateTimeValue today = now();
    for (std::size_t i = 0; i < boxes_.size() && i < fields.size(); ++i) {
        const std::string hint = filterBoxHint(fields[i].fieldName, fields[i].dataType, dateFormat, today);
        boxes_[i]->setToolTip(QStringLiteral("Press key ENTER to filter\n") +
                              QString::fromStdString(hint).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) +
                              QLatin1String(kFilterLanguage));
    }
}

QLineEdit* FilterPane::box(int column) const {
    return column >= 0 && column < boxCount() ? boxes_[static_cast<std::size_t>(column)] : nullptr;
}

QLabel* FilterPane::label(int column) const {
    return column >= 0 && column < boxCount() ? labels_[static_cast<std::size_t>(column)] : nullptr;
}

QStringList FilterPane::texts() const {
    QStringList out;
    for (QLineEdit* b : boxes_) out << b->text();
    return out;
}

void FilterPane::clearTexts() {
    enableEvents_ = false;
    for (QLineEdit* b : boxes_) b->clear();
    enableEvents_ = true;
    tmFilter_->stop();
}

bool FilterPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) emit activeColumnChanged(watched->property("column").toInt());
    if (event->type() == QEvent::FocusOut) emit activeColumnChanged(-1);
    return QWidget::eventFilter(watched, event);
}

}  // namespace gridlark::ui
