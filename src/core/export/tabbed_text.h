#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gridlark {

// Rows copied from the grid as text: cells separated by TAB, a cell holding a TAB enclosed in
// double quotes with every quote inside doubled, CR LF after every line (the last included).
// NUL characters become spaces, so that the clipboard never cuts the text short. `out` is any
// byte string with append(data, size) and push_back(char) (std::string, QByteArray).
template <class Bytes>
void appendTabbedLine(Bytes& out, const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c) out.push_back('\t');
        const std::string& cell = cells[c];
        const bool quoted = cell.find('\t') != std::string::npos;
        if (!quoted && cell.find('\0') == std::string::npos) {
            out.append(cell.data(), static_cast<decltype(out.size())>(cell.size()));  // the common cell
            continue;
        }
        if (quoted) out.push_back('"');
        for (char ch : cell) {
            out.push_back(ch == '\0' ? ' ' : ch);
            if (quoted && ch == '"') out.push_back('"');
        }
        if (quoted) out.push_back('"');
    }
    out.append("\r\n", 2);
}

// The same rows as an HTML document (UTF-8) holding one table, written in steps: the document's
// start, one table row per line (the first line's cells as header cells, every text escaped,
// NUL as a space), the end.
std::string_view htmlTableStart();
void appendHtmlRow(std::string& out, const std::vector<std::string>& cells, bool header);
std::string_view htmlTableEnd();

}  // namespace gridlark
