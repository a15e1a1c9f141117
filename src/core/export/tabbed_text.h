#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gridlark {

// Rows copied from the grid as text: cells separated by TAB, a cell holding a TAB enclosed in
// double quotes with every quote inside doubled, CR LF after every line (the last included).
// NUL characters become spaces, so that the clipboard never cuts the text short.
void appendTabbedLine(std::string& out, const std::vector<std::string>& cells);

// The same rows as an HTML document (UTF-8) holding one table: the first line as header cells,
// the others as data cells, every text escaped.
std::string htmlTable(const std::vector<std::vector<std::string>>& lines);

}  // namespace gridlark
