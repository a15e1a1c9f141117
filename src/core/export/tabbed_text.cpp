#include "core/export/tabbed_text.h"

namespace gridlark {

namespace {

void appendEscapedHtml(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\0': out += ' '; break;
            default: out += c;
        }
    }
}

}  // namespace

void appendTabbedLine(std::string& out, const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c) out += '\t';
        const std::string& cell = cells[c];
        const bool quoted = cell.find('\t') != std::string::npos;
        if (quoted) out += '"';
        for (char ch : cell) {
            if (ch == '\0') {
                out += ' ';
            } else {
                out += ch;
                if (quoted && ch == '"') out += '"';
            }
        }
        if (quoted) out += '"';
    }
    out += "\r\n";
}

std::string htmlTable(const std::vector<std::vector<std::string>>& lines) {
    std::string out =
        "<!DOCTYPE html>\r\n<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
        "</head><body>\r\n<table border=\"1\" cellspacing=\"0\">\r\n";
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const char* cell = l == 0 ? "th" : "td";
        out += "<tr>";
        for (const std::string& text : lines[l]) {
            out += '<';
            out += cell;
            out += '>';
            appendEscapedHtml(out, text);
            out += "</";
            out += cell;
            out += '>';
        }
        out += "</tr>\r\n";
    }
    out += "</table>\r\n</body></html>\r\n";
    return out;
}

}  // namespace gridlark
