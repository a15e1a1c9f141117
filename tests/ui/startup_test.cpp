/*
 * Runs runGridlark() inside the test process and checks how it treats command-line parameters, the
 * options dialog and a termination signal. StartupHooks stand in for the message box and the event
 * loop: start() collects the messages and copies the window's state into an Outcome, which the
 * tests compare after the program has returned. Settings are cleared before each test, so the
 * recent list starts empty.
 */
#include "ui/startup.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "app/settings_store.h"
#include "core/reading/preamble.h"
#include "support/qt_files.h"
#include "ui/main_window.h"
#include "ui/recent_menu.h"
#include "ui/table_model.h"

using namespace gridlark;
using namespace gridlark::ui;

class StartupTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    QTemporaryDir filesDir_;
    QElapsedTimer clock_;

    // The -1 defaults are not results a test expects, so a value that was never filled in shows up
    // in a comparison.
    struct Outcome {
        int exitCode = -1;
        QStringList messages;
        bool ran = false;
        std::vector<std::string> files;
        int separator = 0;
        int encoding = -1;
        QString status;
        QStringList recent;
        QStringList firstRow;
    };

    // The window is read inside the run hook, while it is surely alive. Codes 98 and 99 tell which
    // wait timed out, the file load or the recent list; fields after that point keep their
    // defaults.
    Outcome start(const QStringList& params) {
        Outcome out;
        StartupHooks hooks;
        hooks.message = [&out](StartupHooks::Box, const QString& text) { out.messages << text; };
        hooks.run = [&out](MainWindow& w) -> int {
            out.ran = true;
            if (!QTest::qWaitFor([&w] { return !w.isLoading(); }, 10000)) return 98;
            if (w.tableModel()) {
                for (int c = 0; c < w.tableModel()->columnCount(); ++c) {
                    out.firstRow << w.tableModel()->index(0, c).data().toString();
                }
            }
            out.files = w.dataInfo().files;
            out.separator = w.dataInfo().separator;
            out.encoding = w.encoding();
            out.status = w.statusPanel(0)->text();
            if (!QTest::qWaitFor([&w] { return !w.recentMenu()->isLoading(); }, 5000)) return 99;
            for (const auto& t : w.recentMenu()->list().texts()) out.recent << QString::fromStdString(t);
            return 0;
        };
        // Qt allows one application object per process, so every simulated start shares qApp.
        out.exitCode = runGridlark(*qApp, params, clock_, hooks);
        return out;
    }
    QString makeFile(const QString& name, const QByteArray& bytes) { return test::writeFile(filesDir_, name, bytes); }
    // Answers the open-options dialog as soon as it shows.
    static void answerOptionsDialog(bool accept) {
        // The timer fires once, in the next event loop to run, which is meant to be the dialog's
        // own. It must therefore be armed before each start() that opens the dialog, or that call
        // would wait for a user.
        QTimer::singleShot(0, [accept] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(top);
                if (dialog && top->objectName() == "frmOpenOptions") accept ? dialog->accept() : dialog->reject();
            }
        });
    }

private slots:
    void initTestCase() {
        clock_.start();
        test::isolateSettings(settingsDir_);
    }
    // Qt Test calls this before every test function but after initTestCase(). That order matters:
    // clear() wipes all settings of the program, so they must be isolated first.
    void init() { QSettings(app::kOrganisation, app::kApplication).clear(); }

    void parametersWithoutUsableFileEndTheProgram() {
        // A file of an unsupported kind and an option without a file end alike: one message, exit
        // code 1, and the run hook is never reached.
        for (const QStringList& params : {QStringList{"readme.md"}, QStringList{"-o"}}) {
            const Outcome out = start(params);
            QCOMPARE(out.exitCode, 1);
            QCOMPARE(out.messages, QStringList{"File is invalid."});
            QVERIFY(!out.ran);
        }
    }

    // SIGTERM ends the program as closing its window does: the message loop returns and the
    // recent list is saved.
    void terminationClosesTheProgram() {
        const QString file = makeFile("t.csv", "a,b\n1,2\n");
        StartupHooks hooks;
        hooks.run = [](MainWindow& w) -> int {
            if (!QTest::qWaitFor([&w] { return !w.isLoading() && !w.recentMenu()->isLoading(); }, 10000)) return 98;
            // raise() returns after the signal handler has run, so the request to end arrives
            // before exec() starts and must still stop it.
            raise(SIGTERM);
            return qApp->exec();
        };
        QCOMPARE(runGridlark(*qApp, {file}, clock_, hooks), 0);
        const QString recent = QSettings(app::kOrganisation, app::kApplication).value("Recent").toString();
        QVERIFY2(recent.contains("t.csv"), qPrintable(recent));
    }

    void noParametersOpenTheEmptyWindow() {
        const Outcome out = start({});
        QVERIFY(out.ran);
        QVERIFY(out.messages.isEmpty());
        QVERIFY(out.files.empty());
        QCOMPARE(out.status, QString("Status"));
    }

    void firstFileDecidesSeparatorAndEncoding() {
        // The length is explicit because of the zero bytes: 2 for the mark, 10 for the first line
        // and 6 for the second make 18. The split before the 1 keeps the preceding \0 from being
        // read as the octal escape \01.
        const QString txt = makeFile("a.txt", QByteArray("\xFF\xFE"
                                                         "a\0\t\0b\0\r\0\n\0"
                                                         "1\0\t\0\xE9\0",
                                                         18));
        const QString csv = makeFile("b.csv", "x,y\n");
        // The unknown switch -x must be neither taken for a file nor reported as an error that
        // stops the start.
        Outcome out = start({txt, "-x"});
        QVERIFY(out.ran);
        QCOMPARE(out.exitCode, 0);
        QCOMPARE(out.files, (std::vector<std::string>{txt.toStdString()}));
        QCOMPARE(out.separator, 9);
        QCOMPARE(out.encoding, kCodePageUtf16LE);
        QVERIFY2(out.status.startsWith("Completed! Total: 1 rows."), qPrintable(out.status));
        // Three cells for two fields: the file's second line holds 1 and é, and the model adds one
        // more cell, also 1, before the é. The byte E9 of UTF-16LE is C3 A9 in UTF-8.
        QCOMPARE(out.firstRow, (QStringList{"1", "1", QString::fromUtf8("\xC3\xA9")}));
        QCOMPARE(out.recent, QStringList{txt});

        out = start({csv, "a.txt"});  // a.txt is relative to the folder of b.csv
        QCOMPARE(out.files, (std::vector<std::string>{csv.toStdString(), txt.toStdString()}));
        // The second file is UTF-16 with tabs, yet comma and UTF-8 are expected, because b.csv
        // comes first.
        QCOMPARE(out.separator, 44);
        QCOMPARE(out.encoding, kCodePageUtf8);  // no mark

        // A relative name alone is in the current directory.
        const QString before = QDir::currentPath();
        // The old directory is restored before the comparison, since a failing QCOMPARE leaves the
        // function at once and later tests would run in the wrong folder.
        QDir::setCurrent(QFileInfo(txt).path());
        out = start({"a.txt"});
        QDir::setCurrent(before);
        QCOMPARE(out.files, (std::vector<std::string>{txt.toStdString()}));
    }

    void optionsDialogFirstWithDashO() {
        const QString csv = makeFile("c.csv", "x,y\n");
        answerOptionsDialog(false);
        // The switch works in either case: -O here, -o below. Cancelling counts as a normal end,
        // hence exit code 0.
        Outcome out = start({csv, "-O"});
        QCOMPARE(out.exitCode, 0);
        QVERIFY(!out.ran);  // cancelled: the program ends without a message
        QVERIFY(out.messages.isEmpty());

        answerOptionsDialog(true);
        out = start({csv, "-o"});
        QVERIFY(out.ran);
        QCOMPARE(out.files, (std::vector<std::string>{csv.toStdString()}));
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
