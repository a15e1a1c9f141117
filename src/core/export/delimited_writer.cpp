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

// Writes a row that holds no double quote with a quote before and after each of its fields:
// every `from` byte (the line's separator, which in such a line ends a field wherever it is)
// becomes quote, `to`, quote. The n bytes at p must be followed by sixteen that may be read (see
// block16::copyPastEnd; their values do not matter). Returns the end of what it wrote and the
// line's field count in `fields`, or null when the line holds a quote after all. Writes at most
// 3n + 2 bytes and up to 16 past the end it returns.
char* quoteFieldsOfLine(char* out, const char* p, std::size_t n, char from, char to, std::size_t& fields) {
    constexpr std::size_t kSize = block16::kSize;
    const block16::AnyOf<1> quote({'"'});
    const block16::AnyOf<1> separator({static_cast<unsigned char>(from)});
    fields = 1;
    *out++ = '"';
    for (std::size_t i = 0; i < n; i += kSize) {
        // Every piece of a block goes out as one 16-byte move read from where the piece starts.
        const char* block = p + i;
        const std::size_t size = std::min(kSize, n - i);
        const unsigned within = size == kSize ? 0xFFFFu : (1u << size) - 1;
        if ((quote.maskPastEnd(block) & within) != 0) return nullptr;
        std::size_t at = 0;
        for (unsigned mask = separator.maskPastEnd(block) & within; mask != 0; mask &= mask - 1) {
            const auto end = static_cast<std::size_t>(std::countr_zero(mask));
            block16::copyPastEnd(out, block + at);
            out += end - at;
            out[0] = '"';
            out[1] = to;
            out[2] = '"';
            out += 3;
            at = end + 1;
            ++fields;
        }
        block16::copyPastEnd(out, block + at);
        out += size - at;
    }
    *out++ = '"';
    return out;
}

// Writes a row of `count` fields that end at `ends` in the bytes at p (each end the position of
// the separator after its field, the last the row's length) with `to` between them, each field
// in quotes: one in the quoted form (a quote, characters in which every quote is doubled, the
// closing quote) as it stands, any other with a quote before and after it. The row's bytes must
// be followed by sixteen that may be read, as for quoteFieldsOfLine. Returns the end of what it
// wrote, or null when a field of another form holds a quote (whose quotes would need doubling).
// Writes at most length + 3 count bytes and up to 16 past the end it returns.
char* quoteFieldsOfRow(char* out, const char* p, const std::uint32_t* ends, std::size_t count, char to) {
    constexpr std::size_t kSize = block16::kSize;
    const block16::AnyOf<1> quote({'"'});
    std::size_t from = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t size = ends[k] - from;
        const char* field = p + from;
        if (size >= 2 && field[0] == '"') {
            // Every quote after the opening one pairs with the next byte's, but the last byte's.
            bool open = false;  // a quote waits for its partner
            std::size_t last = 0;
            for (std::size_t i = 0; i < size; i += kSize) {
                const unsigned within = size - i >= kSize ? 0xFFFFu : (1u << (size - i)) - 1;
                unsigned mask = quote.copyMasked(out + i, field + i) & within & (i == 0 ? ~1u : ~0u);
                for (; mask != 0; mask &= mask - 1) {
                    const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
                    if (open && at != last + 1) return nullptr;
                    open = !open;
                    last = at;
                }
            }
            if (!open || last != size - 1) return nullptr;
            out += size;
        } else {
            *out++ = '"';
            std::size_t i = 0;
            for (; i + kSize < size; i += kSize) {
                if (quote.copyMasked(out + i, field + i) != 0) return nullptr;
            }
            if ((quote.copyMasked(out + i, field + i) & ((1u << (size - i)) - 1)) != 0) return nullptr;
            out += size;
            *out++ = '"';
        }
        *out++ = to;
        from = ends[k] + std::size_t{1};
    }
    return out - 1;  // no separator after the last field
}

// The bytes of `line` followed by sixteen that may be read, as the two writers above need: the
// line itself where those lie in the page of its last byte, else a copy of it in `padded`.
const char* withReadAhead(std::string_view line, std::string& padded) {
#if defined(GRIDLARK_SSE2)
    if (!line.empty() && block16::withinPage(line.data() + line.size() - 1, block16::kSize + 1)) return line.data();
#endif
    padded.assign(line);
    padded.append(block16::kSize, '\0');
    return padded.data();
}

constexpr int kMissesBeforeSkip = 16;
constexpr std::int64_t kSkippedRows = 4096;

// What each thread formatting rows keeps between rows.
struct DelimitedState {
    // Rows tried as quote-free lines in vain one after another, and the position up to which no
    // row is tried so: in a file whose rows all hold quotes the trying costs a quarter more.
    int misses = 0;
    std::int64_t skipUntil = 0;
    std::vector<std::uint32_t> ends;
    std::string padded;  // a row whose next sixteen bytes may not be read, with room after it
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
    // split from its own line is then written from the line and its field ends alone, unless a
    // field needs its quotes doubled.
    const char from = static_cast<char>(table.separator());
    bool wholeLines = quote && from != 0 && from != '"' && static_cast<int>(columns.size()) >= table.maxDataCol();
    for (std::size_t k = 0; k < columns.size() && wholeLines; ++k) {
        wholeLines = columns[k] == static_cast<int>(k) && columns[k] != table.fileNameColumn();
    }
    const auto format = [&](DelimitedState& state, std::int64_t position, FormatBuffer& out) {
        const std::int64_t r = rows[position];
        if (r < 0 || r >= stored) throw std::runtime_error("Can not read data at row " + std::to_string(position + 1));
        if (wholeLines) {
            std::optional<std::string_view> line = table.delimitedLine(r);
            if (!line && !table.store().isDecoded(r)) {  // an export while the full pass still runs
                table.decodeRow(r);
                line = table.delimitedLine(r);
            }
            if (line) {
                const char* bytes = withReadAhead(*line, state.padded);
                const std::size_t width = columns.size();
                char* start = out.room(3 * line->size() + 2 + 3 * width + 2 + 16);
                char* end = nullptr;
                std::size_t fields = 0;
                // A quote-free line is written as it is read; a line with quotes from its field ends.
                if (position >= state.skipUntil) {
                    end = quoteFieldsOfLine(start, bytes, line->size(), from, separator, fields);
                    if (end != nullptr && fields > width) end = nullptr;
                    if (end != nullptr) {
                        state.misses = 0;
                    } else if (++state.misses == kMissesBeforeSkip) {
                        state.misses = 0;
                        state.skipUntil = position + kSkippedRows;
                    }
                }
                if (end == nullptr) {
                    if (state.ends.size() < width) state.ends.resize(std::max(width, RowStore::kInlineFields));
                    fields = table.fieldEnds(r, state.ends.data(), width);
                    if (fields > 0) end = quoteFieldsOfRow(start, bytes, state.ends.data(), fields, separator);
                }
                if (end != nullptr) {
                    for (std::size_t k = fields; k < width; ++k) {  // cells the row lacks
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
                    return;
                }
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
