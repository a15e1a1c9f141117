#pragma once

// The two row readers behind readJSON and what they share. Internal to the JSON readers: include
// it only from their sources.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/reading/json_reader.h"

namespace gridlark::json_detail {

// "Col n", the name of an unnamed cell (built by appending: GCC 12 warns falsely about
// "literal" + std::string).
inline std::string columnName(std::size_t n) {
    std::string name = "Col ";
    name += std::to_string(n);
    return name;
}

// Cell ends of a packed row are 32-bit.
constexpr std::size_t kMaxPackedRow = 0xFFFFFFFFu;

// The cells of a packed row as separate texts.
inline void unpack(std::string_view text, const std::uint32_t* ends, std::size_t count,
                   std::vector<std::string>& cells) {
    cells.clear();
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t from = k ? ends[k - 1] : 0;
        cells.emplace_back(text.substr(from, ends[k] - from));
    }
}

inline bool cancelled(const JsonReadOptions& o) { return o.cancel && o.cancel->load(std::memory_order_relaxed); }

// Cell text of a scalar token.
inline std::string_view valueText(const JsonEvent& e, char decimal, std::string& scratch) {
    if (e.token == JsonToken::Integer || e.token == JsonToken::Float) {
        return formatJsonNumber(e.text, e.token == JsonToken::Integer, decimal, scratch);
    }
    return e.text;
}

// Ordered column paths with their current values. Paths are compared exactly: keys that differ
// only in letter case ("a" and "A" of one record) are two columns, so neither value is lost.
class KeyList {
public:
    std::size_t size() const { return names_.size(); }
    const std::string& name(std::size_t i) const { return names_[i]; }
    std::string& value(std::size_t i) { return values_[i]; }

    std::size_t indexOf(std::string_view key) {
        // Records mostly repeat their keys in the same order: the key after the last one is tried
        // first, then the key that followed the last one the time before (nested arrays of
        // records go round the same few keys), and only then the index.
        const std::size_t last = last_;
        // (After the last column the next record starts over.)
        const std::size_t h = last == kNone || last + 1 >= names_.size() ? 0 : last + 1;
        if (matches(h, key)) return found(h);
        const std::size_t seen = last < next_.size() ? next_[last] : kNone;
        if (seen != kNone && seen != h && matches(seen, key)) return found(seen);
        lookup_.assign(key);
        const auto it = index_.find(lookup_);
        std::size_t i;
        if (it != index_.end()) {
            i = it->second;
        } else {
            i = names_.size();
            names_.emplace_back(key);
            values_.emplace_back();
            next_.push_back(kNone);
            index_.emplace(lookup_, i);
        }
        return found(i);
    }
    void set(std::string_view key, std::string_view value) { values_[indexOf(key)].assign(value); }

private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    bool matches(std::size_t i, std::string_view key) const { return i < names_.size() && names_[i] == key; }
    std::size_t found(std::size_t i) {
        if (last_ < next_.size()) next_[last_] = i;
        last_ = i;
        return i;
    }

    std::vector<std::string> names_;
    std::vector<std::string> values_;
    std::vector<std::size_t> next_;  // per key: the key that followed it last time
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t last_ = kNone;  // the key found last
    std::string lookup_;
};

// ---------------------------------------------------------------------------------------------
// Tabular reader. One level per container inside the table (the table container is level 0).

class TabularReader final : public JsonEventHandler {
public:
    TabularReader(JsonRowSink& sink, const JsonReadOptions& options) : sink_(sink), options_(options) {}

    bool event(const JsonEvent& e) override;
    // Closes the levels still open (after a cancel or a fault) and hands over every row.
    void finish();

    std::int64_t rows() const { return rows_; }
    bool isArray2D() const { return isArray2D_; }

private:
    enum class Kind : std::uint8_t { None, Object, Array };
    struct Level {
        bool isTable = false;
        bool isArray = false;
        bool parentIsArray = false;
        bool newRow = false;
        bool rowLevel = false;
        bool ownRow = false;  // the level appended its row
        bool twoD = false;    // an array in an array: its scalars are numbered cells
        bool joined = false;  // scalars join into one "[x,y]" cell
        bool sawScalar = false;
        Kind kind = Kind::None;  // kind of the container walked (None for the table level)
        std::int64_t row = -1;
        std::int64_t containers = 0;  // run of container members
        std::int64_t scalars = 0;
        std::int64_t members = 0;
        std::string columnPath;  // dotted path of this container ("" for the table level)
        // Paths of this object's member arrays that gave rows of their own (arrays of objects);
        // the columns under them are not the object's own values.
        std::vector<std::string> rowArrays;
        std::string running;
        std::vector<std::string> twoDRow;
        // The key list's values when the level began, those that were not empty (the others
        // were empty; most levels start with an empty list of values).
        std::vector<std::pair<std::size_t, std::string>> saved;
        std::size_t savedCount = 0;
    };

    std::vector<std::string>& rowAt(std::int64_t r) { return pending_[static_cast<std::size_t>(r - rowBase_)]; }
    std::int64_t lastRow() const { return rowBase_ + static_cast<std::int64_t>(pendingCount_) - 1; }
    void appendRow();
    void commit();
    void sendHeader();

    void startLevel(int depth, bool isArray, bool newRow, std::string_view columnPath);
    std::vector<std::size_t> ownColumns_;  // endLevel's scratch: the columns a level repeats
    // The column lies under one of the level's row-giving member arrays.
    static bool underRowArray(const Level& l, std::string_view column);
    void endLevel(Level& level);
    void closeChild(int depth);
    void scalar(Level& level, std::string_view columnPath, std::string_view text);
    // A direct record meets a nested container: its values move to the key list, as an ordinary
    // level would hold them.
    void leaveDirect();
    bool endDirect();
    // A packed direct record's cells move into its row (for any other way of ending or filling it).
    void unpackDirect();
    void columnPathOf(const Level& parent, const JsonEvent& e, std::string& out) const;

    JsonRowSink& sink_;
    const JsonReadOptions& options_;
    KeyList keys_;
    std::vector<std::string> header_;
    std::size_t published_ = 0;
    bool headerPending_ = false;
    bool headerSent_ = false;
    bool headerRow_ = false;  // the header row exists (a row level has begun)
    bool isArray2D_ = false;
    std::vector<Level> levels_;
    int open_ = 0;                                   // levels open
    std::vector<std::vector<std::string>> pending_;  // rows not yet handed over, reused
    std::size_t pendingCount_ = 0;
    std::int64_t rowBase_ = 1;  // row index of pending_[0]; row 0 is the header
    std::int64_t rows_ = 0;
    // A value kept whole as compact JSON text (an array inside an array below the table level,
    // or any container in a numbered row).
    JsonTextWriter capture_;
    int captureDepth_ = -1;
    std::string captureColumn_;
    std::string column_;
    std::string scratch_;
    bool direct_ = false;  // level 1 is a record whose scalars go straight into its row
    // While a direct record's members come in column order, its cells are kept packed, texts back
    // to back and the end of each, and go to the sink that way; its row stays empty meanwhile.
    bool packed_ = false;
    std::string packedText_;
    std::vector<std::uint32_t> packedEnds_;
};

// ---------------------------------------------------------------------------------------------
// Table-and-tree reader: one row per element of the table container, cells by position.

class TableAndTreeReader final : public JsonEventHandler {
public:
    TableAndTreeReader(JsonRowSink& sink, const JsonReadOptions& options) : sink_(sink), options_(options) {}

    bool event(const JsonEvent& e) override;
    // After a cancel: the element being read and the single record are handed over as they are.
    void finishCancelled();

    std::int64_t rows() const { return rows_; }
    bool isArray2D() const { return isArray2D_; }

private:
    void emitRow(std::vector<std::string>& cells) {
        sink_.row(cells);
        ++rows_;
    }
    void cellDone(bool named, std::string_view name, std::string cell);
    void leaveSingleRecord();
    void finishTable();

    JsonRowSink& sink_;
    const JsonReadOptions& options_;
    bool tableIsArray_ = false;
    bool isArray2D_ = false;
    std::int64_t elements_ = 0;
    // Single-record mode: the table's elements are scalars and make one row together.
    bool single_ = false;
    std::vector<std::string> singleRow_;
    std::vector<std::string> singleNames_;
    // The container element being read.
    bool inElement_ = false;
    bool elementIsArray_ = false;
    std::string elementName_;
    std::vector<std::string> row_;
    std::vector<std::string> names_;
    int memberPos_ = 0;
    // A member kept as JSON text: `wrapping_` for a container member wrapped in an object of its
    // name; `rest_` when an array element's remaining values all go into one cell.
    JsonTextWriter text_;
    bool wrapping_ = false;
    bool rest_ = false;
    bool restNamed_ = false;
    std::string restName_;
    std::string scratch_;
    std::int64_t rows_ = 0;
};

}  // namespace gridlark::json_detail
