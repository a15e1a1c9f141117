#pragma once

#include <memory>
#include <string>

namespace gridlark {
class Table;
}

namespace gridlark::bench {

// Loads a CSV into a table as the program does (UTF-8, comma, header row, order column) and
// builds its columns; rows stay raw until something decodes them.
std::unique_ptr<Table> loadBenchTable(const std::string& file);

}  // namespace gridlark::bench
