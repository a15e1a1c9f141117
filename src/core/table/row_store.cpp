#include "core/table/row_store.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "core/reading/preamble.h"
#include "core/reading/split_line.h"
#include "core/reading/text_file.h"
#include "core/types/cell_values.h"
#include "core/util/page_memory.h"
#include "core/util/prefetch.h"

namespace gridlark {

// ---------------------------------------------------------------------------------------------
// ChunkedBytes

namespace {

// Chunks come with their pages populated at once (and as huge pages where the system allows):
// touching fresh memory page by page costs far more than the copy itself.
char* allocateChunk(std::size_t size) { return static_cast<char*>(allocatePages(size, kPagesPopulated | kPagesHuge)); }

void releaseChunk(char* p, std::size_t size) { releasePages(p, size); }

}  // namespace

ChunkedBytes::ChunkedBytes() : chunks_(std::make_unique<std::atomic<char*>[]>(kMaxChunks)) {}

ChunkedBytes::~ChunkedBytes() { clear(); }

std::pair<std::uint64_t, char*> ChunkedBytes::allocate(std::size_t size, std::size_t align) {
    used_ = (used_ + align - 1) / align * align;
    if (count_ == 0 || used_ + size > capacity_) {
        // A new chunk; a row larger than a chunk gets one of its own size.
        if (count_ >= kMaxChunks) throw std::length_error("row store is full");
        capacity_ = std::max(kChunkSize, size);
        sizes_.push_back(capacity_);
        chunks_[count_].store(allocateChunk(capacity_), std::memory_order_release);
        reserved_ += capacity_;
        current_ = count_++;
        used_ = 0;
    }
    char* out = chunks_[current_].load(std::memory_order_relaxed) + used_;
    const std::uint64_t position = (static_cast<std::uint64_t>(current_) << 32) | used_;
    used_ += size;
    return {position, out};
}

std::uint64_t ChunkedBytes::append(const void* data, std::size_t size, std::size_t align) {
    const auto [position, out] = allocate(size, align);
    if (size) std::memcpy(out, data, size);
    return position;
}

std::uint64_t ChunkedBytes::adopt(ChunkedBytes& other) {
    if (other.count_ == 0) return 0;
    if (count_ + other.count_ > kMaxChunks) throw std::length_error("row store is full");
    const std::uint64_t shift = static_cast<std::uint64_t>(count_) << 32;
    for (std::size_t i = 0; i < other.count_; ++i) {
        chunks_[count_ + i].store(other.chunks_[i].exchange(nullptr), std::memory_order_release);
        sizes_.push_back(other.sizes_[i]);
    }
    count_ += other.count_;
    current_ = count_ - 1;
    used_ = other.used_;
    capacity_ = other.capacity_;
    reserved_ += other.reserved_;
    other.count_ = other.current_ = other.used_ = other.capacity_ = 0;
    other.reserved_ = 0;
    other.sizes_.clear();
    return shift;
}

void ChunkedBytes::clear() {
    for (std::size_t i = 0; i < count_; ++i) releaseChunk(chunks_[i].exchange(nullptr), sizes_[i]);
    sizes_.clear();
    count_ = current_ = used_ = capacity_ = 0;
    reserved_ = 0;
}

// ---------------------------------------------------------------------------------------------
// RowStore

namespace {
constexpr std::uint8_t kDecoded = 1;    // the table of field ends exists
constexpr std::uint8_t kSplit = 2;      // cell texts stored back to back (no separators, no quoting)
constexpr std::uint8_t kWide = 4;       // table entries are 32-bit
constexpr std::uint8_t kInline = 32;    // the table is in the table slot itself (see storeTable)
constexpr std::uint8_t kValidUtf8 = 8;  // the whole line is valid UTF-8
constexpr std::uint8_t kJoined = 16;    // a quoted field has text after its closing quote
constexpr std::size_t kMaxSources = 1u << 16;

}  // namespace

// ---------------------------------------------------------------------------------------------
// RecordRun

static_assert(std::is_trivially_destructible_v<RowRecord>);

RecordRun::~RecordRun() { release(data_, capacity_ * sizeof(RowRecord)); }

void RecordRun::grow(std::size_t records) {
    std::size_t capacity = std::max<std::size_t>(capacity_ ? capacity_ * 2 : std::size_t{1} << 16, records);
    const std::size_t oldBytes = capacity_ * sizeof(RowRecord);
    const std::size_t bytes = capacity * sizeof(RowRecord);
    // The mapping is huge where allowed from the start (advice given to a part of it later
    // would split it, and it could no longer grow in one piece); the new room is made now, as
    // records are written into all of it and faulting fresh pages in one by one costs more.
    void* p = data_ ? growPages(data_, oldBytes, bytes) : allocatePages(bytes, kPagesHuge);
    populatePages(static_cast<char*>(p) + oldBytes, bytes - oldBytes);
    data_ = static_cast<RowRecord*>(p);
    capacity_ = capacity;
}

std::pair<RowRecord*, std::size_t> RecordRun::detach() {
    const std::pair<RowRecord*, std::size_t> out{data_, capacity_ * sizeof(RowRecord)};
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
}

void RecordRun::release(RowRecord* records, std::size_t bytes) { releasePages(records, bytes); }

// A block of kBlockRows fresh records. Like the byte chunks, record blocks come with their pages
// populated at once.
static RowRecord* newRecordBlock() {
    auto* records = reinterpret_cast<RowRecord*>(allocateChunk(RowStore::kBlockRows * sizeof(RowRecord)));
    for (std::size_t i = 0; i < RowStore::kBlockRows; ++i) new (records + i) RowRecord{};
    return records;
}

// Makes the store's next record block, and the table slot blocks of the rows stored so far, on
// a thread of its own while the loader goes on appending. The system clears fresh memory as it
// hands it out; on a virtual machine whose host has taken that memory back, this costs about as
// much as cutting the lines (0.4 s for the records of 10 M rows). Made on another core it
// overlaps the loading instead of adding to it. Nobody waits for the maker: a block it has not
// made in time is made by whoever needs it, as without one.
class RowStore::BlockMaker {
public:
    explicit BlockMaker(RowStore& store) : store_(store), thread_([this] { run(); }) {}
    ~BlockMaker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (spare_) releaseChunk(reinterpret_cast<char*>(spare_), kRecordBlockBytes);
    }
    BlockMaker(const BlockMaker&) = delete;
    BlockMaker& operator=(const BlockMaker&) = delete;

    // A record block made ahead, its records constructed, or null when none is ready. Asks for
    // the next one and for the table slot blocks of the first `blocks` record blocks.
    Record* take(std::size_t blocks) {
        Record* out = nullptr;
        {
            std::lock_guard lock(mutex_);
            out = std::exchange(spare_, nullptr);
            slotBlocksWanted_ = std::max(slotBlocksWanted_, blocks);
        }
        wake_.notify_one();
        return out;
    }

private:
    static constexpr std::size_t kRecordBlockBytes = kBlockRows * sizeof(Record);
    static constexpr std::size_t kSlotBlockBytes = kBlockRows * sizeof(std::uint64_t);

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || spare_ == nullptr || slotBlocksMade_ < slotBlocksWanted_; });
            if (stop_) return;
            const bool records = spare_ == nullptr;  // the appender's next block comes first
            const std::size_t slots = records ? 0 : slotBlocksMade_++;
            lock.unlock();
            try {
                if (records) {
                    Record* block = newRecordBlock();
                    lock.lock();
                    spare_ = block;
                } else {
                    installSlotBlock(slots);
                    lock.lock();
                }
            } catch (const std::bad_alloc&) {
                return;  // whoever needs the memory next finds it missing and says so
            }
        }
    }

    // Table slots are otherwise made under the decode lock by the first row split into them.
    void installSlotBlock(std::size_t b) {
        char* block = allocateChunk(kSlotBlockBytes);
        {
            std::lock_guard lock(store_.decodeMutex_);
            if (store_.tableBlocks_[b].load(std::memory_order_relaxed) == nullptr) {
                store_.tableBlocks_[b].store(reinterpret_cast<std::uint64_t*>(block), std::memory_order_release);
                store_.tableBlockCount_.fetch_add(1, std::memory_order_relaxed);
                block = nullptr;
            }
        }
        if (block) releaseChunk(block, kSlotBlockBytes);
    }

    RowStore& store_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Record* spare_ = nullptr;
    std::size_t slotBlocksWanted_ = 0;
    std::size_t slotBlocksMade_ = 0;  // slot blocks below this were asked for already
    bool stop_ = false;
    std::thread thread_;  // last: started once the rest is set
};

RowStore::RowStore()
    : blocks_(std::make_unique<std::atomic<Record*>[]>(kMaxBlocks)),
      tableBlocks_(std::make_unique<std::atomic<std::uint64_t*>[]>(kMaxBlocks)) {
    sources_.reserve(kMaxSources);  // never reallocated: readers index it without a lock
}

RowStore::~RowStore() { clear(); }

std::uint16_t RowStore::addSource(int codePage, std::string fileName) {
    std::lock_guard lock(sourcesMutex_);
    if (sources_.size() >= kMaxSources) throw std::length_error("too many sources in one table");
    sources_.push_back(std::make_unique<RowSource>(RowSource{codePage, std::move(fileName)}));
    return static_cast<std::uint16_t>(sources_.size() - 1);
}

const RowSource& RowStore::source(std::uint16_t index) const { return *sources_[index]; }

RowStore::Record& RowStore::record(std::int64_t r) const {
    const auto row = static_cast<std::uint64_t>(r);
    return blocks_[row / kBlockRows].load(std::memory_order_acquire)[row % kBlockRows];
}

RowStore::Record& RowStore::newRecord(std::int64_t r) {
    const auto row = static_cast<std::uint64_t>(r);
    const std::size_t block = row / kBlockRows;
    if (block >= blockCount_) {
        if (block >= kMaxBlocks) throw std::length_error("row store is full");
        static_assert(sizeof(void*) != 8 || sizeof(Record) == 16);
        // A store past its first block is taken to grow on: from then on its next blocks are
        // made ahead on another core.
        Record* records = nullptr;
        if (block >= 1) {
            if (!maker_) maker_ = std::make_unique<BlockMaker>(*this);
            records = maker_->take(block + 1);
        }
        if (records == nullptr) {
            records = newRecordBlock();
        }
        blocks_[block].store(records, std::memory_order_release);
        blockCount_ = block + 1;
    }
    return blocks_[block].load(std::memory_order_relaxed)[row % kBlockRows];
}

std::int64_t RowStore::addRow(std::string_view bytes, std::uint16_t source) {
    return appendRaw(bytes_.at(bytes_.append(bytes.data(), bytes.size())), bytes.size(), source);
}

std::int64_t RowStore::addRowInPlace(std::string_view bytes, std::uint16_t source) {
    return appendRaw(bytes.data(), bytes.size(), source);
}

void RowStore::endAppends() { maker_.reset(); }

void RowStore::holdBytes(std::shared_ptr<const void> owner, std::uint64_t size) {
    held_.push_back(std::move(owner));
    heldBytes_.fetch_add(size, std::memory_order_relaxed);
}

std::int64_t RowStore::appendRaw(const char* bytes, std::size_t size, std::uint16_t source) {
    const std::int64_t r = count_.load(std::memory_order_relaxed);
    Record& rec = newRecord(r);
    rec.raw = bytes;
    rec.rawLength = static_cast<std::uint32_t>(size);
    rec.source = source;
    rec.separator = 0;
    rec.state.store(0, std::memory_order_relaxed);
    count_.store(r + 1, std::memory_order_release);
    return r;
}

void RowStore::addLines(LineBuffer& buffer, std::uint16_t source, std::uint8_t separator) {
    bytes_.adopt(buffer.bytes_);  // the lines' bytes stay where they are
    for (auto& [owner, size] : buffer.held_) holdBytes(std::move(owner), size);
    buffer.held_.clear();
    const std::size_t n = buffer.run_.size();
    if (n == 0) return;
    RowRecord* lines = buffer.run_.data();
    if (source != 0) {
        for (std::size_t k = 0; k < n; ++k) lines[k].source = source;
    }
    // Lines settled at another separator than the store's are raw rows after all.
    const bool settled = buffer.slots_.size() == n && buffer.settledWith_ == separator && separator != 0;
    if (!settled && !buffer.slots_.empty()) {
        for (std::size_t k = 0; k < n; ++k) {
            lines[k].separator = 0;
            lines[k].state.store(0, std::memory_order_relaxed);
        }
    }
    const std::int64_t first = count_.load(std::memory_order_relaxed);
    // The rows up to the next block border go into the current block; from there on the run's
    // records become the store's blocks where they lie, the last block reaching past them into
    // room kept for the rows appended later.
    const std::size_t head =
        std::min<std::size_t>(n, (kBlockRows - static_cast<std::size_t>(first) % kBlockRows) % kBlockRows);
    for (std::size_t k = 0; k < head; ++k) {
        Record& rec = newRecord(first + static_cast<std::int64_t>(k));
        rec.raw = lines[k].raw;
        rec.rawLength = lines[k].rawLength;
        rec.source = lines[k].source;
        rec.separator = lines[k].separator;
        rec.state.store(lines[k].state.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    // The table slots of the rows the buffer settled go where the store keeps them, before the
    // rows are published (the others' slots are written when they are split).
    if (settled) {
        std::lock_guard lock(decodeMutex_);
        for (std::size_t k = 0; k < n;) {
            const std::int64_t row = first + static_cast<std::int64_t>(k);
            const std::size_t inBlock = std::min(n - k, kBlockRows - static_cast<std::size_t>(row) % kBlockRows);
            std::memcpy(&tableSlotLocked(row), buffer.slots_.data() + k, inBlock * sizeof(std::uint64_t));
            k += inBlock;
        }
    }
    buffer.slots_.clear();
    buffer.slots_.shrink_to_fit();
    buffer.settled_ = 0;
    buffer.settledWith_ = 0;
    if (head < n) {
        const std::int64_t end = first + static_cast<std::int64_t>(n);
        if (static_cast<std::uint64_t>(end - 1) / kBlockRows >= kMaxBlocks)
            throw std::length_error("row store is full");
        buffer.run_.reserveExtra(kBlockRows);
        const auto [records, bytes] = buffer.run_.detach();
        runs_.push_back({records, bytes});
        for (std::int64_t row = first + static_cast<std::int64_t>(head); row < end; row += kBlockRows) {
            const std::size_t block = static_cast<std::size_t>(row) / kBlockRows;
            if (adoptedBlocks_.size() <= block) adoptedBlocks_.resize(block + 1);
            adoptedBlocks_[block] = true;
            blocks_[block].store(records + (row - first), std::memory_order_release);
            blockCount_ = block + 1;
        }
    }
    count_.store(first + static_cast<std::int64_t>(n), std::memory_order_release);
}

std::uint64_t RowStore::storeTable(const std::uint32_t* ends, std::size_t n, std::size_t length, std::uint8_t& form) {
    // Most rows are short lines of a few fields: up to eight fields of a line of up to 255 bytes
    // fit the slot itself, as their count and the ends of all but the last field (which ends
    // with the line) a byte each. That saves the table and keeps a row at 24 bytes beside its
    // line.
    if (n >= 1 && n <= kInlineFields && length <= 0xFF && ends[n - 1] == length) {
        std::uint64_t slot = n;
        for (std::size_t i = 0; i + 1 < n; ++i) slot |= static_cast<std::uint64_t>(ends[i]) << (8 * (i + 1));
        form = kInline;
        return slot;
    }
    const bool wide = n == 0 ? false : ends[n - 1] > 0xFFFF || n > 0xFFFF;
    form = wide ? kWide : 0;
    const auto count = static_cast<std::uint32_t>(n);
    const std::size_t size = 4 + n * (wide ? 4 : 2);
    const auto [position, out] = tables_.allocate(size, 4);
    std::memcpy(out, &count, 4);
    if (wide) {
        std::memcpy(out + 4, ends, n * 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const auto e = static_cast<std::uint16_t>(ends[i]);
            std::memcpy(out + 4 + 2 * i, &e, 2);
        }
    }
    return position;
}

std::int64_t RowStore::appendSplit(const char* bytes, std::size_t size, const std::uint32_t* ends, std::size_t count,
                                   std::uint16_t source) {
    const std::int64_t r = count_.load(std::memory_order_relaxed);
    Record& rec = newRecord(r);
    rec.raw = bytes;
    rec.rawLength = static_cast<std::uint32_t>(size);
    rec.source = source;
    std::uint8_t form = 0;
    {
        std::lock_guard lock(decodeMutex_);
        tableSlotLocked(r) = storeTable(ends, count, size, form);
    }
    rec.state.store(kDecoded | kSplit | kValidUtf8 | form, std::memory_order_release);
    count_.store(r + 1, std::memory_order_release);
    return r;
}

std::int64_t RowStore::addSplitRow(const std::vector<std::string>& cells, std::uint16_t source) {
    thread_local std::vector<std::uint32_t> ends;
    ends.clear();
    std::size_t total = 0;
    for (const std::string& c : cells) {
        total += c.size();
        ends.push_back(static_cast<std::uint32_t>(total));
    }
    // Cells are copied once, straight into the store.
    const auto [position, out] = bytes_.allocate(total);
    char* at = out;
    for (const std::string& c : cells) {
        if (!c.empty()) std::memcpy(at, c.data(), c.size());
        at += c.size();
    }
    return appendSplit(out, total, ends.data(), ends.size(), source);
}

std::size_t RowStore::addSplitRows(SplitRowBuffer& buffer, std::uint16_t source) {
    std::size_t widest = 0;
    for (std::size_t k = 0; k < buffer.rows_.size(); ++k) {
        const auto& at = buffer.rows_[k];
        const bool last = k + 1 == buffer.rows_.size();
        const std::size_t textEnd = last ? buffer.text_.size() : buffer.rows_[k + 1].text;
        const std::size_t endsEnd = last ? buffer.ends_.size() : buffer.rows_[k + 1].end;
        const std::size_t n = endsEnd - at.end;
        const std::size_t size = textEnd - at.text;
        appendSplit(bytes_.at(bytes_.append(buffer.text_.data() + at.text, size)), size, buffer.ends_.data() + at.end,
                    n, source);
        widest = std::max(widest, n);
    }
    buffer.clear();
    return widest;
}

std::size_t RowStore::decodeRow(std::int64_t r, std::uint8_t separator) {
    Record& rec = record(r);
    if (rec.state.load(std::memory_order_acquire) & kDecoded) return fieldCount(r);
    std::lock_guard lock(decodeMutex_);
    if (rec.state.load(std::memory_order_acquire) & kDecoded) return fieldCount(r);
    return decodeLocked(r, rec, separator);
}

std::size_t RowStore::decodeRows(std::int64_t from, std::int64_t to, std::uint8_t separator) {
    // Rows are split outside the lock, so that several threads can split rows at once; only
    // storing their tables and publishing them takes the lock, once per batch.
    struct Scanned {
        std::int64_t row;
        std::size_t firstEnd;
        std::size_t count;
        std::uint8_t flags;
    };
    thread_local std::vector<Scanned> scanned;
    thread_local std::vector<std::uint32_t> ends;
    scanned.clear();
    ends.clear();
    std::size_t widest = 0;
    // Rows split at load need nothing here: a batch of them is passed without reading its bytes.
    for (; from < to && (record(from).state.load(std::memory_order_acquire) & kDecoded); ++from)
        widest = std::max(widest, fieldCount(from));
    if (from == to) return widest;
    const bool validUtf8 = validUtf8Run(from, to);
    for (std::int64_t r = from; r < to; ++r) {
        const Record& rec = record(r);
        if (rec.state.load(std::memory_order_acquire) & kDecoded) {
            widest = std::max(widest, fieldCount(r));
            continue;
        }
        const std::size_t first = ends.size();
        const std::uint8_t flags = scanRow(rec, separator, ends, validUtf8);
        scanned.push_back({r, first, ends.size() - first, flags});
    }
    if (scanned.empty()) return widest;
    std::lock_guard lock(decodeMutex_);
    for (const Scanned& s : scanned) {
        Record& rec = record(s.row);
        if (rec.state.load(std::memory_order_acquire) & kDecoded) {  // another thread was quicker
            widest = std::max(widest, fieldCount(s.row));
            continue;
        }
        publishLocked(s.row, rec, separator, ends.data() + s.firstEnd, s.count, s.flags);
        widest = std::max(widest, s.count);
    }
    return widest;
}

namespace {

// Whether the n (at least 1) records recordAt(0..n) are valid UTF-8 lines of one source, checked
// as one span where they lie one after another in memory (false where they do not). The span
// must be the rows and at most a line end (two bytes) between each and the next, so that it
// never reaches into memory that is not theirs (a gap between two blocks of memory is at least
// a page). A substring of valid UTF-8 is valid when neither its first byte nor the byte after it
// continues a character: checked at every row's start and after its end.
template <class RecordAt>
bool validUtf8Span(std::size_t n, const RecordAt& recordAt) {
    const auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    const RowRecord& head = recordAt(0);
    const char* begin = head.raw;
    const char* end = head.raw;
    for (std::size_t k = 0; k < n; ++k) {
        const RowRecord& rec = recordAt(k);
        prefetchAhead(rec.raw);  // the first read of the rows' bytes
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(rec.raw),
                             after = reinterpret_cast<std::uintptr_t>(end);
        if (rec.source != head.source || at < after || at - after > 2) return false;
        if (at > after && continues(*end)) return false;
        if (rec.rawLength > 0 && continues(rec.raw[0])) return false;
        end = rec.raw + rec.rawLength;
    }
    return isValidUtf8({begin, static_cast<std::size_t>(end - begin)});
}

// The state of a row split at load from its reader's slot (see TextFile::lineSlot()) for a
// source in `encoding`, whose batch was checked as one span (`utf8Checked`, for UTF-8); 0 when
// it stays raw. The flags are the ones scanRow gives such a line: no joined field.
template <class Check>
std::uint8_t settledState(const Encoding& encoding, const Check& utf8Checked) {
    if (encoding.unitWidth() != 1) return 0;
    if (encoding.kind() != Encoding::Kind::Utf8) return kDecoded | kInline;
    return utf8Checked() ? kDecoded | kInline | kValidUtf8 : 0;
}
static_assert(TextFile::kSlotFields == RowStore::kInlineFields, "a reader's slot is a table slot");

}  // namespace

bool RowStore::validUtf8Run(std::int64_t from, std::int64_t to) const {
    if (to - from < 2) return false;
    if (cachedEncoding(sources_[record(from).source]->codePage).kind() != Encoding::Kind::Utf8) return false;
    return validUtf8Span(static_cast<std::size_t>(to - from),
                         [&](std::size_t k) -> const Record& { return record(from + static_cast<std::int64_t>(k)); });
}

void RowStore::settleRows(std::int64_t from, const std::uint64_t* lineSlots, std::size_t n, std::uint8_t separator) {
    const std::int64_t to = from + static_cast<std::int64_t>(n);
    // A batch without a slot (long lines, a UTF-16 text...) is left to the full pass unread.
    if (n < 2 || from < 0 || to > rowCount() ||
        std::all_of(lineSlots, lineSlots + n, [](std::uint64_t s) { return s == 0; }))
        return;
    const std::uint16_t source = record(from).source;
    if (record(to - 1).source != source) return;
    const std::uint8_t state =
        settledState(cachedEncoding(sources_[source]->codePage), [&] { return validUtf8Run(from, to); });
    if (state == 0) return;
    std::lock_guard lock(decodeMutex_);
    for (std::size_t k = 0; k < n; ++k) {
        if (lineSlots[k] == 0) continue;
        const std::int64_t r = from + static_cast<std::int64_t>(k);
        Record& rec = record(r);
        if (rec.state.load(std::memory_order_acquire) & kDecoded) continue;  // split meanwhile
        tableSlotLocked(r) = lineSlots[k];
        rec.separator = separator;
        rec.state.store(state, std::memory_order_release);
    }
}

void LineBuffer::settleSlots(std::uint8_t separator, const Encoding& encoding) {
    const std::size_t from = settled_, to = run_.size();
    settled_ = to;
    settledWith_ = separator;
    if (from == to || slots_.size() != to ||
        std::all_of(slots_.begin() + static_cast<std::ptrdiff_t>(from), slots_.end(),
                    [](std::uint64_t s) { return s == 0; }))
        return;
    RowRecord* lines = run_.data();
    const std::uint8_t state = settledState(encoding, [&] {
        return validUtf8Span(to - from, [&](std::size_t k) -> const RowRecord& { return lines[from + k]; });
    });
    if (state == 0) {
        std::fill(slots_.begin() + static_cast<std::ptrdiff_t>(from), slots_.end(), 0);
        return;
    }
    // Nobody reads these records before the buffer joins a store.
    for (std::size_t k = from; k < to; ++k) {
        if (slots_[k] == 0) continue;
        lines[k].separator = separator;
        lines[k].state.store(state, std::memory_order_relaxed);
    }
}

std::uint8_t RowStore::scanRow(const Record& rec, std::uint8_t separator, std::vector<std::uint32_t>& ends,
                               bool validUtf8) const {
    const std::string_view line(rec.raw, rec.rawLength);
    const Encoding& enc = cachedEncoding(sources_[rec.source]->codePage);
    std::uint8_t flags = 0;
    if (separator == 0) {
        ends.push_back(rec.rawLength);
    } else if (enc.unitWidth() == 1 && scanPairedFieldEnds(line, separator, ends)) {
        // Most lines: their field ends straight from the blocks of separators and quotes.
    } else {
        thread_local std::vector<FieldSpan> spans;
        scanFieldsByRules(line, separator, enc, spans);  // the short path declined the line
        for (const FieldSpan& s : spans) {
            ends.push_back(s.rawEnd);
            if (s.form == FieldForm::joined) flags |= kJoined;
        }
    }
    // Checked once per line here, so that reading a field of a valid line needs no check.
    if (enc.kind() == Encoding::Kind::Utf8 && (validUtf8 || isValidUtf8(line))) flags |= kValidUtf8;
    return flags;
}

std::uint64_t& RowStore::tableSlotLocked(std::int64_t r) {
    const auto row = static_cast<std::uint64_t>(r);
    std::uint64_t* block = tableBlocks_[row / kBlockRows].load(std::memory_order_relaxed);
    if (block == nullptr) {
        block = reinterpret_cast<std::uint64_t*>(allocateChunk(kBlockRows * sizeof(std::uint64_t)));
        tableBlocks_[row / kBlockRows].store(block, std::memory_order_release);
        tableBlockCount_.fetch_add(1, std::memory_order_relaxed);
    }
    return block[row % kBlockRows];
}

std::uint64_t RowStore::tableOf(std::int64_t r) const {
    const auto row = static_cast<std::uint64_t>(r);
    return tableBlocks_[row / kBlockRows].load(std::memory_order_acquire)[row % kBlockRows];
}

void RowStore::publishLocked(std::int64_t r, Record& rec, std::uint8_t separator, const std::uint32_t* ends,
                             std::size_t count, std::uint8_t flags) {
    std::uint8_t form = 0;
    tableSlotLocked(r) = storeTable(ends, count, rec.rawLength, form);
    rec.separator = separator;
    const std::uint8_t state = kDecoded | form | flags;
    rec.state.store(state, std::memory_order_release);
}

std::size_t RowStore::decodeLocked(std::int64_t r, Record& rec, std::uint8_t separator) {
    thread_local std::vector<std::uint32_t> ends;
    ends.clear();
    const std::uint8_t flags = scanRow(rec, separator, ends);
    publishLocked(r, rec, separator, ends.data(), ends.size(), flags);
    return ends.size();
}

bool RowStore::isDecoded(std::int64_t r) const { return record(r).state.load(std::memory_order_acquire) & kDecoded; }

std::size_t RowStore::fieldCount(std::int64_t r) const {
    const Record& rec = record(r);
    const std::uint8_t state = rec.state.load(std::memory_order_acquire);
    if (!(state & kDecoded)) return 0;
    if (state & kInline) return tableOf(r) & 0xFF;
    std::uint32_t count;
    std::memcpy(&count, tables_.at(tableOf(r)), 4);
    return count;
}

namespace {

// True when `raw` is one quoted field: a quote, then characters where every quote is doubled,
// then the closing quote.
bool isQuotedForm(std::string_view raw) {
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return false;
    const char* p = raw.data() + 1;
    const char* const end = raw.data() + raw.size() - 1;
    while (p < end) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (quote == nullptr) return true;
        if (quote + 1 >= end || quote[1] != '"') return false;
        p = quote + 2;
    }
    return true;
}

}  // namespace

// A decoded row read once: its line, field table and encoding.
struct RowStore::RowView {
    std::string_view line;
    const char* table = nullptr;  // the table in tables_, unless it is in its slot:
    std::uint64_t slot = 0;
    std::uint32_t count = 0;
    std::uint8_t state = 0;
    std::uint8_t separator = 0;
    const Encoding* encoding = nullptr;

    std::uint32_t endAt(std::size_t k) const {
        if (state & kInline) {
            return k + 1 < count ? static_cast<std::uint32_t>(slot >> (8 * (k + 1)) & 0xFF)
                                 : static_cast<std::uint32_t>(line.size());
        }
        if (state & kWide) {
            std::uint32_t e;
            std::memcpy(&e, table + 4 + 4 * k, 4);
            return e;
        }
        std::uint16_t e;
        std::memcpy(&e, table + 4 + 2 * k, 2);
        return e;
    }

    // Whether the row's fields are found from its table alone: valid UTF-8 (only rows of a UTF-8
    // source are marked so: single-byte separators and quotes) without a joined field. A field
    // is then its bytes as they are, or, when they have the quoted form, those bytes dequoted; a
    // field that starts with a quote without that form is one whose quote never closed, which
    // the splitter reads as plain text.
    bool direct() const { return (state & kValidUtf8) && !(state & kJoined) && (state & kSplit || separator != 0); }
    // Field i's bytes in a direct row, and whether they are in the quoted form.
    std::string_view directField(std::size_t i, bool& quoted) const {
        quoted = false;
        if (state & kSplit) {
            const std::uint32_t from = i == 0 ? 0 : endAt(i - 1);
            return line.substr(from, endAt(i) - from);
        }
        const std::uint32_t from = i == 0 ? 0 : endAt(i - 1) + 1;
        const std::uint32_t to = endAt(i);
        const std::string_view raw = from < to ? line.substr(from, to - from) : std::string_view();
        quoted = !raw.empty() && raw.front() == '"' && isQuotedForm(raw);
        return raw;
    }

    std::string_view fieldAt(std::size_t i, std::string& scratch) const {
        if (i >= count) return {};
        if (direct()) {
            bool quoted = false;
            const std::string_view raw = directField(i, quoted);
            if (!quoted) return raw;
            dequoteField(raw, scratch, 1, false);
            return scratch;
        }
        const bool validUtf8 = state & kValidUtf8;
        if (separator == 0) {
            if (validUtf8) return line;
            encoding->decodeWithFallback(line, scratch);
            return scratch;
        }
        const auto width = static_cast<std::uint32_t>(encoding->unitWidth());
        const std::uint32_t from = i == 0 ? 0 : endAt(i - 1) + width;
        const std::uint32_t to = endAt(i);
        const std::string_view raw = from < to ? line.substr(from, to - from) : std::string_view();
        // A field without quotes is its bytes as they are (the common case, no second scan).
        if (width == 1 && (raw.empty() || std::memchr(raw.data(), '"', raw.size()) == nullptr)) {
            const FieldSpan plain{0, static_cast<std::uint32_t>(raw.size()), static_cast<std::uint32_t>(raw.size()),
                                  FieldForm::plain};
            return decodeField(raw, plain, *encoding, validUtf8, scratch);
        }
        // Scanning the field's own bytes again gives the same span as scanning the whole line
        // did: a separator inside the field is inside its quotes.
        thread_local std::vector<FieldSpan> spans;
        scanFields(raw, separator, *encoding, spans);
        if (spans.empty()) return {};
        return decodeField(raw, spans.front(), *encoding, validUtf8, scratch);
    }
};

bool RowStore::view(std::int64_t r, RowView& out) const {
    const Record& rec = record(r);
    const std::uint8_t state = rec.state.load(std::memory_order_acquire);
    if (!(state & kDecoded)) return false;
    viewOf(rec, state, tableOf(r), out);
    out.encoding = &cachedEncoding(sources_[rec.source]->codePage);
    return true;
}

void RowStore::viewOf(const Record& rec, std::uint8_t state, std::uint64_t slot, RowView& out) const {
    out.state = state;
    if (state & kInline) {
        out.slot = slot;
        out.count = static_cast<std::uint32_t>(slot & 0xFF);
    } else {
        out.table = tables_.at(slot);
        std::memcpy(&out.count, out.table, 4);
    }
    out.line = std::string_view(rec.raw, rec.rawLength);
    out.separator = rec.separator;
}

template <class Visit>
void RowStore::forDirectFields(std::int64_t from, std::int64_t to, std::size_t i, const Visit& visit) const {
    constexpr std::int64_t kAhead = 16;
    for (std::int64_t r = from; r < to;) {
        // Row by row through one block of records and its block of table slots.
        const auto row = static_cast<std::uint64_t>(r);
        const std::size_t block = row / kBlockRows;
        const std::int64_t end = std::min(to, static_cast<std::int64_t>((block + 1) * kBlockRows));
        const Record* records = blocks_[block].load(std::memory_order_acquire);
        const std::uint64_t* slots = nullptr;
        // Where the field started in the row before: the field of a row kAhead rows on is asked
        // for there, so that its bytes are on their way when that row's turn comes.
        std::size_t lastStart = 0;
        for (; r < end; ++r) {
            const auto at = static_cast<std::uint64_t>(r) % kBlockRows;
            const auto k = static_cast<std::size_t>(r - from);
            if (r + kAhead < end) prefetchLine(records[at + kAhead].raw + lastStart);
            const Record& rec = records[at];
            const std::uint8_t state = rec.state.load(std::memory_order_acquire);
            if (!(state & kDecoded)) {
                visit(k, DirectField::none, std::string_view());
                continue;
            }
            // A split row's state is stored after its slot, and the slot's block before both.
            if (!slots) slots = tableBlocks_[block].load(std::memory_order_acquire);
            RowView v;
            viewOf(rec, state, slots[at], v);
            if (!v.direct()) {
                visit(k, DirectField::none, std::string_view());
            } else if (i >= v.count) {
                visit(k, DirectField::missing, std::string_view());
            } else {
                bool quoted = false;
                const std::string_view raw = v.directField(i, quoted);
                if (!raw.empty()) lastStart = static_cast<std::size_t>(raw.data() - rec.raw);
                visit(k, quoted ? DirectField::quoted : DirectField::plain, raw);
            }
        }
    }
}

void RowStore::directCells(std::int64_t from, std::int64_t to, std::size_t i, std::string_view* out) const {
    static constexpr char kEmpty[1] = {};
    if (hasEdits()) {
        std::fill(out, out + (to - from), std::string_view());
        return;
    }
    forDirectFields(from, to, i, [out](std::size_t k, DirectField kind, std::string_view raw) {
        const bool text = kind == DirectField::missing || kind == DirectField::plain;
        out[k] = !text ? std::string_view() : raw.empty() ? std::string_view(kEmpty, 0) : raw;
    });
}

void RowStore::directDecimals(std::int64_t from, std::int64_t to, std::size_t i, char decimal, double* values,
                              std::uint8_t* got) const {
    if (hasEdits()) {
        std::fill(got, got + (to - from), std::uint8_t{0});
        return;
    }
    forDirectFields(from, to, i, [=](std::size_t k, DirectField kind, std::string_view raw) {
        got[k] = kind == DirectField::plain && parsePlainDecimal(raw, decimal, values[k]) ? 1 : 0;
    });
}

std::string_view RowStore::field(std::int64_t r, std::size_t i, std::string& scratch) const {
    if (hasEdits_.load(std::memory_order_acquire)) {
        std::shared_lock lock(editsMutex_);
        const auto it = edits_.find({r, i});
        if (it != edits_.end()) {
            scratch = it->second;
            return scratch;
        }
    }
    RowView row;
    if (!view(r, row)) return {};
    return row.fieldAt(i, scratch);
}

std::size_t RowStore::fields(std::int64_t r, std::vector<std::string_view>& out,
                             std::vector<std::string>& scratch) const {
    out.clear();
    RowView row;
    if (!view(r, row)) return 0;
    if (scratch.size() < row.count) scratch.resize(row.count);
    const bool edits = hasEdits_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < row.count; ++i) {
        out.push_back(edits ? field(r, i, scratch[i]) : row.fieldAt(i, scratch[i]));
    }
    return row.count;
}

void RowStore::cellBytes(std::int64_t r, const int* indices, std::size_t n, CellBytes* out,
                         std::string* scratch) const {
    RowView row;
    const bool viewed = view(r, row);
    const bool edits = hasEdits_.load(std::memory_order_acquire);
    const bool direct = viewed && !edits && row.direct();
    for (std::size_t k = 0; k < n; ++k) {
        const int index = indices[k];
        if (index < 0 || !viewed || static_cast<std::uint32_t>(index) >= row.count) {
            out[k] = {};
            continue;
        }
        const auto i = static_cast<std::size_t>(index);
        if (!direct) {
            out[k] = {edits ? field(r, i, scratch[k]) : row.fieldAt(i, scratch[k]), false};
            continue;
        }
        out[k].bytes = row.directField(i, out[k].quoted);
    }
}

std::uint64_t RowStore::touch(std::int64_t r) const {
    if (r < 0 || r >= rowCount()) return 0;
    const auto row = static_cast<std::uint64_t>(r);
    const Record& rec = record(r);
    // The state first: it announces the table slot (written before it) of a row split meanwhile.
    const std::uint8_t state = rec.state.load(std::memory_order_acquire);
    std::uint64_t seen = state;
    if (state & kDecoded) {
        const std::uint64_t slot = tableBlocks_[row / kBlockRows].load(std::memory_order_acquire)[row % kBlockRows];
        seen += slot;
        if (!(state & kInline)) prefetchLine(tables_.at(slot));
    }
    // The first, last and some bytes between (every line of a row of up to 192 bytes), asked
    // for without waiting: the core goes on to the next rows while they come.
    if (const std::uint32_t n = rec.rawLength; n > 0) {
        const char* bytes = rec.raw;
        prefetchLine(bytes);
        prefetchLine(bytes + std::min<std::uint32_t>(64, n - 1));
        prefetchLine(bytes + std::min<std::uint32_t>(128, n - 1));
        prefetchLine(bytes + n - 1);
    }
    return seen;
}

std::uint64_t RowStore::touchRecord(std::int64_t r) const {
    if (r < 0 || r >= rowCount()) return 0;
    const auto row = static_cast<std::uint64_t>(r);
    std::uint64_t seen = record(r).rawLength;
    if (const std::uint64_t* slots = tableBlocks_[row / kBlockRows].load(std::memory_order_acquire))
        seen += slots[row % kBlockRows];
    return seen;
}

std::string_view RowStore::rawBytes(std::int64_t r) const {
    const Record& rec = record(r);
    return {rec.raw, rec.rawLength};
}

bool RowStore::isUtf8Row(std::int64_t r) const {
    const std::uint8_t state = record(r).state.load(std::memory_order_acquire);
    return (state & kDecoded) && (state & kValidUtf8) && !(state & kJoined);
}

std::optional<std::string_view> RowStore::delimitedLine(std::int64_t r, std::uint8_t separator) const {
    const Record& rec = record(r);
    const std::uint8_t state = rec.state.load(std::memory_order_acquire);
    if (!(state & kDecoded) || !(state & kValidUtf8) || (state & (kJoined | kSplit)) || rec.separator != separator)
        return std::nullopt;
    return std::string_view(rec.raw, rec.rawLength);
}

std::size_t RowStore::fieldEnds(std::int64_t r, std::uint32_t* ends, std::size_t capacity) const {
    const Record& rec = record(r);
    const std::uint8_t state = rec.state.load(std::memory_order_acquire);
    if (!(state & kDecoded) || (state & kSplit)) return 0;
    const std::uint64_t slot = tableOf(r);
    std::uint32_t count = 0;
    if (state & kInline) {
        count = static_cast<std::uint32_t>(slot & 0xFF);
        if (count == 0 || count > capacity) return 0;
        // All seven bytes, whatever the count: a loop of fixed length the compiler unrolls.
        for (std::size_t i = 0; i + 1 < kInlineFields; ++i)
            ends[i] = static_cast<std::uint32_t>(slot >> (8 * (i + 1)) & 0xFF);
        ends[count - 1] = rec.rawLength;
        return count;
    }
    const char* table = tables_.at(slot);
    std::memcpy(&count, table, 4);
    if (count == 0 || count > capacity) return 0;
    if (state & kWide) {
        std::memcpy(ends, table + 4, 4 * std::size_t{count});
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint16_t e;
            std::memcpy(&e, table + 4 + 2 * i, 2);
            ends[i] = e;
        }
    }
    return count;
}

std::uint16_t RowStore::sourceOf(std::int64_t r) const { return record(r).source; }

void RowStore::setEdit(std::int64_t r, std::size_t i, std::string text) {
    std::unique_lock lock(editsMutex_);
    edits_[{r, i}] = std::move(text);
    hasEdits_.store(true, std::memory_order_release);
}

std::uint64_t RowStore::memoryBytes() const {
    return bytes_.bytesReserved() + tables_.bytesReserved() + blockCount_ * kBlockRows * sizeof(Record) +
           tableBlockCount_.load(std::memory_order_relaxed) * kBlockRows * sizeof(std::uint64_t) +
           heldBytes_.load(std::memory_order_relaxed);
}

void RowStore::clear() {
    maker_.reset();
    for (std::size_t b = 0; b < blockCount_; ++b) {
        Record* records = blocks_[b].exchange(nullptr);
        if (b >= adoptedBlocks_.size() || !adoptedBlocks_[b])
            releaseChunk(reinterpret_cast<char*>(records), kBlockRows * sizeof(Record));
        releaseChunk(reinterpret_cast<char*>(tableBlocks_[b].exchange(nullptr)), kBlockRows * sizeof(std::uint64_t));
    }
    tableBlockCount_.store(0, std::memory_order_relaxed);
    adoptedBlocks_.clear();
    for (const auto& [records, bytes] : runs_) RecordRun::release(records, bytes);
    runs_.clear();
    blockCount_ = 0;
    count_.store(0, std::memory_order_release);
    bytes_.clear();
    tables_.clear();
    held_.clear();
    heldBytes_.store(0, std::memory_order_relaxed);
    std::lock_guard lock(sourcesMutex_);
    sources_.clear();
    std::unique_lock editsLock(editsMutex_);
    edits_.clear();
    hasEdits_.store(false, std::memory_order_release);
}

}  // namespace gridlark
