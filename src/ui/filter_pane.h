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
// and "Clear". Typing Enter in a box asks for a run at once; emptying a box by typing asks for
// one two seconds later; its clear button at once. UI thread only.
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

signals:
    void applyRequested();
    void clearRequested();
    void activeColumnChanged(int column);  // -1 when no box has the focus

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* cmdFilter_;
    QToolButton* cmdClearFilter_;
    QAction* acApplyFilter_;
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
