#include "core/export/json_writer.h"

#include <array>
#include <stdexcept>

#include "core/export/control_action.h"
#include "core/reading/byte_source.h"
#include "core/table/table.h"

namespace gridlark {

namespace {

constexpr std::size_t kFlushBytes = 64 * 1024;

bool writeJson(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
               const std::vector<std::string>* names, const ExportProgress& progress, ControlAction* control,
               ByteSink& sink) {
    if (columns.empty()) return false;
    const auto total = static_cast<std::int64_t>(rows.size());
    const std::int64_t stored = table.storedRows();
    std::string out = "[";
    std::vector<std::string_view> cells;
    std::vector<std::string> scratch;
    bool first = true;
    for (std::int64_t position = table.hasHeaderRow() ? 1 : 0;
         position < total && (!control || control->checkContinue()); ++position) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back(names ? '{' : '[');
        if (progress) progress(position + 1, total, 2);
        const std::int64_t r = rows[static_cast<std::size_t>(position)];
        if (r < 0 || r >= stored) throw std::runtime_error("Can not read data at row " + std::to_string(position + 1));
        table.rowCells(r, cells, scratch);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out.push_back(',');
            if (names) {
                appendJsonString(out, i < names->size() ? (*names)[i] : std::string());
                out.push_back(':');
            }
            const auto c = static_cast<std::size_t>(columns[i]);
            appendJsonString(out, columns[i] >= 0 && c < cells.size() ? cells[c] : std::string_view());
        }
        out.push_back(names ? '}' : ']');
        if (out.size() > kFlushBytes) {
            sink.write(out);
            out.clear();
        }
        if (control && !control->continueJob(1, 0)) break;
    }
    out.push_back(']');
    sink.write(out);
    if (control && !control->checkContinue()) return false;
    if (progress) progress(total, total, 1);
    return true;
}

}  // namespace

std::vector<std::string> jsonMemberNames(const Table& table, const std::vector<int>& columns) {
    std::vector<std::string> names;
    const int offset = table.hasColumnOrder() ? 1 : 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto grid = static_cast<std::size_t>(columns[i] + offset);
        std::string name;
        if (grid < table.fields().size()) {
            name = table.hasHeaderRow() ? table.fields()[grid].fieldName : table.columns()[grid].caption;
        }
        if (name.empty()) name = "Col " + std::to_string(i + 1);
        names.push_back(std::move(name));
    }
    return names;
}

void appendJsonString(std::string& out, std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    // Bytes that may need an escape: controls, quote, reverse solidus, and the lead byte of
    // U+2028 / U+2029. Runs of other bytes are appended whole.
    static const auto special = [] {
        std::array<bool, 256> s{};
        for (int c = 0; c < 0x20; ++c) s[static_cast<std::size_t>(c)] = true;
        s['"'] = s['\\'] = s[0xE2] = true;
        return s;
    }();
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::size_t run = i;
        while (run < text.size() && !special[static_cast<unsigned char>(text[run])]) ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            if (i >= text.size()) break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

bool exportToJSON(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
                  const std::vector<std::string>& names, const ExportProgress& progress, ControlAction* control,
                  ByteSink& sink) {
    return writeJson(table, rows, columns, &names, progress, control, sink);
}

bool exportToJSONArray2D(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
                         const ExportProgress& progress, ControlAction* control, ByteSink& sink) {
    return writeJson(table, rows, columns, nullptr, progress, control, sink);
}

}  // namespace gridlark
