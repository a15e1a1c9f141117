#include "core/export/delimited_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "core/export/control_action.h"
#include "core/export/row_blocks.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/preamble.h"
#include "core/reading/split_line.h"
#include "core/table/table.h"
#include "core/util/byte_block.h"
#include "core/util/parts.h"

namespace gridlark {

namespace {

// Copies `n` bytes to `out` with every double quote doubled; returns the end of what it wrote.
// Writes at most 2n bytes, and up to 16 bytes past the end it returns (`out` must have room for
// max(2n, 16)).
char* copyDoublingQuotes(char* out, const char* p, std::size_t n) {
    std::size_t i = 0;
    // Sixteen bytes at a time while they hold no quote (the common case), else up to the quote.
    const block16::AnyOf<1> quote({'"'});
#if defined(GRIDLARK_SSE2)
    // Most cells are short: one move when they hold no quote.
    if (n > 0 && n < block16::kSize && quote.copyShortWithout(out, p, n)) return out + n;
#endif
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

// What each thread formatting rows keeps between rows.
struct DelimitedState {
    std::vector<RowStore::CellBytes> cells;
    std::vector<std::string> scratch;
    std::string text;
};

bool writeDelimited(Table& table, const RowSequence& rows, const std::vector<int>& columns,
                    const ExportProgress& progress, ControlAction* control, ByteSink& sink, const Encoding* encoding,
                    char separator, bool quote) {
    if (columns.empty()) return false;
    const std::int64_t total = rows.size();
    const std::int64_t stored = table.storedRows();
    const auto format = [&](DelimitedState& state, std::int64_t position, FormatBuffer& out) {
        const std::int64_t r = rows[position];
        if (r < 0 || r >= stored) throw std::runtime_error("Can not read data at row " + std::to_string(position + 1));
        table.cellBytes(r, columns, state.cells, state.scratch);
        // Room for the line at its longest: every byte a doubled quote, two quotes and a separator
        // per field, the line end, and the sixteen bytes copyDoublingQuotes may write past a cell.
        std::size_t longest = 2 + 16;
        for (const RowStore::CellBytes& cell : state.cells) longest += 2 * cell.bytes.size() + 3;
        char* end = out.room(longest);
        for (std::size_t i = 0; i < state.cells.size(); ++i) {
            if (i > 0) *end++ = separator;
            const RowStore::CellBytes& cell = state.cells[i];
            if (cell.quoted && quote) {  // the row's bytes hold the field as it is written
                std::memcpy(end, cell.bytes.data(), cell.bytes.size());
                end += cell.bytes.size();
            } else if (quote) {
                *end++ = '"';
                end = copyDoublingQuotes(end, cell.bytes.data(), cell.bytes.size());
                *end++ = '"';
            } else {
                std::string_view text = cell.bytes;
                if (cell.quoted) {
                    dequoteField(text, state.text, 1, false);
                    text = state.text;
                }
                if (!text.empty()) std::memcpy(end, text.data(), text.size());
                end += text.size();
            }
        }
        if (position != total - 1) {
            *end++ = '\r';
            *end++ = '\n';
        }
        out.commit(end);
    };
    const auto touch = [&table](std::int64_t r, bool recordOnly) {
        return recordOnly ? table.touchRecord(r) : table.touchRow(r);
    };
    return writeRowBlocks<DelimitedState>(rows, 0, format, touch, sink, encoding, progress, control);
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.resize(start + 2 * text.size() + 2 + 16);  // see copyDoublingQuotes
    char* end = out.data() + start;
    *end++ = '"';
    end = copyDoublingQuotes(end, text.data(), text.size());
    *end++ = '"';
    out.resize(static_cast<std::size_t>(end - out.data()));
}

bool exportToCSV(Table& table, const RowSequence& rows, const std::vector<int>& columns, const ExportProgress& progress,
                 ControlAction* control, ByteSink& sink, const Encoding* encoding) {
    return writeDelimited(table, rows, columns, progress, control, sink, encoding, ',', true);
}

bool exportToTXT(Table& table, const RowSequence& rows, const std::vector<int>& columns, const ExportProgress& progress,
                 ControlAction* control, ByteSink& sink, const Encoding* encoding) {
    return writeDelimited(table, rows, columns, progress, control, sink, encoding, '\t', table.separator() != 0);
}

}  // namespace gridlark
