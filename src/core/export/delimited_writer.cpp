#include "core/export/delimited_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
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

// Writes a line that holds no double quote with a quote before and after each of its fields:
// every `from` byte (the line's separator, which in such a line ends a field wherever it is)
// becomes quote, `to`, quote. Returns the end of what it wrote and the line's field count in
// `fields`, or null when the line holds a quote after all. Writes at most 3n + 2 bytes and up
// to 16 past the end it returns.
char* quoteFieldsOfLine(char* out, const char* p, std::size_t n, char from, char to, std::size_t& fields) {
    const block16::AnyOf<1> quote({'"'});
    const block16::AnyOf<1> separator({static_cast<unsigned char>(from)});
    fields = 1;
    *out++ = '"';
    alignas(16) char copy[2 * block16::kSize];
    for (std::size_t i = 0; i < n; i += block16::kSize) {
        // Every piece of a block goes out as one 16-byte move read from where the piece starts:
        // straight from the line while that stays within it, else from a copy of the line's
        // last bytes with room after them (zeros, which are neither a quote nor the separator,
        // which is never 0 here).
        const char* block = p + i;
        const std::size_t size = std::min(block16::kSize, n - i);
        if (i + 2 * block16::kSize > n) {
            std::memset(copy, 0, sizeof copy);
            std::memcpy(copy, p + i, size);
            block = copy;
        }
        if (quote.mask(block) != 0) return nullptr;
        std::size_t at = 0;
        for (unsigned mask = separator.mask(block); mask != 0; mask &= mask - 1) {
            const auto end = static_cast<std::size_t>(std::countr_zero(mask));
            std::memcpy(out, block + at, block16::kSize);
            out += end - at;
            out[0] = '"';
            out[1] = to;
            out[2] = '"';
            out += 3;
            at = end + 1;
            ++fields;
        }
        std::memcpy(out, block + at, block16::kSize);
        out += size - at;
    }
    *out++ = '"';
    return out;
}

constexpr int kMissesBeforeSkip = 16;
constexpr std::int64_t kSkippedRows = 4096;

// What each thread formatting rows keeps between rows.
struct DelimitedState {
    // Rows tried from their lines in vain one after another, and the position up to which no
    // row is tried: in a file whose rows mostly hold quotes the trying would cost a fifth more.
    int misses = 0;
    std::int64_t skipUntil = 0;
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
    // Every data column in table order, quoted, from a delimited source: a row of UTF-8 text
    // without a quote is then written from its line alone (every row of a file that quotes
    // nothing).
    const char from = static_cast<char>(table.separator());
    bool wholeLines = quote && from != 0 && from != '"' && static_cast<int>(columns.size()) >= table.maxDataCol();
    for (std::size_t k = 0; k < columns.size() && wholeLines; ++k) {
        wholeLines = columns[k] == static_cast<int>(k) && columns[k] != table.fileNameColumn();
    }
    const auto format = [&](DelimitedState& state, std::int64_t position, FormatBuffer& out) {
        const std::int64_t r = rows[position];
        if (r < 0 || r >= stored) throw std::runtime_error("Can not read data at row " + std::to_string(position + 1));
        if (wholeLines && position >= state.skipUntil) {
            std::optional<std::string_view> line = table.delimitedLine(r);
            if (!line && !table.store().isDecoded(r)) {  // an export while the full pass still runs
                table.decodeRow(r);
                line = table.delimitedLine(r);
            }
            if (line) {
                const std::size_t padding = columns.size();  // cells the row lacks: a separator and ""
                char* start = out.room(3 * line->size() + 2 + 3 * padding + 2 + 16);
                std::size_t fields = 0;
                char* end = quoteFieldsOfLine(start, line->data(), line->size(), from, separator, fields);
                if (end != nullptr && fields <= columns.size()) {
                    for (std::size_t k = fields; k < columns.size(); ++k) {
                        end[0] = separator;
                        end[1] = '"';
                        end[2] = '"';
                        end += 3;
                    }
                    if (position != total - 1) {
                        *end++ = '\r';
                        *end++ = '\n';
                    }
                    out.commit(end);
                    state.misses = 0;
                    return;
                }
            }
            if (++state.misses == kMissesBeforeSkip) {
                state.misses = 0;
                state.skipUntil = position + kSkippedRows;
            }
        }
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
