#include "ui/tree_viewer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "support/qt_files.h"
#include "ui/file_contents.h"
#include "ui/grid_view.h"
#include "ui/main_window.h"

using namespace gridlark;
using namespace gridlark::ui;

class TreeViewerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    QTemporaryDir dir_;

    // Opens the file with the view type "Tree" and waits for the load to end.
    static void openAsTree(MainWindow& w, const QString& file) {
        w.dataInfo().setJSONViewType(JSONViewType::jvTree);
        w.dataInfo().files = {file.toStdString()};
        w.doOpenSource({file}, false, false, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 20000));
        QCoreApplication::processEvents();
    }

    static std::uint32_t focusPath(TreeViewer& viewer, const char* path) {
        const std::uint32_t node = viewer.tree()->nodeAt(path);
        viewer.view()->focusNode(node);
        return node;
    }

private slots:
    void initTestCase() { test::isolateSettings(settingsDir_); }

    // A JSON document with the view type "Tree": the viewer fills the content area, two levels
    // open (at most ten containers a level), the completion counts nodes; a CSV file opened
    // afterwards with another view type brings the grid back.
    void documentOpensAsATree() {
        MainWindow w;
        QByteArray doc = "[";
        for (int i = 0; i < 30000; ++i) doc += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + "}";
        doc += "]";
        openAsTree(w, test::writeFile(dir_, "big.json", doc));
        QVERIFY(w.isTreeMode());
        TreeViewer* viewer = w.treeViewer();
        QVERIFY(viewer && !viewer->isHidden());
        QVERIFY(!w.grid() || w.grid()->isHidden());
        QCOMPARE(w.statusPanel(0)->text().left(35), QStringLiteral("Completed! Total: 60,001 nodes. Tim"));
        QCOMPARE(w.statusPanel(1)->text(), QStringLiteral("File: big.json"));
        const JsonTreeRows& rows = viewer->view()->rows();
        QCOMPARE(rows.size(), std::size_t{1 + 30000 + 10});  // root, its elements, members of ten
        QCOMPARE(viewer->view()->focusedRow(), 0);
        QVERIFY(!rows.isExpanded(rows.rowOf(viewer->tree()->nodeAt("[10]"))));  // the eleventh waits
        viewer->view()->expandRow(static_cast<int>(rows.rowOf(viewer->tree()->nodeAt("[10]"))));
        QCOMPARE(rows.size(), std::size_t{1 + 30000 + 11});

        const QString csv = test::writeFile(dir_, "t.csv", "a,b\n1,2\n");
        w.dataInfo().setJSONViewType(JSONViewType::jvTabular);
        w.doOpenSource({csv}, false, false, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 10000));
        QVERIFY(!w.isTreeMode());
        QVERIFY(viewer->isHidden());
        QVERIFY(!w.grid()->isHidden());
    }

    // Close Data while a document is read: nothing of it comes back afterwards.
    void closeWhileReading() {
        MainWindow w;
        QByteArray doc = "[";
        for (int i = 0; i < 400000; ++i) doc += (i ? ",\"" : "\"") + QByteArray::number(i) + "\"";
        doc += "]";
        const QString file = test::writeFile(dir_, "long.json", doc);
        w.dataInfo().setJSONViewType(JSONViewType::jvTree);
        w.dataInfo().files = {file.toStdString()};
        w.doOpenSource({file}, false, false, SourceType::stUnknown);
        w.findChild<QAction*>(QStringLiteral("acCloseData"))->trigger();
        QVERIFY(!w.isLoading());
        QTest::qWait(1500);
        QVERIFY(!w.treeViewer()->tree());
        QVERIFY(w.treeViewer()->isHidden());
        QVERIFY(w.statusPanel(0)->text().isEmpty());
    }

    // A malformed document shows what was read and the error with its byte offset.
    // A UTF-8 document opens with its own characters whatever encoding the open options chose
    // for text files; a marked one by its mark.
    void documentsByTheirMarkElseUtf8() {
        for (const int chosen : {1252, 65001}) {
            MainWindow w;
            w.setEncoding(chosen);
            openAsTree(w, test::writeFile(dir_, "utf8.json", "{\"city\":\"\xC4\x90\xC3\xA0 N\xE1\xBA\xB5ng\"}"));
            QVERIFY(w.treeViewer()->tree());
            QCOMPARE(QString::fromStdString(w.treeViewer()->tree()->valueText(1)),
                     QString::fromUtf8("\xC4\x90\xC3\xA0 N\xE1\xBA\xB5ng"));
        }
    }

    void malformedDocument() {
        MainWindow w;
        openAsTree(w, test::writeFile(dir_, "bad.json", R"({"a":[1,2],"b":tru})"));
        QVERIFY(w.statusPanel(0)->text().contains(QStringLiteral("Invalid JSON at byte 15: Invalid value.")));
        QCOMPARE(w.treeViewer()->tree()->nodeCount(), 4u);
        QCOMPARE(w.treeViewer()->view()->rows().size(), std::size_t{4});
    }

    // Search: typed text is looked up after the delay, in values only, from the focused node.
    void searchInValues() {
        MainWindow w;
        openAsTree(w, test::writeFile(dir_, "s.json", R"({"name":"alpha","list":["beta","Alphabet"],"beta":1})"));
        TreeViewer* viewer = w.treeViewer();
        viewer->setFindDelay(50);
        QTest::keyClicks(viewer->searchBox(), QStringLiteral("ALPH"));
        QVERIFY(QTest::qWaitFor([viewer] { return viewer->statusText() == QStringLiteral("Found: alpha"); }, 5000));
        QCOMPARE(viewer->view()->focusedNode(), viewer->tree()->nodeAt("name"));
        // From a focused container its subtree comes first; the same search again stays there.
        focusPath(*viewer, "list");
        viewer->findNode(QStringLiteral("alph"));
        QVERIFY(QTest::qWaitFor([viewer] { return !viewer->isFinding(); }, 5000));
        QCOMPARE(viewer->statusText(), QStringLiteral("Found: Alphabet"));
        viewer->findNode(QStringLiteral("alph"));
        QVERIFY(QTest::qWaitFor([viewer] { return !viewer->isFinding(); }, 5000));
        QCOMPARE(viewer->view()->focusedNode(), viewer->tree()->nodeAt("list[1]"));
        // "list" is only a key.
        viewer->findNode(QStringLiteral("list"));
        QVERIFY(QTest::qWaitFor([viewer] { return !viewer->isFinding(); }, 5000));
        QCOMPARE(viewer->statusText(), QStringLiteral("Not found."));
        QCOMPARE(viewer->view()->focusedNode(), JsonTree::kNone);
    }

    // Editing a value (F2): a refused conversion shows its message and keeps the value; a stored
    // one is in the JSON copied. The path of the focused node is the status line.
    void editCopyAndPath() {
        MainWindow w;
        QStringList messages;
        w.setMessageSink([&messages](const QString& m) { messages << m; });
        openAsTree(w, test::writeFile(dir_, "e.json", R"({"a":[{"n":7,"big":12345678901234567890}],"s":"x"})"));
        TreeViewer* viewer = w.treeViewer();
        const std::uint32_t n = focusPath(*viewer, "a[0].n");
        QCOMPARE(viewer->statusText(), QStringLiteral("a[0].n"));
        const auto edit = [viewer](const QString& text) {
            viewer->view()->setFocus();
            QTest::keyClick(viewer->view(), Qt::Key_F2);
            QLineEdit* editor = nullptr;  // the open one (a closed one may wait for its deletion)
            for (QLineEdit* e : viewer->view()->viewport()->findChildren<QLineEdit*>(QStringLiteral("treeEditor"))) {
                if (!e->isHidden()) editor = e;
            }
            QVERIFY(editor);
            editor->setText(text);
            QTest::keyClick(editor, Qt::Key_Return);
        };
        edit(QStringLiteral("abc"));
        QCOMPARE(messages, QStringList{QStringLiteral("'abc' is not a valid number.")});
        QCOMPARE(viewer->tree()->valueText(n), std::string("7"));
        QVERIFY(!viewer->hasChanged());
        edit(QStringLiteral("8.5"));
        QCOMPARE(messages.size(), 1);
        QVERIFY(viewer->hasChanged());
        QCOMPARE(viewer->focusedNodeJson(), QByteArray(R"({"n":8.5})"));
        focusPath(*viewer, "a[0]");
        QCOMPARE(viewer->focusedNodeJson(), QByteArray(R"([{"n":8.5,"big":12345678901234567890}])"));
        QCOMPARE(viewer->allNodesJson(), QByteArray(R"({"a":[{"n":8.5,"big":12345678901234567890}],"s":"x"})"));
        viewer->view()->setFocus();
        QTest::keyClick(viewer->view(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral(R"([{"n":8.5,"big":12345678901234567890}])"));
        // Containers are never edited.
        QVERIFY(!viewer->view()->canEditFocused());
    }

    // Copying a large document is written on a worker; the clipboard gets the whole JSON.
    void largeCopyOnAWorker() {
        MainWindow w;
        QByteArray doc = "[";
        for (int i = 0; i < 250000; ++i) doc += (i ? "," : "") + QByteArray::number(i);
        doc += "]";
        openAsTree(w, test::writeFile(dir_, "copy.json", doc));
        TreeViewer* viewer = w.treeViewer();
        QApplication::clipboard()->clear();
        QAction* copyAll = nullptr;
        for (QAction* a : viewer->menu()->actions()) {
            if (a->text().startsWith(QStringLiteral("Copy all nodes"))) copyAll = a;
        }
        QVERIFY(copyAll);
        copyAll->trigger();
        QCOMPARE(viewer->statusText(), QStringLiteral("Copying..."));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text().size(), doc.size(), 10000);
        QCOMPARE(QApplication::clipboard()->text().toUtf8(), doc);
    }
};

QTEST_MAIN(TreeViewerTest)
#include "tree_viewer_test.moc"
