#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/reading/encoding.h"

namespace gridlark {

// Append-only byte storage in large chunks. Bytes never move once written, so readers may hold
// views into them while the writer appends. One writer at a time; any number of readers.
class ChunkedBytes {
public:
    // Populating a chunk holds the process memory map for its whole duration; 16 MiB keeps that
    // short enough for the UI thread not to notice.
    static constexpr std::size_t kChunkSize = 16u << 20;
    static constexpr std::size_t kMaxChunks = 1u << 16;

    ChunkedBytes();
    ~ChunkedBytes();
    ChunkedBytes(const ChunkedBytes&) = delete;
    ChunkedBytes& operator=(const ChunkedBytes&) = delete;

    // Copies the bytes in; the result addresses them (chunk << 32 | offset). `align` is 1, 2 or 4.
    std::uint64_t append(const void* data, std::size_t size, std::size_t align = 1);
    // Reserves `size` bytes to be written in place before they are published.
    std::pair<std::uint64_t, char*> allocate(std::size_t size, std::size_t align = 1);
    const char* at(std::uint64_t position) const {
        return chunks_[position >> 32].load(std::memory_order_acquire) + (position & 0xFFFFFFFFu);
    }
    std::uint64_t bytesReserved() const { return reserved_; }
    // Takes over every chunk of `other` (which is left empty); positions in `other` become valid
    // here after adding the returned value. Appends continue in the last chunk taken over.
    std::uint64_t adopt(ChunkedBytes& other);
    void clear();

private:
    std::unique_ptr<std::atomic<char*>[]> chunks_;
    std::vector<std::size_t> sizes_;  // writer side only
    std::size_t current_ = 0;         // chunk being filled
    std::size_t used_ = 0;            // bytes used in it
    std::size_t capacity_ = 0;        // its size
    std::size_t count_ = 0;           // chunks allocated
    std::uint64_t reserved_ = 0;
};

// A row's record: where its raw bytes are, its source, and what splitting it left. Rows are
// appended far more often than they are split, so the position of a split row's table of field
// ends is kept elsewhere (see RowStore) and appending touches 16 bytes a row.
struct RowRecord {
    const char* raw;  // in the store's chunks or in bytes held for the store
    std::uint32_t rawLength;
    std::uint16_t source;
    std::atomic<std::uint8_t> state;
    std::uint8_t separator;  // the separator the row was split with; written, with the row's
                             // table position, before `state` announces them
};

// Records in one block of memory that grows without copying them (the system moves its pages
// where it can), so that a store can take the whole run over as blocks of its own.
class RecordRun {
public:
    RecordRun() = default;
    ~RecordRun();
    RecordRun(const RecordRun&) = delete;
    RecordRun& operator=(const RecordRun&) = delete;

    void push(const char* raw, std::size_t length) {
        if (size_ == capacity_) grow(size_ + 1);
        RowRecord& r = data_[size_++];  // fresh memory reads as zero: state and separator 0
        r.raw = raw;
        r.rawLength = static_cast<std::uint32_t>(length);
    }
    std::size_t size() const { return size_; }
    RowRecord* data() { return data_; }
    // Room for `extra` zeroed records after the last one.
    void reserveExtra(std::size_t extra) {
        if (capacity_ < size_ + extra) grow(size_ + extra);
    }
    // Hands the memory over (to be given back with release()); the run is left empty.
    std::pair<RowRecord*, std::size_t> detach();
    static void release(RowRecord* records, std::size_t bytes);

private:
    void grow(std::size_t records);
    RowRecord* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The lines of one source read on its own thread before they join the table: they are kept as
// the table keeps its rows (bytes in chunks or in a held mapping, records in one run), so joining
// them takes memory over instead of copying it.
class LineBuffer {
public:
    // Copies the line.
    void add(std::string_view line) { run_.push(bytes_.at(bytes_.append(line.data(), line.size())), line.size()); }
    // Keeps a view of the line, whose bytes `owner` keeps alive (see hold()).
    void addInPlace(std::string_view line) { run_.push(line.data(), line.size()); }
    // The same with the line's field ends as its reader cut them (TextFile::lineSlot(), 0 for
    // none); a buffer takes all its lines this way or none.
    void addInPlace(std::string_view line, std::uint64_t slot) {
        run_.push(line.data(), line.size());
        slots_.push_back(slot);
    }
    // The lines added with a slot since the last call, still in the cache, become split rows
    // (field ends kept, split at `separator`), as the full pass would split them for a source in
    // `encoding` (the one the store will give them): for UTF-8 where their bytes are valid UTF-8,
    // for other encodings of one-byte units as they are; the others stay raw for the full pass.
    void settleSlots(std::uint8_t separator, const Encoding& encoding);
    // Keeps `owner` (`size` bytes) alive for as long as the rows added in place need it.
    void hold(std::shared_ptr<const void> owner, std::uint64_t size) { held_.push_back({std::move(owner), size}); }
    std::size_t size() const { return run_.size(); }
    // Room for `lines` more lines, made at once.
    void reserve(std::size_t lines) { run_.reserveExtra(lines); }
    // The same for lines added with a slot.
    void reserveSlots(std::size_t lines) { slots_.reserve(slots_.size() + lines); }

private:
    friend class RowStore;
    ChunkedBytes bytes_;
    RecordRun run_;
    std::vector<std::uint64_t> slots_;  // per line, with addInPlace(line, slot)
    std::size_t settled_ = 0;           // lines settleSlots() has seen
    std::uint8_t settledWith_ = 0;      // the separator they were settled at
    std::vector<std::pair<std::shared_ptr<const void>, std::uint64_t>> held_;
};

// The rows of a further JSON source read on its own thread, already split, packed until they
// join the table: cell texts back to back plus the end of each cell.
class SplitRowBuffer {
public:
    void add(const std::vector<std::string>& cells) {
        rows_.push_back({text_.size(), ends_.size()});
        std::uint32_t end = 0;
        for (const std::string& c : cells) {
            text_ += c;
            end += static_cast<std::uint32_t>(c.size());
            ends_.push_back(end);
        }
    }
    std::size_t size() const { return rows_.size(); }
    void clear() {
        text_.clear();
        text_.shrink_to_fit();
        ends_.clear();
        ends_.shrink_to_fit();
        rows_.clear();
        rows_.shrink_to_fit();
    }

private:
    friend class RowStore;
    struct RowAt {
        std::size_t text;  // first byte in text_
        std::size_t end;   // first entry in ends_
    };
    std::string text_;
    std::vector<std::uint32_t> ends_;
    std::vector<RowAt> rows_;
};

// Where a row's bytes came from: their code page and the file-name text of the row.
struct RowSource {
    int codePage;
    std::string fileName;
};

// Every row of every loaded source, stored once as its raw line bytes (copied into the store's
// chunks, or left where they lie in a mapped file the store holds) plus a small record.
//
// A row is decoded at most once: decodeRow() records where its fields lie (a compact table of
// field ends) instead of copying cell texts; cell() then cuts, dequotes and decodes the field on
// request. Rows that arrive already split (JSON) are stored as their UTF-8 cell texts back to
// back with the same kind of table. Edited cells live in a sparse overlay.
//
// Threads: one thread appends (the loader) while others read rows below rowCount() and decode
// them; published rows never move. clear() needs every reader to have stopped.
class RowStore {
public:
    // Records and table slots live in blocks of this many rows: blocks of 4 MB and 2 MB, large
    // enough for huge pages (see allocatePages), of which a store of a few rows has one each.
    static constexpr std::size_t kBlockRows = 1u << 18;

    RowStore();
    ~RowStore();

    // Registers the source of the rows appended next; returns its index.
    std::uint16_t addSource(int codePage, std::string fileName);
    const RowSource& source(std::uint16_t index) const;

    // Appends a raw line (no line end) of the given source. Returns the row index.
    std::int64_t addRow(std::string_view bytes, std::uint16_t source);
    // The same without copying the bytes: they must stay where they are until clear(), which
    // holdBytes() of their owner makes sure of.
    std::int64_t addRowInPlace(std::string_view bytes, std::uint16_t source);
    // Keeps `owner`, which holds `size` bytes that rows point into, alive until clear().
    void holdBytes(std::shared_ptr<const void> owner, std::uint64_t size);
    // Says that appending stops for now (the end of a load): blocks of memory made ahead for
    // rows still to come are given back and the thread that made them ends. Appending later
    // is allowed.
    void endAppends();
    // Appends every line of a buffer as rows of the given source, raw, or split where the buffer
    // settled them at `separator` (the separator the store's rows are split at); the buffer is
    // left empty.
    void addLines(LineBuffer& buffer, std::uint16_t source, std::uint8_t separator = 0);
    // Rows [from, from + n) were just appended from lines whose reader cut their field ends
    // (lineSlots[k] for row from + k as TextFile::lineSlot() gives it, 0 for none): while their bytes
    // are still in the cache, the rows with a slot become split rows (split at `separator`), as
    // the full pass would split them, when all n are lines of one source: of a UTF-8 source when
    // they are valid UTF-8, of another encoding of one-byte units as they are; the others stay
    // raw for the full pass.
    void settleRows(std::int64_t from, const std::uint64_t* lineSlots, std::size_t n, std::uint8_t separator);
    // Appends a row that is already split into UTF-8 cell texts.
    std::int64_t addSplitRow(const std::vector<std::string>& cells, std::uint16_t source);
    // The same, given as the cell texts back to back, cell i ending at ends[i].
    std::int64_t addPackedRow(std::string_view text, const std::uint32_t* ends, std::size_t count,
                              std::uint16_t source) {
        return appendSplit(bytes_.at(bytes_.append(text.data(), text.size())), text.size(), ends, count, source);
    }
    // Appends every row of a buffer as split rows of the given source; the buffer is left empty.
    // Returns the widest row's cell count.
    std::size_t addSplitRows(SplitRowBuffer& buffer, std::uint16_t source);

    std::int64_t rowCount() const { return count_.load(std::memory_order_acquire); }

    // Splits row r when it is still raw; returns its field count. The separator applies to raw
    // rows (0: the whole line is one field).
    std::size_t decodeRow(std::int64_t r, std::uint8_t separator);
    // Splits rows [from, to) that are still raw; returns the widest field count among them.
    // Several threads may split rows at once: the rows are split outside the lock, which is
    // taken once per call to publish them.
    std::size_t decodeRows(std::int64_t from, std::int64_t to, std::uint8_t separator);
    bool isDecoded(std::int64_t r) const;
    bool hasRawBytes(std::int64_t r) const { return !isDecoded(r); }
    // Number of fields of a decoded row (0 while raw).
    std::size_t fieldCount(std::int64_t r) const;
    // Text of field i of a decoded row, UTF-8; "" beyond its fields or while raw. The view points
    // into the store or into `scratch` and stays valid until the store is cleared or `scratch`
    // changes. An edited cell gives its edited text.
    std::string_view field(std::int64_t r, std::size_t i, std::string& scratch) const;
    // Every field of a decoded row at once (one look at its record and table); views point into
    // the store or into `scratch`, which is grown to the field count and reused.
    std::size_t fields(std::int64_t r, std::vector<std::string_view>& out, std::vector<std::string>& scratch) const;
    // Field i of rows [from, to) where it needs nothing but cutting from its row's bytes (a
    // split row of valid UTF-8 text, the field not quoted, no edits in the store): out[k] views
    // row from + k's field as field() gives it, an empty field as a non-null empty view. Where
    // the field needs more (or the row is still raw) out[k] is a null view: read it with
    // field(). One pass over the rows' records, for readers of a column over many rows.
    void directCells(std::int64_t from, std::int64_t to, std::size_t i, std::string_view* out) const;
    // The same fields read as plain decimal numbers (parsePlainDecimal) in the same pass:
    // got[k] = 1 and values[k] its number where row from + k's field is a plain part of its row's
    // bytes spelling one; got[k] = 0 where the field must be read and converted another way.
    void directDecimals(std::int64_t from, std::int64_t to, std::size_t i, char decimal, double* values,
                        std::uint8_t* got) const;
    // A field as the writers take it: `bytes` is its text, or, when `quoted`, its text in the
    // quoted form ("..." with every inner quote doubled) in which the row's own bytes hold it.
    struct CellBytes {
        std::string_view bytes;
        bool quoted = false;
    };
    // Fields indices[0..n) of a decoded row at once (a negative index or one beyond the row
    // gives ""). Where the row allows (valid UTF-8 without a joined field, no edits) each is a
    // view of the row's bytes, found from its table of field ends alone; other fields are read
    // as field() reads them, into scratch[k]. Views as for field().
    void cellBytes(std::int64_t r, const int* indices, std::size_t n, CellBytes* out, std::string* scratch) const;
    // Brings in the memory that reading row r will need: reads its record and table slot and
    // asks for its field table and bytes without waiting for them. Readers that visit rows out
    // of table order touch a run of rows first, so that their trips to memory overlap, and then
    // read the rows from the cache (reading each row at once spends a trip to memory on every
    // row). Returns a value made of what it read, which the caller keeps so that the reads are
    // made. Rows beyond the store give 0.
    std::uint64_t touch(std::int64_t r) const;
    // Reads row r's record and table slot alone (their places need nothing else read first), as
    // touch() does: touching a run's records first puts all their trips to memory on the way at
    // once, and touch() then follows them to the rows' bytes from the cache.
    std::uint64_t touchRecord(std::int64_t r) const;
    // The raw bytes of a row (its cell texts back to back for split rows).
    std::string_view rawBytes(std::int64_t r) const;
    // A decoded row whose bytes are valid UTF-8 and hold no quoted field with text after its
    // closing quote: each of its cells is then a part of these bytes, or of its quoted form
    // (doubled quotes).
    bool isUtf8Row(std::int64_t r) const;
    // Rows of up to this many fields on a line of up to 255 bytes keep their field ends in their
    // table slot.
    static constexpr std::size_t kInlineFields = 8;
    // The bytes of row r when it is such a row (isUtf8Row) read from a line split at `separator`,
    // not stored as split cells; nullopt otherwise.
    std::optional<std::string_view> delimitedLine(std::int64_t r, std::uint8_t separator) const;
    // When row r is read from a line (decoded, not stored as split cells) and has 1 to `capacity`
    // fields: where each field ends in its bytes (the separator after it, the line's end for the
    // last) in `ends`, and the field count as the result; 0 otherwise. `ends` needs room for
    // max(capacity, kInlineFields).
    std::size_t fieldEnds(std::int64_t r, std::uint32_t* ends, std::size_t capacity) const;
    std::uint16_t sourceOf(std::int64_t r) const;

    void setEdit(std::int64_t r, std::size_t i, std::string text);
    bool hasEdits() const { return hasEdits_.load(std::memory_order_acquire); }

    // Bytes held by the store (raw bytes, tables and records), for memory reports.
    std::uint64_t memoryBytes() const;

    void clear();

private:
    using Record = RowRecord;
    struct RowView;
    class BlockMaker;
    bool view(std::int64_t r, RowView& out) const;
    // What forDirectFields finds of a row's field: nothing cut from the row's bytes alone (a raw
    // row, a joined field...), a field beyond the row's last, the field as it stands, or a field
    // in the quoted form.
    enum class DirectField { none, missing, plain, quoted };
    // visit(k, kind, bytes) for field i of rows from + k in [from, to), in row order, with the
    // field's bytes for `plain` and `quoted` (for the others an empty view).
    template <class Visit>
    void forDirectFields(std::int64_t from, std::int64_t to, std::size_t i, const Visit& visit) const;
    // The view of a split row from its record, state and table slot (its encoding left unset).
    void viewOf(const Record& rec, std::uint8_t state, std::uint64_t slot, RowView& out) const;
    static constexpr std::size_t kMaxBlocks = 1u << 14;

    Record& record(std::int64_t r) const;
    Record& newRecord(std::int64_t r);
    // Stores the table of field ends of a row of `length` bytes; returns what its table slot
    // holds, and in `form` the state flags that say how to read it.
    std::uint64_t storeTable(const std::uint32_t* ends, std::size_t count, std::size_t length, std::uint8_t& form);
    std::size_t decodeLocked(std::int64_t r, Record& rec, std::uint8_t separator);
    // Appends the row's field ends; returns its state flags (valid UTF-8, a joined field).
    // `validUtf8`: the row is known to be valid UTF-8 text of a UTF-8 source.
    std::uint8_t scanRow(const Record& rec, std::uint8_t separator, std::vector<std::uint32_t>& ends,
                         bool validUtf8 = false) const;
    // Whether rows [from, to) are valid UTF-8 lines of one UTF-8 source, found by checking them
    // as one span where they lie one after another in memory (false where they do not: each is
    // then checked alone).
    bool validUtf8Run(std::int64_t from, std::int64_t to) const;
    void publishLocked(std::int64_t r, Record& rec, std::uint8_t separator, const std::uint32_t* ends,
                       std::size_t count, std::uint8_t flags);
    // Where row r's table position is kept (its block created on first use); under decodeMutex_.
    std::uint64_t& tableSlotLocked(std::int64_t r);
    // The table position of a row whose state says it is split.
    std::uint64_t tableOf(std::int64_t r) const;
    // Publishes a split row whose `size` bytes are stored at `bytes` already.
    std::int64_t appendSplit(const char* bytes, std::size_t size, const std::uint32_t* ends, std::size_t count,
                             std::uint16_t source);
    std::int64_t appendRaw(const char* bytes, std::size_t size, std::uint16_t source);

    ChunkedBytes bytes_;
    ChunkedBytes tables_;  // written under decodeMutex_
    // Owners of bytes that rows point into without a copy (mapped files); appending thread only.
    std::vector<std::shared_ptr<const void>> held_;
    std::atomic<std::uint64_t> heldBytes_{0};
    std::unique_ptr<std::atomic<Record*>[]> blocks_;
    std::size_t blockCount_ = 0;
    std::vector<bool> adoptedBlocks_;                       // blocks that lie in a run taken over (freed with the run)
    std::vector<std::pair<RowRecord*, std::size_t>> runs_;  // runs taken over from line buffers
    std::unique_ptr<std::atomic<std::uint64_t*>[]> tableBlocks_;  // created under decodeMutex_
    std::atomic<std::size_t> tableBlockCount_{0};
    std::atomic<std::int64_t> count_{0};
    mutable std::mutex decodeMutex_;
    std::unique_ptr<BlockMaker> maker_;  // appending thread only
    mutable std::mutex sourcesMutex_;
    std::vector<std::unique_ptr<RowSource>> sources_;
    mutable std::shared_mutex editsMutex_;
    std::map<std::pair<std::int64_t, std::size_t>, std::string> edits_;
    std::atomic<bool> hasEdits_{false};
};

}  // namespace gridlark
