#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "app/row_parser.h"
#include "app/table_session.h"
#include "core/table/table.h"
#include "support/qt_files.h"
#include "ui/filter_pane.h"
#include "ui/grid_view.h"
#include "ui/main_window.h"
#include "ui/table_model.h"

using namespace gridlark;
using namespace gridlark::ui;

class FilterTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    QTemporaryDir dir_;

    static QStringList column(MainWindow& w, int c) {
        QStringList out;
        TableModel* m = w.tableModel();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, c).data().toString();
        return out;
    }
    static void loadAndSettle(MainWindow& w, const QString& file) {
        w.dataInfo().files = {file.toStdString()};
        w.doOpenSource({file}, false, false, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 10000));
        QVERIFY(w.rowParser()->waitIdle(10000));
    }
    // Shown on the screen, as clicks and key presses need.
    static void showAndLoad(MainWindow& w, const QString& file) {
        w.resize(900, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        loadAndSettle(w, file);
    }
    static void waitFilter(MainWindow& w) {
        QVERIFY(QTest::qWaitFor([&w] { return !w.isFiltering(); }, 10000));
    }

private slots:
    void initTestCase() { test::isolateSettings(settingsDir_); }

    // Ctrl + double click picks the cell's stored text (the record number in the order column)
    // into that column's box by the pick rule, after sorting too; no filter runs.
    void pickingAValueIntoItsBox() {
        MainWindow w;
        showAndLoad(w, test::writeFile(dir_, "p.csv", "Price,Name\n7,b\n100,a\n"));
        GridView* grid = w.grid();
        const auto pick = [grid](int row, int column) {
            const QRect cell = grid->visualRect(grid->model()->index(row, column));
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, cell.center());
        };
        QLineEdit* price = w.filterPane()->box(1);
        price->setText(">=");
        pick(1, 1);
        QCOMPARE(price->text(), QString(">=100"));
        pick(0, 1);
        QCOMPARE(price->text(), QString(">=100,7"));
        pick(1, 0);
        QCOMPARE(w.filterPane()->box(0)->text(), QString("2"));

        QSignalSpy sorted(w.session(), &app::TableSession::sortChanged);
        QTest::mouseClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(grid->horizontalHeader()->sectionViewportPosition(2) + 5, 5));
        QVERIFY(sorted.wait(5000));
        QCOMPARE(column(w, 2), (QStringList{"a", "b"}));
        QCOMPARE(grid->horizontalHeader()->sortIndicatorSection(), 2);
        pick(0, 2);
        QCOMPARE(w.filterPane()->box(2)->text(), QString("a"));
        QCOMPARE(w.tableModel()->rowCount(), 2);  // nothing filtered
    }

    // Ctrl+C copies the selected rows in display order with the visible columns in display
    // order: field names first, cells as shown (record numbers, dates), TAB-separated, a cell
    // with a TAB quoted, CR LF after every line; the hidden HTML item puts a table beside it.
    void copyingRowsAsText() {
        MainWindow w;
        showAndLoad(w,
                    test::writeFile(dir_, "c.csv", "Name,Note,Qty\n\"b\",\"x\ty \"\"q\"\"\",7\na,plain,100\nc,,5\n"));
        GridView* grid = w.grid();
        grid->setColumnHidden(3, true);
        grid->horizontalHeader()->moveSection(2, 1);  // Note before Name
        grid->selectionModel()->select(grid->model()->index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        grid->selectionModel()->select(grid->model()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        grid->setFocus();
        QTest::keySequence(grid, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QString("No.\tNote\tName\r\n1\t\"x\ty \"\"q\"\"\"\tb\r\n3\t\tc\r\n"));

        std::unique_ptr<QMenu> menu(grid->createCellMenu());
        QAction* html = menu->findChild<QAction*>("acCopyHTML");
        QVERIFY(html && !html->isVisible());
        html->trigger();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data->hasHtml());
        QVERIFY(data->html().contains("<th>Note</th>"));
        QVERIFY(data->html().contains("<td>x\ty &quot;q&quot;</td>"));

        // Beyond the large-copy size the user is asked first; a refusal keeps the clipboard.
        std::vector<std::uint64_t> asked;
        bool allow = false;
        grid->setLargeCopy(30, [&](std::uint64_t expected) {
            asked.push_back(expected);
            return allow;
        });
        QGuiApplication::clipboard()->setText("kept");
        QTest::keySequence(grid, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));
        QCOMPARE(asked.size(), 1u);
        QCOMPARE(asked[0], std::uint64_t{38});  // the whole text: every row was sampled
        allow = true;
        QTest::keySequence(grid, QKeySequence::Copy);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith("No.\tNote\tName\r\n"));
        grid->setLargeCopy(GridView::kLargeCopyBytes, {});
        QTest::keySequence(grid, QKeySequence::Copy);
        QCOMPARE(asked.size(), 2u);
    }

    // F2 edits the cell the grid position shows, also in a sorted grid: the stored row changes,
    // and filters and sorts see the new value; the order column cannot be edited.
    void editingACellOfASortedGrid() {
        MainWindow w;
        showAndLoad(w, test::writeFile(dir_, "e.csv", "Name,Qty\nb,7\na,100\nc,5\n"));
        GridView* grid = w.grid();
        QSignalSpy sorted(w.session(), &app::TableSession::sortChanged);
        w.session()->sortBy(1, {});
        QVERIFY(sorted.wait(5000));
        QCOMPARE(column(w, 1), (QStringList{"a", "b", "c"}));
        QVERIFY(!(grid->model()->flags(grid->model()->index(0, 0)) & Qt::ItemIsEditable));

        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, 2));  // Qty of "a", stored row 2
        QTest::keyClick(grid, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QCOMPARE(editor->text(), QString("100"));
        editor->setText("1");
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::qWait(20);  // the delegate commits through a queued call
        std::string scratch;
        QCOMPARE(QString::fromStdString(std::string(w.table()->cell(2, 1, scratch))), QString("1"));
        QCOMPARE(column(w, 2), (QStringList{"1", "7", "5"}));

        w.filterPane()->box(2)->setText("<3");
        w.applyFilter();
        waitFilter(w);
        QCOMPARE(column(w, 1), QStringList{"a"});

        // The file-name column shows each row's source: not a cell an edit could change.
        w.dataInfo().addColumnFileName = true;
        loadAndSettle(w, test::writeFile(dir_, "n.csv", "Name\nb\n"));
        QCOMPARE(w.tableModel()->columnCount(), 3);
        QVERIFY(w.tableModel()->flags(w.tableModel()->index(0, 1)) & Qt::ItemIsEditable);
        QVERIFY(!(w.tableModel()->flags(w.tableModel()->index(0, 2)) & Qt::ItemIsEditable));
        w.dataInfo().addColumnFileName = false;
    }

    // Find (the button's command once chosen), F3 and F4 move the focus between shown rows whose
    // cells satisfy the boxes without hiding any; past either end the focus is cleared. Enter in
    // a box then finds again from the top, and choosing Apply Filter filters by the same boxes.
    void findingRowsWithTheBoxes() {
        MainWindow w;
        showAndLoad(w, test::writeFile(dir_, "f.csv", "Name,Qty\nb,7\na,100\nc,5\nd,200\ne,1\n"));
        GridView* grid = w.grid();
        FilterPane* pane = w.filterPane();
        QSignalSpy found(w.session(), &app::TableSession::findFinished);
        const auto focusedRow = [&](QAction* command) {
            command->trigger();
            if (!found.wait(5000)) return -2;
            return grid->currentIndex().isValid() ? grid->currentIndex().row() : -1;
        };
        pane->findAction()->trigger();  // no condition: nothing runs
        QVERIFY(!found.wait(200));

        pane->box(2)->setText(">=100");
        QCOMPARE(focusedRow(pane->findAction()), 1);
        QVERIFY(pane->findIsCommand());
        QCOMPARE(focusedRow(pane->findNextAction()), 3);
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(focusedRow(pane->findNextAction()), -1);  // after the last match
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 0);
        QCOMPARE(focusedRow(pane->findPrevAction()), 3);  // no focus: from the bottom up
        QCOMPARE(focusedRow(pane->findPrevAction()), 1);
        QCOMPARE(focusedRow(pane->findPrevAction()), -1);  // before the first match
        QCOMPARE(w.tableModel()->rowCount(), 5);           // nothing hidden

        // Sorted by Qty descending: d 200, a 100, b, c, e.
        QSignalSpy sorted(w.session(), &app::TableSession::sortChanged);
        w.session()->sortBy(2, {});
        QVERIFY(sorted.wait(5000));
        w.session()->sortBy(2, {});
        QVERIFY(sorted.wait(5000));
        QCOMPARE(column(w, 1), (QStringList{"d", "a", "b", "c", "e"}));
        grid->setCurrentIndex(grid->model()->index(0, 1));
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F3);  // the shortcut works from the grid
        QVERIFY(found.wait(5000));
        QCOMPARE(grid->currentIndex().row(), 1);

        // Enter in a box runs the button's command: a find from the top.
        pane->box(1)->setText("c");
        pane->box(2)->clear();
        found.clear();
        QTest::keyClick(pane->box(1), Qt::Key_Return);
        QVERIFY(found.wait(5000));
        QCOMPARE(grid->currentIndex().row(), 3);
        QCOMPARE(w.tableModel()->rowCount(), 5);

        pane->applyAction()->trigger();
        waitFilter(w);
        QCOMPARE(column(w, 1), QStringList{"c"});
        QVERIFY(!pane->findIsCommand());
    }

    // After a filter or clearing it the grid shows its first row, wherever it was scrolled to.
    void filteringStartsAtTheFirstRow() {
        QByteArray bytes = "n\n";
        for (int i = 1; i <= 3000; ++i) bytes += QByteArray::number(i % 7) + "\n";
        MainWindow w;
        showAndLoad(w, test::writeFile(dir_, "scroll.csv", bytes));
        GridView* grid = w.grid();
        for (const auto& action : {std::function<void()>([&w] {
                                       w.filterPane()->box(1)->setText("3");
                                       w.applyFilter();
                                   }),
                                   std::function<void()>([&w] { w.clearFilter(); })}) {
            grid->scrollToBottom();
            QTRY_VERIFY(grid->verticalScrollBar()->value() > 0);
            action();
            waitFilter(w);
            QTRY_COMPARE(grid->verticalScrollBar()->value(), 0);
        }
    }

    void labelsFollowTheColumns() {
        MainWindow w;
        loadAndSettle(w, test::writeFile(dir_, "h.csv", "Price,Name\n1,a\n"));
        FilterPane* pane = w.filterPane();
        QCOMPARE(pane->boxCount(), 3);
        QCOMPARE(pane->label(0)->text(), QString("&No."));
        QCOMPARE(pane->label(1)->text(), QString("&1-Price"));
        QVERIFY(pane->box(1)->toolTip().contains("Field Name: Price"));

        w.dataInfo().hasHeaderRow = false;
        loadAndSettle(w, test::writeFile(dir_, "nh.csv", "1,a\n2,b\n"));
        QCOMPARE(pane->label(0)->text(), QString("&No."));
        QCOMPARE(pane->label(1)->text(), QString("Col &1"));
        QCOMPARE(pane->label(2)->text(), QString("Col &2"));
    }

    // A wide table: the boxes scroll, only those on screen are widgets, and every column has its
    // box; a text typed far out is kept when the box scrolls away and filters its column.
    void boxesOfAWideTableScroll() {
        const int columns = 3000;
        QByteArray header, row1, row2;
        for (int c = 0; c < columns; ++c) {
            header += (c ? "," : "") + QByteArray("h") + QByteArray::number(c);
            row1 += (c ? "," : "") + QByteArray::number(c);
            row2 += (c ? "," : "") + QByteArray::number(c == 2999 ? 7 : c + 1);
        }
        MainWindow w;
        showAndLoad(w, test::writeFile(dir_, "wide.csv", header + "\n" + row1 + "\n" + row2 + "\n"));
        FilterPane* pane = w.filterPane();
        QCOMPARE(pane->boxCount(), columns + 1);
        auto* filterButton = pane->findChild<QToolButton*>("cmdFilter");
        auto* clearButton = pane->findChild<QToolButton*>("cmdClearFilter");
        QCOMPARE(filterButton->toolTip(), QString("Filter or Find"));
        QVERIFY(clearButton->x() < filterButton->x());           // "Clear" left of the filter button
        QVERIFY(pane->findChildren<QLineEdit*>().size() < 100);  // widgets for the boxes on screen only
        // The grid: the usual width is the header's default, the order column keeps its own.
        QCOMPARE(w.grid()->horizontalHeader()->defaultSectionSize(), 120);
        QCOMPARE(w.grid()->columnWidth(0), 80);
        QCOMPARE(w.grid()->columnWidth(3000), 120);
        QLineEdit* far = pane->box(3000);  // the last data column, "h2999"
        QVERIFY(far && far->isVisible());
        QCOMPARE(far->property("column").toInt(), 3000);
        QCOMPARE(pane->label(3000)->text(), QString("&3000-h2999"));
        QVERIFY(pane->firstShownColumn() > 2900);
        far->setText("7");
        QLineEdit* first = pane->box(0);  // scrolls back: the far box's widget shows another column
        QVERIFY(first->isVisible());
        QCOMPARE(pane->text(3000), QString("7"));
        QCOMPARE(pane->filledTexts(), (std::vector<std::pair<int, QString>>{{3000, "7"}}));
        QTest::keyClick(first, Qt::Key_Return);
        waitFilter(w);
        QCOMPARE(column(w, 3000), QStringList{"7"});
        // Tab goes to the next column's box, scrolling as it goes.
        QLineEdit* box = pane->box(40);
        box->setFocus();
        for (int i = 0; i < 30; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(focused);
        QCOMPARE(focused->property("column").toInt(), 70);
        QCOMPARE(w.grid()->activeFilterColumn(), 70);
        w.filterPane()->clearTexts();
        QVERIFY(pane->filledTexts().empty());
        QVERIFY(pane->box(3000)->text().isEmpty());
    }

    void typingEnterFiltersAndClearingShowsAll() {
        QByteArray bytes = "city,qty\n";
        for (int i = 1; i <= 3000; ++i) {
            bytes += (i % 3 == 0 ? "Hanoi," : (i % 3 == 1 ? "Oslo," : "Lyon,")) + QByteArray::number(i) + "\n";
        }
        MainWindow w;
        loadAndSettle(w, test::writeFile(dir_, "cities.csv", bytes));
        QCOMPARE(w.tableModel()->rowCount(), 3000);

        QLineEdit* city = w.filterPane()->box(1);
        QTest::keyClicks(city, "HAN");
        QTest::keyClick(city, Qt::Key_Return);
        // While it runs the window says so (no count that could pass for the result), the grid
        // with a busy cursor; the count comes with the end.
        QVERIFY(w.isFiltering());  // the run's result comes through the event loop
        QCOMPARE(w.statusPanel(0)->text().left(12), QString("Filtering..."));
        QCOMPARE(w.grid()->viewport()->cursor().shape(), Qt::BusyCursor);
        waitFilter(w);
        QCOMPARE(w.statusPanel(0)->text(), QString("Filtered: 1,000 rows."));
        QCOMPARE(w.grid()->viewport()->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(w.tableModel()->rowCount(), 1000);
        QCOMPARE(column(w, 1).first(), QString("Hanoi"));
        QCOMPARE(column(w, 0).first(), QString("3"));  // record numbers stay those of the file

        // A second condition on a number column, typed by detection.
        QLineEdit* qty = w.filterPane()->box(2);
        QTest::keyClicks(qty, ">=10,<=20");
        QTest::keyClick(qty, Qt::Key_Return);
        waitFilter(w);
        QCOMPARE(column(w, 2), (QStringList{"12", "15", "18"}));
        const auto marked = [&w] {
            QList<int> out;
            for (int c = 0; c < w.tableModel()->columnCount(); ++c) {
                if (!w.tableModel()->headerData(c, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().isNull())
                    out << c;
            }
            return out;
        };
        QCOMPARE(marked(), (QList<int>{1, 2}));  // the filtered columns' headers carry the filter mark

        // The search text takes precedence over the boxes.
        QTest::keyClicks(w.searchBox(), "2=3000");
        QTest::keyClick(w.searchBox(), Qt::Key_Return);
        waitFilter(w);
        QCOMPARE(column(w, 2), QStringList{"3000"});

        QCOMPARE(marked(), (QList<int>{1, 2}));  // a search leaves the marks

        // Emptying the search box removes every filter.
        w.searchBox()->clear();
        QCOMPARE(marked(), QList<int>{});
        QCOMPARE(w.tableModel()->rowCount(), 3000);
        QCOMPARE(w.statusPanel(0)->text(), QString("Total: 3,000 rows."));
        QVERIFY(w.filterPane()->box(1)->text().isEmpty());

        QTest::keyClicks(city, "nowhere");
        QTest::keyClick(city, Qt::Key_Return);
        waitFilter(w);
        QCOMPARE(w.tableModel()->rowCount(), 0);
        QCOMPARE(w.statusPanel(0)->text(), QString("Filtered: 0 rows."));
    }

    void emptyingABoxRefiltersAfterTwoSecondsOrAtOnceWithItsButton() {
        MainWindow w;
        loadAndSettle(w, test::writeFile(dir_, "t.csv", "k\na\nb\nc\n"));
        QLineEdit* box = w.filterPane()->box(1);
        QTest::keyClicks(box, "a");
        QTest::keyClick(box, Qt::Key_Return);
        waitFilter(w);
        QCOMPARE(w.tableModel()->rowCount(), 1);
        QTest::keyClick(box, Qt::Key_Backspace);  // emptied by typing
        QTest::qWait(1000);
        QCOMPARE(w.tableModel()->rowCount(), 1);  // not yet
        QTRY_COMPARE_WITH_TIMEOUT(w.tableModel()->rowCount(), 3, 3000);
        QCOMPARE(w.statusPanel(0)->text(), QString("Total: 3 rows."));

        QTest::keyClicks(box, "b");
        QTest::keyClick(box, Qt::Key_Return);
        waitFilter(w);
        QCOMPARE(w.tableModel()->rowCount(), 1);
        QAction* clear = nullptr;
        for (QAction* a : box->actions()) {
            if (a->toolTip() == "Click on this button to clear text") clear = a;
        }
        QVERIFY(clear && clear->isVisible());
        clear->trigger();  // at once
        QCOMPARE(w.tableModel()->rowCount(), 3);
    }

    void accentOptionAndFocusTint() {
        MainWindow w;
        loadAndSettle(w, test::writeFile(dir_, "vn.csv", "w\nVi\xE1\xBB\x87t\nVIET\nviet\nother\n"));
        w.findChild<QAction*>("acRemoveMarks")->setChecked(true);
        QLineEdit* box = w.filterPane()->box(1);
        box->setText(QString::fromUtf8("vi\xE1\xBB\x87t"));
        QTest::keyClick(box, Qt::Key_Return);
        waitFilter(w);
        QCOMPARE(w.tableModel()->rowCount(), 3);
        // Unticking the option runs the filter again: only the accented cell matches now.
        w.findChild<QAction*>("acRemoveMarks")->setChecked(false);
        waitFilter(w);
        QTRY_COMPARE(w.tableModel()->rowCount(), 1);
        w.findChild<QAction*>("acRemoveMarks")->setChecked(true);
        waitFilter(w);
        QTRY_COMPARE(w.tableModel()->rowCount(), 3);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        box->setFocus();
        QTRY_COMPARE(w.grid()->activeFilterColumn(), 1);
    }
};

QTEST_MAIN(FilterTest)
#include "filter_test.moc"
