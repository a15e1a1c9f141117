/*
 * Writes one export request to disk on a worker thread and reports the outcome as signals on the
 * job's own thread. run() picks the writer: a tree node when the request holds a tree, the
 * workbook for xlsx, text for the other formats. Each one streams through a BackgroundFileSink
 * that is finished before the output is closed or committed, then posts its result. The control
 * object is the shared state: the view steers through it, the writers are handed it or ask it, and
 * post() drops reports once it says the view is gone.
 */
#include "app/export_job.h"

#include <QMetaObject>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/export/file_sink.h"
#include "core/export/row_sequence.h"
#include "core/export/xlsx_writer.h"
#include "core/reading/encoding.h"
#include "core/table/table.h"
#include "core/types/number_format.h"
#include "core/util/failure_text.h"
#include "core/util/utf8_path.h"

namespace gridlark::app {

namespace {

constexpr auto kCanNotReadData = "Can not read data.";
constexpr auto kOutOfMemory = "May be out of memory.";

// Returns null on failure, and the callers then read errno. Binary mode keeps the encoded bytes as
// they are; text mode on Windows would turn each "\n" into "\r\n". The native path is wide on
// Windows, hence the separate call there.
std::FILE* createFile(const std::filesystem::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

}  // namespace

// The members point at string literals, so a copy of the struct captured by a queued report stays
// valid. The workbook has no progress prefix because runWorkbook() takes one per phase from its
// own table.
ExportTexts exportTexts(ExportFormat format) {
    switch (format) {
        case ExportFormat::csv: return {"ExportCSV", "Exporting to CSV file...", "Exporting to CSV file "};
        case ExportFormat::txt: return {"ExportTXT", "Exporting to Text file...", "Exporting to Text file "};
        case ExportFormat::json: return {"ExportJSON", "Exporting to JSON file...", "Exporting to JSON "};
        case ExportFormat::jsonArray2D: return {"ExportJSONArray2D", "Exporting to JSON file...", "Exporting to JSON "};
        case ExportFormat::xlsx: return {"ExportExcel", "Exporting to Excel file...", ""};
    }
    return {"", "", ""};
}

ExportJob::ExportJob(ExportRequest request, const std::atomic<bool>* cancel, QObject* parent)
    : QObject(parent), request_(std::move(request)), control_(cancel) {}

// The order matters. The view is marked gone first, so reports still queued are dropped; the stop
// is set before the pause is lifted, so a paused worker wakes up to a stop and not to more work.
// The join comes last because the worker uses this object's members until it ends.
ExportJob::~ExportJob() {
    control_.setViewDestroyed(true);
    control_.setStop(true);
    control_.setPause(false);
    if (worker_.joinable()) worker_.join();
}

// Call it once per job: worker_ stays joinable until the destructor, and assigning to a joinable
// std::thread terminates the program. running_ is set before the thread exists, so isRunning() is
// already true when start() returns.
void ExportJob::start() {
    running_ = true;
    worker_ = std::thread([this] { run(); });
}

// All three signals go out in one posted call, so nothing else queued for this job comes between
// the log record, the end of the marquee and the message.
void ExportJob::reportNoData(const ExportTexts& texts) {
    post([this, texts] {
        emit errorLogged(QString::fromLatin1(texts.action), QString::fromLatin1(kCanNotReadData));
        emit marqueeChanged(false);
        emit noData(QString::fromLatin1(kCanNotReadData));
    });
}

// The log gets the message and the memory hint on one line, the view gets them on two.
void ExportJob::reportFailure(const ExportTexts& texts, const QString& message) {
    post([this, texts, message] {
        emit errorLogged(QString::fromLatin1(texts.action), message + ". " + QString::fromLatin1(kOutOfMemory));
        emit marqueeChanged(false);
        emit failed(message + "\r\n" + QString::fromLatin1(kOutOfMemory));
    });
}

QString ExportJob::completionText(std::chrono::steady_clock::time_point started, std::int64_t rows) const {
    // Time spent paused is not counted.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() -
                      static_cast<double>(control_.timeWait());
    // Both values go into one arg() call, which replaces the markers in a single pass, so the
    // inserted text is not searched for markers again.
    return QStringLiteral("Completed! Time: %1 - %2 rows.")
        .arg(QString::fromStdString(formatDuration(std::max(0.0, ms) / 1000.0, numberFormatFor(request_.decimal))),
             QString::fromStdString(formatInteger(rows, numberFormatFor(request_.decimal))));
}

// Call it after the file is closed, or bytes still buffered are missing from the size. A size that
// cannot be read shows as 0 and does not turn a finished export into a failure.
QString ExportJob::sizeOf(const std::filesystem::path& file, const NumberFormat& format) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return QString::fromStdString(formatByteSize(error ? 0 : size, format));
}

template <class Report>
void ExportJob::post(Report report) {
    // The view is checked when the call is delivered, not when it is queued, so a view closed in
    // between gets nothing. The report runs after the caller has moved on and must therefore
    // capture copies, not references to the worker's locals.
    QMetaObject::invokeMethod(
        this,
        [this, report = std::move(report)] {
            if (!control_.viewDestroyed()) report();
        },
        Qt::QueuedConnection);
}

// The percent is cut, not rounded: 999 of 1,000 rows gives 99, and 100 appears only when done
// reaches total. Callers start lastPercent at -1 so that 0% is reported too, and must not pass a
// total of zero.
void ExportJob::reportProgress(int& lastPercent, std::int64_t done, std::int64_t total, const char* prefix) {
    const int percent = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100);
    if (percent == lastPercent) return;
    lastPercent = percent;
    const QString status = QString::fromLatin1(prefix) + QString::number(percent) + "%...";
    post([this, percent, status, done, total] {
        emit rowsWritten(done, total);
        emit progressChanged(percent);
        emit statusChanged(status);
    });
}

void ExportJob::run() {
    // The tree is tested before the format, so a request that holds a tree is written as JSON
    // whatever its format says.
    if (request_.tree) {
        runTreeNode();
    } else if (request_.format == ExportFormat::xlsx) {
        runWorkbook();
    } else {
        runText();
    }
    // Queued directly and not through post(), because running_ must be cleared even when the view
    // is gone. Being queued last from this thread, it arrives after the reports of the run.
    QMetaObject::invokeMethod(
        this,
        [this] {
            running_ = false;
            emit finished();
        },
        Qt::QueuedConnection);
}

// Writes the delimited and JSON formats straight into the target file. Errors are thrown to the
// one handler at the end, which closes the file, removes it where allowed and reports.
void ExportJob::runText() {
    const auto started = std::chrono::steady_clock::now();
    const ExportTexts texts = exportTexts(request_.format);
    const bool json = request_.format == ExportFormat::json || request_.format == ExportFormat::jsonArray2D;
    const std::filesystem::path path = pathFromUtf8(request_.fileName);
    std::FILE* file = nullptr;
    bool created = false;  // only a file this job created is ever deleted
    try {
        // Asked before the file is opened. A device or pipe leaves created false, so a failed
        // export does not try to delete it.
        const bool special = isSpecialFile(path);
        file = createFile(path);
        created = file != nullptr && !special;
        if (!file)
            throw std::system_error(errno, std::generic_category(), "Cannot create file \"" + request_.fileName + "\"");
        const Encoding& encoding = cachedEncoding(request_.codePage);
        int lastPercent = -1;
        // Progress goes to the view only when the whole percent changes.
        const ExportProgress relay = [&](std::int64_t done, std::int64_t total, std::uint8_t state) {
            // A zero total would be a division by zero in reportProgress().
            if (total == 0) return;
            if (state == 2) {
                reportProgress(lastPercent, done, total, texts.progressPrefix);
            } else if (state == 1 && json) {
                post([this] {
                    emit statusChanged(QStringLiteral("Parsing to JSON string..."));
                    emit marqueeChanged(true);
                });
            }
        };
        bool written;
        std::vector<std::int64_t> list;
        const TableSnapshot& snapshot = request_.snapshot;
        // When all rows are wanted the sequence is built from the stored count alone, without a
        // list of every row number. The list is declared outside so that it lives as long as rows.
        if (!snapshot.allRows()) list = snapshot.rows();
        const RowSequence rows = snapshot.allRows() ? RowSequence::upTo(snapshot.stored) : RowSequence(list);
        {
            BackgroundFileSink sink(file);
            // CSV in code page 65001 gets a mark, JSON in 65001 does not.
            const bool mark = !json || encoding.kind() != Encoding::Kind::Utf8;
            written = writeExport(request_.format, *snapshot.table, rows, request_.columns, request_.names, relay,
                                  &control_, sink, &encoding, mark);
            sink.finish();
        }
        // Closing flushes what the C library still buffers, so a full disk may show only here. The
        // pointer is cleared before the throw, otherwise the handler would close the file twice.
        const int closed = std::fclose(file);
        file = nullptr;
        if (closed != 0) throw std::runtime_error("Cannot write file \"" + request_.fileName + "\".");
        if (control_.viewDestroyed()) {
            // Closed from its view: the file keeps what was written, nothing is reported.
        } else if (!written) {
            reportNoData(texts);
        } else {
            // The header is row 0 of the table and is not counted as data: 101 rows starting with
            // row 0 are reported as 100. When the sequence does not start with row 0, nothing is
            // taken off.
            const bool header = snapshot.table->hasHeaderRow() && rows.size() > 0 && rows[0] == 0;
            const QString sizeText = sizeOf(path, numberFormatFor(request_.decimal));
            const QString text = completionText(started, rows.size() - (header ? 1 : 0));
            post([this, text, sizeText] {
                emit marqueeChanged(false);
                emit completed(text, sizeText);
            });
        }
    } catch (const std::exception& e) {
        // Still set only when the error came before the close. It has to be closed before the
        // removal, since Windows does not delete a file held open this way.
        if (file) std::fclose(file);
        if (created) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        reportFailure(texts, QString::fromStdString(failureText(e, "write the file")));
    }
}

void ExportJob::runTreeNode() {
    const auto started = std::chrono::steady_clock::now();
    const ExportTexts texts = exportTexts(ExportFormat::json);
    const std::filesystem::path path = pathFromUtf8(request_.fileName);
    std::FILE* file = nullptr;
    bool created = false;
    // Works with the file open or already closed, because the pointer is cleared after each close.
    // Both the nothing-written path and the error handler use it.
    const auto removeFile = [&] {
        if (file) std::fclose(file);
        file = nullptr;
        std::error_code ignored;
        if (created) std::filesystem::remove(path, ignored);
    };
    try {
        const bool special = isSpecialFile(path);
        file = createFile(path);
        created = file != nullptr && !special;
        if (!file)
            throw std::system_error(errno, std::generic_category(), "Cannot create file \"" + request_.fileName + "\"");
        const Encoding& encoding = cachedEncoding(request_.codePage);
        const auto total = static_cast<std::int64_t>(request_.values);
        int lastPercent = -1;
        JsonWriteOptions options;
        options.form = request_.form;
        options.decimal = request_.decimal;
        options.edits = request_.edits;
        // Returning false tells the writer to stop. The control is asked even when the total is
        // zero and no percent can be shown.
        options.progress = [&](std::uint64_t done) {
            if (total > 0) reportProgress(lastPercent, static_cast<std::int64_t>(done), total, texts.progressPrefix);
            return control_.continueJob(1, 0) && control_.checkContinue();
        };
        bool written;
        {
            BackgroundFileSink sink(file);
            written = writeJsonNodeExport(*request_.tree, request_.node, options, sink, &encoding);
            sink.finish();
        }
        const int closed = std::fclose(file);
        file = nullptr;
        if (closed != 0) throw std::runtime_error("Cannot write file \"" + request_.fileName + "\".");
        // A device or pipe has no size to tell: only the writer's result counts there.
        std::error_code error;
        const std::uintmax_t size = special ? 0 : std::filesystem::file_size(path, error);
        // The error is tested as well as the size, because a failed file_size() returns the
        // largest value, not zero.
        if (!written || (!special && (error || size == 0))) {
            // Half a JSON document is of no use: a stopped job leaves no file, nor does one
            // that wrote nothing.
            removeFile();
            if (!control_.viewDestroyed() && !control_.stopped()) reportNoData(texts);
            return;
        }
        if (control_.viewDestroyed()) return;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() -
            static_cast<double>(control_.timeWait());
        // A tree node has no row count, so the text is built here with the time only.
        const QString text =
            QStringLiteral("Completed! Time: ") +
            QString::fromStdString(formatDuration(std::max(0.0, ms) / 1000.0, numberFormatFor(request_.decimal)));
        const QString sizeText = QString::fromStdString(formatByteSize(size, numberFormatFor(request_.decimal)));
        post([this, text, sizeText] {
            emit statusChanged(QStringLiteral("Creating file..."));
            emit marqueeChanged(false);
            emit completed(text, sizeText);
        });
    } catch (const std::exception& e) {
        removeFile();
        reportFailure(texts, QString::fromStdString(failureText(e, "write the file")));
    }
}

void ExportJob::runWorkbook() {
    const auto started = std::chrono::steady_clock::now();
    const ExportTexts texts = exportTexts(request_.format);
    const std::filesystem::path target = pathFromUtf8(request_.fileName);
    try {
        const std::vector<std::int64_t> rows = request_.snapshot.rows();
        // Indexed by the phase number, 1 to 4; the empty first entry makes the index match.
        static constexpr const char* kPhases[] = {"", "1/4 Reading cells data ", "2/4 Writing data to Excel file ",
                                                  "3/4 Adding strings to collection ", "4/4 Creating Excel file "};
        int lastPhase = 0;
        int lastPercent = -1;
        const XlsxProgress relay = [&](int phase, std::int64_t done, std::int64_t total) {
            // A zero total in phase 4 only announces the step. It returns before the phase
            // bookkeeping, so the first real progress of phase 4 still counts as a phase change.
            if (phase == 4 && total == 0) {
                post([this] { emit statusChanged(QStringLiteral("Creating Excel file...")); });
                return;
            }
            if (phase != lastPhase) {
                if (phase == 2) post([this] { emit statusChanged(QStringLiteral("Filling Cells...")); });
                lastPhase = phase;
                // Without the reset, a phase whose first percent equals the last one of the phase
                // before would not be reported.
                lastPercent = -1;
            }
            if (total <= 0) return;
            const int percent = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100);
            if (percent == lastPercent) return;
            lastPercent = percent;
            const QString status = QString::fromLatin1(kPhases[phase]) + QString::number(percent) + "%...";
            post([this, phase, percent, status, done, total] {
                // Only this phase feeds the row counts, so the remaining-time estimate does not
                // mix in the totals of the others.
                if (phase == 2) emit rowsWritten(done, total);
                emit progressChanged(percent);
                emit statusChanged(status);
            });
        };
        // Written under a temporary name and renamed over the target when complete (a device or
        // pipe straight): a workbook that could not be completed leaves nothing of its own, and a
        // file the target already was stays as it was.
        OutputFile output(target);
        XlsxOptions options;
        options.maxRows = request_.maxRows;
        options.maxColumns = request_.maxColumns;
        options.decimal = request_.decimal;
        XlsxResult written;
        {
            BackgroundFileSink sink(output.file());
            written = exportToXLSX(*request_.snapshot.table, rows, request_.columns, options, relay, &control_, sink);
            sink.finish();
        }
        if (!written.written) {
            // Nothing to write, or stopped: no workbook is left behind (the output is dropped).
            if (!control_.viewDestroyed()) {
                reportNoData(texts);
            }
            return;
        }
        // Comes after the sink is finished and gone, so the complete workbook is what gets the
        // target's name. A view closed by now gets no report, but the file stays.
        output.commit();
        if (control_.viewDestroyed()) return;
        post([this] { emit statusChanged(QStringLiteral("Saveing file...")); });
        const bool header = request_.snapshot.table->hasHeaderRow() && !rows.empty() && rows.front() == 0;
        const QString sizeText = sizeOf(target, numberFormatFor(request_.decimal));
        QString text = completionText(started, written.sheetRows - (header ? 1 : 0));
        // What the sheet could not hold is said, never dropped silently.
        QString notWritten;
        // The parts are joined with "; ". Five rows and two columns too many give "5 rows beyond
        // the sheet limit were not written; 2 columns beyond the sheet limit were not written",
        // put in brackets after the completion text and also logged.
        if (written.rowsBeyondLimit > 0) {
            notWritten = QStringLiteral("%1 rows beyond the sheet limit were not written")
                             .arg(QString::fromStdString(formatInteger(written.rowsBeyondLimit)));
        }
        if (written.columnsBeyondLimit > 0) {
            if (!notWritten.isEmpty()) notWritten += QStringLiteral("; ");
            notWritten += QStringLiteral("%1 columns beyond the sheet limit were not written")
                              .arg(QString::fromStdString(formatInteger(written.columnsBeyondLimit)));
        }
        if (written.textsCut > 0) {
            if (!notWritten.isEmpty()) notWritten += QStringLiteral("; ");
            notWritten += QStringLiteral("%1 texts were cut to the 32,767 characters a cell holds")
                              .arg(QString::fromStdString(formatInteger(written.textsCut)));
        }
        if (!notWritten.isEmpty()) text += QStringLiteral(" (") + notWritten + QStringLiteral(")");
        post([this, texts, text, sizeText, notWritten] {
            if (!notWritten.isEmpty()) emit errorLogged(QString::fromLatin1(texts.action), notWritten);
            emit marqueeChanged(false);
            emit completed(text, sizeText);
        });
    } catch (const std::exception& e) {
        // The output is local to the try block, so it is already destroyed, and an uncommitted
        // workbook dropped, when this runs.
        reportFailure(texts, QString::fromStdString(failureText(e, "write the file")));
    }
}

}  // namespace gridlark::app
