/*
 * Fills a table on a worker thread and passes on what the load routine reports as signals that
 * carry the load's id. One load runs at a time: start() cancels the one before and waits for it.
 * Each run ends in failed or finished.
 */
#include "app/loader.h"

#include "core/table/table.h"
#include "core/util/failure_text.h"

namespace gridlark::app {

namespace {

// What the load routine reports, as the loader's signals of one load.
class SignalObserver final : public LoadObserver {
public:
    // Lives on the stack of run(). The loader joins its worker before it is destroyed, so the
    // reference stays valid.
    SignalObserver(Loader& loader, quint64 id) : loader_(loader), id_(id) {}

    void statusText(int panel, const std::string& text) override {
        emit loader_.statusText(id_, panel, QString::fromStdString(text));
    }
    void firstRowAdded() override { emit loader_.firstRowAdded(id_); }
    void rowsAvailable() override { emit loader_.rowsAvailable(id_); }
    void readError(const std::string& message) override {
        emit loader_.readError(id_, QString::fromStdString(message));
    }
    void jsonStarted() override { emit loader_.jsonStarted(id_); }
    void jsonHeader(const std::vector<std::string>& names) override {
        QStringList list;
        list.reserve(static_cast<int>(names.size()));
        for (const std::string& n : names) list << QString::fromStdString(n);
        emit loader_.jsonHeader(id_, list);
    }
    void jsonRead(bool isArray2D, const std::string& keyPath) override {
        emit loader_.jsonRead(id_, isArray2D, QString::fromStdString(keyPath));
    }

private:
    Loader& loader_;
    quint64 id_;
};

}  // namespace

// Registered so that a LoadSummary can travel through queued connections between threads.
Loader::Loader(QObject* parent) : QObject(parent) { qRegisterMetaType<LoadSummary>(); }

Loader::~Loader() {
    cancel_ = true;
    wait();
}

void Loader::wait() {
    if (worker_.joinable()) worker_.join();
}

quint64 Loader::start(std::shared_ptr<Table> table, LoadRequest request) {
    cancel_ = true;
    wait();
    // Cleared only after the wait; earlier, the old load could miss its cancellation and run on.
    cancel_ = false;
    running_ = true;
    const quint64 id = ++nextId_;
    worker_ = std::thread([this, id, table = std::move(table), request = std::move(request)]() mutable {
        run(id, std::move(table), std::move(request));
        running_ = false;
    });
    return id;
}

// An exception leaving a thread function would terminate the program, so it becomes a failed
// signal here. A cancelled load that returns normally still ends in finished, with the flag set in
// its summary.
void Loader::run(quint64 id, std::shared_ptr<Table> table, LoadRequest request) {
    SignalObserver observer(*this, id);
    LoadSummary summary;
    summary.loadId = id;
    try {
        const LoadResult result = loadSources(*table, request, cancel_, observer);
        summary.elapsedMs = result.elapsedMs;
        summary.bytes = result.bytes;
        summary.sourcesProcessed = result.sourcesProcessed;
        summary.cancelled = result.cancelled;
        summary.firstIsJson = result.firstIsJson;
        summary.unclosedQuoteLines = result.unclosedQuoteLines;
    } catch (const std::exception& e) {
        emit failed(id, QString::fromStdString(failureText(e, "load the file")));
        return;
    }
    emit finished(summary);
}

}  // namespace gridlark::app
