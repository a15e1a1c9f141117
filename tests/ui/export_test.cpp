#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/export_job.h"
#include "app/row_parser.h"
#include "app/table_session.h"
#include "core/types/number_format.h"
#include "support/qt_files.h"
#include "ui/export_commands.h"
#include "ui/export_list.h"
#include "ui/main_window.h"

using namespace gridlark;
using namespace gridlark::ui;

class ExportTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    QTemporaryDir dir_;

    static void load(MainWindow& w, const QString& file, bool header = true) {
        w.dataInfo().hasHeaderRow = header;
        w.dataInfo().files = {file.toStdString()};
        w.doOpenSource({file}, false, false, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 10000));
        QVERIFY(w.rowParser()->waitIdle(10000));
    }
    static bool waitFinished(ExportView* view) {
        return QTest::qWaitFor([view] { return view->finished(); }, 10000);
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // The seconds of a completion text "Completed! Time: 0.1 seconds - N rows.".
    static double seconds(const QString& status) {
        const int at = status.indexOf("Time: ") + 6;
        return status.mid(at, status.indexOf(' ', at) - at).toDouble();
    }

private slots:
    void initTestCase() { test::isolateSettings(settingsDir_); }

    // Each format and encoding: the byte-order mark rule, the visible data columns, the rows in
    // display order, the completion text (data rows only, the header row not counted) and the
    // size in the title.
    void writesEachFormatWithItsMark() {
        MainWindow w;
        load(w, test::writeFile(dir_, "s.csv", "Name,Qty\nb,7\na,100\nc,5\n"));
        const struct {
            ExportFormat format;
            int codePage;
            QByteArray start;
        } cases[] = {
            {ExportFormat::csv, 65001, QByteArray("\xEF\xBB\xBF\"Name\",\"Qty\"\r\n\"b\",\"7\"\r\n")},
            {ExportFormat::csv, 1200, QByteArray("\xFF\xFE\"\0N\0", 6)},
            {ExportFormat::csv, 1252, QByteArray("\"Name\",\"Qty\"")},
            {ExportFormat::txt, 65001, QByteArray("\xEF\xBB\xBF\"Name\"\t\"Qty\"")},
            {ExportFormat::json, 65001, QByteArray("[{\"Name\":\"b\",\"Qty\":\"7\"}")},
            {ExportFormat::json, 1200, QByteArray("\xFF\xFE[\0{\0", 6)},
            {ExportFormat::jsonArray2D, 65001, QByteArray("[[\"b\",\"7\"]")},
        };
        int n = 0;
        for (const auto& c : cases) {
            const QString target = dir_.path() + QString("/out%1.x").arg(n++);
            ExportView* view = w.exports()->start(c.format, target, c.codePage);
            QVERIFY(view);
            QVERIFY(waitFinished(view));
            QVERIFY2(view->completed(), qPrintable(view->status()));
            QVERIFY2(read(target).startsWith(c.start), read(target).left(40).toHex().constData());
            QVERIFY(view->status().startsWith("Completed! Time: "));
            QVERIFY(view->status().endsWith(" - 3 rows."));
            const std::string size = formatByteSize(static_cast<std::uint64_t>(QFileInfo(target).size()));
            QCOMPARE(view->title(), QFileInfo(target).fileName() + " (" + QString::fromStdString(size) + ")");
        }
        QCOMPARE(w.exports()->list()->windowTitle(), QString("7 File(s) Exported"));

        // Rows as shown: filtered and sorted.
        // (The spy first: a sort this small may be over before sortBy returns.)
        QSignalSpy sorted(w.session(), &app::TableSession::sortChanged);
        w.session()->sortBy(2, {});
        QVERIFY(sorted.size() > 0 || sorted.wait(5000));
        const QString target = dir_.path() + "/sorted.csv";
        ExportView* view = w.exports()->start(ExportFormat::csv, target, 1252);
        QVERIFY(waitFinished(view));
        QCOMPARE(read(target), QByteArray("\"Name\",\"Qty\"\r\n\"c\",\"5\"\r\n\"b\",\"7\"\r\n\"a\",\"100\""));
    }

    // The workbook: four phases in order, the package under the chosen name, the rows the
    // "Excel 2003" limits leave out said in the completion text; a job closed before packing
    // leaves neither the workbook nor its temporary file.
    void workbookInFourPhases() {
        MainWindow w;
        QByteArray rows = "Name,Qty\n";
        for (int i = 0; i < 65540; ++i) rows += "n" + QByteArray::number(i % 50) + "," + QByteArray::number(i) + "\n";
        load(w, test::writeFile(dir_, "wb.csv", rows));
        const QString target = dir_.path() + "/wb.xls";
        ExportView* view = w.exports()->start(ExportFormat::xlsx, target, 65001, false, true);
        QSignalSpy statuses(view->job(), &app::ExportJob::statusChanged);
        QVERIFY(waitFinished(view));
        QVERIFY2(view->completed(), qPrintable(view->status()));
        QCOMPARE(view->status().section(" - ", 1),
                 QString("65,535 rows. (5 rows beyond the sheet limit were not written)"));
        QStringList seen;
        for (const QList<QVariant>& s : statuses) {
            const QString text = s.at(0).toString();
            const QString step = text.contains('%') ? text.left(text.lastIndexOf(' ')) : text;
            if (seen.isEmpty() || seen.back() != step) seen << step;
        }
        QCOMPARE(seen, (QStringList{"1/4 Reading cells data", "Filling Cells...", "2/4 Writing data to Excel file",
                                    "3/4 Adding strings to collection", "Creating Excel file...",
                                    "4/4 Creating Excel file", "Saveing file..."}));
        QVERIFY(read(target).startsWith("PK\x03\x04"));
        QVERIFY(!QFileInfo::exists(target + ".gridlark-partial"));

        const QString stopped = dir_.path() + "/stopped.xlsx";
        ExportView* closed = w.exports()->start(ExportFormat::xlsx, stopped, 65001, true);
        QTest::qWait(50);
        closed->cancel();
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(stopped));
        QVERIFY(!QFileInfo::exists(stopped + ".gridlark-partial"));
    }

    // Without a header row the same data rows are counted the same.
    void countsDataRowsWithoutAHeaderRow() {
        MainWindow w;
        load(w, test::writeFile(dir_, "n.csv", "b,7\na,100\nc,5\n"), false);
        ExportView* view = w.exports()->start(ExportFormat::csv, dir_.path() + "/n-out.csv", 65001);
        QVERIFY(waitFinished(view));
        QVERIFY(view->status().endsWith(" - 3 rows."));
    }

    // Paused time is not counted; cancelling leaves what was written and no report; two jobs run
    // side by side with the caption counting them; Pause all / Continue all; Cancel all keeps
    // completed views; a job that cannot create its file shows the error on two lines.
    void pauseCancelAndTheList() {
        MainWindow w;
        QByteArray rows = "Name,Qty\n";
        for (int i = 0; i < 3000; ++i) rows += "n" + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
        load(w, test::writeFile(dir_, "big.csv", rows));

        // Started paused: each writer waits before its first block of rows.
        ExportView* first = w.exports()->start(ExportFormat::csv, dir_.path() + "/p1.csv", 65001, true);
        ExportView* second = w.exports()->start(ExportFormat::csv, dir_.path() + "/p2.csv", 65001, true);
        ExportList* list = w.exports()->list();
        QCOMPARE(list->windowTitle(), QString("2 Files Exporting"));
        QVERIFY(w.exports()->running());
        QCOMPARE(first->button()->text(), QString("Continue"));

        // Closed while jobs run, the list only hides; the window's icon shows it again.
        list->show();
        list->close();
        QVERIFY(w.exports()->list() == list && list->isHidden());
        w.exports()->showList();
        QVERIFY(list->isVisible());
        list->pauseAllAction()->trigger();  // both paused already: only the item's text changes
        QCOMPARE(list->pauseAllAction()->text(), QString("Continue all"));
        QTest::qWait(1200);
        list->pauseAllAction()->trigger();
        QCOMPARE(list->pauseAllAction()->text(), QString("Pause all"));
        QVERIFY(waitFinished(first));
        QVERIFY(waitFinished(second));
        QVERIFY2(seconds(first->status()) < 1.0, qPrintable(first->status()));
        QCOMPARE(list->windowTitle(), QString("2 File(s) Exported"));

        // Cancelled while paused: the view goes, the partial file stays.
        ExportView* third = w.exports()->start(ExportFormat::csv, dir_.path() + "/p3.csv", 65001, true);
        QTest::qWait(50);
        third->cancel();
        QCOMPARE(list->count(), 2);
        QTest::qWait(100);
        QVERIFY(QFileInfo::exists(dir_.path() + "/p3.csv"));
        QVERIFY(QFileInfo(dir_.path() + "/p3.csv").size() < QFileInfo(dir_.path() + "/p1.csv").size());

        // A file that cannot be created: the error, on two lines; the list counts it as open.
        ExportView* failed = w.exports()->start(ExportFormat::csv, dir_.path() + "/no/such/folder/x.csv", 65001);
        QVERIFY(waitFinished(failed));
        QVERIFY(failed->isError());
        QVERIFY2(failed->status().startsWith("ERROR: Cannot create file"), qPrintable(failed->status()));
        QVERIFY(failed->status().endsWith("\r\nMay be out of memory."));
        QCOMPARE(failed->button()->text(), QString("Cancel"));
        QCOMPARE(list->windowTitle(), QString("1 File Exporting"));
        QVERIFY(!w.exports()->running());

        // Cancel all: the failed view goes, the completed ones stay.
        list->cancelAllAction()->trigger();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->windowTitle(), QString("2 File(s) Exported"));
        // Deleting asks first: no keeps the file and its view; a view's "Delete file" names it.
        QStringList asked;
        bool answer = false;
        list->setDeleteQuestion([&](const QString& what) {
            asked << what;
            return answer;
        });
        QAction* deleteOne = nullptr;
        for (QAction* a : list->view(0)->menu()->actions())
            if (a->text() == QStringLiteral("Delete file")) deleteOne = a;
        QVERIFY(deleteOne);
        deleteOne->trigger();
        list->deleteAllAction()->trigger();
        QCOMPARE(asked.size(), 2);
        QVERIFY2(asked[0].startsWith(QStringLiteral("the file \"p")), qPrintable(asked[0]));
        QCOMPARE(asked[1], QStringLiteral("the 2 exported files"));
        QCOMPARE(list->count(), 2);
        QVERIFY(QFileInfo::exists(dir_.path() + "/p1.csv"));
        // Delete all, answered yes: the files and their views go.
        answer = true;
        list->deleteAllAction()->trigger();
        QCOMPARE(list->count(), 0);
        QVERIFY(!QFileInfo::exists(dir_.path() + "/p1.csv"));
        QVERIFY(!QFileInfo::exists(dir_.path() + "/p2.csv"));
    }

    // Automatic shutdown: armed while a job runs (the caption says so), requested through the
    // injected command when the last job ends, which also raises the cancel flag. A failing
    // request shows "Shutdown Error".
    void shutdownWhenFinished() {
        MainWindow w;
        load(w, test::writeFile(dir_, "d.csv", "Name\na\nb\n"));
        ExportView* view = w.exports()->start(ExportFormat::csv, dir_.path() + "/d-out.csv", 65001, true);
        ExportList* list = w.exports()->list();
        int requests = 0;
        list->setShutdownCommand([&requests] {
            ++requests;
            return false;
        });
        list->shutdownAction()->trigger();
        QCOMPARE(list->windowTitle(), QString("1 File Exporting [Shutdown later]"));
        view->resume();
        QVERIFY(waitFinished(view));
        QCOMPARE(requests, 1);
        QCOMPARE(list->windowTitle(), QString("Shutdown Error"));
        QVERIFY(w.cancelFlag().load());
    }

    // The window does not close while a job runs; the application-wide cancel flag (raised when
    // the program ends) turns a running job into "Can not read data.", in the error log too;
    // destroying the window waits for the job's worker.
    void closingTheWindowWhileJobsRun() {
        auto* w = new MainWindow;
        QStringList messages;
        w->setMessageSink([&messages](const QString& m) { messages << m; });
        load(*w, test::writeFile(dir_, "c.csv", "Name\na\nb\nc\n"));
        ExportView* view = w->exports()->start(ExportFormat::csv, dir_.path() + "/c-out.csv", 65001, true);
        QVERIFY(!w->close());
        QCOMPARE(messages.size(), 1);
        QVERIFY(
            messages[0].startsWith("You cannot close application while some files are in the process of exporting."));
        w->cancelFlag() = true;
        QVERIFY(waitFinished(view));
        QCOMPARE(view->status(), QString("ERROR: Can not read data."));
        w->exports()->start(ExportFormat::csv, dir_.path() + "/c-out2.csv", 65001, true);
        delete w;  // the paused job ends with the window
    }

    // The proposed name: the source's name with the date and time; a JSON array of arrays cannot
    // be exported as a data table (said before any dialog).
    void proposedNameAndTheDataTableRefusal() {
        MainWindow w;
        QStringList messages;
        w.setMessageSink([&messages](const QString& m) { messages << m; });
        load(w, test::writeFile(dir_, "grid.json", "[[\"a\",\"b\"],[\"1\",\"2\"]]"));
        const QString name = w.exports()->proposedName(".json");
        QVERIFY2(QRegularExpression(QRegularExpression::escape(dir_.path()) +
                                    "/grid \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.json")
                     .match(name)
                     .hasMatch(),
                 qPrintable(name));
        w.exports()->run(ExportFormat::json);
        QCOMPARE(messages, QStringList{"This data structure is not support this format."});
        QVERIFY(!w.exports()->list());
    }
};

QTEST_MAIN(ExportTest)
#include "export_test.moc"
