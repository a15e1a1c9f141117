#pragma once

#include <string>
#include <vector>

#include "core/reading/json_reader.h"
#include "core/table/table.h"

namespace gridlark {

// Puts the rows of a JSON read straight into a table, on the thread that owns the table's
// columns. With `withHeader`, the read's column names become row 0 (added with the first call,
// replaced by later ones); without it they are dropped, as for a source appended to rows that
// already have their header.
class TableRowSink : public JsonRowSink {
public:
    TableRowSink(Table& table, bool withHeader) : table_(table), withHeader_(withHeader) {}

    void header(const std::vector<std::string>& names) override {
        if (!withHeader_) return;
        if (!headerAdded_) {
            table_.addSplitRow({});
            headerAdded_ = true;
        }
        table_.setHeaderCells(names);
    }
    void row(std::vector<std::string>& cells) override { table_.addSplitRow(cells); }
    void packedRow(std::string_view text, const std::uint32_t* ends, std::size_t count) override {
        table_.addPackedRow(text, ends, count);
    }

private:
    Table& table_;
    bool withHeader_;
    bool headerAdded_ = false;
};

}  // namespace gridlark
