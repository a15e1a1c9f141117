#include "core/reading/json_reader.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/types/extensions.h"

namespace gridlark {

namespace {

// "Col n", the name of an unnamed cell (built by appending: GCC 12 warns falsely about
// "literal" + std::string).
std::string columnName(std::size_t n) {
    std::string name = "Col ";
    name += std::to_string(n);
    return name;
}

// Cell ends of a packed row are 32-bit.
constexpr std::size_t kMaxPackedRow = 0xFFFFFFFFu;

// The cells of a packed row as separate texts.
void unpack(std::string_view text, const std::uint32_t* ends, std::size_t count, std::vector<std::string>& cells) {
    cells.clear();
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t from = k ? ends[k - 1] : 0;
        cells.emplace_back(text.substr(from, ends[k] - from));
    }
}

bool cancelled(const JsonReadOptions& o) { return o.cancel && o.cancel->load(std::memory_order_relaxed); }

// Cell text of a scalar token.
std::string_view valueText(const JsonEvent& e, char decimal, std::string& scratch) {
    if (e.token == JsonToken::Integer || e.token == JsonToken::Float) {
        return formatJsonNumber(e.text, e.token == JsonToken::Integer, decimal, scratch);
    }
    return e.text;
}

// Ordered column paths with their current values. A path is found without regard to ASCII
// letter case and keeps the spelling it was first met with.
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
        asciiLowerInto(key, lowered_);
        const auto it = index_.find(lowered_);
        std::size_t i;
        if (it != index_.end()) {
            i = it->second;
        } else {
            i = names_.size();
            names_.emplace_back(key);
            values_.emplace_back();
            next_.push_back(kNone);
            index_.emplace(lowered_, i);
        }
        return found(i);
    }
    void set(std::string_view key, std::string_view value) { values_[indexOf(key)].assign(value); }

private:
    static constexpr std::size_t kNone = ~std::size_t{0};
    // Spelled the same way as before is by far the common case: compared whole first.
    bool matches(std::size_t i, std::string_view key) const {
        return i < names_.size() && (names_[i] == key || asciiEqualsIgnoreCase(names_[i], key));
    }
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
    std::string lowered_;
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

void TabularReader::appendRow() {
    if (pendingCount_ < pending_.size()) {
        pending_[pendingCount_].clear();
    } else {
        pending_.emplace_back();
    }
    ++pendingCount_;
}

void TabularReader::sendHeader() {
    sink_.header(header_);
    headerSent_ = true;
}

void TabularReader::commit() {
    if (pendingCount_ == 0) return;
    if (!headerSent_) sendHeader();
    for (std::size_t i = 0; i < pendingCount_; ++i) {
        sink_.row(pending_[i]);
        ++rows_;
    }
    rowBase_ += static_cast<std::int64_t>(pendingCount_);
    pendingCount_ = 0;
}

void TabularReader::columnPathOf(const Level& parent, const JsonEvent& e, std::string& out) const {
    out = parent.columnPath;
    if (!e.named) return;  // an array element carries the path of its array
    if (!out.empty()) out += '.';
    out.append(e.name);
}

void TabularReader::startLevel(int depth, bool isArray, bool newRow, std::string_view columnPath) {
    if (static_cast<int>(levels_.size()) <= depth) levels_.resize(static_cast<std::size_t>(depth) + 1);
    Level& l = levels_[static_cast<std::size_t>(depth)];
    const Level* parent = depth > 0 ? &levels_[static_cast<std::size_t>(depth) - 1] : nullptr;
    l.isTable = depth == 0;
    l.isArray = isArray;
    l.parentIsArray = parent && parent->isArray;
    l.newRow = newRow;
    l.kind = depth == 0 ? Kind::None : (isArray ? Kind::Array : Kind::Object);
    l.columnPath.assign(columnPath);
    l.containers = l.scalars = l.members = 0;
    l.joined = l.sawScalar = l.ownRow = false;
    l.running.clear();
    l.twoDRow.clear();
    l.row = -1;
    // What the key list holds now is put back when the level ends.
    l.savedCount = 0;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_.value(i).empty()) continue;
        if (l.savedCount == l.saved.size()) l.saved.emplace_back();
        l.saved[l.savedCount].first = i;
        l.saved[l.savedCount].second = keys_.value(i);
        ++l.savedCount;
    }
    open_ = depth + 1;

    isArray2D_ = l.isArray && l.parentIsArray;
    l.twoD = isArray2D_;
    l.rowLevel = l.newRow || !l.isArray || l.parentIsArray;
    if (l.rowLevel) {
        headerRow_ = true;
        if (l.newRow || pendingCount_ == 0) {
            appendRow();
            l.ownRow = true;
        }
        l.row = lastRow();
    }
}

void TabularReader::scalar(Level& l, std::string_view columnPath, std::string_view text) {
    if (!l.sawScalar && !isArray2D_) l.joined = l.kind == Kind::Array;
    l.sawScalar = true;
    l.containers = 0;
    ++l.scalars;
    if (!l.joined && !isArray2D_) {  // the common case: the value is the cell
        keys_.set(columnPath, text);
        return;
    }
    if (l.joined && l.scalars > 1) {
        l.running += ',';
        l.running.append(text);
    } else {
        l.running.assign(text);
    }
    if (isArray2D_) {
        const auto n = static_cast<std::size_t>(l.scalars);
        if (header_.size() < n) header_.push_back(columnName(n));
        if (l.twoDRow.size() < n) l.twoDRow.resize(n);
        l.twoDRow[n - 1] = l.running;
    } else {
        keys_.set(columnPath, l.running);
    }
}

void TabularReader::endLevel(Level& l) {
    if (l.members == 0 && l.ownRow && l.row == lastRow() && l.row >= rowBase_) {
        --pendingCount_;  // an empty container adds no row
        return;
    }
    if (l.joined && l.scalars >= 1 && !l.running.empty()) {
        if (l.newRow && !l.rowLevel) {
            appendRow();
            l.ownRow = true;
        } else if (pendingCount_ == 0) {
            appendRow();
        }
        l.row = lastRow();
        l.rowLevel = true;
        l.running.insert(l.running.begin(), '[');
        l.running.push_back(']');
        keys_.set(l.columnPath, l.running);
        l.running.clear();
    }
    if (!l.rowLevel) return;
    if (!isArray2D_) {
        for (std::size_t i = header_.size(); i < keys_.size(); ++i) header_.push_back(keys_.name(i));
    }
    if (header_.size() > published_) {
        headerPending_ = true;
        published_ = header_.size();
    }
    // Rows that this level's nested arrays added after its own row repeat the level's values
    // (those met after the nested array too); values of other records never travel.
    if (!isArray2D_) {
        for (std::int64_t r = std::max(l.row + 1, rowBase_); r <= lastRow(); ++r) {
            std::vector<std::string>& later = rowAt(r);
            for (std::size_t i = 0; i < keys_.size(); ++i) {
                const std::string& v = keys_.value(i);
                if (v.empty()) continue;
                if (later.size() <= i) later.resize(i + 1);
                if (later[i].empty()) later[i] = v;
            }
        }
    }
    if (l.row >= rowBase_) {  // rows already handed over are final
        std::vector<std::string>& row = rowAt(l.row);
        if (!isArray2D_) {
            // The key list's values are put back or cleared once the level ends (the parent
            // kept its own copies), so they can move into the row.
            const std::size_t previous = row.size();
            if (row.size() < keys_.size()) row.resize(keys_.size());
            for (std::size_t i = 0; i < keys_.size(); ++i) {
                if (i >= previous || row[i].empty()) row[i] = std::move(keys_.value(i));
            }
        } else if (l.scalars >= 1) {
            row = l.twoDRow;
        }
    }
    if (l.row == 2 && headerPending_) {
        sendHeader();
        headerPending_ = false;
    }
}

void TabularReader::unpackDirect() {
    if (!packed_) return;
    packed_ = false;
    unpack(packedText_, packedEnds_.data(), packedEnds_.size(), rowAt(levels_[1].row));
}

void TabularReader::leaveDirect() {
    unpackDirect();
    direct_ = false;
    std::vector<std::string>& row = rowAt(levels_[1].row);
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (!row[i].empty()) keys_.value(i) = std::move(row[i]);
    }
    row.clear();
}

// The end of a direct record: what endLevel and closeChild do for a record without nested
// containers (its key list values are all empty, nothing was saved).
bool TabularReader::endDirect() {
    direct_ = false;
    Level& l = levels_[1];
    if (l.members == 0) {
        --pendingCount_;  // an empty record adds no row
    } else {
        for (std::size_t i = header_.size(); i < keys_.size(); ++i) header_.push_back(keys_.name(i));
        if (header_.size() > published_) {
            headerPending_ = true;
            published_ = header_.size();
        }
        if (packed_) {
            packedEnds_.resize(keys_.size(), static_cast<std::uint32_t>(packedText_.size()));
        } else {
            std::vector<std::string>& row = rowAt(l.row);
            if (row.size() < keys_.size()) row.resize(keys_.size());
        }
        if (l.row == 2 && headerPending_) {
            sendHeader();
            headerPending_ = false;
        }
    }
    open_ = 1;
    ++levels_[0].members;
    if (packed_ && l.members > 0) {
        --pendingCount_;  // the record's row is the last one pending, and empty: it goes packed
        commit();
        if (!headerSent_) sendHeader();
        sink_.packedRow(packedText_, packedEnds_.data(), packedEnds_.size());
        ++rows_;
        ++rowBase_;
    } else {
        commit();
    }
    packed_ = false;
    return !cancelled(options_);
}

void TabularReader::closeChild(int depth) {
    Level& l = levels_[static_cast<std::size_t>(depth)];
    endLevel(l);
    for (std::size_t i = 0; i < keys_.size(); ++i) keys_.value(i).clear();
    for (std::size_t k = 0; k < l.savedCount; ++k) keys_.value(l.saved[k].first).swap(l.saved[k].second);
    open_ = depth;
    Level& parent = levels_[static_cast<std::size_t>(depth) - 1];
    ++parent.members;
    if (parent.isTable && parent.isArray) commit();  // a record of the table array is complete
}

bool TabularReader::event(const JsonEvent& e) {
    if (captureDepth_ >= 0) {
        capture_.token(e);
        if (e.depth > captureDepth_ || !isContainerEnd(e.token)) return true;
        captureDepth_ = -1;
        Level& parent = levels_[static_cast<std::size_t>(e.depth) - 1];
        scratch_.assign(capture_.text());
        scalar(parent, captureColumn_, scratch_);
        ++parent.members;
        return !cancelled(options_);
    }
    if (e.depth == 0) {
        if (isContainerStart(e.token)) {
            sink_.readingStarted();
            startLevel(0, e.token == JsonToken::StartArray, true, {});
        } else {
            finish();
        }
        return true;
    }
    if (direct_) {
        if (e.depth == 1) return endDirect();  // the record's end
        if (e.depth == 2 && isScalar(e.token)) {
            Level& l = levels_[1];
            const std::size_t i = keys_.indexOf(e.name);
            const std::string_view text = valueText(e, options_.decimal, scratch_);
            if (packed_ && i == packedEnds_.size() && text.size() <= kMaxPackedRow - packedText_.size()) {
                packedText_.append(text);
                packedEnds_.push_back(static_cast<std::uint32_t>(packedText_.size()));
            } else {
                unpackDirect();
                std::vector<std::string>& row = rowAt(l.row);
                if (row.size() <= i) row.resize(i + 1);
                row[i].assign(text);
            }
            l.sawScalar = true;
            l.containers = 0;
            ++l.scalars;
            ++l.members;
            return !cancelled(options_);
        }
        leaveDirect();  // a nested container: the record becomes an ordinary level
    }
    if (isContainerEnd(e.token)) {
        closeChild(e.depth);
        return !cancelled(options_);
    }
    Level& parent = levels_[static_cast<std::size_t>(e.depth) - 1];
    if (isContainerStart(e.token)) {
        const bool isArray = e.token == JsonToken::StartArray;
        if ((isArray && parent.isArray && !parent.isTable) || parent.twoD) {
            columnPathOf(parent, e, captureColumn_);
            capture_.clear();
            capture_.value(e);
            captureDepth_ = e.depth;
            return true;
        }
        bool newRow;
        if (parent.isTable && parent.isArray) {
            newRow = parent.members > 0;  // every element after the first is a row of its own
        } else {
            if (isArray && !parent.isArray) parent.containers = 0;
            ++parent.containers;
            newRow = parent.containers > 1;
        }
        columnPathOf(parent, e, column_);
        startLevel(e.depth, isArray, newRow, column_);
        // A record of the table array that starts its own row with an empty key list goes direct.
        // (startLevel may have moved the levels: `parent` is not used past it.)
        if (options_.directRecords && e.depth == 1 && !isArray) {
            const Level& table = levels_[0];
            const Level& l = levels_[1];
            direct_ =
                table.isTable && table.isArray && !isArray2D_ && l.ownRow && l.row == lastRow() && l.savedCount == 0;
            packed_ = direct_;
            packedText_.clear();
            packedEnds_.clear();
        }
        return true;
    }
    const std::string_view text = valueText(e, options_.decimal, scratch_);
    if (parent.isTable && parent.isArray) {
        // A scalar element of the table array is a row with one column, "value".
        const std::string value(text);
        startLevel(1, false, parent.members > 0, {});
        scalar(levels_[1], "value", value);
        levels_[1].members = 1;
        closeChild(1);
        return !cancelled(options_);
    }
    if (e.named && parent.columnPath.empty()) {
        scalar(parent, e.name, text);  // a member of a top-level record: its name is the path
    } else {
        columnPathOf(parent, e, column_);
        scalar(parent, column_, text);
    }
    ++parent.members;
    return !cancelled(options_);
}

void TabularReader::finish() {
    captureDepth_ = -1;
    unpackDirect();
    direct_ = false;  // a direct record ends as an ordinary level: its cells are in its row
    while (open_ > 1) closeChild(open_ - 1);
    if (open_ == 1) {
        endLevel(levels_[0]);
        open_ = 0;
    }
    if (headerPending_ || (!headerSent_ && headerRow_)) sendHeader();
    headerPending_ = false;
    commit();
}

// ---------------------------------------------------------------------------------------------
// Table-and-tree reader: one row per element of the table container, cells by position.

class TreeReader final : public JsonEventHandler {
public:
    TreeReader(JsonRowSink& sink, const JsonReadOptions& options) : sink_(sink), options_(options) {}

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

void TreeReader::cellDone(bool named, std::string_view name, std::string cell) {
    if (elements_ == 0 && options_.checkHeaderRow) {
        names_.push_back(named ? std::string(name) : columnName(static_cast<std::size_t>(memberPos_) + 1));
        if (named) isArray2D_ = false;
    }
    row_.push_back(std::move(cell));
    ++memberPos_;
}

void TreeReader::leaveSingleRecord() {
    // Scalars before the first container element become rows of one cell each.
    single_ = false;
    if (options_.checkHeaderRow) {
        std::vector<std::string> header(singleNames_.begin(), singleNames_.begin() + 1);
        sink_.header(header);
    }
    for (std::string& v : singleRow_) {
        std::vector<std::string> one{std::move(v)};
        emitRow(one);
    }
    singleRow_.clear();
}

void TreeReader::finishTable() {
    if (!single_) return;
    if (options_.checkHeaderRow) sink_.header(singleNames_);
    emitRow(singleRow_);
    single_ = false;
}

void TreeReader::finishCancelled() {
    if (inElement_) {
        if (elements_ == 0 && options_.checkHeaderRow) sink_.header(names_);
        emitRow(row_);
        inElement_ = false;
    }
    finishTable();
}

bool TreeReader::event(const JsonEvent& e) {
    if (e.depth == 0) {
        if (isContainerStart(e.token)) {
            sink_.readingStarted();
            tableIsArray_ = e.token == JsonToken::StartArray;
            isArray2D_ = true;
        } else {
            finishTable();
        }
        return true;
    }
    if (e.depth == 1) {
        if (isScalar(e.token)) {
            const std::string text(valueText(e, options_.decimal, scratch_));
            if (elements_ == 0) single_ = true;
            if (single_) {
                singleRow_.push_back(text);
                singleNames_.push_back(e.named ? std::string(e.name) : columnName(singleRow_.size()));
                if (e.named) isArray2D_ = false;
            } else {
                std::vector<std::string> one{text};
                emitRow(one);
            }
            ++elements_;
            return !cancelled(options_);
        }
        if (isContainerStart(e.token)) {
            if (single_) leaveSingleRecord();
            inElement_ = true;
            row_.clear();
            names_.clear();
            memberPos_ = 0;
            elementIsArray_ = e.token == JsonToken::StartArray;
            elementName_.assign(e.named ? e.name : std::string_view());
            isArray2D_ = elementIsArray_ && tableIsArray_;
            rest_ = wrapping_ = false;
            return true;
        }
        // The element ends.
        if (rest_) {
            text_.endArray();
            text_.endObject();
            rest_ = false;
            cellDone(restNamed_, restName_, std::string(text_.text()));
        }
        if (elements_ == 0 && options_.checkHeaderRow) sink_.header(names_);
        emitRow(row_);
        inElement_ = false;
        ++elements_;
        return !cancelled(options_);
    }
    // Members of the element and what they hold.
    if (rest_) {
        text_.token(e);
        return true;
    }
    if (wrapping_) {
        text_.token(e);
        if (e.depth > 2 || !isContainerEnd(e.token)) return true;
        text_.endObject();
        wrapping_ = false;
        cellDone(restNamed_, restName_, std::string(text_.text()));
        return !cancelled(options_);
    }
    const bool container = isContainerStart(e.token);
    if (elementIsArray_ && (container || (memberPos_ == 0 && !isArray2D_))) {
        // This value and every further one of the array go into one cell: {"name":[...]}.
        isArray2D_ = false;
        rest_ = true;
        restNamed_ = e.named;
        restName_.assign(e.name);
        text_.clear();
        text_.startObject();
        text_.key(elementName_);
        text_.startArray();
        text_.value(e);
        return true;
    }
    if (container) {
        isArray2D_ = false;
        wrapping_ = true;
        restNamed_ = e.named;
        restName_.assign(e.name);
        text_.clear();
        text_.startObject();
        text_.key(e.name);
        text_.value(e);
        return true;
    }
    cellDone(e.named, e.name, std::string(valueText(e, options_.decimal, scratch_)));
    return !cancelled(options_);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void JsonRowSink::packedRow(std::string_view text, const std::uint32_t* ends, std::size_t count) {
    std::vector<std::string> cells;
    unpack(text, ends, count, cells);
    row(cells);
}

namespace {
constexpr std::size_t kBatchRows = 2048;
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
    batch_.text.append(text.substr(0, count ? ends[count - 1] : 0));
    if (batch_.rows.size() >= kBatchRows) send();
}

void PipelinedRowSink::send() {
    if (batch_.rows.empty()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kQueuedBatches || error_; });
    if (error_) {
        batch_.rows.clear();
        return;  // the target failed; finish() reports it
    }
    queue_.push_back(std::move(batch_));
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
            if (queue_.empty()) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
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
        batch.text.clear();
        batch.ends.clear();
        batch.rows.clear();
        std::lock_guard lock(mutex_);
        if (spare_.size() < kQueuedBatches) spare_.push_back(std::move(batch));
    }
}

void PipelinedRowSink::finish() {
    if (finished_) return;
    finished_ = true;
    send();
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (error_) std::rethrow_exception(error_);
}

JsonReadResult readJSON(JsonScanner& scanner, JsonRowSink& sink, const JsonReadOptions& options) {
    JsonReadResult result;
    sink.parsingStarted(scanner.size());
    TabularReader tabular(sink, options);
    TreeReader tree(sink, options);
    JsonEventHandler& handler = options.tabular ? static_cast<JsonEventHandler&>(tabular) : tree;

    JsonScanner::Result found = JsonScanner::Result::NotFound;
    try {
        if (!options.path.empty()) found = scanner.scan({JsonTarget::Kind::Path, options.path}, handler);
        if (found == JsonScanner::Result::NotFound && options.findArray && scanner.firstCharacter() != '[') {
            found = scanner.scan({JsonTarget::Kind::FirstArray, {}}, handler);
        }
        if (found == JsonScanner::Result::NotFound) found = scanner.scan({JsonTarget::Kind::Root, {}}, handler);
    } catch (const JsonError&) {
        if (options.tabular) tabular.finish();
        throw;
    }
    if (found == JsonScanner::Result::Stopped) {
        result.cancelled = true;
        if (options.tabular) {
            tabular.finish();
        } else {
            tree.finishCancelled();
        }
    }
    result.rows = options.tabular ? tabular.rows() : tree.rows();
    result.isArray2D = options.tabular ? tabular.isArray2D() : tree.isArray2D();
    result.keyPath = scanner.foundPath();
    result.path = options.path.empty() ? result.keyPath : options.path;
    if (scanner.foundArray() && !result.keyPath.empty() && result.keyPath.back() == ']') result.keyPath += "[]";
    return result;
}

}  // namespace gridlark
