#include "core/export/delimited_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "core/export/control_action.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/preamble.h"
#include "core/table/table.h"
#include "core/util/byte_block.h"

namespace gridlark {

namespace {

constexpr std::size_t kFlushBytes = 8192;

// Copies `n` bytes to `out` with every double quote doubled; returns the end of what it wrote.
// Writes at most 2n bytes.
char* copyDoublingQuotes(char* out, const char* p, std::size_t n) {
    std::size_t i = 0;
    // Sixteen bytes at a time while they hold no quote (the common case), else up to the quote.
    const block16::AnyOf<1> quote({'"'});
    while (i + block16::kSize <= n) {
        const unsigned mask = quote.mask(p + i);
        if (mask == 0) {
            std::memcpy(out, p + i, block16::kSize);
            out += block16::kSize;
            i += block16::kSize;
            continue;
        }
        const auto k = static_cast<std::size_t>(std::countr_zero(mask)) + 1;  // through the quote
        std::memcpy(out, p + i, k);
        out += k;
        *out++ = '"';
        i += k;
    }
    for (; i < n; ++i) {
        *out++ = p[i];
        if (p[i] == '"') *out++ = '"';
    }
    return out;
}

bool writeDelimited(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
                    const ExportProgress& progress, ControlAction* control, ByteSink& sink, const Encoding* encoding,
                    char separator, bool quote) {
    if (columns.empty()) return false;
    const Encoding& target = encoding ? *encoding : cachedEncoding(kCodePageUtf8);
    const bool utf8 = target.kind() == Encoding::Kind::Utf8;
    const auto total = static_cast<std::int64_t>(rows.size());
    const std::int64_t stored = table.storedRows();
    // Lines are formatted into `text` (its first `used` bytes), which only ever grows.
    std::string text(kFlushBytes * 2, '\0'), bytes;
    std::size_t used = 0;
    std::vector<std::string_view> cells;
    std::vector<std::string> scratch;
    const auto flush = [&] {
        const std::string_view lines(text.data(), used);
        if (utf8) {
            sink.write(lines);
        } else {
            bytes.clear();
            target.encode(lines, bytes);
            sink.write(bytes);
        }
        used = 0;
    };
    for (std::int64_t position = 0; position < total && (!control || control->checkContinue()); ++position) {
        if (progress) progress(position + 1, total, 2);
        const std::int64_t r = rows[static_cast<std::size_t>(position)];
        if (r < 0 || r >= stored) throw std::runtime_error("Can not read data at row " + std::to_string(position + 1));
        table.rowCells(r, cells, scratch);
        // Room for the line at its longest: every byte a doubled quote, two quotes and a separator
        // per field, the line end.
        std::size_t longest = 2;
        for (const int column : columns) {
            const auto c = static_cast<std::size_t>(column);
            if (column >= 0 && c < cells.size()) longest += 2 * cells[c].size();
            longest += 3;
        }
        if (used + longest > text.size()) text.resize(std::max(text.size() * 2, used + longest));
        char* out = text.data() + used;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) *out++ = separator;
            const auto c = static_cast<std::size_t>(columns[i]);
            const std::string_view field = columns[i] >= 0 && c < cells.size() ? cells[c] : std::string_view();
            if (quote) {
                *out++ = '"';
                out = copyDoublingQuotes(out, field.data(), field.size());
                *out++ = '"';
            } else if (!field.empty()) {
                std::memcpy(out, field.data(), field.size());
                out += field.size();
            }
        }
        const bool last = position == total - 1;
        if (!last) {
            *out++ = '\r';
            *out++ = '\n';
        }
        used = static_cast<std::size_t>(out - text.data());
        if (used > kFlushBytes || last) flush();
        if (control && !control->continueJob(1, 0)) break;
    }
    return !control || control->checkContinue();
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.resize(start + 2 * text.size() + 2);
    char* end = out.data() + start;
    *end++ = '"';
    end = copyDoublingQuotes(end, text.data(), text.size());
    *end++ = '"';
    out.resize(static_cast<std::size_t>(end - out.data()));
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
