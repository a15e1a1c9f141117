/*
 * Builds an HTML document holding one table as text, with the caller joining the pieces:
 * htmlTableStart once, appendHtmlRow per row, which sends the cell texts through
 * appendEscapedHtml, then htmlTableEnd to close what the start opened.
 */
#include "core/export/tabbed_text.h"

namespace gridlark {

namespace {

void appendEscapedHtml(std::string& out, std::string_view text) {
    // Works byte by byte: the bytes of a multi-byte UTF-8 character match no case and pass through
    // unchanged.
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

std::string_view htmlTableStart() {
    return "<!DOCTYPE html>\r\n<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
           "</head><body>\r\n<table border=\"1\" cellspacing=\"0\">\r\n";
}

void appendHtmlRow(std::string& out, const std::vector<std::string>& cells, bool header) {
    const std::string_view open = header ? "<th>" : "<td>";
    const std::string_view close = header ? "</th>" : "</td>";
    out += "<tr>";
    for (const std::string& text : cells) {
        out += open;
        appendEscapedHtml(out, text);
        out += close;
    }
    out += "</tr>\r\n";
}

std::string_view htmlTableEnd() { return "</table>\r\n</body></html>\r\n"; }

}  // namespace gridlark
