#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "app/row_parser.h"
#include "app/share_server.h"
#include "support/qt_files.h"
#include "support/share_client.h"
#include "ui/filter_pane.h"
#include "ui/main_window.h"
#include "ui/share_window.h"

using namespace gridlark;
using namespace gridlark::ui;

using test::fetchShare;

class ShareTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    QTemporaryDir dir_;

private slots:
    void initTestCase() { test::isolateSettings(settingsDir_); }

    // The window: links from the port typed (also before starting), Start serving what the grid
    // shows (filtered too), a port in use reported, closing a running share asked first.
    void sharingTheGrid() {
        MainWindow w;
        const QString file = test::writeFile(dir_, "s.csv", "Name,Qty\nb,7\na,100\nc,5\n");
        w.dataInfo().files = {file.toStdString()};
        w.doOpenSource({file}, false, false, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 10000));
        QVERIFY(w.rowParser()->waitIdle(10000));

        w.openShareWindow();
        ShareWindow* share = w.shareWindow();
        QVERIFY(share);
        // Ports that are none (0 would listen on a port the links do not name) are refused.
        for (const char* text : {"0", "65536", "-1", "http"}) {
            share->portEdit()->setText(text);
            share->toggle();
            QVERIFY2(!share->running(), text);
            QCOMPARE(share->status(), QString("Error: the port must be a number from 1 to 65535"));
        }
        // A port the test holds first, so that starting there fails.
        app::ShareServer holder;
        QCOMPARE(holder.start("127.0.0.1", 0), std::string());
        share->portEdit()->setText(QString::number(holder.port()));
        QCOMPARE(share->linkText(0), QString("Get JSON: http://localhost:%1/gridlark?d=json").arg(holder.port()));
        share->toggle();
        QVERIFY(!share->running());
        QVERIFY2(share->status().startsWith("Error: "), qPrintable(share->status()));
        int port = holder.port();
        holder.stop();

        share->toggle();
        for (int attempt = 0; attempt < 3 && !share->running(); ++attempt) {
            // Another test process took the freed port meanwhile: one more free port.
            QCOMPARE(holder.start("127.0.0.1", 0), std::string());
            port = holder.port();
            holder.stop();
            share->portEdit()->setText(QString::number(port));
            share->toggle();
        }
        QVERIFY(share->running());
        QCOMPARE(share->status(), QString("Server is running..."));
        QVERIFY(share->linkText(1).contains("<a href="));
        QCOMPARE(fetchShare(port, "?d=json"),
                 std::string(R"([{"Name":"b","Qty":"7"},{"Name":"a","Qty":"100"},{"Name":"c","Qty":"5"}])"));

        w.filterPane()->box(2)->setText(">6");
        w.applyFilter();
        QVERIFY(QTest::qWaitFor([&w] { return !w.isFiltering(); }, 10000));
        QCOMPARE(fetchShare(port, "?d=txt"), std::string("\"Name\"\t\"Qty\"\r\n\"b\"\t\"7\"\r\n\"a\"\t\"100\""));

        // Requests keep coming while another file loads: each gets the old table or the new one
        // as far as the grid shows it then (nothing before its columns exist, then its first rows,
        // whole), never a failure or a mix.
        QByteArray big = "Name,Qty\n";
        for (int i = 0; i < 200000; ++i) big += "n" + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
        const QString second = test::writeFile(dir_, "big.csv", big);
        std::atomic<bool> loading{true};
        std::atomic<int> answered{0}, broken{0};
        std::thread client([&] {
            while (loading) {
                const std::string body = fetchShare(port, "?d=csv");
                // Nothing while the new table has no columns yet (the grid shows none either).
                bool fine = body.empty() || body == "\"Name\",\"Qty\"\r\n\"b\",\"7\"\r\n\"a\",\"100\"";
                if (!fine) {
                    // The new table's first k rows: n0..n(k-1), in order, every line whole.
                    std::string expected = "\"Name\",\"Qty\"";
                    for (int i = 0; expected.size() < body.size(); ++i) {
                        expected += "\r\n\"n" + std::to_string(i) + "\",\"" + std::to_string(i) + "\"";
                    }
                    fine = expected == body;
                }
                ++(fine ? answered : broken);
            }
        });
        w.dataInfo().files = {second.toStdString()};
        w.doOpenSource({second}, false, false, SourceType::stUnknown);
        QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 20000));
        QTest::qWait(200);
        loading = false;
        client.join();
        QVERIFY(answered > 0);
        QCOMPARE(broken.load(), 0);
        QVERIFY(fetchShare(port, "?d=txt").find("\"n199999\"\t\"199999\"") != std::string::npos);

        int asked = 0;
        bool answer = false;
        share->setStopQuestion([&] {
            ++asked;
            return answer;
        });
        QVERIFY(!share->close());
        QCOMPARE(asked, 1);
        QVERIFY(share->running());
        answer = true;
        QVERIFY(share->close());
        QTRY_VERIFY(!w.shareWindow());  // destroyed once closed
        QCOMPARE(fetchShare(port, ""), std::string("(failed)"));
    }

    // Closing the main window while sharing asks there: no keeps the whole program (main window
    // and share) as it was, yes stops the share and closes; a termination signal stops the share
    // without a question.
    void closingTheProgramWhileSharing() {
        for (const bool answer : {false, true}) {
            MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.openShareWindow();
            ShareWindow* share = w.shareWindow();
            int asked = 0;
            share->setStopQuestion([&] {
                ++asked;
                return answer;
            });
            QVERIFY(test::startShare(*share) > 0);
            const bool closed = w.close();
            QCOMPARE(asked, 1);
            QCOMPARE(closed, answer);
            QCOMPARE(w.isVisible(), !answer);
            QCOMPARE(share->running(), !answer);
        }
        MainWindow w;
        w.openShareWindow();
        ShareWindow* share = w.shareWindow();
        int asked = 0;
        share->setStopQuestion([&] {
            ++asked;
            return false;
        });
        QVERIFY(test::startShare(*share) > 0);
        w.endForTermination();
        QVERIFY(!share->running());
        QCOMPARE(asked, 0);
    }
};

QTEST_MAIN(ShareTest)
#include "share_test.moc"
