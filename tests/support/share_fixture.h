#pragma once

#include <memory>

#include "core/export/json_writer.h"
#include "core/share/share_request.h"
#include "core/table/table.h"

namespace gridlark::test {

// What the share serves of `table`: every row in file order, every data column, the JSON member
// names and the column types as the window would publish them.
inline std::shared_ptr<ShareSource> shareSourceOf(const std::shared_ptr<Table>& table) {
    auto source = std::make_shared<ShareSource>();
    source->snapshot.table = table;
    source->snapshot.visible = table->filterRows();
    source->snapshot.stored = table->storedRows();
    source->snapshot.header = table->hasHeaderRow();
    for (int c = 0; c < table->colCount(); ++c) source->columns.push_back(c);
    source->names = jsonMemberNames(*table, source->columns);
    source->types = columnTypes(*table);
    return source;
}

}  // namespace gridlark::test
