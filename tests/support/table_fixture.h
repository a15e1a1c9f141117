#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/reading/preamble.h"
#include "core/table/table.h"

namespace gridlark::test {

// A table loaded from UTF-8 lines as the loader would fill it, columns built from row 0.
inline std::shared_ptr<Table> makeTable(const std::vector<std::string>& lines, bool header = true, bool order = true,
                                        bool fileColumn = false, std::uint8_t separator = 44) {
    auto t = std::make_shared<Table>();
    DataInfo info;
    info.hasHeaderRow = header;
    info.addColumnOrder = order;
    info.addColumnFileName = fileColumn;
    t->setDataInfo(info);
    t->setSeparator(separator);
    t->setEncoding(kCodePageUtf8);
    t->setActiveFileName("/data/part1.csv");
    for (const auto& l : lines) t->addRow(l);
    t->addColumns(0);
    return t;
}

}  // namespace gridlark::test
