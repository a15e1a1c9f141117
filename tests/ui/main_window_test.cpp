/*
 * Drives a real main window through its named actions, menus and status panels, then compares what
 * it shows and what it leaves in the settings. The settings are first redirected into a temporary
 * folder and emptied before each test, so a test starts as a first run and writes beforehand
 * whatever stored state it needs. Persistence is tested by letting one window go out of scope,
 * reading the stored values and building a second window. Loading files and reading the recent
 * list finish later, so those tests wait before they compare.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/row_parser.h"
#include "app/settings_store.h"
#include "support/qt_files.h"
#include "ui/filter_pane.h"
#include "ui/grid_view.h"
#include "ui/recent_menu.h"
#include "ui/style.h"

using namespace gridlark;
using namespace gridlark::ui;

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Settings and data files get separate folders, both deleted with the test object. The paths
    // checked in the recent list come from filesDir_, so they differ from run to run and are
    // built, not written out.
    QTemporaryDir settingsDir_;
    QTemporaryDir filesDir_;

    // Searches the window's children by object name, recursively. A missing action ends the whole
    // run through qFatal, so callers can use the result without a null check.
    static QAction* action(QWidget& w, const char* name) {
        auto* a = w.findChild<QAction*>(QLatin1String(name));
        if (!a) qFatal("no action %s", name);
        return a;
    }
    // Returns the captions in menu order with separators left out, so the order itself can be
    // compared. The clear command is an entry too: a filled list starts with "&Clear", an emptied
    // one gives no captions.
    static QStringList recentCaptions(MainWindow& w) {
        QStringList out;
        for (QAction* a : w.findChild<QMenu*>("mnuRecent")->actions()) {
            if (!a->isSeparator()) out << a->text();
        }
        return out;
    }
    // Keeps the event loop running while it polls. Call it after building the window and before
    // comparing entries, since the stored list is still being read when the constructor returns.
    static void waitForRecent(MainWindow& w) { QTRY_VERIFY(!w.recentMenu()->isLoading()); }
    QString makeFile(const QString& name) { return test::writeFile(filesDir_, name, "a,b\n"); }

private slots:
    // Qt Test runs this once before the other slots. The redirection has to come before the first
    // QSettings access, because init() clears whatever store is current.
    void initTestCase() {
        QVERIFY(settingsDir_.isValid());
        test::isolateSettings(settingsDir_);
    }
    // Runs before each test slot, so no key written by one test reaches the next and the order of
    // tests does not matter.
    void init() { QSettings(app::kOrganisation, app::kApplication).clear(); }

    void startTextsAndFrame() {
        MainWindow w;
        w.show();
        QVERIFY(w.windowTitle().startsWith("Gridlark 64-bit v1.0.7.0 ["));
        // The blanks after "Encoding" are part of the panel's text and must match exactly.
        const QStringList expected = {"Status", "File name", "Row/Col", "Size", "Path", "Encoding   "};
        QCOMPARE(w.saveStatusTexts(), expected);
        QCOMPARE(w.findChild<QLabel*>("lblTitle")->text(), QString("Gridlark"));
        QCOMPARE(w.findChild<QLabel*>("lblSubtitle")->text(), QString("Work with high speed csv, json, txt files"));
        QCOMPARE(w.findChild<QLabel*>("lblDragDrop")->text(), QString("Drag and Drop file here\n(csv, txt, json)"));
        QCOMPARE(w.findChild<QLabel*>("lblJSONViewer")->text(), QString("JSON Viewer"));
        QCOMPARE(w.findChild<QToolButton*>("btnCloseJSONPane")->toolTip(), QString("Close pane"));
        QVERIFY(!w.findChild<QToolButton*>("imgExportList")->isVisible());
        QCOMPARE(w.jsonPaneWidth(), 5);  // shrunk when first shown
        QCOMPARE(action(w, "acOpen")->shortcut(), QKeySequence("Ctrl+O"));
        QCOMPARE(action(w, "acRefresh")->shortcut(), QKeySequence("F5"));
        QCOMPARE(action(w, "acShowFilter")->text(), QString("Show Filter && &Find Pane"));
        QCOMPARE(action(w, "acRemoveMarks")->text(),
                 QString::fromUtf8(
                     "T\xC3\xACm ki\xE1\xBA\xBFm b\xE1\xBB\x8F d\xE1\xBA\xA5u Ti\xE1\xBA\xBFng &Vi\xE1\xBB\x87t"));
        // The settings were emptied just before, so this value can only have been written while
        // this window was being built or shown.
        QCOMPARE(app::readSetting(app::setting::kPath, app::SettingKind::Text, {}).toString(),
                 QCoreApplication::applicationFilePath());
    }

    // A narrow (or scaled) window: the panels share the bar and stay inside it, side by side.
    void statusPanelsFitANarrowWindow() {
        MainWindow w;
        w.resize(700, 500);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setStatusText(0, "Completed! Total: 10,000,000 rows. Time: 1.2 seconds");
        w.setStatusText(1, "File: a file with a rather long name of its own.csv");
        QCoreApplication::processEvents();
        // QRect::right() is the last pixel inside the panel. Starting at -1 lets the first panel
        // begin at 0; if it is 100 wide its right is 99, and the next may begin at 100 but not at
        // 99.
        int right = -1;
        for (int i = 0; i < 5; ++i) {
            const QRect g = w.statusPanel(i)->geometry();
            QVERIFY2(g.left() > right, qPrintable(QString("panel %1 overlaps the one before").arg(i)));
            right = g.right();
        }
        QVERIFY(w.statusPanel(5)->geometry().right() <= w.statusBar()->width());
        // The text needs more room than its panel has, which proves that the panels really were
        // squeezed and the checks above did not pass merely because everything fitted.
        QVERIFY(w.statusPanel(0)->width() <
                w.statusPanel(0)->fontMetrics().horizontalAdvance(w.statusPanel(0)->text()));
    }

    void menuStatesAtStart() {
        MainWindow w;
        // Checked and enabled are separate states: acShowJSONViewer starts checked here, yet is
        // also in the disabled list below.
        const struct {
            const char* name;
            bool checked;
        } checks[] = {{"acShowFilter", true}, {"acFullRowSelect", true}, {"acShowJSONViewer", true},
                      {"acStyleDark", true},  {"acStyleWindows", false}, {"acRemoveMarks", false}};
        for (const auto& c : checks) QCOMPARE(action(w, c.name)->isChecked(), c.checked);
        for (const char* disabled : {"acCloseData", "acRefresh", "acExportExcel", "acExportCSV", "acExportTXT",
                                     "acExportJSON", "acExportJSONArray2D", "acShareData", "acShowJSONViewer"}) {
            QVERIFY2(!action(w, disabled)->isEnabled(), disabled);
        }
        QVERIFY(action(w, "acOpen")->isEnabled());
        QVERIFY(!w.findChild<QMenu*>("mnuRecent")->isEnabled());
    }

    void viewOptionsPersist() {
        {
            // The inner scope destroys this window before the settings are read. Each trigger
            // flips a start state: the filter pane goes from on to "0", the marks option from off
            // to "1".
            MainWindow w;
            action(w, "acShowFilter")->trigger();
            action(w, "acRemoveMarks")->trigger();
        }
        QCOMPARE(QSettings(app::kOrganisation, app::kApplication).value("ShowFilter").toString(), QString("0"));
        QCOMPARE(QSettings(app::kOrganisation, app::kApplication).value("RemoveMarks").toString(), QString("1"));
        MainWindow again;
        QVERIFY(!action(again, "acShowFilter")->isChecked());
        QVERIFY(action(again, "acRemoveMarks")->isChecked());
        QVERIFY(action(again, "acFullRowSelect")->isChecked());  // absent: designed state
    }

    void styleSwitchPersists() {
        QCOMPARE(storedStyle(), StyleView::svDark);  // missing "Style" starts dark
        {
            MainWindow w;
            // Sets a known dark palette first, since the application's palette is shared by all
            // windows and the lightness comparison below needs a dark starting point.
            applyStyle(StyleView::svDark);
            w.doUpdateStyleView(StyleView::svDark, false);
            const QColor dark = qApp->palette().color(QPalette::Window);
            action(w, "acStyleWindows")->trigger();
            QCOMPARE(w.styleView(), StyleView::svWindows);
            QVERIFY(qApp->palette().color(QPalette::Window).lightness() > dark.lightness());
            QVERIFY(!action(w, "acStyleDark")->isChecked());
        }
        // Windows is stored as 2 and dark as 1. The fallback 0 is neither, so a value that was not
        // written would fail here.
        QCOMPARE(app::readSetting("Style", app::SettingKind::Integer, 0).toInt(), 2);
        QCOMPARE(storedStyle(), StyleView::svWindows);
        MainWindow restarted;
        restarted.doUpdateStyleView(storedStyle(), false);
        QVERIFY(action(restarted, "acStyleWindows")->isChecked());
        QVERIFY(!action(restarted, "acStyleDark")->isChecked());
        action(restarted, "acStyleDark")->trigger();
        QCOMPARE(app::readSetting("Style", app::SettingKind::Integer, 0).toInt(), 1);
    }

    void closeDataEmptiesStatusBar() {
        MainWindow w;
        w.setStatusText(0, "busy");
        // Qt ignores trigger() on a disabled action, and this one starts disabled with no data
        // loaded, so it is enabled by hand.
        action(w, "acCloseData")->setEnabled(true);
        action(w, "acCloseData")->trigger();
        for (const QString& t : w.saveStatusTexts()) QVERIFY(t.isEmpty());
        QVERIFY(!action(w, "acCloseData")->isEnabled());
        QVERIFY(!action(w, "acRefresh")->isEnabled());
        QVERIFY(w.dataInfo().files.empty());
    }

    // A table loaded and closed again leaves the commands as at a clean start; a new table starts
    // with an empty search box and empty filter boxes (an appended one keeps them); the status
    // bar's row number counts from 1, as the "No." column does.
    void aNewTableStartsCleanAndClosingDisablesItsCommands() {
        MainWindow w;
        w.show();
        // Waits for two stages, the end of loading and then an idle row parser, so that the checks
        // after a load see settled rows.
        const auto load = [&w](const QString& file, bool append) {
            w.dataInfo().hasHeaderRow = true;
            w.dataInfo().files = {file.toStdString()};
            w.doOpenSource({file}, append, false, SourceType::stUnknown);
            QVERIFY(QTest::qWaitFor([&w] { return !w.isLoading(); }, 10000));
            QVERIFY(w.rowParser()->waitIdle(10000));
        };
        const QString a = test::writeFile(filesDir_, "first.csv", "name,qty\nb,7\na,100\nc,5\n");
        const QString b = test::writeFile(filesDir_, "second.csv", "name,qty\nd,1\ne,2\n");
        load(a, false);
        for (const char* name : {"acCloseData", "acRefresh", "acExportCSV", "acShareData"})
            QVERIFY2(action(w, name)->isEnabled(), name);
        w.grid()->setCurrentIndex(w.grid()->model()->index(2, 1));
        // Model index (2, 1) is the third data row, "c,5": the row is shown as 2 + 1 = 3, while
        // the column number stays 1.
        QCOMPARE(w.statusPanel(3)->text(), QStringLiteral("3 : 1"));

        w.searchBox()->setText("zzz");
        load(b, true);  // appended: the search text stays
        QCOMPARE(w.searchBox()->text(), QStringLiteral("zzz"));
        load(b, false);  // a new table: it goes
        QVERIFY(w.searchBox()->text().isEmpty());
        QVERIFY(w.filterPane()->filledTexts().empty());
        // Two rows show that the table was replaced: the three rows of the first file and the two
        // appended ones would have made more.
        QCOMPARE(w.grid()->model()->rowCount(), 2);

        action(w, "acCloseData")->trigger();
        for (const char* name : {"acCloseData", "acRefresh", "acExportExcel", "acExportCSV", "acExportTXT",
                                 "acExportJSON", "acExportJSONArray2D", "acShareData", "acShowJSONViewer"}) {
            QVERIFY2(!action(w, name)->isEnabled(), name);
        }
    }

    void statusTextsRestore() {
        MainWindow w;
        const QStringList saved = w.saveStatusTexts();
        w.setStatusText(0, "Exporting");
        w.restoreStatusTexts(saved + QStringList{"ignored beyond the last panel"});
        QCOMPARE(w.saveStatusTexts(), saved);
    }

    void recentListLoadsAddsAndSaves() {
        const QString kept = makeFile("kept.csv");
        const QString gone = filesDir_.path() + "/gone.csv";
        // The stored form puts a line break before each entry. gone.csv is never created, so
        // loading drops it, while the web address stays without any file check.
        app::writeSetting("Recent", "\n" + kept + "\n" + gone + "\nhttp://example.org/a.json");
        {
            MainWindow w;
            waitForRecent(w);
            QVERIFY(w.findChild<QMenu*>("mnuRecent")->isEnabled());
            QCOMPARE(recentCaptions(w), (QStringList{"&Clear", kept, "http://example.org/a.json"}));
            const QString fresh = makeFile("fresh.json");
            w.addRecent(fresh);
            w.addRecent(kept.toUpper());  // already there, case ignored: not moved
            QCOMPARE(recentCaptions(w), (QStringList{"&Clear", fresh, kept, "http://example.org/a.json"}));
        }
        // Read after the window is gone. The missing file has left the stored list as well, and
        // the entry added again in capitals kept its first spelling.
        QCOMPARE(app::readSetting("Recent", app::SettingKind::Text, {}).toString(),
                 "\n" + filesDir_.path() + "/fresh.json\n" + kept + "\nhttp://example.org/a.json");

        MainWindow w;
        waitForRecent(w);
        QAction* clear = w.findChild<QAction*>("acRecentClear");
        QVERIFY(clear);
        clear->trigger();
        // Objects passed to deleteLater() go away only when the event loop handles them, and none
        // runs here. Delivering those events now makes the menu show its final entries.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(recentCaptions(w).isEmpty());
        QVERIFY(!w.findChild<QMenu*>("mnuRecent")->isEnabled());
        QCOMPARE(app::readSetting("Recent", app::SettingKind::Text, {"x"}).toString(), QString());
        w.addRecent(kept);
        QCOMPARE(recentCaptions(w), (QStringList{"&Clear", kept}));
    }

    void recentEntryAddedDuringLoadStaysOnTop() {
        const QString older = makeFile("older.csv");
        app::writeSetting("Recent", "\n" + older);
        MainWindow w;
        const QString first = makeFile("first.txt");
        w.addRecent(first);  // the command line's file, before the stored list is read
        waitForRecent(w);
        // The stored entries are placed below the one added during loading instead of replacing
        // it.
        QCOMPARE(recentCaptions(w), (QStringList{"&Clear", first, older}));
    }

    void recentMenuEntryOpensOptionsDialog() {
        app::writeSetting("Recent", "\n" + makeFile("pick.csv"));
        MainWindow w;
        waitForRecent(w);
        QList<QAction*> entries = w.findChild<QMenu*>("mnuRecent")->actions();
        QSignalSpy chosen(w.recentMenu(), &RecentMenu::entryChosen);
        // Close the modal options dialog as soon as it appears: cancelling loads nothing.
        QTimer::singleShot(0, [] {
            // Must be queued before the trigger below, which does not return while the modal
            // dialog is open. The timer fires inside the dialog's own event loop, when the dialog
            // can be found among the top-level widgets.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() == "frmOpenOptions") qobject_cast<QDialog*>(top)->reject();
            }
        });
        entries.last()->trigger();
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toString(), filesDir_.path() + "/pick.csv");
        // The panel still has its start caption, so the cancelled dialog began no load.
        QCOMPARE(w.statusPanel(0)->text(), QString("Status"));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
