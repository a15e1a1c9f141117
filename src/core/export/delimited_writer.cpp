#include "core/export/delimited_writer.h"

#include <stdexcept>

#include "core/export/control_action.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/preamble.h"
#include "core/table/table.h"

namespace gridlark {

namespace {

constexpr std::size_t kFlushBytes = 8192;

bool writeDelimited(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
                    const ExportProgress& progress, ControlAction* control, ByteSink& sink, const Encoding* encoding,
                    char separator, bool quote) {
    if (columns.empty()) return false;
    const Encoding& target = encoding ? *encoding : cachedEncoding(kCodePageUtf8);
    const bool utf8 = target.kind() == Encoding::Kind::Utf8;
    const auto total = static_cast<std::int64_t>(rows.size());
    const std::int64_t stored = table.storedRows();
    std::string text, bytes;
    std::vector<std::string_view> cells;
    std::vector<std::string> scratch;
    text.reserve(kFlushBytes * 2);
    const auto flush = [&] {
        if (utf8) {
            sink.write(text);
        } else {
            bytes.clear();
            target.encode(text, bytes);
            sink.write(bytes);
        }
        text.clear();
    };
    for (std::int64_t position = 0; position < total && (!control || control->checkContinue()); ++position) {
        if (progress) progress(position + 1, total, 2);
        const std::int64_t r = rows[static_cast<std::size_t>(position)];
        if (r < 0 || r >= stored) throw std::runtime_error("Can not read data at row " + std::to_string(position + 1));
        table.rowCells(r, cells, scratch);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) text.push_back(separator);
            const auto c = static_cast<std::size_t>(columns[i]);
            const std::string_view field = columns[i] >= 0 && c < cells.size() ? cells[c] : std::string_view();
            if (quote) {
                appendQuoted(text, field);
            } else {
                text.append(field);
            }
        }
        const bool last = position == total - 1;
        if (!last) text.append("\r\n");
        if (text.size() > kFlushBytes || last) flush();
        if (control && !control->continueJob(1, 0)) break;
    }
    return !control || control->checkContinue();
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    // Runs between quotes are appended whole; each quote is doubled.
    for (std::size_t start = 0;;) {
        const std::size_t quote = text.find('"', start);
        if (quote == std::string_view::npos) {
            out.append(text.substr(start));
            break;
        }
        out.append(text.substr(start, quote + 1 - start));
        out.push_back('"');
        start = quote + 1;
    }
    out.push_back('"');
}

bool exportToCSV(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
                 const ExportProgress& progress, ControlAction* control, ByteSink& sink, const Encoding* encoding) {
    return writeDelimited(table, rows, columns, progress, control, sink, encoding, ',', true);
}

bool exportToTXT(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
                 const ExportProgress& progress, ControlAction* control, ByteSink& sink, const Encoding* encoding) {
    return writeDelimited(table, rows, columns, progress, control, sink, encoding, '\t', table.separator() != 0);
}

}  // namespace gridlark
