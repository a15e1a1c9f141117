#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollBar;
class QTimer;
class QToolButton;

namespace gridlark {
class Table;
}

namespace gridlark::ui {

// The filter pane: one labelled box per grid column, the filter button with its command menu
// and "Clear". The button runs its command: "Apply Filter" at first, or "Find" once chosen from
// the menu (choosing a command runs it and makes it the button's command; Find Next and Find
// Prev run without becoming it). Enter in a box runs the button's command at once; emptying a
// box by typing runs it two seconds later; a box's clear button empties it and re-applies the
// filter at once when filtering is the command. UI thread only.
//
// The boxes scroll, and only the ones on screen exist as widgets (a table may have millions of
// columns): a few label-and-box slots show the columns at the scroll position, and each box's
// text is kept by column. Tab and Shift+Tab move between columns, scrolling as they go.
class FilterPane : public QWidget {
    Q_OBJECT
public:
    explicit FilterPane(QWidget* parent = nullptr);
    ~FilterPane() override;

    // Boxes for the table's columns (none without columns); texts are not kept. The pane reads
    // the table's captions and types while it shows them, until the next call or
    // destroyFilterControls().
    void createFilterControls(std::shared_ptr<const Table> table, const std::string& dateFormat);
    void destroyFilterControls();
    // Refreshes the boxes' hints after detection (field name, type, date examples).
    void updateHints(const std::string& dateFormat);
    int boxCount() const { return count_; }
    // The box and label of a column, scrolled into view first (null beyond the columns). The
    // widgets show another column once the pane scrolls.
    QLineEdit* box(int column);
    QLabel* label(int column);
    QString text(int column) const;
    void setText(int column, const QString& text);
    // Scrolls the column's box into view.
    void showBox(int column) { scrollTo(column); }
    // The boxes that hold text, by column, in column order.
    std::vector<std::pair<int, QString>> filledTexts() const;
    void clearTexts();
    // The first column on screen (for tests and the benchmark).
    int firstShownColumn() const;
    QAction* applyAction() const { return acApplyFilter_; }
    QAction* findAction() const { return acFind_; }
    QAction* findNextAction() const { return acFindNext_; }
    QAction* findPrevAction() const { return acFindPrev_; }
    bool findIsCommand() const;
    // Runs the button's command (Enter in a box or the search box, the re-filter timer).
    void runCommand();

signals:
    // The filter command; `switched` when the button's command was Find until now (the boxes
    // are applied again even when unchanged).
    void applyRequested(bool switched);
    void findRequested();               // from the top
    void findNextRequested(bool down);  // from the focused row
    void clearRequested();
    void activeColumnChanged(int column);  // -1 when no box has the focus

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        QLabel* label = nullptr;
        QLineEdit* box = nullptr;
        QAction* clear = nullptr;
        int column = -1;
    };
    // Makes `command` the filter button's command.
    void setCommand(QAction* command);
    void makeSlots(int n);
    // Puts the columns at the scroll position into the slots and the slots in place.
    void placeSlots();
    void showColumn(Slot& slot, int column);
    void scrollTo(int column);
    Slot* slotOf(int column);
    Slot* slotOfBox(const QObject* box);
    void updateRange();

    QToolButton* cmdFilter_;
    QToolButton* cmdClearFilter_;
    QAction* acApplyFilter_;
    QAction* acFind_;
    QAction* acFindNext_;
    QAction* acFindPrev_;
    QWidget* boxesHost_;
    QScrollBar* scrollBar_;
    QTimer* tmFilter_;
    std::vector<Slot> slots_;
    QHash<int, QString> texts_;  // the boxes that hold text
    std::shared_ptr<const Table> table_;
    std::string dateFormat_;
    int count_ = 0;
    int slotHeight_ = 0;
    int labelHeight_ = 0;
    bool enableEvents_ = true;
    bool placing_ = false;  // slots are being given other columns: their text changes are not edits
};

// Label caption of grid column i (with "&" marking the access key).
QString filterLabelCaption(const Table& table, int column);

}  // namespace gridlark::ui
