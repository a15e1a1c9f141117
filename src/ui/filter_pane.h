#pragma once

#include <QStringList>
#include <QWidget>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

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
class FilterPane : public QWidget {
    Q_OBJECT
public:
    explicit FilterPane(QWidget* parent = nullptr);

    // Rebuilds the boxes for the table's columns (none without columns); texts are not kept.
    void createFilterControls(const Table& table, const std::string& dateFormat);
    void destroyFilterControls();
    // Refreshes the boxes' hints after detection (field name, type, date examples).
    void updateHints(const Table& table, const std::string& dateFormat);
    int boxCount() const { return static_cast<int>(boxes_.size()); }
    QLineEdit* box(int column) const;
    QLabel* label(int column) const;
    QStringList texts() const;
    void clearTexts();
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
    QToolButton* cmdFilter_;
    QToolButton* cmdClearFilter_;
    QAction* acApplyFilter_;
    QAction* acFind_;
    QAction* acFindNext_;
    QAction* acFindPrev_;
    QScrollArea* scroll_;
    QWidget* boxesHost_;
    QVBoxLayout* boxesLayout_;
    QTimer* tmFilter_;
    std::vector<QLineEdit*> boxes_;
    std::vector<QLabel*> labels_;
    bool enableEvents_ = true;
};

// Label caption of grid column i (with "&" marking the access key).
QString filterLabelCaption(const Table& table, int column);

}  // namespace gridlark::ui
