/*
 * Moves rows from the parsing thread to a target sink on a second thread, keeping their order. The
 * parsing side packs rows into batch_, which needs no lock because the worker never touches it,
 * and send() queues each full batch. work() replays the batches into the target and returns the
 * emptied buffers through spare_. mutex_ guards the state both threads use, and one condition
 * variable wakes either side. finish() has to come last: it sends the partial batch and joins the
 * thread.
 */
#include <cstring>

#include "core/reading/json_row_readers.h"

namespace gridlark {

using json_detail::unpack;

void JsonRowSink::packedRow(std::string_view text, const std::uint32_t* ends, std::size_t count) {
    std::vector<std::string> cells;
    unpack(text, ends, count, cells);
    row(cells);
}

namespace {
constexpr std::size_t kBatchRows = 2048;
// With four batches queued, one being written and one being filled, at most 6 * 2048 = 12288 rows
// are held.
constexpr std::size_t kQueuedBatches = 4;
}  // namespace

PipelinedRowSink::PipelinedRowSink(JsonRowSink& target) : target_(target) {
    thread_ = std::thread([this] { work(); });
}

PipelinedRowSink::~PipelinedRowSink() {
    try {
        finish();
    } catch (...) {  // the caller did not ask; the rows the target took stay taken
    }
}

void PipelinedRowSink::push(bool isHeader, std::vector<std::string>& cells) {
    const std::size_t textAt = batch_.text.size();
    const std::size_t endsAt = batch_.ends.size();
    batch_.rows.push_back({textAt, endsAt, static_cast<std::uint32_t>(cells.size()), isHeader});
    batch_.ends.resize(endsAt + cells.size());
    std::uint32_t* ends = batch_.ends.data() + endsAt;
    // Ends count from the row's own first byte, not the batch's, so work() can pass them on
    // unchanged: cells "ab", "" and "cde" give 2, 2, 5.
    std::uint32_t end = 0;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        end += static_cast<std::uint32_t>(cells[k].size());
        ends[k] = end;
    }
    batch_.text.resize(textAt + end);
    char* out = batch_.text.data() + textAt;
    for (const std::string& c : cells) {
        std::memcpy(out, c.data(), c.size());
        out += c.size();
    }
    if (batch_.rows.size() >= kBatchRows) send();
}

void PipelinedRowSink::header(const std::vector<std::string>& names) {
    std::vector<std::string> copy = names;
    push(true, copy);
}

void PipelinedRowSink::row(std::vector<std::string>& cells) { push(false, cells); }

void PipelinedRowSink::packedRow(std::string_view text, const std::uint32_t* ends, std::size_t count) {
    const std::size_t textAt = batch_.text.size();
    batch_.rows.push_back({textAt, batch_.ends.size(), static_cast<std::uint32_t>(count), false});
    batch_.ends.insert(batch_.ends.end(), ends, ends + count);
    // The last end is the row's length, so a row without cells adds no bytes.
    batch_.text.append(text.substr(0, count ? ends[count - 1] : 0));
    if (batch_.rows.size() >= kBatchRows) send();
}

void PipelinedRowSink::send() {
    if (batch_.rows.empty()) return;
    std::unique_lock lock(mutex_);
    // Holds the parser back while the queue is full, which bounds memory. error_ ends the wait
    // too, because a failed worker takes no more batches.
    changed_.wait(lock, [this] { return queue_.size() < kQueuedBatches || error_; });
    if (error_) {
        batch_.rows.clear();
        return;  // the target failed; finish() reports it
    }
    queue_.push_back(std::move(batch_));
    // The moved-from batch has unspecified contents, so it is replaced before new rows are added.
    batch_ = Batch();
    if (!spare_.empty()) {
        batch_ = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    changed_.notify_all();
}

void PipelinedRowSink::work() {
    std::vector<std::string> names;
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || done_; });
            // Tested instead of done_, so batches still queued when finish() is called are written
            // first.
            if (queue_.empty()) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        // The lock is already released, so parsing can queue more while the target stores these
        // rows.
        changed_.notify_all();
        try {
            for (const RowAt& row : batch.rows) {
                const std::uint32_t* ends = batch.ends.data() + row.ends;
                const std::uint32_t length = row.count ? ends[row.count - 1] : 0;
                const std::string_view text(batch.text.data() + row.text, length);
                if (row.isHeader) {
                    unpack(text, ends, row.count, names);
                    target_.header(names);
                } else {
                    target_.packedRow(text, ends, row.count);
                }
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            error_ = std::current_exception();
            queue_.clear();
            changed_.notify_all();
            return;
        }
        // clear() keeps the capacity for the next use.
        batch.text.clear();
        batch.ends.clear();
        batch.rows.clear();
        std::lock_guard lock(mutex_);
        if (spare_.size() < kQueuedBatches) spare_.push_back(std::move(batch));
    }
}

void PipelinedRowSink::finish() {
    if (finished_) return;
    // Set before anything can throw, so the destructor does not join a second time after finish()
    // has thrown.
    finished_ = true;
    send();
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // No lock is needed once join() has returned.
    if (error_) std::rethrow_exception(error_);
}

}  // namespace gridlark
