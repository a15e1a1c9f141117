#pragma once

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/table/detection.h"

namespace gridlark {
class Table;
}

namespace gridlark::app {

// Background row parsing and data-type detection of one loaded table.
//
// A pass decodes rows on a worker; what changes the columns (rebuilding them when a row is wider,
// applying detected types) runs afterwards on the thread this object lives in (the UI thread),
// never on the worker. Detection runs on workers too; only the newest detection's result is
// applied, so a late first pass never replaces the final one.
//
// Detection depth (`TopRowDetectData`): 8, 200, -1 (all rows) or 0 (none).
//  - First pass: once a row at index 9 or beyond is seen (rowSeen), the first 8 data rows (the
//    depth itself when smaller) decide.
//  - After the last pass over all rows (limit 0): for 200 and -1, the data rows from the first
//    one over the depth decide; for 8, when the table never reached row 9, its rows decide now.
//    A table whose columns were rebuilt is detected again over the depth.
class RowParser : public QObject {
    Q_OBJECT
public:
    explicit RowParser(std::shared_ptr<Table> table, QObject* parent = nullptr);
    // Cancels running work and waits for the workers; results still queued are dropped.
    ~RowParser() override;

    void setDepth(std::int64_t depth) { depth_ = depth; }
    void setFormat(DetectionFormat format) { format_ = std::move(format); }
    std::atomic<bool>& cancelFlag() { return cancel_; }

    // Starts one pass over the first `limit` rows (0: all rows stored now).
    void start(std::int64_t limit, bool allowRebuild);
    // The grid or a pass has fetched row r; starts the first detection pass at row 9.
    void rowSeen(std::int64_t r);
    // The table's columns were built anew (a JSON source's names grew while it loaded): the
    // types detected for the old columns are gone with them, a detection still running is for
    // columns that are no more, and the last pass detects again.
    void columnsReplaced() {
        hasDetect_ = false;
        ++detectGeneration_;
    }
    bool hasDetectDataType() const { return hasDetect_; }
    bool isBusy() const { return running_ > 0; }
    // Waits (processing events) until no pass and no detection is running; for tests and shutdown.
    bool waitIdle(int timeoutMs);

signals:
    void columnsRebuilt();
    void dataTypesChanged();
    void passFinished(bool cancelled);

private:
    void detect(std::int64_t rowFrom, std::int64_t rows);

    std::shared_ptr<Table> table_;
    QThreadPool pool_;
    std::atomic<bool> cancel_{false};
    std::int64_t depth_ = 8;
    DetectionFormat format_;
    bool hasDetect_ = false;
    int running_ = 0;
    std::uint64_t detectGeneration_ = 0;
};

}  // namespace gridlark::app
