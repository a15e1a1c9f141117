#include <algorithm>
#include <cstring>

#include "core/reading/json_row_readers.h"

namespace gridlark::json_detail {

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
    l.rowArrays.clear();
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
        // An object member of an object holds values of that object: they go into its row, even
        // when rows of its nested arrays came before.
        const bool member = !isArray && parent && !parent->isArray && parent->row >= rowBase_;
        l.row = member && !l.ownRow ? parent->row : lastRow();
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
        const Level* parent = &l > levels_.data() ? &l - 1 : nullptr;
        if (l.newRow && !l.rowLevel) {
            appendRow();
            l.ownRow = true;
        } else if (pendingCount_ == 0) {
            appendRow();
        }
        // An array of scalars that is an object's member is one of the object's values.
        const bool member = parent && !parent->isArray && parent->row >= rowBase_ && !l.ownRow;
        l.row = member ? parent->row : lastRow();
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
            // Rows that this level's nested arrays added after its own row carry every value of
            // the level's own (those met after the nested array and those of its nested objects
            // and arrays of scalars too), not those of the nested arrays' elements; rows of other
            // records never get them.
            if (l.row < lastRow()) {
                ownColumns_.clear();
                const std::vector<std::string>& own = rowAt(l.row);
                for (std::size_t i = 0; i < own.size(); ++i) {
                    if (!own[i].empty() && !underRowArray(l, keys_.name(i))) ownColumns_.push_back(i);
                }
                for (std::int64_t r = std::max(l.row + 1, rowBase_); r <= lastRow(); ++r) {
                    std::vector<std::string>& later = rowAt(r);
                    for (const std::size_t i : ownColumns_) {
                        if (later.size() <= i) later.resize(i + 1);
                        if (later[i].empty()) later[i] = rowAt(l.row)[i];
                    }
                }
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

bool TabularReader::underRowArray(const Level& l, std::string_view column) {
    for (const std::string& path : l.rowArrays) {
        if (column.size() >= path.size() && column.compare(0, path.size(), path) == 0 &&
            (column.size() == path.size() || column[path.size()] == '.')) {
            return true;
        }
    }
    return false;
}

void TabularReader::closeChild(int depth) {
    Level& l = levels_[static_cast<std::size_t>(depth)];
    endLevel(l);
    if (l.isArray && !l.joined && !l.parentIsArray) {
        levels_[static_cast<std::size_t>(depth) - 1].rowArrays.push_back(l.columnPath);
    }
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
            // An object member of an object adds to that object's row; further elements of an
            // array of objects are rows of their own.
            newRow = parent.containers > 1 && (isArray || parent.isArray);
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

}  // namespace gridlark::json_detail
