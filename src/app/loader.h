#pragma once

#include <QObject>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/table/load_sources.h"

namespace gridlark {
class Table;
}

namespace gridlark::app {

struct LoadSummary {
    quint64 loadId = 0;
    qint64 elapsedMs = 0;
    std::uint64_t bytes = 0;  // size of every source read by this load
    int sourcesProcessed = 0;
    bool cancelled = false;
    bool firstIsJson = false;              // the first source was read as JSON (its rows are split already)
    std::uint64_t unclosedQuoteLines = 0;  // lines whose quote never closed, read as plain text
};

// Runs the load routine (loadSources) on a worker thread and turns what it reports into signals,
// queued to the thread this object lives in; each carries the id of its load, so that a receiver
// can ignore a load it replaced. One load at a time: start() cancels a running load and waits for
// it first.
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

signals:
    // Panel texts of the status bar (0 status, 1 file, 2 size, 4 key path, 5 encoding).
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
    // row, later when they have grown): the receiver sets them and rebuilds its columns.
    void jsonHeader(quint64 loadId, const QStringList& names);
    // The first JSON source is read: its table is an array of arrays / the path of the table.
    void jsonRead(quint64 loadId, bool isArray2D, const QString& keyPath);
    // The load could not start (a source that cannot be opened, a JSON source as a tree).
    void failed(quint64 loadId, const QString& message);
    void finished(const gridlark::app::LoadSummary& summary);

private:
    void run(quint64 id, std::shared_ptr<Table> table, LoadRequest request);

    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
    quint64 nextId_ = 0;
};

}  // namespace gridlark::app

Q_DECLARE_METATYPE(gridlark::app::LoadSummary)
