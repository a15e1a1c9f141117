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
#include "core/util/parts.h"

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

// Rows far apart in the table cost a trip to memory each (their record, field table and line);
// a sorted view visits them in random order. Batches of this many positions are therefore
// formatted in table order (in parts, on every core) into arenas, then written out in display
// order.
constexpr std::size_t kGatherBatch = std::size_t{1} << 20;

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
    // Appends row r's line (without its line end) to `out` from `at` on; returns the new end.
    // Cells and scratch are the caller's, so that two threads may format at once.
    const auto formatWith = [&](std::int64_t position, std::string& out, std::size_t at,
                                std::vector<std::string_view>& cells, std::vector<std::string>& scratch) {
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
        if (at + longest > out.size()) out.resize(std::max(out.size() * 2, at + longest));
        char* end = out.data() + at;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) *end++ = separator;
            const auto c = static_cast<std::size_t>(columns[i]);
            const std::string_view field = columns[i] >= 0 && c < cells.size() ? cells[c] : std::string_view();
            if (quote) {
                *end++ = '"';
                end = copyDoublingQuotes(end, field.data(), field.size());
                *end++ = '"';
            } else if (!field.empty()) {
                std::memcpy(end, field.data(), field.size());
                end += field.size();
            }
        }
        return static_cast<std::size_t>(end - out.data());
    };
    const auto lineEnd = [&](std::int64_t position) {
        const bool last = position == total - 1;
        if (!last) {
            text[used++] = '\r';
            text[used++] = '\n';
        }
        if (used > kFlushBytes || last) flush();
    };

    if (std::is_sorted(rows.begin(), rows.end())) {
        for (std::int64_t position = 0; position < total && (!control || control->checkContinue()); ++position) {
            if (progress) progress(position + 1, total, 2);
            used = formatWith(position, text, used, cells, scratch);
            if (used + 2 > text.size()) text.resize(text.size() * 2);
            lineEnd(position);
            if (control && !control->continueJob(1, 0)) break;
        }
        return !control || control->checkContinue();
    }

    // The parts of a batch are formatted by threads of their own, each into an arena of its own.
    struct Part {
        std::string arena;
        std::vector<std::string_view> cells;
        std::vector<std::string> scratch;
    };
    std::vector<Part> parts;
    std::vector<std::pair<std::int64_t, std::uint32_t>> byRow;  // (row, position in the batch)
    struct Span {
        std::uint32_t part;
        std::size_t start, length;
    };
    std::vector<Span> spans;
    for (std::int64_t first = 0; first < total && (!control || control->checkContinue());) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(total - first, kGatherBatch));
        byRow.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            byRow[i] = {rows[static_cast<std::size_t>(first) + i], static_cast<std::uint32_t>(i)};
        std::sort(byRow.begin(), byRow.end());
        spans.assign(n, {0, 0, 0});
        const unsigned partsNow = partCount(static_cast<std::int64_t>(n), 4096);
        if (parts.size() < partsNow) parts.resize(partsNow);
        runParts(partsNow, [&](unsigned k) {
            const auto [from, to] = partRange(0, static_cast<std::int64_t>(n), k, partsNow);
            Part& part = parts[k];
            std::size_t end = 0;
            for (std::int64_t j = from; j < to; ++j) {
                const auto i = byRow[static_cast<std::size_t>(j)].second;
                const std::size_t start = end;
                end = formatWith(first + static_cast<std::int64_t>(i), part.arena, start, part.cells, part.scratch);
                spans[i] = {k, start, end - start};
                if (control && !control->checkContinue()) break;
            }
        });
        for (std::size_t i = 0; i < n && (!control || control->checkContinue()); ++i) {
            const std::int64_t position = first + static_cast<std::int64_t>(i);
            if (progress) progress(position + 1, total, 2);
            const Span& span = spans[i];
            if (used + span.length + 2 > text.size()) text.resize(std::max(text.size() * 2, used + span.length + 2));
            std::memcpy(text.data() + used, parts[span.part].arena.data() + span.start, span.length);
            used += span.length;
            lineEnd(position);
            if (control && !control->continueJob(1, 0)) break;
        }
        first += static_cast<std::int64_t>(n);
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
