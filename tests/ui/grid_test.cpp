/*
 * Checks the table model and the grid view on small in-memory tables, with no main window around
 * them. A test typically builds a Table from lines of text, puts a TableModel over it and calls
 * updateRowCount() before it reads cells by position. Tests of widths, heights and menus then hand
 * the model to a GridView. The tests share no state, so each one sets up its own table, model and
 * view.
 */
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include "app/row_parser.h"
#include "core/reading/preamble.h"
#include "core/table/detection.h"
#include "core/table/row_parser.h"
#include "core/table/table.h"
#include "support/table_fixture.h"
#include "ui/grid_view.h"
#include "ui/table_model.h"

using namespace gridlark;
using namespace gridlark::ui;

namespace {

// By default the first line gives the field names, column 0 is the order column and 44, the comma,
// separates fields. Separator 0 makes the table free text, where each entry is one cell.
std::shared_ptr<Table> makeTable(const std::vector<std::string>& lines, bool header = true, bool order = true,
                                 std::uint8_t separator = 44) {
    return test::makeTable(lines, header, order, false, separator);
}

// Reads the display role, so the result is the cell as shown, after shortening and date
// formatting, not the stored text.
QString text(const TableModel& m, int row, int column) {
    return m.data(m.index(row, column), Qt::DisplayRole).toString();
}

}  // namespace

class GridTest : public QObject {
    Q_OBJECT

private slots:
    void modelPassesTheTesterWhileRowsAndColumnsChange() {
        auto table = makeTable({"a,b", "1,2"});
        TableModel model(table, nullptr);
        // Attached before the first rows are announced, so the tester watches every later insert,
        // column change and reset and turns a broken model rule into a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.updateRowCount(), 1);
        // Adds 48 rows to the one already there, hence 49 below. Each has three fields under a
        // two-field header, which is why the parse reports the table as widened.
        for (int i = 2; i < 50; ++i) table->addRow(std::to_string(i) + ",x,extra");
        QCOMPARE(model.updateRowCount(), 49);
        QVERIFY(parseRows(*table, 0, nullptr).widened);
        // The table gains its column first and the model is told after. The count of 4 is the
        // order column, a, b and the extra field.
        table->addColumns(0);
        model.columnsChanged();
        QCOMPARE(model.columnCount(), 4);
        // The sort order lists stored row numbers, and row 0 is the header, so position 0 shows
        // row 3. The later call with true drops this order and position 0 shows row 1 again; a row
        // count of 10 then limits the model to 10 of the 49 rows.
        model.setSortOrder({3, 2, 1});
        QCOMPARE(model.dataRowAt(0), 3);
        model.updateRowCount(-1, true);
        QCOMPARE(model.dataRowAt(0), 1);
        QCOMPARE(model.updateRowCount(10), 10);
    }

    void orderColumnNulsAndRecordNumbers() {
        // The explicit length 5 keeps the text after the NUL, which would otherwise end the
        // string. The NUL is shown as a space.
        auto table = makeTable({"x,y", std::string("a\0b,c", 5), "d,e"});
        TableModel model(table, nullptr);
        model.updateRowCount();
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(text(model, 0, 0), QString("1"));
        QCOMPARE(text(model, 0, 1), QString("a b"));
        QCOMPARE(text(model, 1, 2), QString("e"));
        QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("1-x"));

        auto noHeader = makeTable({"x,y", "d,e"}, false);
        TableModel second(noHeader, nullptr);
        second.updateRowCount();
        QCOMPARE(second.rowCount(), 2);
        QCOMPARE(text(second, 0, 0), QString("1"));  // row 0 is record number 1
        QCOMPARE(text(second, 0, 1), QString("x"));
    }

    // A cell shows at most 2,000 bytes of its text (whole characters, "..." after them); the edit
    // text stays whole. Free text keeps its lines.
    void longCellsShowTheirStart() {
        std::string longText(1999, 'a');
        // The two bytes of the é are bytes 2,000 and 2,001, so a cut at 2,000 would split it; the
        // whole character is dropped and 1,999 letters remain. It counts as one QChar in the sizes
        // below.
        longText += "\xC3\xA9" + std::string(5000, 'b');  // an é across the cut
        auto table = makeTable({"x,y", "1," + longText});
        TableModel model(table, nullptr);
        model.updateRowCount();
        const QString shown = text(model, 0, 2);
        QCOMPARE(shown, QString(1999, 'a') + "...");
        QCOMPARE(model.data(model.index(0, 2), Qt::EditRole).toString().size(), qsizetype{1999 + 1 + 5000});
        auto free = makeTable({"x", longText}, true, true, 0);
        TableModel freeModel(free, nullptr);
        freeModel.updateRowCount();
        QCOMPARE(text(freeModel, 0, 1).size(), qsizetype{1999 + 1 + 5000});
    }

    // A focused cell with line feeds makes its row taller (up to ten lines); other rows stay.
    void multiLineRows() {
        auto table = makeTable({"x,y", "1,\"a\nb\nc\"", "2,plain"});
        parseRows(*table, 0, nullptr);
        TableModel model(table, nullptr);
        model.updateRowCount();
        GridView view;
        view.setTableModel(&model);
        // Measured before any row is expanded, as the base for both comparisons.
        const int single = view.rowHeight(0);
        view.showMultiLine(0);
        view.showMultiLine(1);
        QVERIFY(view.rowHeight(0) >= 2 * single);
        QCOMPARE(view.rowHeight(1), single);
    }

    void dateColumnsShowSerialsAsDatesAndAlign() {
        // 45291.5 is a day serial: 45291 is 31 December 2023 and the half day is noon. The format
        // names only the date, yet the time is shown too.
        auto table = makeTable({"when,amount", "45291.5,12.5", "12/25/2024,3", "n/a,4"});
        TableModel model(table, nullptr);
        model.setDisplayFormat('.', "dd/mm/yyyy");
        model.updateRowCount();
        table->setDataType(1, DataType::dtDateTime);
        table->setDataType(2, DataType::dtDouble);
        model.dataTypesChanged();
        QCOMPARE(text(model, 0, 1), QString("31/12/2023 12:00:00"));
        QCOMPARE(text(model, 1, 1), QString("12/25/2024"));  // not a number: unchanged
        QCOMPARE(text(model, 2, 1), QString("n/a"));
        QCOMPARE(model.data(model.index(0, 2), Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::AlignRight | Qt::AlignVCenter);
        QCOMPARE(model.data(model.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(),
                 Qt::AlignHCenter | Qt::AlignVCenter);
    }

    void zebraRowsFollowTheStyleButNotInFreeText() {
        auto table = makeTable({"a", "1", "2"});
        TableModel model(table, nullptr);
        model.updateRowCount();
        model.setStyleView(StyleView::svDark);
        QCOMPARE(model.data(model.index(0, 1), Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::black));
        QVERIFY(!model.data(model.index(1, 1), Qt::BackgroundRole).isValid());
        model.setStyleView(StyleView::svWindows);
        QCOMPARE(model.data(model.index(0, 1), Qt::BackgroundRole).value<QBrush>().color(), QColor(242, 242, 242));

        // With separator 0 the comma and the quotes are plain text, so the whole line lands in
        // column 1.
        auto free = makeTable({"line one, with \"quotes\"", "second\nline"}, false, true, 0);
        TableModel freeModel(free, nullptr);
        freeModel.updateRowCount();
        QVERIFY(!freeModel.data(freeModel.index(0, 1), Qt::BackgroundRole).isValid());
        QCOMPARE(text(freeModel, 0, 1), QString("line one, with \"quotes\""));
        GridView view;
        view.resize(800, 400);
        view.setTableModel(&freeModel);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.fitFreeText();
        QCOMPARE(view.columnWidth(1), view.columnWidthFitGrid(1));
        QVERIFY(view.columnWidth(1) >= 100);
    }

    void headerMenuShowsHidesAndKeepsTheLastColumn() {
        auto table = makeTable({"a,b,c", "1,2,3"});
        TableModel model(table, nullptr);
        model.updateRowCount();
        GridView view;
        view.setTableModel(&model);
        // The caller owns the returned menu. It reflects the view at the time of the call, so it
        // is created again after each change below.
        std::unique_ptr<QMenu> menu(view.createHeaderMenu(1));
        QStringList captions;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) captions << a->text();
        }
        QCOMPARE(captions,
                 (QStringList{"Size &Column to Fit", "Size &All Columns to Fit", "No.", "1-a", "2-b", "3-c"}));
        QVERIFY(!captions.contains("Unsort"));

        // Move column 3 before column 2 and hide column 1 through the menu.
        view.horizontalHeader()->moveSection(3, 2);
        menu.reset(view.createHeaderMenu(1));
        for (QAction* a : menu->actions()) {
            if (a->text() == "1-a") a->setChecked(false);
        }
        QVERIFY(view.isColumnHidden(1));
        // The result follows display order, skips the hidden column and counts from 0 after the
        // order column: columns 3 and 2 come back as 2 and 1.
        QCOMPARE(view.mapCols(1), (std::vector<int>{2, 1}));
        QCOMPARE(view.mapCols(0), (std::vector<int>{0}));

        for (int c : {0, 2}) view.setColumnHidden(c, true);
        menu.reset(view.createHeaderMenu(3));
        for (QAction* a : menu->actions()) {
            if (a->text() == "3-c") QVERIFY(!a->isEnabled());  // the last visible column
        }

        // A sort order on the model is enough for the view to count as sorted, which adds Unsort
        // to the next menu.
        model.setSortOrder({1});
        menu.reset(view.createHeaderMenu(3));
        QAction* unsort = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == "Unsort") unsort = a;
        }
        QVERIFY(unsort);
        unsort->trigger();
        QVERIFY(!view.isSorted());
    }

    void fullRowSelectAndZoom() {
        GridView view;
        view.setShowFullRow(true);
        QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
        view.setShowFullRow(false);
        QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectItems);
        // A fixed start of 15 makes the result independent of the platform's font. Zooming in
        // twice stops at 16 and zooming out ten times stops at 8.
        QFont f = view.font();
        f.setPointSize(15);
        view.setFont(f);
        view.zoom(true);
        view.zoom(true);
        QCOMPARE(view.font().pointSize(), 16);
        for (int i = 0; i < 10; ++i) view.zoom(false);
        QCOMPARE(view.font().pointSize(), 8);
    }

    void fetchingRowNineStartsDetection() {
        std::vector<std::string> lines = {"n"};
        for (int i = 1; i <= 12; ++i) lines.push_back(std::to_string(i));
        auto table = makeTable(lines);
        // Declared before the model, which is given its address, so the parser is destroyed after
        // it.
        app::RowParser parser(table);
        TableModel model(table, &parser);
        model.updateRowCount();
        // Called only for its side effect: reading a cell is what can start detection, and
        // position 3 is too early.
        text(model, 3, 1);
        QVERIFY(!parser.hasDetectDataType());
        text(model, 8, 1);  // position 8 shows row 9
        QVERIFY(parser.hasDetectDataType());
        // Detection runs in the background, so the field type is read only once the parser is
        // idle. Field 0 is the order column, so n is field 1.
        QVERIFY(parser.waitIdle(5000));
        QCOMPARE(table->fields()[1].dataType, DataType::dtDouble);
    }
};

QTEST_MAIN(GridTest)
#include "grid_test.moc"
