#pragma once

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/filter/filter_engine.h"
#include "core/table/table.h"
#include "core/types/data_info.h"
#include "core/types/number_format.h"

class QThreadPool;

namespace gridlark::app {

class Loader;
class RowParser;
struct LoadSummary;

// The loaded table without any widget: it owns the table, the load, the background parsing and
// detection, and filter runs, and says through signals what a window shows. The window wires its
// widgets to it and keeps only window concerns.
//
// Threads: lives on the UI thread and is called there only. Every signal is emitted on that
// thread. Workers capture the table by shared reference; the destructor stops and waits for them.
class TableSession : public QObject {
    Q_OBJECT
public:
    explicit TableSession(QObject* parent = nullptr);
    ~TableSession() override;

    std::shared_ptr<Table> table() const { return table_; }
    RowParser* rowParser() const { return parser_.get(); }
    // The display order's rows with the table, for readers on other threads.
    TableSnapshot snapshot() const;
    // The cancel flag of the data (raised by Close Data and on exit; jobs and loads read it).
    std::atomic<bool>& cancelFlag() { return cancel_; }
    // Numbers of the status texts, in the decimal mark of the load options.
    NumberFormat statusFormat() const { return numberFormatFor(static_cast<char>(info_.decimal)); }

    // Loads `files` with the load options `info` (a copy is kept), into a new table unless
    // `append`. `codePage` is the encoding chosen for a source alone (0: none chosen). A URL
    // source loads its first name only. A running load is cancelled and waited for first, so
    // that a table never receives rows of another load.
    void open(const std::vector<std::string>& files, bool append, bool sourceIsUrl, SourceType type,
              const DataInfo& info, int codePage);
    bool isLoading() const;
    // Cancels a running load and its publishing; the rows stored so far stay.
    void stopLoad();
    // Asks a running load (a download too) to stop, without waiting: it ends as a cancelled
    // load, with the rows stored so far.
    void requestStopLoad();
    // Stops every run and replaces the table by an empty one (holders of a snapshot keep theirs).
    void close();
    // The sources of the last load (UTF-8 names), the first JSON source's table path, all
    // sources' bytes.
    const std::vector<std::string>& loadFiles() const { return loadFiles_; }
    const std::string& keyPath() const { return keyPath_; }
    std::uint64_t totalSize() const { return totalSize_; }
    // The date pattern detection and filters use: the chosen one, else the platform's.
    const std::string& dateFormat() const { return dateFormat_; }

    // Runs a filter on a worker: `search` over every column, or else the conditions of the
    // boxes. Partial results come while it runs; without either, every row is shown again.
    void filter(const std::string& search, std::vector<Condition> conditions, FilterOptions options);
    // Shows every row in file order (the filter removed).
    void showAllRows();
    // Stops a running filter or sort (their results are dropped).
    void stopFilter();
    bool isFiltering() const { return filtering_; }

    // Sorts the shown rows by grid column `column` on a worker: the column sorted last again
    // reverses the direction, another column sorts ascending. The sort lasts until the next sort,
    // a filter (which shows its rows anew) or unsort(). A running filter or sort is replaced.
    void sortBy(int column, FilterOptions options);
    void unsort();
    // A cell was edited: the next sort of the sorted column sorts anew instead of turning round.
    void noteEdit() { editedSinceSort_ = true; }
    // Finds on a worker the first shown row from grid position `start` on, downwards or upwards,
    // that satisfies the box conditions (the rows stay as they are); findFinished() gives its
    // position or -1. Without any condition nothing runs and nothing is reported. A running
    // filter, sort or find is replaced.
    void find(std::vector<Condition> conditions, FilterOptions options, std::int64_t start, bool down);
    // The display order of a sorted grid (indexes into the visible-row map for every grid position
    // after the header row), or null; the sort column (-1: none) and its direction.
    std::shared_ptr<const std::vector<std::int64_t>> sortOrder() const { return sortOrder_; }
    int sortColumn() const { return sortColumn_; }
    bool sortDescending() const { return sortDescending_; }

signals:
    // Status bar panel texts: 0 status, 1 file, 2 size, 3, 4 JSON key path, 5 encoding.
    void statusText(int panel, const QString& text);
    // The table was replaced by another (after close() or a new load): views take table().
    void tableReplaced();
    // The row parser changed (null while there is none); a view that tells it of fetched rows
    // switches before the old one goes away.
    void parserChanged(gridlark::app::RowParser* parser);
    // The columns were rebuilt; boxes and captions follow.
    void columnsChanged();
    void dataTypesChanged();
    // The grid shows `count` visible rows; with `reindex` the rows it shows may have changed.
    void rowsShown(qint64 count, bool reindex);
    // A source could not be read to its end (rows so far stay) / the load could not start.
    void readError(const QString& message);
    void loadFailed(const QString& message);
    // The completion text is in panel 0; `toolTip` describes the loaded data set. Rows may still
    // be on their way to the grid.
    void loadCompleted(const QString& toolTip, bool cancelled);
    // Every row of the load is shown (and the full pass started).
    void loadFinished();
    // A filter run ended with its rows shown.
    void filterFinished();
    // The grid shows sortOrder() now (column -1: unsorted, in visible order).
    void sortChanged(int column, bool descending);
    // A find ended: the grid position of the row found, or -1.
    void findFinished(qint64 position);

private:
    void connectLoader();
    void onFirstRow(quint64 id);
    void onLoadFinished(const LoadSummary& summary);
    // Builds the columns of a very wide first row on a worker (see onFirstRow).
    void buildColumnsAside();
    // Tells the grid about the table's rows in steps, then runs `done`.
    void publishRows(std::function<void()> done);
    void showRows(std::int64_t count, bool reindex);
    void showFilteredRows(quint64 generation, const std::vector<std::int64_t>& rows, std::int64_t count, bool withRows);
    void dropParser();
    void dropSort();
    // A fresh cancel flag and generation for a filter or sort run on the pool (after stopFilter()).
    quint64 startRun();
    void setStatus(const QString& text);

    std::shared_ptr<Table> table_;
    Loader* loader_ = nullptr;
    std::unique_ptr<RowParser> parser_;
    std::atomic<bool> cancel_{false};
    DataInfo info_;
    std::string dateFormat_;
    std::vector<std::string> loadFiles_;
    std::string keyPath_;
    std::uint64_t totalSize_ = 0;
    quint64 loadId_ = 0;
    bool loadIsJson_ = false;
    bool columnsPending_ = false;  // a worker builds the columns
    QFuture<std::shared_ptr<Table::ColumnModel>> columnsBuild_;
    std::unique_ptr<LoadSummary> finishedMeanwhile_;  // the load ended while they were built
    bool publishing_ = false;
    quint64 publishGeneration_ = 0;
    std::int64_t shown_ = 0;  // rows the grid was last told to show

    std::unique_ptr<QThreadPool> filterPool_;
    std::shared_ptr<std::atomic<bool>> filterCancel_;
    quint64 filterGeneration_ = 0;  // filter and sort runs share it: the newest run owns the grid
    bool filtering_ = false;
    std::shared_ptr<const std::vector<std::int64_t>> sortOrder_;
    std::shared_ptr<const std::vector<bool>> sortTies_;  // position p compares equal to p - 1
    bool editedSinceSort_ = false;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
    QString status_;  // the last status text (panel 0), given back after a sort
};

}  // namespace gridlark::app
