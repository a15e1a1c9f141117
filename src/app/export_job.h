#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/table_session.h"
#include "core/export/control_action.h"
#include "core/export/export_file.h"
#include "core/json_tree/json_tree.h"
#include "core/types/number_format.h"

namespace gridlark::app {

// What one export writes: the rows of a snapshot (display order, taken when the command ran) and
// the visible data columns, as a format in an encoding, into a file.
struct ExportRequest {
    ExportFormat format = ExportFormat::csv;
    std::string fileName;  // UTF-8, full path
    int codePage = 65001;  // of the encoding row chosen
    TableSnapshot snapshot;
    std::vector<int> columns;        // data columns in display order, visible only
    std::vector<std::string> names;  // member names of the JSON data table
    // The workbook: the sheet's limits (the header row counts) and the decimal separator of
    // number candidates.
    std::int64_t maxRows = 1048576;
    int maxColumns = 16384;
    char decimal = '.';
    // A node of a JSON tree instead of rows (format json): the node and everything below it in
    // the tree's write form, with the edits taken when the command ran. The job holds the tree,
    // so the viewer may show another one meanwhile.
    std::shared_ptr<const JsonTree> tree;
    std::uint32_t node = JsonTree::kNone;
    JsonWriteForm form = JsonWriteForm::standard;
    std::shared_ptr<const JsonEdits> edits;
    std::uint64_t values = 0;  // values below the node (the progress total)
};

// The texts of an export command: log action, first status, progress prefix.
struct ExportTexts {
    const char* action;
    const char* firstStatus;
    const char* progressPrefix;
};
ExportTexts exportTexts(ExportFormat format);

// One export job: the file is written on a thread of the job's own while the window stays
// usable; the job's view pauses, continues and stops it through control(), and the
// application-wide cancel flag stops it too. Reports come as signals on the thread the job
// lives on (the UI thread), never after the view said it is gone (control().viewDestroyed()):
// progress only when the whole percent changes, then one of completed / noData / failed, or
// nothing when the view was closed. The destructor stops the worker and waits for it.
//
// The file is created (replacing one of that name); the delimited formats start with the
// encoding's byte-order mark, JSON only when the encoding is not UTF-8 (the text converted as it
// is written). A stop from the view keeps what was written; an error deletes the file, and a
// failed flush or close is an error.
class ExportJob : public QObject {
    Q_OBJECT
public:
    ExportJob(ExportRequest request, const std::atomic<bool>* cancel, QObject* parent = nullptr);
    ~ExportJob() override;

    ControlAction& control() { return control_; }
    const ExportRequest& request() const { return request_; }
    void start();
    bool isRunning() const { return running_; }

signals:
    void statusChanged(const QString& text);
    void progressChanged(int percent);
    void marqueeChanged(bool on);
    // Rows written so far of all (for the remaining-time estimate).
    void rowsWritten(qint64 done, qint64 total);
    // "Completed! Time: ... - N rows." and the file's size text.
    void completed(const QString& text, const QString& sizeText);
    // Nothing was written (no column) or the cancel flag stopped it: "Can not read data.".
    void noData(const QString& message);
    // The writer or the file failed: the message (with its second line), the file deleted.
    void failed(const QString& message);
    // For the error log: the command's action name and the text.
    void errorLogged(const QString& action, const QString& text);
    // The worker ended (after its report, if any).
    void finished();

private:
    void run();
    void runText();
    // A JSON tree node: a stopped or failed job, or one that wrote nothing, leaves no file.
    void runTreeNode();
    // The workbook in four phases, written under a temporary name beside the target and renamed
    // over it at the end: a stopped or failed job leaves neither.
    void runWorkbook();
    // Progress to the view, only when the whole percent changes: "<prefix>p%...".
    void reportProgress(int& lastPercent, std::int64_t done, std::int64_t total, const char* prefix);
    void reportNoData(const ExportTexts& texts);

    void reportFailure(const ExportTexts& texts, const QString& message);
    // "Completed! Time: ... - N rows.", the time paused left out.
    QString completionText(std::chrono::steady_clock::time_point started, std::int64_t rows) const;
    static QString sizeOf(const std::filesystem::path& file, const NumberFormat& format);
    // Runs `report` on the job's thread unless the view is gone.
    template <class Report>
    void post(Report report);

    ExportRequest request_;
    ControlAction control_;
    std::thread worker_;
    std::atomic<bool> running_{false};
};

}  // namespace gridlark::app
