#include "app/export_job.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/reading/encoding.h"
#include "core/table/table.h"
#include "support/table_fixture.h"
#include "support/temp_folder.h"

namespace gridlark::app {
namespace {

// A writer error (a row the table does not have) deletes the file it was writing and reports the
// message with its second line; the error log gets the action and the message. A job whose view
// is gone reports nothing.
TEST(ExportJob, AnErrorDeletesTheFileAndReportsIt) {
    test::TempFolder folder("gridlark-export-job-");
    ExportRequest request;
    request.format = ExportFormat::csv;
    request.fileName = (folder.path() / "bad.csv").string();
    request.snapshot.table = test::makeTable({"a", "1", "2"});
    request.snapshot.visible.setRows({0, 1, 99}, 3);
    request.snapshot.stored = 3;
    request.columns = {0};
    ExportJob job(request, nullptr);
    QSignalSpy failed(&job, &ExportJob::failed);
    QSignalSpy logged(&job, &ExportJob::errorLogged);
    QSignalSpy finished(&job, &ExportJob::finished);
    job.start();
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), "Can not read data at row 3\r\nMay be out of memory.");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.at(0).at(0).toString(), "ExportCSV");
    EXPECT_EQ(logged.at(0).at(1).toString(), "Can not read data at row 3. May be out of memory.");
    EXPECT_FALSE(std::filesystem::exists(request.fileName));

    // The same job with its view gone: the file is still deleted, nothing is reported.
    ExportJob silent(request, nullptr);
    silent.control().setViewDestroyed(true);
    QSignalSpy silentFailed(&silent, &ExportJob::failed);
    QSignalSpy silentFinished(&silent, &ExportJob::finished);
    silent.start();
    ASSERT_TRUE(silentFinished.wait(5000));
    EXPECT_EQ(silentFailed.size(), 0);
    EXPECT_FALSE(std::filesystem::exists(request.fileName));
}

// A file that exists but could not be replaced is never deleted by a failing job: only a file
// the job created is.
TEST(ExportJob, AFileItCouldNotCreateIsLeftAlone) {
    test::TempFolder folder("gridlark-export-job-");
    const auto target = folder.path() / "taken";
    std::filesystem::create_directory(target);
    ExportRequest request;
    request.fileName = target.string();
    request.snapshot.table = test::makeTable({"a", "1"});
    request.snapshot.stored = 2;
    request.columns = {0};
    ExportJob job(request, nullptr);
    QSignalSpy failed(&job, &ExportJob::failed);
    QSignalSpy finished(&job, &ExportJob::finished);
    job.start();
    ASSERT_TRUE(finished.wait(5000));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().startsWith("Cannot create file"));
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A workbook job says what the sheet could not hold (columns as rows are said), in its
// completion text and the error log; one that fails keeps the file the target already was, since
// the new workbook never took its name, and leaves nothing of its own.
TEST(ExportJob, WorkbookSaysWhatItLeftOutAndAFailureKeepsTheOldFile) {
    test::TempFolder folder("gridlark-export-job-");
    ExportRequest request;
    request.format = ExportFormat::xlsx;
    request.fileName = (folder.path() / "book.xlsx").string();
    request.snapshot.table = test::makeTable({"a,b,c", "1,2,3", "4,5,6"});
    request.snapshot.visible.setRows({0, 1, 2}, 3);
    request.snapshot.stored = 3;
    request.columns = {0, 1, 2};
    request.maxColumns = 1;
    request.maxRows = 2;
    {
        ExportJob job(request, nullptr);
        QSignalSpy completed(&job, &ExportJob::completed);
        QSignalSpy logged(&job, &ExportJob::errorLogged);
        QSignalSpy finished(&job, &ExportJob::finished);
        job.start();
        ASSERT_TRUE(finished.wait(10000));
        ASSERT_EQ(completed.size(), 1);
        const QString said =
            "1 rows beyond the sheet limit were not written; "
            "2 columns beyond the sheet limit were not written";
        EXPECT_TRUE(completed.at(0).at(0).toString().endsWith(" - 1 rows. (" + said + ")"))
            << completed.at(0).at(0).toString().toStdString();
        ASSERT_EQ(logged.size(), 1);
        EXPECT_EQ(logged.at(0).at(1).toString(), said);
    }
    {
        std::ofstream(request.fileName, std::ios::binary) << "the old file";
        request.snapshot.visible.setRows({0, 1, 99}, 3);
        request.maxRows = 10;
        ExportJob job(request, nullptr);
        QSignalSpy failed(&job, &ExportJob::failed);
        QSignalSpy finished(&job, &ExportJob::finished);
        job.start();
        ASSERT_TRUE(finished.wait(10000));
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(fileBytes(request.fileName), "the old file");
        EXPECT_FALSE(std::filesystem::exists(request.fileName + ".gridlark-partial"));
    }
}

#if defined(__linux__)
// A pipe (or a device such as /dev/null) chosen as the target is written straight: a workbook is
// not made beside it and renamed over it, and a failing job does not delete it.
TEST(ExportJob, APipeIsWrittenNeverReplacedOrRemoved) {
    test::TempFolder folder("gridlark-export-job-");
    const auto pipe = folder.path() / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const ExportFormat format : {ExportFormat::csv, ExportFormat::xlsx}) {
        ExportRequest request;
        request.format = format;
        request.fileName = pipe.string();
        request.snapshot.table = test::makeTable({"a", "1", "2"});
        // The CSV job fails on a row the table does not have, the workbook is written whole.
        request.snapshot.visible.setRows(
            format == ExportFormat::csv ? std::vector<std::int64_t>{0, 1, 99} : std::vector<std::int64_t>{0, 1, 2}, 3);
        request.snapshot.stored = 3;
        request.columns = {0};
        // Opened for reading without waiting, so the job's open for writing does not wait either;
        // the small outputs fit in the pipe's buffer.
        const int readEnd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(readEnd, 0);
        ExportJob job(request, nullptr);
        QSignalSpy failed(&job, &ExportJob::failed);
        QSignalSpy completed(&job, &ExportJob::completed);
        QSignalSpy finished(&job, &ExportJob::finished);
        job.start();
        const bool ended = finished.wait(10000);
        std::string received;
        char buffer[4096];
        for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(n));
        close(readEnd);
        ASSERT_TRUE(ended);
        EXPECT_EQ(failed.size(), format == ExportFormat::csv ? 1 : 0);
        EXPECT_EQ(completed.size(), format == ExportFormat::csv ? 0 : 1);
        EXPECT_EQ(received.substr(0, 3), format == ExportFormat::csv ? "\xEF\xBB\xBF" : "PK\x03");
        struct stat info {};
        ASSERT_EQ(stat(pipe.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_FALSE(std::filesystem::exists(pipe.string() + ".gridlark-partial"));
    }
}
#endif

struct NodeJobResult {
    int completed = 0;
    int noData = 0;
    QString completion;
};

NodeJobResult runNodeJob(ExportJob& job) {
    QSignalSpy completed(&job, &ExportJob::completed);
    QSignalSpy noData(&job, &ExportJob::noData);
    QSignalSpy finished(&job, &ExportJob::finished);
    job.start();
    EXPECT_TRUE(finished.wait(10000));
    NodeJobResult r;
    r.completed = static_cast<int>(completed.size());
    r.noData = static_cast<int>(noData.size());
    if (!completed.isEmpty()) r.completion = completed.at(0).at(0).toString();
    return r;
}

// A node of a JSON tree written as a job: its JSON in the single-node form, the edits taken
// when the command ran (not later ones), in the chosen encoding with its mark.
TEST(ExportJob, JsonTreeNodeInItsEncodingWithTheEditsOfItsSnapshot) {
    test::TempFolder folder("gridlark-export-job-");
    auto tree = buildJsonTree(R"({"a":[1,2,"\u00e9"],"b":true})");
    ASSERT_TRUE(tree->setValueText(tree->nodeAt("a[0]"), "10").empty());
    struct Case {
        const char* name;
        int codePage;
        const char* path;
        std::string expected;
    };
    std::string utf7;  // UTF-7 has no mark
    cachedEncoding(65000).encode("[2]", utf7);
    const Case cases[] = {
        {"utf7.json", 65000, "a[1]", utf7},
        {"a.json", 65001, "a", R"({"a":[10,2,"\u00e9"]})"},
        {"a1.json", 65001, "a[1]", "[2]"},
        {"utf16.json", 1200, "a[2]",
         std::string("\xFF\xFE", 2) + std::string("[\0\"\0\\\0u\0000\0000\0e\0009\0\"\0]\0", 20)},
    };
    for (const Case& c : cases) {
        ExportRequest request;
        request.format = ExportFormat::json;
        request.fileName = (folder.path() / c.name).string();
        request.codePage = c.codePage;
        request.tree = tree;
        request.node = tree->nodeAt(c.path);
        request.edits = tree->editsSnapshot();
        request.values = tree->valueCount(request.node);
        ExportJob job(request, nullptr);
        // An edit after the command ran never reaches the file.
        ASSERT_TRUE(tree->setValueText(tree->nodeAt("a[0]"), "99").empty());
        const NodeJobResult r = runNodeJob(job);
        ASSERT_EQ(r.completed, 1) << c.name;
        EXPECT_TRUE(r.completion.startsWith("Completed! Time: ")) << r.completion.toStdString();
        EXPECT_EQ(fileBytes(request.fileName), c.expected) << c.name;
        ASSERT_TRUE(tree->setValueText(tree->nodeAt("a[0]"), "10").empty());
    }
}

// A stopped job, and one stopped by the application's cancel flag, leave no half document; the
// cancel flag says "Can not read data.", the view's own stop says nothing.
TEST(ExportJob, AStoppedJsonNodeExportLeavesNoFile) {
    test::TempFolder folder("gridlark-export-job-");
    std::string big = "[";
    for (int i = 0; i < 300000; ++i) big += i ? ",\"value\"" : "\"value\"";
    big += "]";
    const std::shared_ptr<const JsonTree> tree = buildJsonTree(big);
    ExportRequest request;
    request.format = ExportFormat::json;
    request.fileName = (folder.path() / "stopped.json").string();
    request.tree = tree;
    request.node = 0;
    request.values = tree->valueCount(0);

    ExportJob stopped(request, nullptr);
    stopped.control().setStop(true);
    NodeJobResult r = runNodeJob(stopped);
    EXPECT_EQ(r.completed + r.noData, 0);
    EXPECT_FALSE(std::filesystem::exists(request.fileName));

    const std::atomic<bool> cancel{true};
    ExportJob cancelled(request, &cancel);
    r = runNodeJob(cancelled);
    EXPECT_EQ(r.noData, 1);
    EXPECT_FALSE(std::filesystem::exists(request.fileName));
}

}  // namespace
}  // namespace gridlark::app
