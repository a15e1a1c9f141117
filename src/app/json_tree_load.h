#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace gridlark {
class JsonTree;
class JsonTreeRows;
}  // namespace gridlark

namespace gridlark::app {

// Reads a JSON file into a tree index (JsonTree) on a worker thread and reports by queued
// signals: the node count while reading (at most ten times a second), a first look at the
// document after 10,000 nodes and again every 80,000 while at most 200,000 are read, and the
// finished index. One read at a time: start() stops a running read and waits for it; signals of
// a read that was replaced never arrive.
class JsonTreeLoad : public QObject {
    Q_OBJECT
public:
    explicit JsonTreeLoad(QObject* parent = nullptr);
    ~JsonTreeLoad() override;

    void start(const QString& fileName, int codePage);
    // Stops the running read (its finished() still comes, with what was read).
    void cancel();
    // Stops the running read and drops what it would still report (nothing more arrives).
    void abandon();
    bool isRunning() const { return running_; }

signals:
    void progress(quint64 nodes);
    void preview(std::shared_ptr<const gridlark::JsonTree> tree);
    // `error` is the parse error or why the file could not be read (the tree then may be null);
    // `codePage` is the encoding the file was read in. `rows` are the rows of the tree with its
    // first two levels expanded (at most ten containers a level), made on the worker so that a
    // view that kept what the first look showed can take them as they are.
    void finished(std::shared_ptr<const gridlark::JsonTree> tree, std::shared_ptr<gridlark::JsonTreeRows> rows,
                  const QString& error, qint64 elapsedMs, quint64 fileSize, int codePage, bool cancelled);

private:
    void stop();

    std::thread thread_;
    std::atomic<bool> cancel_{false};
    quint64 generation_ = 0;
    bool running_ = false;
};

}  // namespace gridlark::app
