/*
 * Feeds a CSV's lines to a new table, in place when the reader can map the file, otherwise through
 * addRow.
 */
#include "bench_table.h"

#include "core/reading/text_file.h"
#include "core/table/table.h"

namespace gridlark::bench {

std::unique_ptr<Table> loadBenchTable(const std::string& file) {
    auto table = std::make_unique<Table>();
    DataInfo info;
    table->setDataInfo(info);
    table->setEncoding(65001);
    table->setActiveFileName(file);
    auto reader = TextFile::open(file, 44, 65001);
    std::string_view line;
    if (reader->mapLines()) {
        // The reader dies on return, so the table first takes the owner of the mapped lines.
        table->holdBytes(reader->lineOwner(), reader->totalSizeBytes());
        while (reader->readLine(line)) table->addRowInPlace(line);
    } else {
        while (reader->readLine(line)) table->addRow(line);
    }
    table->addColumns(0);
    return table;
}

}  // namespace gridlark::bench
