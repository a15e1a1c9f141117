#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export/control_action.h"
#include "core/export/delimited_writer.h"
#include "core/export/row_sequence.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/preamble.h"
#include "core/util/parts.h"

namespace gridlark {

// Text a writer formats rows into: room is asked for before writing, so that a row is written
// through a plain pointer without the fill a string's resize does.
class FormatBuffer {
public:
    // Room for `n` more bytes; returns where they go (valid until the next call of room()).
    char* room(std::size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        return data_.get() + size_;
    }
    // The bytes up to `end` (within the last room()) are the buffer's.
    void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    void append(std::string_view text) {
        char* at = room(text.size());
        copyBytes(at, text.data(), text.size());
        size_ += text.size();
    }
    void append(const char* text, std::size_t n) { append(std::string_view(text, n)); }
    void push_back(char c) {  // NOLINT(readability-identifier-naming): as std::string names it
        *room(1) = c;
        ++size_;
    }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    std::string_view view() const { return {data_.get(), size_}; }
    std::string_view view(std::size_t start, std::size_t length) const { return {data_.get() + start, length}; }

private:
    // memcpy without a call for the short texts most appends carry (names, cells, separators):
    // two fixed-size moves that overlap in the middle.
    static void copyBytes(char* to, const char* from, std::size_t n) {
        if (n > 32) {
            std::memcpy(to, from, n);
        } else if (n >= 16) {
            copyEnds<16>(to, from, n);
        } else if (n >= 8) {
            copyEnds<8>(to, from, n);
        } else if (n >= 4) {
            copyEnds<4>(to, from, n);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // The first and the last W bytes of n (W <= n <= 2 W), both read before either is written.
    template <std::size_t W>
    static void copyEnds(char* to, const char* from, std::size_t n) {
        char head[W], tail[W];
        std::memcpy(head, from, W);
        std::memcpy(tail, from + n - W, W);
        std::memcpy(to, head, W);
        std::memcpy(to + n - W, tail, W);
    }
    void grow(std::size_t needed) {
        const std::size_t capacity = std::max<std::size_t>({needed, capacity_ * 2, 4096});
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Formats rows on every core and writes them out in display order, converted to the target
// encoding on the way.
//
// `format(state, position, out)` appends the text of display position `position` (its row is
// rows[position]) to the FormatBuffer `out`; it runs on several threads at once, each with a
// `State` of its own. A batch of positions is split into consecutive ranges, one per core, each
// formatted straight into the text its range hands out. Rows in another order than the table's
// (a sorted view) would each wait for memory: a run of them is touched first, their records
// (`touch(row, true)`, see RowStore::touchRecord) and then the rest (`touch(row, false)`, see
// RowStore::touch), so that their trips to memory overlap, and then formatted from the cache.
//
// Progress and the job's pause come between batches; a stop is also seen while formatting. Text
// of a batch not yet written when the job stops is dropped. Returns false when the job stopped.
template <class State, class Format, class Touch>
class RowBlockWriter {
public:
    RowBlockWriter(const RowSequence& rows, const Format& format, const Touch& touch, ByteSink& sink,
                   const Encoding* encoding, const ExportProgress& progress, ControlAction* control)
        : rows_(rows), format_(format), touch_(touch), sink_(sink), progress_(progress), control_(control) {
        const Encoding& target = encoding ? *encoding : cachedEncoding(kCodePageUtf8);
        switch (target.kind()) {
            case Encoding::Kind::Utf8: break;
            case Encoding::Kind::Icu:
                // Encodings that may carry a state from one character to the next convert one stream.
                stream_ = std::make_unique<StreamConverter>(cachedEncoding(kCodePageUtf8), target);
                break;
            default: target_ = &target; break;  // one character at a time: each part converts its own text
        }
    }

    // Writes positions [first, rows.size()).
    bool run(std::int64_t first) {
        const std::int64_t total = rows_.size();
        scattered_ = !rows_.ascending();
        // Batches of a sixteenth of the rows keep the progress moving on small exports too. A
        // batch's text is held whole, so batches hold about kBatchBytes of it whatever the rows'
        // size: the first is small, the next ones are sized by what the rows before made.
        const std::int64_t batch = std::clamp<std::int64_t>((total - first) / 16, kMinBatch, kMaxBatch);
        std::int64_t next = std::min<std::int64_t>(batch, kFirstBatch);
        for (std::int64_t from = first; from < total && live();) {
            // A paused job waits here, before the batch (a job started paused writes nothing).
            if (control_ && !control_->continueJob(1, 0)) break;
            const std::int64_t n = std::min(total - from, next);
            if (!formatBatch(from, n) || !live()) break;
            from += n;
            const std::int64_t perRow = std::max<std::int64_t>(1, static_cast<std::int64_t>(batchBytes_) / n);
            next = std::clamp<std::int64_t>(static_cast<std::int64_t>(kBatchBytes) / perRow, 1, batch);
            if (progress_) progress_(from, total, 2);
        }
        if (stream_) {
            converted_.clear();
            stream_->convert({}, true, converted_);
            sink_.write(converted_);
        }
        return live();
    }

private:
    static constexpr std::int64_t kMinBatch = 4096;
    static constexpr std::int64_t kMaxBatch = std::int64_t{1} << 16;
    static constexpr std::int64_t kFirstBatch = 64;
    static constexpr std::size_t kBatchBytes = std::size_t{64} << 20;
    // Rows out of table order are touched this many at a time before they are formatted.
    static constexpr std::int64_t kTouchRun = 64;
    static constexpr std::int64_t kStopCheckRows = 4096;

    // Each part on a cache line of its own: the threads write their parts' text sizes at every
    // row, and a line shared between two cores would bounce between them.
    struct alignas(64) Part {
        State state;
        FormatBuffer text;          // the part's formatted rows
        std::string encoded;        // the same in the target encoding
        std::uint64_t touched = 0;  // what touching rows read (kept, so that the reads are made)
    };

    bool live() const { return !control_ || control_->checkContinue(); }

    void encodePart(Part& part) const {
        if (target_) {
            part.encoded.clear();
            target_->encode(part.text.view(), part.encoded);
        }
    }
    void write(const Part& part, std::string_view text) {
        if (target_) {
            sink_.write(part.encoded);
        } else if (stream_) {
            converted_.clear();
            stream_->convert(text, false, converted_);
            sink_.write(converted_);
        } else {
            sink_.write(text);
        }
    }

    bool formatBatch(std::int64_t from, std::int64_t n) {
        const unsigned parts = partCount(n, 4096);
        if (parts_.size() < parts) parts_.resize(parts);
        runParts(parts, [&](unsigned k) {
            const auto [begin, end] = partRange(from, n, k, parts);
            Part& part = parts_[k];
            part.text.clear();
            for (std::int64_t p = begin; p < end; ++p) {
                if (scattered_ && (p - begin) % kTouchRun == 0) {
                    const std::int64_t stop = std::min(end, p + kTouchRun);
                    for (std::int64_t q = p; q < stop; ++q) part.touched += touch_(rows_[q], true);
                    for (std::int64_t q = p; q < stop; ++q) part.touched += touch_(rows_[q], false);
                }
                format_(part.state, p, part.text);
                if ((p - begin) % kStopCheckRows == kStopCheckRows - 1 && !live()) return;
            }
            encodePart(part);
        });
        if (!live()) return false;
        batchBytes_ = 0;
        for (unsigned k = 0; k < parts; ++k) {
            write(parts_[k], parts_[k].text.view());
            batchBytes_ += parts_[k].text.view().size();
        }
        return true;
    }

    const RowSequence& rows_;
    const Format& format_;
    const Touch& touch_;
    ByteSink& sink_;
    const ExportProgress& progress_;
    ControlAction* control_;
    const Encoding* target_ = nullptr;         // converted by the parts
    std::unique_ptr<StreamConverter> stream_;  // converted as one stream by the writing thread
    std::string converted_;
    std::vector<Part> parts_;
    bool scattered_ = false;      // rows are not in table order: each run of them is touched first
    std::size_t batchBytes_ = 0;  // the text the last batch made
};

template <class State, class Format, class Touch>
bool writeRowBlocks(const RowSequence& rows, std::int64_t first, const Format& format, const Touch& touch,
                    ByteSink& sink, const Encoding* encoding, const ExportProgress& progress, ControlAction* control) {
    return RowBlockWriter<State, Format, Touch>(rows, format, touch, sink, encoding, progress, control).run(first);
}

}  // namespace gridlark
