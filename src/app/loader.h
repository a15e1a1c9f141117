#pragma once

#include <QObject>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/types/data_info.h"

namespace gridlark {
class Table;
class TextFile;
}  // namespace gridlark

namespace gridlark::app {

// One load: the sources of this load only (earlier ones of an append are already in the table).
struct LoadRequest {
    QStringList files;
    bool append = false;
    bool sourceIsUrl = false;
    SourceType sourceType = SourceType::stUnknown;
    DataInfo info;              // a copy of the load options
    int codePage = 0;           // the window's encoding; further sources rely on their marks
    bool tableHadData = false;  // the first line of the first source repeats the header: dropped
};

struct LoadSummary {
    quint64 loadId = 0;
    qint64 elapsedMs = 0;
    std::uint64_t bytes = 0;  // size of every source read by this load
    int sourcesProcessed = 0;
    bool cancelled = false;
    bool firstIsJson = false;  // the first source was read as JSON (its rows are split already)
};

// Reads the sources of a load into a table on worker threads: the first source on the load's
// own thread, every further source at the same time on a thread of its own into a private
// buffer, joined to the table in source order after the first. The first line of every further
// source (and of the first, when the table already had data) repeats the header and is
// dropped; fields match columns by position.
//
// Everything the window must show comes through the signals, queued to the thread this object
// lives in; each carries the id of its load, so that a window can ignore a load it replaced.
// One load at a time: start() cancels a running load and waits for it first.
class Loader : public QObject {
    Q_OBJECT
public:
    explicit Loader(QObject* parent = nullptr);
    // Cancels a running load and waits for its threads.
    ~Loader() override;

    // Starts a load; returns its id.
    quint64 start(std::shared_ptr<Table> table, LoadRequest request);
    void cancel() { cancel_ = true; }
    // Waits for the running load's threads to end (after cancel(), promptly).
    void wait();
    bool isRunning() const { return running_; }
    std::atomic<bool>& cancelFlag() { return cancel_; }

signals:
    // Panel texts of the status bar (0 status, 1 file, 2 size, 5 encoding).
    void statusText(quint64 loadId, int panel, const QString& text);
    // The first row of the load is in the table (columns can be built, the first pass started).
    void firstRowAdded(quint64 loadId);
    // More rows are in the table; the grid may show them.
    void rowsAvailable(quint64 loadId);
    // Reading a source failed after it was opened; the rows read so far stay.
    void readError(quint64 loadId, const QString& message);
    // The first source is read as JSON; its rows arrive split into cells.
    void jsonStarted(quint64 loadId);
    // The column names of the first JSON source, for row 0 (the first time before the first
    // row, later when they have grown): the grid rebuilds its columns.
    void jsonHeader(quint64 loadId, const QStringList& names);
    // The first JSON source is read: its table is an array of arrays / the path of the table.
    void jsonRead(quint64 loadId, bool isArray2D, const QString& keyPath);
    // The load could not start (a source that cannot be opened, a JSON source).
    void failed(quint64 loadId, const QString& message);
    void finished(const gridlark::app::LoadSummary& summary);

private:
    void run(quint64 id, std::shared_ptr<Table> table, LoadRequest request);
    void readFirstJson(quint64 id, Table& table, TextFile& reader, const LoadRequest& request);

    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
    quint64 nextId_ = 0;
};

}  // namespace gridlark::app

Q_DECLARE_METATYPE(gridlark::app::LoadSummary)
