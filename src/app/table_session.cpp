#include "app/table_session.h"

#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "app/date_format.h"
#include "app/loader.h"
#include "app/row_parser.h"
#include "core/filter/row_order.h"
#include "core/table/table.h"
#include "core/types/cell_values.h"
#include "core/types/number_format.h"
#include "core/util/failure_text.h"
#include "core/util/utf8_path.h"

namespace gridlark::app {

namespace {

// A run's result handed to `fn` on `context`'s thread from the event loop, always: QFuture::then
// calls its continuation at once when the run is over before the continuation is attached, which
// would make a command's signals come from inside the command for small tables and later for big
// ones.
template <class Result, class Fn>
auto later(QObject* context, Fn fn) {
    return [context, fn = std::move(fn)](Result result) {
        auto held = std::make_shared<Result>(std::move(result));
        QMetaObject::invokeMethod(
            context, [fn, held] { fn(std::move(*held)); }, Qt::QueuedConnection);
    };
}

}  // namespace

namespace {

QString integerText(std::int64_t value, const NumberFormat& format) {
    return QString::fromStdString(formatInteger(value, format));
}

}  // namespace

TableSession::TableSession(QObject* parent) : QObject(parent), table_(std::make_shared<Table>()) {
    loader_ = new Loader(this);
    connectLoader();
}

TableSession::~TableSession() {
    cancel_ = true;
    stopFilter();
    loader_->cancel();
    loader_->wait();
    dropParser();
}

void TableSession::connectLoader() {
    connect(loader_, &Loader::statusText, this, [this](quint64 id, int panel, const QString& text) {
        if (id == loadId_) emit statusText(panel, text);
    });
    connect(loader_, &Loader::firstRowAdded, this, &TableSession::onFirstRow);
    connect(loader_, &Loader::rowsAvailable, this, [this](quint64 id) {
        if (id == loadId_ && !publishing_) publishRows({});
    });
    connect(loader_, &Loader::readError, this, [this](quint64 id, const QString& message) {
        if (id == loadId_) emit readError(message);
    });
    connect(loader_, &Loader::failed, this, [this](quint64 id, const QString& message) {
        if (id != loadId_) return;
        loadId_ = 0;
        if (columnsPending_) columnsPending_ = false;  // built here and now instead
        finishedMeanwhile_.reset();
        if (table_->storedRows() > 0 && table_->columns().empty()) table_->addColumns(0);
        emit columnsChanged();
        showRows(table_->rowCount(), false);
        setStatus(QStringLiteral("Error: ") + message.section(QLatin1Char('\n'), 0, 0));  // the box says the rest
        emit loadFailed(message);
    });
    connect(loader_, &Loader::finished, this, &TableSession::onLoadFinished);
    connect(loader_, &Loader::jsonStarted, this, [this](quint64 id) {
        if (id != loadId_) return;
        loadIsJson_ = true;
        table_->setSourceIsJSON(true);
    });
    connect(loader_, &Loader::jsonHeader, this, [this](quint64 id, const QStringList& names) {
        if (id != loadId_) return;
        std::vector<std::string> cells;
        cells.reserve(static_cast<std::size_t>(names.size()));
        for (const QString& n : names) cells.push_back(n.toStdString());
        table_->setHeaderCells(std::move(cells));
        // The first time, the columns are built with the first row; later the names have grown,
        // and the types found for the old columns go with them (found again at the end).
        if (!table_->columns().empty()) {
            table_->addColumns(0);
            if (parser_) parser_->columnsReplaced();
            emit columnsChanged();
        }
    });
    connect(loader_, &Loader::jsonRead, this, [this](quint64 id, bool isArray2D, const QString& keyPath) {
        if (id != loadId_) return;
        table_->setArray2D(isArray2D);
        keyPath_ = keyPath.toStdString();
    });
}

TableSnapshot TableSession::snapshot() const {
    return {table_, table_->filterRows(), table_->storedRows(), table_->hasHeaderRow(), sortOrder_};
}

// A load is over once its last signal is handled here (its thread may still be ending).
bool TableSession::isLoading() const { return loadId_ != 0 || publishing_; }

void TableSession::requestStopLoad() { loader_->cancel(); }

void TableSession::stopLoad() {
    loader_->cancel();
    loader_->wait();
    loadId_ = 0;
    publishing_ = false;
    columnsPending_ = false;  // columns still being built are dropped
    finishedMeanwhile_.reset();
    columnsBuild_.waitForFinished();
    ++publishGeneration_;
    if (parser_) parser_->cancelFlag() = true;
}

void TableSession::dropParser() {
    if (!parser_) return;
    emit parserChanged(nullptr);
    parser_.reset();  // its workers end before the rows they read go away
}

void TableSession::close() {
    keyPath_.clear();
    stopFilter();
    stopLoad();
    dropParser();
    dropSort();
    table_ = std::make_shared<Table>();
    shown_ = 0;
    totalSize_ = 0;
    emit tableReplaced();
}

void TableSession::open(const std::vector<std::string>& files, bool append, bool sourceIsUrl, SourceType type,
                        const DataInfo& info, int codePage) {
    if (files.empty()) return;
    // A running load is cancelled and waited for first, so that the new table never receives
    // rows of the old one.
    stopLoad();
    keyPath_.clear();
    cancel_ = false;
    loadIsJson_ = false;
    if (!append && !loadFiles_.empty()) {
        emit statusText(0, QStringLiteral("Clear rows..."));
        close();
        emit statusText(0, QStringLiteral("Start loading data..."));
    }
    emit statusText(3, QString());
    const bool hadData = table_->storedRows() > 0;
    info_ = info;
    dateFormat_ = resolvedDateFormat(info.dateFormat, platformShortDateFormat());

    if (!parser_ || !append) {
        dropParser();
        parser_ = std::make_unique<RowParser>(table_);
        connect(parser_.get(), &RowParser::columnsRebuilt, this, &TableSession::columnsChanged);
        connect(parser_.get(), &RowParser::dataTypesChanged, this, &TableSession::dataTypesChanged);
        emit parserChanged(parser_.get());
    }
    parser_->cancelFlag() = false;
    parser_->setDepth(info.topRowDetectData);
    parser_->setFormat({dateFormat_, static_cast<char>(info.decimal)});

    table_->setDataInfo(info);
    table_->setSeparator(info.separator);
    table_->setEncoding(codePage == 0 ? 65001 : codePage);

    LoadRequest request;
    loadFiles_ = sourceIsUrl ? std::vector<std::string>{files.front()} : files;
    request.files = loadFiles_;
    request.sourceType = type;
    request.info = info;
    request.codePage = codePage;
    request.tableHadData = hadData;
    request.sourceIsUrl = sourceIsUrl;
    loadId_ = loader_->start(table_, request);
}

void TableSession::onFirstRow(quint64 id) {
    if (id != loadId_) return;
    if (table_->columns().empty()) {
        // A header line of a megabyte or more (a hundred thousand columns and up) takes the
        // window's thread too long to become columns: a worker builds them, and the passes start
        // once they are in.
        constexpr std::size_t kWideHeaderBytes = 1u << 20;
        if (!loadIsJson_ && table_->store().rawBytes(0).size() >= kWideHeaderBytes) {
            buildColumnsAside();
            return;
        }
        table_->addColumns(0);
        emit columnsChanged();
    }
    if (!loadIsJson_) parser_->start(8, true);  // JSON rows arrive split; nothing to parse
}

void TableSession::buildColumnsAside() {
    columnsPending_ = true;
    // The columns travel by pointer (a copy of millions of columns on this thread would cost
    // what the worker saved). stopLoad() waits for the worker: it reads the load options.
    columnsBuild_ =
        QtConcurrent::run([table = table_] { return std::make_shared<Table::ColumnModel>(table->makeColumns(0)); });
    columnsBuild_.then(this, [this, table = table_](std::shared_ptr<Table::ColumnModel> built) {
        if (table != table_ || !columnsPending_) return;  // closed or replaced meanwhile
        columnsPending_ = false;
        if (table_->columns().empty()) {
            table_->setColumns(std::move(*built));
            emit columnsChanged();
        }
        if (!loadIsJson_ && parser_) parser_->start(8, true);
        if (finishedMeanwhile_) {
            const LoadSummary summary = *finishedMeanwhile_;
            finishedMeanwhile_.reset();
            onLoadFinished(summary);
        }
    });
}

void TableSession::onLoadFinished(const LoadSummary& summary) {
    if (summary.loadId != loadId_) return;
    if (columnsPending_) {  // the load is over once its columns are in
        finishedMeanwhile_ = std::make_unique<LoadSummary>(summary);
        return;
    }
    loadId_ = 0;
    totalSize_ += summary.bytes;
    if (table_->storedRows() > 0 && table_->columns().empty()) {
        table_->addColumns(0);
        emit columnsChanged();
    }
    const std::int64_t rows = table_->rowCount();
    const int columns = std::max(1, table_->colCount());
    // Lines read as plain text because a quote never closed: said in the status and its hint.
    const QString unclosed = QString::fromStdString(unclosedQuoteText(summary.unclosedQuoteLines));
    // A load the user stopped (a download too) says so: "Completed!" would read as all of it.
    setStatus((summary.cancelled ? QStringLiteral("Stopped! Total: %1 rows. Time: %2")
                                 : QStringLiteral("Completed! Total: %1 rows. Time: %2"))
                  .arg(integerText(rows, statusFormat()),
                       QString::fromStdString(
                           formatDuration(static_cast<double>(summary.elapsedMs) / 1000.0, statusFormat()))) +
              (unclosed.isEmpty() ? QString() : QStringLiteral(". ") + unclosed));
    const QString fileText = info_.files.size() > 1
                                 ? QStringLiteral("%1 files appended.").arg(info_.files.size())
                                 : QStringLiteral("File: ") +
                                       QString::fromStdString(pathToUtf8(pathFromUtf8(loadFiles_.front()).filename()));
    emit statusText(1, fileText);
    emit statusText(2, QStringLiteral("Size: ") + QString::fromStdString(formatByteSize(totalSize_, statusFormat())));
    emit loadCompleted(fileText +
                           QStringLiteral("\nOriginal dataset: %1 columns %2 rows")
                               .arg(columns)
                               .arg(integerText(rows, statusFormat())) +
                           (unclosed.isEmpty() ? QString() : QStringLiteral("\n") + unclosed),
                       summary.cancelled);
    // JSON rows arrive split: their pass only detects the types, the same way as for delimited rows.
    const bool fullPass = !summary.cancelled && summary.sourcesProcessed > 0;
    // The full pass takes every core: it starts once the grid has all the rows, so that handing
    // them over keeps a core to itself and the window keeps answering.
    publishRows([this, fullPass] {
        if (fullPass) parser_->start(0, true);
        emit loadFinished();
    });
}

void TableSession::showRows(std::int64_t count, bool reindex) {
    shown_ = count;
    if (reindex) dropSort();  // rows shown anew are in visible order
    emit rowsShown(count, reindex);
}

void TableSession::dropSort() {
    if (!sortOrder_ && sortColumn_ < 0) return;
    sortOrder_.reset();
    sortTies_.reset();
    sortColumn_ = -1;
    sortDescending_ = false;
    emit sortChanged(-1, false);
}

void TableSession::setStatus(const QString& text) {
    status_ = text;
    emit statusText(0, text);
}

void TableSession::unsort() {
    stopFilter();
    dropSort();
}

quint64 TableSession::startRun() {
    if (!filterPool_) {
        filterPool_ = std::make_unique<QThreadPool>();
        filterPool_->setMaxThreadCount(1);
    }
    filterCancel_ = std::make_shared<std::atomic<bool>>(false);
    return ++filterGeneration_;
}

void TableSession::sortBy(int column, FilterOptions options) {
    if (column < 0 || table_->columns().empty()) return;
    const bool descending = column == sortColumn_ && !sortDescending_;
    // The same column again turns the order round by its ties, unless cells changed since,
    // rows came that the order does not hold, or the sort kept no ties (its numbers are kept).
    const std::int64_t sortable = table_->visibleCount() - (table_->hasHeaderRow() ? 1 : 0);
    const bool turn = column == sortColumn_ && sortOrder_ && sortTies_ && sortTies_->size() == sortOrder_->size() &&
                      !editedSinceSort_ && static_cast<std::int64_t>(sortOrder_->size()) == sortable;
    // Otherwise rows that compare equal keep the order shown now (a sort by Name, then by City,
    // gives cities with names in order), when the shown order holds every row.
    const bool fromShown = !turn && sortOrder_ && static_cast<std::int64_t>(sortOrder_->size()) == sortable;
    stopFilter();
    const quint64 generation = startRun();
    const QString before = status_;
    emit statusText(0, QStringLiteral("Sorting..."));
    using Sorted = std::pair<std::vector<std::int64_t>, std::vector<bool>>;  // the order and its ties
    QtConcurrent::run(filterPool_.get(),
                      [table = table_, types = columnTypes(*table_), keys = std::vector<SortKey>{{column, descending}},
                       options, previous = turn ? sortOrder_ : nullptr, previousTies = sortTies_,
                       shown = fromShown ? sortOrder_ : nullptr, cancel = filterCancel_] {
                          Sorted sorted;
                          if (previous) {
                              sorted.second = *previousTies;
                              sorted.first = reverseSortedRows(*previous, sorted.second);
                          } else {
                              sorted.first = sortVisibleRows(*table, types, keys, options, cancel.get(), &sorted.second,
                                                             TieMarks::UnlessKept, shown.get());
                          }
                          return sorted;
                      })
        .then(this, later<Sorted>(this,
                                  [this, generation, column, descending, before](Sorted sorted) {
                                      if (generation != filterGeneration_) return;  // a newer run owns the grid
                                      sortOrder_ =
                                          std::make_shared<const std::vector<std::int64_t>>(std::move(sorted.first));
                                      sortTies_ = std::make_shared<const std::vector<bool>>(std::move(sorted.second));
                                      sortColumn_ = column;
                                      sortDescending_ = descending;
                                      editedSinceSort_ = false;
                                      emit statusText(0, before);
                                      emit sortChanged(column, descending);
                                  }))
        .onFailed(this, [this, generation, before](const std::exception& e) {
            if (generation != filterGeneration_) return;
            emit statusText(0, before);
            emit readError(QStringLiteral("Sort error: ") + QString::fromStdString(failureText(e, "sort the rows")));
        });
}

void TableSession::find(std::vector<Condition> conditions, FilterOptions options, std::int64_t start, bool down) {
    if (conditions.empty() || table_->columns().empty()) return;
    stopFilter();
    const quint64 generation = startRun();
    QtConcurrent::run(filterPool_.get(), [table = table_, types = columnTypes(*table_),
                                          conditions = std::move(conditions), options, order = sortOrder_,
                                          positions = shown_, start, down, cancel = filterCancel_] {
        return findShownRow(*table, conditions, types, options, order.get(), positions, start, down, cancel.get());
    }).then(this, later<std::int64_t>(this, [this, generation](std::int64_t position) {
                if (generation != filterGeneration_) return;  // a newer run owns the grid
                emit findFinished(position);
            }));
}

void TableSession::publishRows(std::function<void()> done) {
    // The grid takes a few hundred milliseconds per ten million new rows; in steps of a million,
    // the window keeps answering between them.
    constexpr std::int64_t kStep = 1'000'000;
    const std::int64_t target = table_->rowCount();
    const std::int64_t next = std::min<std::int64_t>(target, shown_ + kStep);
    showRows(next, false);
    if (next >= target) {
        publishing_ = false;
        if (done) done();
        return;
    }
    publishing_ = true;
    const quint64 generation = publishGeneration_;
    QTimer::singleShot(1, this, [this, generation, done = std::move(done)]() mutable {
        if (generation == publishGeneration_) publishRows(std::move(done));  // not after a stop
    });
}

void TableSession::stopFilter() {
    if (filterCancel_) *filterCancel_ = true;
    ++filterGeneration_;
    if (filterPool_) filterPool_->waitForDone();
    filtering_ = false;
}

void TableSession::showAllRows() {
    stopFilter();
    table_->clearFilterRows();
    showRows(table_->rowCount(), true);
    if (table_->columns().empty()) return;
    setStatus(QStringLiteral("Total: %1 rows.").arg(integerText(table_->rowCount(), statusFormat())));
}

void TableSession::showFilteredRows(quint64 generation, const std::vector<std::int64_t>& rows, std::int64_t count,
                                    bool withRows) {
    if (generation != filterGeneration_ || shown_ == count) return;
    setStatus(QStringLiteral("Filtering... %1 rows so far").arg(integerText(count, statusFormat())));
    if (withRows) {
        table_->filterRows().setRows(rows, table_->storedRows());
        showRows(count, true);
    }
}

void TableSession::filter(const std::string& search, std::vector<Condition> conditions, FilterOptions options) {
    stopFilter();
    if (search.empty() && conditions.empty()) {
        showAllRows();  // no condition left: every row, in file order
        emit filterFinished();
        return;
    }
    const quint64 generation = startRun();
    filtering_ = true;
    // The count is said once the run ends: "Filtered: 0 rows." now would read as its result.
    setStatus(QStringLiteral("Filtering..."));

    const std::vector<DataType> types = columnTypes(*table_);
    const bool gridHasRows = shown_ > 0;
    // Partial results at the match counts and progress steps of a long run; rows are handed to
    // the grid only while fewer than a million match, so the display never slows the run. The
    // session is the context of the queued calls only: its destructor waits for the run.
    auto progress = [this, generation, gridHasRows, lastPercent = -1](const std::vector<std::int64_t>& rows,
                                                                      std::int64_t matches, std::int64_t row,
                                                                      std::int64_t total) mutable {
        const int step = total >= 10'000'001 ? 2 : total >= 5'000'001 ? 4 : total >= 4'000'001 ? 6 : 10;
        bool show =
            matches == 50 || matches == 100 || matches == 300 || matches == 500 || (row == 800 && matches < 100);
        bool withRows = show;
        const int percent = total > 0 ? static_cast<int>(row * 100 / total) : 100;
        if (percent != lastPercent && percent % step == 0) {
            lastPercent = percent;
            show = true;
            withRows = matches < 1'000'000;
        }
        if (matches == 0 && row > 20000 && gridHasRows) {
            show = true;
            withRows = true;
        }
        if (show) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, rows, matches, withRows] { showFilteredRows(generation, rows, matches, withRows); },
                Qt::QueuedConnection);
        }
        return true;
    };
    QtConcurrent::run(
        filterPool_.get(),
        [table = table_, conditions = std::move(conditions), search, types, options, cancel = filterCancel_,
         progress]() mutable { return runFilter(*table, conditions, search, types, options, cancel.get(), progress); })
        .then(this,
              later<FilterRun>(
                  this,
                  [this, generation](FilterRun run) {
                      if (generation != filterGeneration_) return;  // a newer run owns the grid
                      filtering_ = false;
                      table_->filterRows().setRows(std::move(run.rows), table_->storedRows());
                      showRows(run.matches, true);
                      setStatus(QStringLiteral("Filtered: %1 rows.").arg(integerText(run.matches, statusFormat())));
                      emit filterFinished();
                  }))
        .onFailed(this, [this, generation](const std::exception& e) {
            // A run that failed ends like any other: the grid keeps its rows, the window is told.
            if (generation != filterGeneration_) return;
            filtering_ = false;
            setStatus(QStringLiteral("Filter error: ") + QString::fromStdString(failureText(e, "filter the rows")));
            emit filterFinished();
        });
}

}  // namespace gridlark::app
