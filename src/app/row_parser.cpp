/*
 * Parses rows and detects column types on a pool of two threads, then continues on the object's
 * own thread. start() runs a pass whose continuation may rebuild columns and call detect(), whose
 * own continuation applies the types. Counters, depth and generation are touched only outside the
 * workers, which get the shared table, copies of values and the cancel flag.
 */
#include "app/row_parser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "core/table/row_parser.h"
#include "core/table/table.h"

namespace gridlark::app {

RowParser::RowParser(std::shared_ptr<Table> table, QObject* parent) : QObject(parent), table_(std::move(table)) {
    pool_.setMaxThreadCount(2);
}

RowParser::~RowParser() {
    // Workers hold a raw pointer to cancel_, so they must end before the members are destroyed.
    cancel_ = true;
    pool_.waitForDone();
}

void RowParser::start(std::int64_t limit, bool allowRebuild) {
    ++running_;
    auto table = table_;
    std::atomic<bool>* cancel = &cancel_;
    QtConcurrent::run(&pool_, [table, limit, cancel] {
        return parseRows(*table, limit, cancel);
    }).then(this, [this, limit, allowRebuild](ParsePassResult result) {
        --running_;
        bool rebuilt = false;
        if (result.widened && allowRebuild && !result.cancelled) {
            table_->addColumns(0);
            rebuilt = true;
            emit columnsRebuilt();
        }
        // Ten visited rows give index 9, enough for the first detection; nine give 8, which
        // rowSeen ignores.
        if (!result.cancelled && result.visited > 0) rowSeen(result.visited - 1);
        const bool finalPass = limit == 0 && !result.cancelled;
        // This may follow a detection rowSeen has just started; the higher generation makes the
        // wider one win.
        if (finalPass && (depth_ == -1 || depth_ == 200)) {
            detect(0, depth_);
        } else if (depth_ > 0 && (rebuilt || (finalPass && !hasDetect_))) {
            detect(0, depth_);
        }
        emit passFinished(result.cancelled);
    });
}

void RowParser::rowSeen(std::int64_t r) {
    if (hasDetect_ || r < 9 || depth_ == 0) return;
    // A depth of 5 examines 5 rows; 200 and -1 start with 8.
    detect(0, depth_ > 0 && depth_ < 8 ? depth_ : 8);
}

void RowParser::detect(std::int64_t rowFrom, std::int64_t rows) {
    hasDetect_ = true;
    ++running_;
    const std::uint64_t generation = ++detectGeneration_;
    const auto [first, last] = detectionRange(*table_, rowFrom, rows);
    auto table = table_;
    const DetectionFormat format = format_;
    const bool enabled = depth_ != 0;
    std::atomic<bool>* cancel = &cancel_;
    QtConcurrent::run(&pool_, [table, first = first, last = last, format, enabled, cancel] {
        return detectDataTypes(*table, first, last, format, enabled, cancel);
    }).then(this, [this, generation](std::vector<DataType> types) {
        --running_;
        if (generation != detectGeneration_) return;  // a newer detection owns the result
        applyDataTypes(*table_, types);
        emit dataTypesChanged();
    });
}

bool RowParser::waitIdle(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (running_ > 0 && !deadline.hasExpired()) {
        // running_ falls only in continuations delivered to this thread, so sleeping here instead
        // of processing events would never see it reach zero.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return running_ == 0;
}

}  // namespace gridlark::app
