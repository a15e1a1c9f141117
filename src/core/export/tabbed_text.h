#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gridlark {

// Rows copied from the grid as text: cells separated by TAB, a cell holding a TAB enclosed in
// double quotes with every quote inside doubled, CR LF after every line (the last included).
// NUL characters become spaces, so that the clipboard never cuts the text short.
void appendTabbedLine(std::string& out, const std::vector<std::string>& cells);

// The same rows as an HTML document (UTF-8) holding one table, written in steps: the document's
// start, one table row per line (the first line's cells as header cells, every text escaped,
// NUL as a space), the end.
std::string_view htmlTableStart();
void appendHtmlRow(std::string& out, const std::vector<std::string>& cells, bool header);
std::string_view htmlTableEnd();

}  // namespace gridlark
