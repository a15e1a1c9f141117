#include "app/table_session.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/row_parser.h"
#include "core/table/table.h"

namespace gridlark::app {
namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray numbers(int rows) {
    QByteArray text = "id,name\n";
    for (int i = 1; i <= rows; ++i) text += QByteArray::number(i) + ",n" + QByteArray::number(i) + "\n";
    return text;
}

bool loadAndWait(TableSession& session, const QStringList& files, bool append = false) {
    QSignalSpy finished(&session, &TableSession::loadFinished);
    std::vector<std::string> names;
    for (const QString& f : files) names.push_back(f.toStdString());
    session.open(names, append, false, SourceType::stUnknown, DataInfo{}, 0);
    if (!finished.wait(20000)) return false;
    return !session.rowParser() || session.rowParser()->waitIdle(20000);
}

// The first data cell of every shown row after the header, in display order.
QStringList firstCells(const TableSession& session) {
    QStringList out;
    const TableSnapshot s = session.snapshot();
    const std::vector<std::int64_t> rows = s.rows();
    std::string scratch;
    for (std::size_t i = 1; i < rows.size(); ++i)
        out << QString::fromStdString(std::string(s.table->cell(rows[i], 0, scratch)));
    return out;
}

// A load through the session, without a window: status texts, the rows shown in steps up to the
// table's rows, columns and the full pass; an append adds the further source's rows.
TEST(TableSession, LoadsAndAppendsWithoutAWindow) {
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.csv", numbers(3));
    const QString b = writeFile(dir, "b.csv", "id,name\n4,n4\n");
    TableSession session;
    QMap<int, QString> panels;
    QObject::connect(&session, &TableSession::statusText, [&](int panel, const QString& t) { panels[panel] = t; });
    qint64 shown = -1;
    QObject::connect(&session, &TableSession::rowsShown, [&](qint64 count, bool) { shown = count; });
    QSignalSpy columns(&session, &TableSession::columnsChanged);
    QSignalSpy completed(&session, &TableSession::loadCompleted);

    ASSERT_TRUE(loadAndWait(session, {a}));
    EXPECT_TRUE(panels[0].startsWith("Completed! Total: 3 rows. Time: ")) << panels[0].toStdString();
    EXPECT_EQ(panels[1], "File: a.csv");
    EXPECT_EQ(shown, 3);
    EXPECT_GE(columns.size(), 1);
    ASSERT_EQ(completed.size(), 1);
    EXPECT_TRUE(completed.at(0).at(0).toString().endsWith("Original dataset: 2 columns 3 rows"));
    EXPECT_EQ(session.table()->fields()[1].dataType, DataType::dtDouble);  // the full pass detected it
    EXPECT_EQ(session.loadFiles(), std::vector<std::string>{a.toStdString()});

    ASSERT_TRUE(loadAndWait(session, {b}, true));
    EXPECT_EQ(session.table()->rowCount(), 4);
    EXPECT_EQ(shown, 4);
}

// A header line of a megabyte or more becomes columns on a worker; the load ends once they are
// in, with its rows and types as for any file.
TEST(TableSession, VeryWideHeaderBuildsItsColumnsAside) {
    QTemporaryDir dir;
    const int columns = 150000;
    QByteArray header, row;
    for (int c = 0; c < columns; ++c) {
        header += (c ? ",col" : "col") + QByteArray::number(c);
        row += (c ? "," : "") + QByteArray::number(c);
    }
    ASSERT_GE(header.size(), 1 << 20);
    TableSession session;
    QSignalSpy changed(&session, &TableSession::columnsChanged);
    ASSERT_TRUE(loadAndWait(session, {writeFile(dir, "wide.csv", header + "\n" + row + "\n" + row + "\n")}));
    EXPECT_FALSE(session.isLoading());
    EXPECT_EQ(session.table()->rowCount(), 2);
    ASSERT_EQ(session.table()->colCount(), columns);
    EXPECT_EQ(session.table()->fields()[columns].fieldName, "col149999");
    EXPECT_EQ(session.table()->fields()[columns].dataType, DataType::dtDouble);
    EXPECT_GE(changed.size(), 1);

    // Closed while the columns are built: the old table's columns never reach the new one.
    session.open({writeFile(dir, "wide2.csv", header + "\n" + row + "\n").toStdString()}, false, false,
                 SourceType::stUnknown, DataInfo{}, 0);
    session.close();
    ASSERT_TRUE(loadAndWait(session, {writeFile(dir, "small.csv", numbers(2))}));
    EXPECT_EQ(session.table()->colCount(), 2);
    QTest::qWait(300);  // a build of the closed file that ends now changes nothing
    EXPECT_EQ(session.table()->colCount(), 2);
}

// Lines whose quote never closed are counted in the status and its hint, across appended sources.
TEST(TableSession, TellsOfLinesWithAnUnclosedQuote) {
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.csv", "id,name\n1,\"open\n2,x\n");
    const QString b = writeFile(dir, "b.csv", "id,name\n3,\"open too\n4,x\n");
    TableSession session;
    QMap<int, QString> panels;
    QObject::connect(&session, &TableSession::statusText, [&](int panel, const QString& t) { panels[panel] = t; });
    QSignalSpy completed(&session, &TableSession::loadCompleted);
    ASSERT_TRUE(loadAndWait(session, {a, b}));
    EXPECT_EQ(session.table()->rowCount(), 4);
    EXPECT_TRUE(panels[0].endsWith(". 2 lines with an unclosed quote were read as plain text"))
        << panels[0].toStdString();
    ASSERT_EQ(completed.size(), 1);
    EXPECT_TRUE(completed.at(0).at(0).toString().endsWith("\n2 lines with an unclosed quote were read as plain text"));

    ASSERT_TRUE(loadAndWait(session, {writeFile(dir, "c.csv", numbers(2))}));
    EXPECT_FALSE(panels[0].contains("unclosed")) << panels[0].toStdString();
}

// What another thread reads stays whole after Close Data and after another load: the session
// gives the reader the table by shared reference and takes a new one itself.
TEST(TableSession, SnapshotsOutliveCloseAndReload) {
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.csv", numbers(5));
    TableSession session;
    QSignalSpy replaced(&session, &TableSession::tableReplaced);
    ASSERT_TRUE(loadAndWait(session, {a}));
    const TableSnapshot snapshot = session.snapshot();
    const std::vector<std::int64_t> rows = snapshot.rows();
    ASSERT_EQ(rows.size(), 6u);  // the header row and five rows
    session.close();
    EXPECT_EQ(replaced.size(), 1);
    EXPECT_EQ(session.table()->storedRows(), 0);
    std::string scratch;
    EXPECT_EQ(snapshot.table->cell(rows[5], 1, scratch), "n5");

    ASSERT_TRUE(loadAndWait(session, {writeFile(dir, "b.csv", "x\n1\n")}));
    EXPECT_NE(session.table(), snapshot.table);
    EXPECT_EQ(snapshot.table->cell(rows[1], 0, scratch), "1");
    EXPECT_EQ(snapshot.table->rowCount(), 5);
}

// Filter runs: the newest run owns the rows shown; no condition shows every row again.
TEST(TableSession, NewestFilterRunWins) {
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.csv", numbers(30000));
    TableSession session;
    ASSERT_TRUE(loadAndWait(session, {a}));
    QSignalSpy finished(&session, &TableSession::filterFinished);
    qint64 shown = -1;
    QObject::connect(&session, &TableSession::rowsShown, [&](qint64 count, bool) { shown = count; });
    FilterOptions options;
    session.filter("n1", {}, options);  // replaced before it can end
    session.filter("n29999", {}, options);
    ASSERT_TRUE(finished.wait(20000));
    QTest::qWait(50);  // any late result of the first run would arrive here
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(session.table()->visibleCount(), 2);  // the header row and the match
    EXPECT_FALSE(session.isFiltering());

    session.filter("", {}, options);
    EXPECT_EQ(shown, 30000);
    EXPECT_FALSE(session.table()->isFiltered());
}

// A header click sorts on a worker; the same column again reverses (stable both ways, also after
// an edit); snapshots follow the display order; a filter shows its rows anew, unsorted.
TEST(TableSession, SortsReversesAndDropsTheSortOnFilter) {
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.csv", "id,name\n1,b\n2,C\n3,a\n4,B\n");
    TableSession session;
    ASSERT_TRUE(loadAndWait(session, {a}));
    QSignalSpy sorted(&session, &TableSession::sortChanged);
    const auto ids = [&session] { return firstCells(session); };
    session.sortBy(2, {});
    ASSERT_TRUE(sorted.wait(10000));
    EXPECT_EQ(session.sortColumn(), 2);
    EXPECT_FALSE(session.sortDescending());
    EXPECT_EQ(ids(), (QStringList{"3", "1", "4", "2"}));  // a, b, B, C: equal texts keep file order
    session.sortBy(2, {});
    ASSERT_TRUE(sorted.wait(10000));
    EXPECT_TRUE(session.sortDescending());
    EXPECT_EQ(ids(), (QStringList{"2", "1", "4", "3"}));
    session.sortBy(2, {});  // turned round again: equal texts still in file order
    ASSERT_TRUE(sorted.wait(10000));
    EXPECT_EQ(ids(), (QStringList{"3", "1", "4", "2"}));
    // After an edit the same column sorts anew (turning the old order round would miss it).
    session.noteEdit();
    session.table()->setCell(3, 1, "z");
    session.sortBy(2, {});
    ASSERT_TRUE(sorted.wait(10000));
    EXPECT_EQ(ids(), (QStringList{"3", "2", "1", "4"}));
    session.sortBy(1, {});
    ASSERT_TRUE(sorted.wait(10000));
    EXPECT_EQ(ids(), (QStringList{"1", "2", "3", "4"}));

    session.sortBy(2, {});
    ASSERT_TRUE(sorted.wait(10000));
    const TableSnapshot before = session.snapshot();
    QSignalSpy filtered(&session, &TableSession::filterFinished);
    session.filter("b", {}, {});
    ASSERT_TRUE(filtered.wait(10000));
    EXPECT_EQ(before.rows(), (std::vector<std::int64_t>{0, 1, 4, 2, 3}));  // b, B, C, z: as it was
    EXPECT_EQ(session.sortColumn(), -1);
    EXPECT_EQ(ids(), (QStringList{"1", "4"}));
    session.sortBy(2, {});
    session.unsort();  // replaces the running sort
    QTest::qWait(50);
    EXPECT_EQ(session.sortColumn(), -1);
    EXPECT_EQ(ids(), (QStringList{"1", "4"}));
}

// A click on one header after another sorts by the second with the first's order among equal
// rows, the way a two-level sort is built; the same header again turns that order round.
TEST(TableSession, ASecondColumnKeepsTheFirstOrderAmongEqualRows) {
    QTemporaryDir dir;
    const QString a =
        writeFile(dir, "a.csv", "id,name,city,qty\n1,Zed,Hanoi,5\n2,anna,Hue,3\n3,Bob,Hanoi,5\n4,Cy,hue,3\n");
    TableSession session;
    ASSERT_TRUE(loadAndWait(session, {a}));
    QSignalSpy sorted(&session, &TableSession::sortChanged);
    const struct {
        int column;
        QStringList ids;
    } clicks[] = {
        {2, {"2", "3", "4", "1"}},                             // Name: anna, Bob, Cy, Zed
        {3, {"3", "1", "2", "4"}},                             // City: Hanoi (Bob, Zed), Hue (anna, Cy)
        {3, {"2", "4", "3", "1"}},                             // City descending: Hue (anna, Cy), Hanoi (Bob, Zed)
        {4, {"2", "4", "3", "1"}},                             // Qty (kept numbers): 3 (Hue's), 5 (Hanoi's), as shown
        {2, {"2", "3", "4", "1"}}, {4, {"2", "4", "3", "1"}},  // 3: anna, Cy; 5: Bob, Zed
        {4, {"3", "1", "2", "4"}},                             // descending, equal rows still in Name order
    };
    for (const auto& click : clicks) {
        session.sortBy(click.column, {});
        ASSERT_TRUE(sorted.wait(10000));
        EXPECT_EQ(firstCells(session), click.ids) << click.column;
    }
}

// A number column clicked again sorts anew from the numbers the first sort kept (it keeps no
// ties): equal values stay in file order in both directions.
TEST(TableSession, NumberColumnTurnsWithTiesInFileOrder) {
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.csv", "id,qty\n1,5\n2,3\n3,5\n4,7\n5,3\n");
    TableSession session;
    ASSERT_TRUE(loadAndWait(session, {a}));
    QSignalSpy sorted(&session, &TableSession::sortChanged);
    const QStringList up{"2", "5", "1", "3", "4"}, down{"4", "1", "3", "2", "5"};
    for (const QStringList& expected : {up, down, up}) {
        session.sortBy(2, {});
        ASSERT_TRUE(sorted.wait(10000));
        EXPECT_EQ(firstCells(session), expected);
    }
}

// A load that cannot start is reported; the session stays usable.
TEST(TableSession, FailedLoadIsReported) {
    QTemporaryDir dir;
    TableSession session;
    QSignalSpy failed(&session, &TableSession::loadFailed);
    session.open({(dir.path() + "/missing.csv").toStdString()}, false, false, SourceType::stUnknown, DataInfo{}, 0);
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_TRUE(failed.at(0).at(0).toString().startsWith("Cannot open file"));
    EXPECT_FALSE(session.isLoading());
    ASSERT_TRUE(loadAndWait(session, {writeFile(dir, "a.csv", numbers(2))}));
    EXPECT_EQ(session.table()->rowCount(), 2);
}

}  // namespace
}  // namespace gridlark::app
