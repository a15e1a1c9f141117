/*
 * Turns JSON events, taken in document order, into table rows: each container directly below the
 * root gives a row, and containers nested in it are written back as JSON text into a cell. Scalars
 * directly below the root are held back as one record at first, since only a later container or
 * the root's end shows whether they share a row or get one each. With checkHeaderRow set, a header
 * goes out ahead of the first row.
 */
#include <algorithm>
#include <cstring>

#include "core/reading/json_row_readers.h"

namespace gridlark::json_detail {

void TableAndTreeReader::cellDone(bool named, std::string_view name, std::string cell) {
    // Only the first element supplies names. Unnamed cells count from 1, so memberPos_ 0 asks for
    // columnName(1).
    if (elements_ == 0 && options_.checkHeaderRow) {
        names_.push_back(named ? std::string(name) : columnName(static_cast<std::size_t>(memberPos_) + 1));
        if (named) isArray2D_ = false;
    }
    row_.push_back(std::move(cell));
    ++memberPos_;
}

void TableAndTreeReader::leaveSingleRecord() {
    // Scalars before the first container element become rows of one cell each.
    single_ = false;
    if (options_.checkHeaderRow) {
        // Every row now has one cell, so just the first name is kept. There is at least one, as
        // single_ is set only where a name is pushed too.
        std::vector<std::string> header(singleNames_.begin(), singleNames_.begin() + 1);
        sink_.header(header);
    }
    for (std::string& v : singleRow_) {
        std::vector<std::string> one{std::move(v)};
        emitRow(one);
    }
    singleRow_.clear();
}

void TableAndTreeReader::finishTable() {
    if (!single_) return;
    if (options_.checkHeaderRow) sink_.header(singleNames_);
    emitRow(singleRow_);
    single_ = false;
}

// Emits the cells finished so far. A nested value still being written to text_ has not reached
// row_ and is dropped.
void TableAndTreeReader::finishCancelled() {
    if (inElement_) {
        if (elements_ == 0 && options_.checkHeaderRow) sink_.header(names_);
        emitRow(row_);
        inElement_ = false;
    }
    finishTable();
}

bool TableAndTreeReader::event(const JsonEvent& e) {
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
            // The element's own end token is not passed to text_, so the array and object opened
            // for the shared cell are closed here.
            text_.endArray();
            text_.endObject();
            rest_ = false;
            cellDone(restNamed_, restName_, std::string(text_.text()));
        }
        if (elements_ == 0 && options_.checkHeaderRow) sink_.header(names_);
        emitRow(row_);
        inElement_ = false;
        // Counted last, because cellDone and the header test above need elements_ still at 0
        // during the first element.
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
        // Only the end at depth 2 completes the member; deeper ends belong to containers inside
        // it.
        if (e.depth > 2 || !isContainerEnd(e.token)) return true;
        text_.endObject();
        wrapping_ = false;
        cellDone(restNamed_, restName_, std::string(text_.text()));
        return !cancelled(options_);
    }
    const bool container = isContainerStart(e.token);
    // In an object table, "k":[1,[2],3] becomes the one cell {"k":[1,[2],3]}. In an array table,
    // the element [1,[2],3] gives the cell 1, then [2] and 3 share the second cell.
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

}  // namespace gridlark::json_detail
