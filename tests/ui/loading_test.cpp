/*
 * Loads delimited, JSON and web sources into a real main window and checks what the user would
 * see: cell text, captions, status panels, message boxes and filter boxes. A typical test writes a
 * small file, sets options on the window's data info, starts the open and spins the event loop
 * until loading has ended, because the open returns before the rows are there. Options stay on a
 * window from one load to the next, so the order of steps inside a test matters. Two tests also
 * run the command-line program on the same input and compare its output byte for byte.
 */
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "app/row_parser.h"
#include "app/settings_store.h"
#include "core/export/delimited_writer.h"
#include "core/reading/byte_source.h"
#include "core/table/table.h"
#include "support/http_fixture.h"
#include "support/qt_files.h"
#include "ui/filter_pane.h"
#include "ui/grid_view.h"
#include "ui/main_window.h"
#include "ui/open_options_dialog.h"
#include "ui/recent_menu.h"
#include "ui/table_model.h"

using namespace gridlark;
using namespace gridlark::ui;

// Qt Test runs the private slots in the order they are declared; the plain private members above
// them are helpers and are not run as tests. Each test builds its own window, so a changed option
// or loaded table does not carry over through the window object.
class LoadingTest : public QObject {
    Q_OBJECT

private:
    // Deleted with its contents when the test object goes. It receives the redirected settings,
    // apart from the data files in dir_.
    QTemporaryDir settingsDir_;
    // Shared by all tests in the class, so a new test needs file names of its own. The name
    // missing.csv must stay unused here, because one test depends on that file not existing.
    QTemporaryDir dir_;

    QString makeFile(const QString& name, const QByteArray& bytes) { return test::writeFile(dir_, name, bytes); }
    // Returns one column as displayed text, top to bottom. Index 0 is the "No." column, so the
    // first field of a file is column 1.
    static QStringList column(MainWindow& w, int c) {
        QStringList out;
        TableModel* m = w.tableModel();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, c).data().toString();
        return out;
    }
    static QStringList captions(MainWindow& w) {
        QStringList out;
        TableModel* m = w.tableModel();
        for (int c = 0; c < m->columnCount(); ++c) out << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return out;
    }
    // Replaces or extends the file list, opens the files and blocks until the window is idle. With
    // append set, the earlier names stay in the list and only the new ones are passed to the open.
    // Other options are left as the test set them. A failing QVERIFY in here by default leaves
    // only this helper, and the calling test runs on, so its own checks still matter.
    static void load(MainWindow& w, const QStringList& files, bool append = false) {
        if (!append) w.dataInfo().files.clear();
        for (const QString& f : files) w.dataInfo().files.push_back(f.toStdString());
        w.dataInfo().appendData = append;
        w.doOpenSource(files, append, false, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 20000));
        // The end of loading is not the end of the work: column types are settled afterwards, so
        // tests that read dataType need this second wait. The pointer is tested first because a
        // window may have no parser.
        if (w.rowParser()) QVERIFY(w.rowParser()->waitIdle(20000));
    }

private slots:
    // Qt Test calls this once before the first test, so the settings are redirected before a
    // window is built.
    void initTestCase() { test::isolateSettings(settingsDir_); }

    void threeFilesWithHeaders() {
        const QString a = makeFile("a.csv", "id,name\n1,anna\n2,bao\n");
        const QString b = makeFile("b.csv", "id,name\n3,carl\n");
        const QString c = makeFile("c.csv", "ID,NAME\n4,dana\n5,elif\n");
        MainWindow w;
        // The header line of each file is dropped, also in c.csv where its case differs: 2 + 1 + 2
        // lines remain, which gives the 5 rows checked below.
        load(w, {a, b, c});
        QCOMPARE(captions(w), (QStringList{"No.", "1-id", "2-name"}));
        QCOMPARE(column(w, 2), (QStringList{"anna", "bao", "carl", "dana", "elif"}));
        QCOMPARE(column(w, 0), (QStringList{"1", "2", "3", "4", "5"}));
        QVERIFY(w.statusPanel(0)->text().startsWith("Completed! Total: 5 rows. Time: "));
        QCOMPARE(w.statusPanel(1)->text(), QString("3 files appended."));
        // The three files hold 21 + 15 + 22 = 58 bytes, so a size far below 1 KB must still read
        // as 1 KB and not as 0.
        QVERIFY(w.statusPanel(2)->text().startsWith("Size: 1 KB"));

        // Without a header row the first line of the first file is data; the others still go.
        w.dataInfo().hasHeaderRow = false;
        load(w, {a, b, c});
        // Six rows now: "name" from a.csv, then the same five as before. With no header to name
        // them, the captions fall back to "Col 1" and "Col 2".
        QCOMPARE(column(w, 2), (QStringList{"name", "anna", "bao", "carl", "dana", "elif"}));
        QCOMPARE(captions(w), (QStringList{"No.", "Col 1", "Col 2"}));
    }

    void appendingDropsTheFirstLineAndWidens() {
        const QString a = makeFile("p.csv", "k,v\n1,x\n");
        const QString b = makeFile("q.csv", "k,v\n2,y,extra\n");
        MainWindow w;
        load(w, {a});
        load(w, {b}, true);
        QCOMPARE(column(w, 1), (QStringList{"1", "2"}));
        QCOMPARE(w.tableModel()->columnCount(), 4);  // widened by the appended row
        // The row loaded before the widening has no third field and must read as empty, not shift
        // or disappear.
        QCOMPARE(column(w, 3), (QStringList{"", "extra"}));
        QCOMPARE(w.statusPanel(1)->text(), QString("2 files appended."));
    }

    void thousandLinesCompleteWith999Rows() {
        QByteArray bytes = "n,sq\n";
        // i runs from 1 to 999, so with the header line the file has exactly 1000 lines. The
        // largest square is 998001, well within int.
        for (int i = 1; i < 1000; ++i) bytes += QByteArray::number(i) + "," + QByteArray::number(i * i) + "\n";
        const QString f = makeFile("thousand.csv", bytes);
        MainWindow w;
        load(w, {f});
        QVERIFY2(w.statusPanel(0)->text().startsWith("Completed! Total: 999 rows."),
                 qPrintable(w.statusPanel(0)->text()));
        QCOMPARE(w.statusPanel(1)->text(), QString("File: thousand.csv"));
        QCOMPARE(w.tableModel()->rowCount(), 999);
        QCOMPARE(w.table()->fields()[2].dataType, DataType::dtDouble);  // detected after the load
        QVERIFY(w.findChild<QAction*>("acCloseData")->isEnabled());
        QVERIFY(w.findChild<QAction*>("acExportCSV")->isEnabled());
        // The grid's zebra rows follow a style change (black rows would hide black text).
        w.doUpdateStyleView(StyleView::svWindows, false);
        QCOMPARE(w.tableModel()->fillRowColor2(), QColor(242, 242, 242));
    }

    // Checks both ways of interrupting a load: closing the data, and opening another source. The
    // open is called directly because the load helper would wait for the end and leave nothing to
    // interrupt.
    void closeDataAndSecondOpenDuringALoad() {
        QByteArray big;
        // 400000 lines make the load long enough to be still running when the next statements act
        // on it.
        for (int i = 0; i < 400000; ++i) big += "row" + QByteArray::number(i) + ",some text to read,3.25\n";
        const QString f = makeFile("big.csv", big);
        const QString small = makeFile("small.csv", "h\nonly\n");
        MainWindow w;
        w.dataInfo().files = {f.toStdString()};
        w.doOpenSource({f}, false, false, SourceType::stUnknown);
        // A disabled QAction ignores trigger(), so the action is enabled by hand to make sure the
        // close really runs in the middle of the load.
        w.findChild<QAction*>("acCloseData")->setEnabled(true);
        w.findChild<QAction*>("acCloseData")->trigger();
        // Closing must end the load before trigger() returns; there is no waiting here on purpose.
        QVERIFY(!w.isLoading());
        QTest::qWait(50);  // signals of the cancelled load must change nothing
        for (const QString& t : w.saveStatusTexts()) QVERIFY(t.isEmpty());
        QCOMPARE(w.table()->storedRows(), 0);
        QVERIFY(!w.findChild<QAction*>("acCloseData")->isEnabled());

        // A second open while the first runs: the new table holds only its own rows.
        w.doOpenSource({f}, false, false, SourceType::stUnknown);
        load(w, {small});
        QCOMPARE(column(w, 1), QStringList{"only"});
        // small.csv has two lines, "h" and "only". The model shows one row, while storedRows
        // counts both, so anything above 2 would be left over from the big file.
        QCOMPARE(w.table()->storedRows(), 2);
    }

    void refreshKeepsColumnWidths() {
        const QString f = makeFile("r.csv", "a,b\n1,2\n");
        MainWindow w;
        load(w, {f});
        // 233 is just a width set by hand, so finding it again after the refresh shows that the
        // columns were not sized anew.
        w.grid()->setColumnWidth(1, 233);
        w.findChild<QAction*>("acRefresh")->trigger();
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 10000));
        QCOMPARE(w.grid()->columnWidth(1), 233);
        QCOMPARE(column(w, 2), QStringList{"2"});
    }

    void droppedFilesGoThroughTheOptionsDialog() {
        const QString a = makeFile("drop1.csv", "h\n1\n");
        const QString b = makeFile("drop2.csv", "h\n2\n");
        MainWindow w;
        QStringList proposed;
        w.setOptionsDialogHook([&proposed](OpenOptionsDialog& d) {
            proposed = d.files();
            // The accept is queued for the event loop instead of being called inside the hook, so
            // the hook returns first and the dialog is then closed as if by the user. Passing the
            // dialog as context cancels the call if it is destroyed earlier.
            QTimer::singleShot(0, &d, [&d] { d.accept(); });
        });
        // What the window's drop handler receives from a file manager.
        QVERIFY(w.openDroppedFiles({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl("https://x.org/c.csv")}));
        // Three addresses were dropped but two are proposed: the web address is left out, and the
        // local files keep their order.
        QCOMPARE(proposed, (QStringList{a, b}));
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 10000));
        QCOMPARE(column(w, 1), (QStringList{"1", "2"}));
    }

    void unopenableSourceReportsAnError() {
        MainWindow w;
        QStringList boxes;
        // The sink collects the messages, so the test can count them and no box waits for a click.
        w.setMessageSink([&boxes](const QString& m) { boxes << m; });
        load(w, {dir_.path() + "/missing.csv"});
        QVERIFY(w.statusPanel(0)->text().startsWith("Error: Cannot open file"));
        QCOMPARE(boxes.size(), 1);

        // After a table: the failed load leaves no rows of the old table and one set of boxes.
        load(w, {makeFile("good.csv", "a,b\n1,2\n3,4\n")});
        QCOMPARE(w.tableModel()->rowCount(), 2);
        // Three boxes for a two-column file: the "No." column counts as well.
        QCOMPARE(w.filterPane()->boxCount(), 3);
        load(w, {dir_.path() + "/missing.csv"});
        // The list is not cleared between loads, so 2 means one message for each of the two failed
        // loads.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(w.tableModel()->rowCount(), 0);
        QCOMPARE(w.filterPane()->boxCount(), 0);
    }

    // Status texts write numbers with the load's decimal mark; a date column's hint names the
    // pattern in force even when none was chosen.
    void statusTextsFollowTheDecimalMark() {
        QByteArray text = "d,n\n";
        for (int i = 0; i < 117; ++i) text += "12/25/2024,1\n";
        text += "1/2/2024,2\n";  // 1,536 bytes in all
        // 4 bytes of header + 117 lines of 13 + a last line of 11 = 1536, which is 1.5 KB exactly.
        // Changing the text above breaks this check before it can confuse the one on the size
        // panel.
        QCOMPARE(text.size(), 1536);
        MainWindow w;
        w.dataInfo().decimal = ',';
        w.dataInfo().dateFormat.clear();
        load(w, {makeFile("comma.csv", text)});
        QCOMPARE(w.statusPanel(2)->text(), QString("Size: 1,50 KB"));
        // The elapsed time varies, so only its form is matched: digits, a comma as decimal mark,
        // one more digit. The 118 rows are the 117 equal lines and the last one.
        QVERIFY2(QRegularExpression("^Completed! Total: 118 rows\\. Time: \\d+,\\d seconds$")
                     .match(w.statusPanel(0)->text())
                     .hasMatch(),
                 qPrintable(w.statusPanel(0)->text()));
        // Box 1 belongs to column "d", since box 0 goes with "No.".
        const QString hint = w.filterPane()->box(1)->toolTip();
        QVERIFY2(QRegularExpression("Date Format: \\S").match(hint).hasMatch(), qPrintable(hint));
    }

    // An address loads as a file does, under its address; a 404 shows "Download error." and
    // leaves no table (the error page is never read as data).
    void urlSources() {
        test::HttpFixture server;
        MainWindow w;
        QStringList boxes;
        w.setMessageSink([&boxes](const QString& m) { boxes << m; });
        const QString url = QString::fromStdString(server.url("/ok.csv"));
        w.dataInfo().files = {url.toStdString()};
        // The third argument is true for an address and false for files. The load helper passes
        // false, so the steps are written out in this test.
        w.doOpenSource({url}, false, true, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 20000));
        QCOMPARE(w.tableModel()->rowCount(), 2);
        QCOMPARE(column(w, 2), (QStringList{"Anna", "Bao"}));
        QVERIFY(w.statusPanel(0)->text().startsWith("Completed! Total: 2 rows."));
        QCOMPARE(w.fileName(), url);
        QVERIFY(boxes.isEmpty());
        const auto& recent = w.recentMenu()->list().texts();
        QVERIFY(std::find(recent.begin(), recent.end(), url.toStdString()) != recent.end());
        // gridlark-cli takes the address as FILE and writes the same table.
        QProcess cli;
        cli.start(QStringLiteral(GRIDLARK_CLI_PATH), {QStringLiteral("--no-order-column"), url});
        // This blocks the test's thread without running its event loop, so the fixture has to
        // answer the other process without help from that loop.
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
        // The expected output has every field quoted and CRLF between the lines, with no line
        // break after the last one.
        QCOMPARE(cli.readAllStandardOutput(), QByteArray("\"id\",\"name\"\r\n\"1\",\"Anna\"\r\n\"2\",\"Bao\""));

        const QString missing = QString::fromStdString(server.url("/missing.csv"));
        w.dataInfo().files = {missing.toStdString()};
        w.doOpenSource({missing}, false, true, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 20000));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith("Download error.\nThe server answered 404."), qPrintable(boxes.first()));
        // The two rows of ok.csv must be gone too; a failed download does not leave the previous
        // table in view.
        QCOMPARE(w.tableModel()->rowCount(), 0);
        QCOMPARE(w.filterPane()->boxCount(), 0);

        // Esc stops a download that is still running.
        w.show();
        // The window has to be on screen before the key press below is sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString slow = QString::fromStdString(server.url("/slow.csv"));
        w.dataInfo().files = {slow.toStdString()};
        w.doOpenSource({slow}, false, true, SourceType::stUnknown);
        // Waits until the download is visibly under way; a key sent earlier would not test
        // stopping one.
        QTRY_VERIFY2(w.statusPanel(0)->text().startsWith("Downloading... "), qPrintable(w.statusPanel(0)->text()));
        QElapsedTimer stopping;
        stopping.start();
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 5000));
        QVERIFY(stopping.elapsed() < 3000);  // the server would send for ten seconds
        QCOMPARE(boxes.size(), 1);           // a stop is no error
        // Retried, since the text may be set a little after isLoading turns false.
        QTRY_VERIFY2(w.statusPanel(0)->text().startsWith("Stopped! Total: "), qPrintable(w.statusPanel(0)->text()));
    }

    // gridlark-cli must give byte for byte what the program's own writer gives for the table the
    // program loaded: same load rules, same rows, same columns.
    void cliAgreesWithTheProgram() {
        // The lookup gives an empty string when the sample is not found, and the next check then
        // fails with a clear cause.
        const QString first = QFINDTESTDATA("../samples/sales_sample.csv");
        QVERIFY(!first.isEmpty());
        // The rows are uneven on purpose: the first has a third field holding a comma and doubled
        // quotes, read as x, "y", and the second has one field only. Quoting, widening and short
        // rows are thus all part of the comparison.
        const QString second = makeFile("more.csv", "OrderID,OrderDate\n20001,1/2/2026,\"x, \"\"y\"\"\"\n20002\n");
        const QString json = makeFile("rows.json", R"([{"id":1,"tags":["a","b"],"n":{"x":2.50}},{"id":2}])");
        for (const QStringList& files : {QStringList{first, second}, QStringList{json}}) {
            MainWindow w;
            load(w, files);
            std::vector<int> columns = w.grid()->mapCols(1);
            // Collects the exported bytes in memory, so they can be compared without a second
            // file.
            gridlark::StringSink ours;
            QVERIFY(
                exportToCSV(*w.table(), w.table()->filterWithSortIndex(nullptr), columns, {}, nullptr, ours, nullptr));
            QProcess cli;
            cli.start(QStringLiteral(GRIDLARK_CLI_PATH), files);
            QVERIFY(cli.waitForFinished(30000));
            QCOMPARE(cli.exitCode(), 0);
            const QByteArray theirs = cli.readAllStandardOutput();
            QCOMPARE(theirs, QByteArray::fromStdString(ours.bytes));
            // Two empty outputs would be equal as well; this makes sure that something was
            // written.
            QVERIFY(theirs.size() > 20);
        }
    }

    // All steps use one window, so each option set for a step stays in force until it is changed
    // back. Moving a step means checking which view type and array search it then runs under.
    void jsonSources() {
        MainWindow w;
        QStringList boxes;
        w.setMessageSink([&boxes](const QString& m) { boxes << m; });
        // Content decides for source type Unknown, whatever the extension; a key met late grows
        // the header and the columns are rebuilt.
        const QString first = makeFile("d.txt", R"([{"id":1,"name":"A"},{"id":2,"name":"B","late":"x"}])");
        load(w, {first});
        // "late" first appears in the second object, yet it gets a column of its own, and the
        // first row reads as empty there.
        QCOMPARE(captions(w), (QStringList{"No.", "1-id", "2-name", "3-late"}));
        QCOMPARE(column(w, 2), (QStringList{"A", "B"}));
        QCOMPARE(column(w, 3), (QStringList{"", "x"}));
        QVERIFY(w.statusPanel(0)->text().startsWith("Completed! Total: 2 rows. Time: "));
        QCOMPARE(w.statusPanel(4)->text(), QString("KeyPath: "));
        QVERIFY(w.table()->sourceIsJSON());

        // Further JSON files join by position (their names are not matched).
        const QString second = makeFile("e.json", R"([{"x":3,"y":"C"}])");
        load(w, {first, second});
        // "y" in the second file is the second key, so its "C" lands under "name".
        QCOMPARE(column(w, 2), (QStringList{"A", "B", "C"}));
        QCOMPARE(w.statusPanel(1)->text(), QString("2 files appended."));

        // The first-array search and the path it found.
        w.dataInfo().autoFindArrayJSON = true;
        const QString found = makeFile("f.json", R"({"status":"ok","data":[{"a":1},{"a":2},{"a":3}]})");
        load(w, {found});
        QCOMPARE(column(w, 1), (QStringList{"1", "2", "3"}));
        // The search passes over the plain value "status" and reports the key that led to the
        // array, here "data".
        QCOMPARE(w.statusPanel(4)->text(), QString("KeyPath: data"));
        QCOMPARE(w.table()->fields()[1].dataType, DataType::dtDouble);  // typed as delimited rows are
        w.dataInfo().autoFindArrayJSON = false;

        // Table and tree: nested values stay JSON text.
        w.dataInfo().setJSONViewType(JSONViewType::jvTableAndTree);
        const QString nested = makeFile("g.json", R"([{"id":1,"addr":{"city":"X"}}])");
        load(w, {nested});
        // The cell keeps its key: {"city":"X"} is stored as {"addr":{"city":"X"}}, not as the bare
        // inner object.
        QCOMPARE(column(w, 2), (QStringList{R"({"addr":{"city":"X"}})"}));
        QCOMPARE(w.table()->fields()[1].dataType, DataType::dtDouble);
        QCOMPARE(w.table()->fields()[2].dataType, DataType::dtString);

        // Malformed text: a message box, the rows before the fault stay, the load completes.
        w.dataInfo().setJSONViewType(JSONViewType::jvTabular);
        // The third object lacks the colon after "a", so the fault comes after two complete rows.
        const QString broken = makeFile("h.json", R"([{"a":1},{"a":2},{"a" 3}])");
        boxes.clear();
        load(w, {broken});
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith("Invalid JSON at byte "), qPrintable(boxes.first()));
        // Only the first two rows are compared, which leaves open whether the broken object adds a
        // row.
        QCOMPARE(column(w, 1).mid(0, 2), (QStringList{"1", "2"}));
        QVERIFY(w.statusPanel(0)->text().startsWith("Completed! Total: "));

        // The view type "Tree": the document as a tree, counted in nodes, no table.
        w.dataInfo().setJSONViewType(JSONViewType::jvTree);
        load(w, {nested});
        QVERIFY(w.isTreeMode());
        // The five nodes are the array, its object, "id", "addr" and "city".
        QVERIFY2(w.statusPanel(0)->text().startsWith("Completed! Total: 5 nodes. "),
                 qPrintable(w.statusPanel(0)->text()));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include below it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(LoadingTest)
#include "loading_test.moc"
