
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/json_tree/json_tree.h"
#include "support/qt_files.h"
#include "support/share_client.h"
#include "ui/export_commands.h"
#include "ui/file_contents.h"
#include "ui/grid_view.h"
#include "ui/main_window.h"
#include "ui/share_window.h"
#include "ui/table_model.h"
#include "ui/tree_viewer.h"

using namespace gridlark;
using namespace gridlark::ui;

// The JSON pane beside the grid ("Table and Tree"): it follows the focused row's JSON cells,
// writes edits back into their cells and exports nodes as jobs.

class JsonPaneTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    QTemporaryDir dir_;

    static constexpr auto kRows = R"({"data":[
        {"id":1,"info":{"a":1,"b":[1,2]},"tags":[3,4]},
        {"id":2,"info":{"a":5},"tags":"none"},
        {"id":3,"info":"plain","tags":"none"},
        {"id":4,"info":{"e":{}},"tags":[]},
        {"id":5,"info":{"deep":{"x":"y"}},"tags":["t"]}
    ]})";

    // A window showing the rows with the view type "Table and Tree"; the first row is in the pane.
    void open(MainWindow& w) {
        w.resize(1200, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.dataInfo().setJSONViewType(JSONViewType::jvTableAndTree);
        w.dataInfo().autoFindArrayJSON = true;
        const QString file = test::writeFile(dir_, "rows.json", kRows);
        w.dataInfo().files = {file.toStdString()};
        QSignalSpy shown(w.paneViewer(), &TreeViewer::cellsShown);
        w.doOpenSource({file}, false, false, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 10000));
        QVERIFY(shown.wait(5000) || shown.size() > 0);
    }

    static int column(MainWindow& w, const char* name) {
        TableModel* m = w.tableModel();
        for (int c = 0; c < m->columnCount(); ++c) {
            // Headers read "<number>-<name>".
            if (m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().endsWith("-" + QLatin1String(name)))
                return c;
        }
        return -1;
    }

    // Focuses a cell and waits for the pane when a build follows; false when none came.
    static bool focusCell(MainWindow& w, int position, int col) {
        QSignalSpy shown(w.paneViewer(), &TreeViewer::cellsShown);
        w.grid()->setCurrentIndex(w.tableModel()->index(position, col));
        if (!w.paneViewer()->isBuildingCells()) return false;
        return shown.wait(5000);
    }

    static QStringList topKeys(TreeViewer* viewer) {
        QStringList keys;
        const JsonTreeRows& rows = viewer->view()->rows();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].depth == 0)
                keys << QString::fromStdString(jsonTreeNodeText(*rows.tree(), rows[r].node, rows[r].position));
        }
        return keys;
    }

    static QString cellText(MainWindow& w, int position, int col) {
        return w.tableModel()->data(w.tableModel()->index(position, col), Qt::DisplayRole).toString();
    }

private slots:
    void initTestCase() { test::isolateSettings(settingsDir_); }

    // With full-row selection the pane shows every JSON cell of the focused row and is rebuilt
    // only when the row changes; a row without JSON leaves it as it was; node paths start with
    // the table's path. Without full-row selection it follows every JSON cell focused.
    void paneFollowsTheFocusedRow() {
        MainWindow w;
        open(w);
        TreeViewer* pane = w.paneViewer();
        QVERIFY(w.jsonPaneWidth() > 50);
        const int info = column(w, "info");
        const int tags = column(w, "tags");
        QVERIFY(info > 0 && tags > 0);
        QVERIFY(w.grid()->showFullRow());
        QCOMPARE(pane->cellsRow(), std::int64_t{1});
        // A nested cell holds its member ({"info":{…}}): the members are the top rows.
        QCOMPARE(topKeys(pane), (QStringList{"info", "tags"}));
        QCOMPARE(pane->keyPath(), QStringLiteral("data.info"));
        QCOMPARE(pane->statusText(), QStringLiteral("Count 8 nodes. Completed!"));
        QCOMPARE(w.statusPanel(3)->text(), QStringLiteral("1 : 1"));  // the first data cell (No. 1) is focused

        QVERIFY(!focusCell(w, 0, tags));  // the same row: no rebuild
        QCOMPARE(w.statusPanel(3)->text(), QStringLiteral("1 : %1").arg(tags));
        QVERIFY(focusCell(w, 1, info));
        QCOMPARE(topKeys(pane), QStringList{"info"});
        QVERIFY(!focusCell(w, 2, info));  // no JSON in the row
        QCOMPARE(pane->cellsRow(), std::int64_t{2});
        QCOMPARE(topKeys(pane), QStringList{"info"});
        QVERIFY(focusCell(w, 4, info));
        QCOMPARE(pane->statusText(), QStringLiteral("Count 5 nodes. Completed!"));

        w.grid()->setShowFullRow(false);
        QVERIFY(focusCell(w, 0, tags));
        QCOMPARE(topKeys(pane), QStringList{"tags"});
        QVERIFY(focusCell(w, 0, info));  // another JSON cell of the same row
        QCOMPARE(topKeys(pane), QStringList{"info"});
        QVERIFY(!focusCell(w, 0, column(w, "id")));
        QCOMPARE(topKeys(pane), QStringList{"info"});
    }

    // An edit in the pane goes back at the next focus change into its own cell only, rebuilt in
    // the cell's outer container; the other JSON cell of the row keeps its text.
    void editsAreWrittenBackIntoTheirCell() {
        MainWindow w;
        open(w);
        TreeViewer* pane = w.paneViewer();
        const int info = column(w, "info");
        const int tags = column(w, "tags");
        const QString infoBefore = cellText(w, 0, info);
        const std::uint32_t three = pane->cellTree().rootOf(tags) + 2;  // the cell's root, "tags", 3
        QCOMPARE(pane->tree()->valueText(three), std::string("3"));
        emit pane->view()->editCommitted(three, QStringLiteral("30"));
        QVERIFY(pane->hasChanged());
        QCOMPARE(pane->editedColumns(), (std::set<std::int64_t>{tags}));
        QCOMPARE(cellText(w, 0, tags), QStringLiteral(R"({"tags":[3,4]})"));  // not before the focus moves
        QVERIFY(focusCell(w, 1, info));
        QVERIFY(!pane->hasChanged());
        QCOMPARE(cellText(w, 0, tags), QStringLiteral(R"({"tags":[30,4]})"));
        QCOMPARE(cellText(w, 0, info), infoBefore);
        // Back on the row: the pane shows the stored edit.
        QVERIFY(focusCell(w, 0, info));
        QCOMPARE(pane->allNodesJson(), QByteArray(R"({"info":{"a":1,"b":[1,2]},"tags":[30,4]})"));
    }

    // A running share serves an edit made in the pane at once, before the focus moves.
    void paneEditsAreServedAtOnce() {
        MainWindow w;
        open(w);
        TreeViewer* pane = w.paneViewer();
        w.openShareWindow();
        ShareWindow* share = w.shareWindow();
        const int port = test::startShare(*share);
        QVERIFY(port > 0);
        const std::uint32_t three = pane->cellTree().rootOf(column(w, "tags")) + 2;  // "tags": [3, 4]
        emit pane->view()->editCommitted(three, QStringLiteral("30"));
        const std::string body = test::fetchShare(port, "?d=json&q=1=1");
        QVERIFY2(body.find(R"({\"tags\":[30,4]})") != std::string::npos, body.c_str());
        share->stopSharing();
    }

    // Node export: nothing below the node → "There is no data."; otherwise a job that writes the
    // row's members in one object, in the chosen encoding with its mark.
    void nodesExportAsJobs() {
        MainWindow w;
        QStringList messages;
        w.setMessageSink([&messages](const QString& m) { messages << m; });
        open(w);
        TreeViewer* pane = w.paneViewer();
        QVERIFY(focusCell(w, 3, column(w, "info")));
        pane->view()->focusNode(pane->view()->rows()[0].node);  // "info": {"e": {}}
        w.exports()->runTreeNode(pane, false);
        w.exports()->runTreeNode(pane, true);  // {"info":{"e":{}}} and {"tags":[]}: no value anywhere
        QCOMPARE(messages, (QStringList{"There is no data.", "There is no data."}));

        QVERIFY(focusCell(w, 0, column(w, "info")));
        const QString target = dir_.path() + "/row.json";
        QVERIFY(w.exports()->startTreeNode(pane->tree(), 0, JsonWriteForm::rootChildren, target, 1200));
        QVERIFY(QTest::qWaitFor([&w] { return !w.exports()->running(); }, 10000));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.left(2), QByteArray("\xFF\xFE"));
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2),
                 QStringLiteral(R"({"info":{"a":1,"b":[1,2]},"tags":[3,4]})"));
        QVERIFY(messages.size() == 2);
    }
};

QTEST_MAIN(JsonPaneTest)
#include "json_pane_test.moc"
