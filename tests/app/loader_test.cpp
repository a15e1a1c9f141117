/*
 * Writes a generated JSON document to a temporary folder, loads it with a Loader and compares the
 * signals sent on the way with the table that results. Lambdas and spies are connected before
 * start, so no early text is lost, and the test then waits in the event loop for finished. Only
 * after that are the gathered texts, header and counts checked.
 */
#include "app/loader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/table/table.h"

namespace gridlark::app {
namespace {

// The progress a JSON load reports: its status texts in order, the rows made visible at 50, 100
// and every 50,000, the header before the first row, the key path at the end.
TEST(Loader, JsonProgressTextsAndRefreshes) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/orders.json";
    {
        // The inner block ends the life of the QFile, so its buffered bytes are on disk before the
        // loader opens the file.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray doc = R"({"status":"ok","orders":[)";
        // 120,000 records pass the marks at 50,000 and 100,000 but not 150,000, which fixes the
        // number of refreshes expected below.
        for (int i = 0; i < 120000; ++i) {
            if (i) doc += ',';
            doc += R"({"id":)" + QByteArray::number(i) + R"(,"name":"n)" + QByteArray::number(i) + "\"}";
        }
        doc += "]}";
        f.write(doc);
    }
    auto table = std::make_shared<Table>();
    Loader loader;
    QStringList texts, keyPath;
    int refreshes = 0;
    QObject::connect(&loader, &Loader::statusText, [&](quint64, int panel, const QString& t) {
        if (panel == 0) texts << t;
        if (panel == 4) keyPath << t;
    });
    QObject::connect(&loader, &Loader::rowsAvailable, [&](quint64) { ++refreshes; });
    QStringList header;
    QObject::connect(&loader, &Loader::jsonHeader, [&](quint64, const QStringList& names) { header = names; });
    QSignalSpy read(&loader, &Loader::jsonRead);
    QSignalSpy finished(&loader, &Loader::finished);
    LoadRequest request;
    request.files = {file.toStdString()};
    // The request names neither the format nor the key "orders": the loader has to find both from
    // the content.
    request.sourceType = SourceType::stUnknown;
    request.info.autoFindArrayJSON = true;
    loader.start(table, request);
    ASSERT_TRUE(finished.wait(30000));

    EXPECT_EQ(texts.mid(0, 2), (QStringList{"Parsing JSON...", "Reading..."}));
    EXPECT_TRUE(texts.contains("Reading 50,000 rows...")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Reading 100,000 rows..."));
    EXPECT_EQ(refreshes, 4);  // rows 50, 100, 50,000 and 100,000
    EXPECT_EQ(header, (QStringList{"id", "name"}));
    EXPECT_EQ(keyPath, QStringList{"KeyPath: orders"});
    ASSERT_EQ(read.size(), 1);
    EXPECT_FALSE(read.at(0).at(1).toBool());
    EXPECT_EQ(read.at(0).at(2).toString(), QString("orders"));
    const auto summary = finished.at(0).at(0).value<LoadSummary>();
    EXPECT_TRUE(summary.firstIsJson);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(table->storedRows(), 120001);  // the header row and every record
}

}  // namespace
}  // namespace gridlark::app
