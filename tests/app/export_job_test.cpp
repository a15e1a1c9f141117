#include "app/export_job.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>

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

}  // namespace
}  // namespace gridlark::app
