/*
 * Turns table rows into a JSON array, of objects when member names are given and of string arrays
 * when not. Both exports share one writer, which prepares the names once, passes a formatting
 * callback to writeRowBlocks and puts the outer brackets around the rows. The callback runs on
 * several threads at once, so its working buffers live in a per-thread state. Cells go from the
 * table through the escaper into the output buffer without being unquoted first. Member names come
 * from a separate, earlier call that makes them distinct.
 */
#include "core/export/json_writer.h"

#include <array>
#include <bit>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include "core/export/control_action.h"
#include "core/export/row_blocks.h"
#include "core/reading/byte_source.h"
#include "core/table/table.h"
#include "core/util/byte_block.h"

namespace gridlark {

namespace {

// `out` is a std::string or a FormatBuffer. With `quotedForm`, `text` is the inside of a quoted
// field, in which every quote is doubled: the pair is one quote of the text.
template <class Out>
void appendJsonStringTo(Out& out, std::string_view text, bool quotedForm = false);

// Working space of one formatting part, kept from row to row and from batch to batch.
struct JsonState {
    std::vector<RowStore::CellBytes> cells;
    std::vector<std::string> scratch;
};

bool writeJson(Table& table, const RowSequence& rows, const std::vector<int>& columns,
               const std::vector<std::string>* names, const ExportProgress& progress, ControlAction* control,
               ByteSink& sink) {
    if (columns.empty()) return false;
    const std::int64_t total = rows.size();
    const std::int64_t stored = table.storedRows();
    // Position 0 is the header row when there is one, so data starts at 1; a table with only a
    // header gives [].
    const std::int64_t first = table.hasHeaderRow() ? 1 : 0;
    // The member names as they are written, quoted and followed by the colon.
    std::vector<std::string> keys;
    // Keys are escaped once here instead of at every row. A column past the end of the names gets
    // an empty one, so keys[i] exists for each column.
    if (names) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::string key;
            appendJsonString(key, i < names->size() ? (*names)[i] : std::string());
            keys.push_back(key + ':');
        }
    }
    const auto format = [&](JsonState& state, std::int64_t position, FormatBuffer& out) {
        // The comma goes before a row, not after it, because a thread knows its position but not
        // whether another row will follow.
        if (position != first) out.push_back(',');
        out.push_back(names ? '{' : '[');
        const std::int64_t r = rows[position];
        // The message gives the 1-based display position, not the stored row number: a bad entry
        // at position 9 reports row 10.
        if (r < 0 || r >= stored) throw std::runtime_error("Can not read data at row " + std::to_string(position + 1));
        table.cellBytes(r, columns, state.cells, state.scratch);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out.push_back(',');
            if (names) out.append(keys[i]);
            const RowStore::CellBytes& cell = state.cells[i];
            if (cell.quoted) {
                // Drops the outer quotes, which a quoted cell's bytes include, and leaves inner
                // pairs to the escaper: the 6 bytes "a""b" become a""b and are written as "a\"b".
                appendJsonStringTo(out, cell.bytes.substr(1, cell.bytes.size() - 2), true);
            } else {
                appendJsonStringTo(out, cell.bytes);
            }
        }
        out.push_back(names ? '}' : ']');
    };
    sink.write(std::string_view("["));
    const auto touch = [&table](std::int64_t r, bool recordOnly) {
        return recordOnly ? table.touchRecord(r) : table.touchRow(r);
    };
    // The null encoding keeps the rows in UTF-8, like the brackets written straight to the sink.
    const bool written = writeRowBlocks<JsonState>(rows, first, format, touch, sink, nullptr, progress, control);
    sink.write(std::string_view("]"));
    if (!written) return false;
    if (progress) progress(total, total, 1);
    return true;
}

// Alternates two steps: append the longest run with nothing to escape, then handle the byte that
// ended it. Other bytes pass unchanged, so the UTF-8 is not validated.
template <class Out>
void appendJsonStringTo(Out& out, std::string_view text, bool quotedForm) {
    static const char* const kHex = "0123456789ABCDEF";
    // Bytes that may need an escape: controls, quote, reverse solidus, and the lead byte of
    // U+2028 / U+2029. Runs of other bytes are appended whole.
    static const auto special = [] {
        std::array<bool, 256> s{};
        for (int c = 0; c < 0x20; ++c) s[static_cast<std::size_t>(c)] = true;
        // 0xE2 also begins other characters, such as the euro sign (E2 82 AC), so it only marks a
        // candidate to look at more closely.
        s['"'] = s['\\'] = s[0xE2] = true;
        return s;
    }();
    // Must list the same bytes as the table above, less the controls, which controlMask() finds:
    // whole blocks are searched with this, the tail with the table.
    static const block16::AnyOf<3> marks({'"', '\\', 0xE2});
#if defined(GRIDLARK_SSE2)
    if constexpr (std::is_same_v<Out, FormatBuffer>) {
        // Most cells are short: one move when they hold nothing to escape.
        if (!text.empty() && text.size() < block16::kSize) {
            // Nothing counts as written until commit(), so a refused copy just falls through to
            // the loop below. For abc the quotes go to 0 and 4 and 5 bytes are committed.
            char* at = out.room(block16::kSize + 2);
            if (marks.copyShortWithout<true>(at + 1, text.data(), text.size())) {
                at[0] = '"';
                at[1 + text.size()] = '"';
                out.commit(at + text.size() + 2);
                return;
            }
        }
    }
#endif
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The run of plain bytes from i: sixteen at a time, the rest one by one.
        std::size_t run = i;
        unsigned mask = 0;
        while (run + block16::kSize <= text.size() &&
               (mask = block16::controlMask(text.data() + run) | marks.mask(text.data() + run)) == 0) {
            run += block16::kSize;
        }
        if (mask != 0) {
            // The lowest set bit is the first byte to escape: a mask of binary 1000 means three
            // plain bytes come before it.
            run += static_cast<std::size_t>(std::countr_zero(mask));
        } else {
            while (run < text.size() && !special[static_cast<unsigned char>(text[run])]) ++run;
        }
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            // A plain run that reaches the end leaves no byte to examine.
            if (i >= text.size()) break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out.append(std::string_view("\\\""));
                if (quotedForm) ++i;  // the second quote of the pair
                continue;
            case '\\': out.append(std::string_view("\\\\")); continue;
            case '\b': out.append(std::string_view("\\b")); continue;
            case '\t': out.append(std::string_view("\\t")); continue;
            case '\n': out.append(std::string_view("\\n")); continue;
            case '\f': out.append(std::string_view("\\f")); continue;
            case '\r': out.append(std::string_view("\\r")); continue;
            default: break;
        }
        if (c < 0x20) {
            out.append(std::string_view("\\u00"));
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out.append(std::string_view(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029"));
            // Together with the loop's own step this passes all three bytes of the character.
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

}  // namespace

std::vector<std::string> jsonMemberNames(const Table& table, const std::vector<int>& columns) {
    std::vector<std::string> names;
    const int offset = table.hasColumnOrder() ? 1 : 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // With a column order, the grid has one more column in front, so data column 0 is entry 1.
        const auto grid = static_cast<std::size_t>(columns[i] + offset);
        std::string name;
        if (grid < table.fields().size()) {
            name = table.hasHeaderRow() ? table.fields()[grid].fieldName : table.columns()[grid].caption;
        }
        // Counts within the export: unnamed data columns 4 and 7, exported alone, become "Col 1"
        // and "Col 2".
        if (name.empty()) name = "Col " + std::to_string(i + 1);
        names.push_back(std::move(name));
    }
    // Every JSON reader keeps one member of a name given twice: a repeated name gets the first
    // free "_2", "_3"... after it (one no other column is called).
    std::unordered_set<std::string> taken(names.begin(), names.end());
    std::unordered_set<std::string> seen;
    for (std::string& name : names) {
        if (seen.insert(name).second) continue;
        std::string unique;
        // Checks against the names of later columns too: a, a, a_2 becomes a, a_3, a_2, so a
        // column's own name is not taken from it.
        for (int k = 2; unique.empty() || taken.count(unique); ++k) unique = name + "_" + std::to_string(k);
        taken.insert(unique);
        seen.insert(unique);
        name = std::move(unique);
    }
    return names;
}

// For a std::string the one-move path is compiled out, as it needs the room() and commit() of
// FormatBuffer.
void appendJsonString(std::string& out, std::string_view text) { appendJsonStringTo(out, text); }

// Names are matched to columns by index, so both lists must be in the same order.
bool exportToJSON(Table& table, const RowSequence& rows, const std::vector<int>& columns,
                  const std::vector<std::string>& names, const ExportProgress& progress, ControlAction* control,
                  ByteSink& sink) {
    return writeJson(table, rows, columns, &names, progress, control, sink);
}

bool exportToJSONArray2D(Table& table, const RowSequence& rows, const std::vector<int>& columns,
                         const ExportProgress& progress, ControlAction* control, ByteSink& sink) {
    return writeJson(table, rows, columns, nullptr, progress, control, sink);
}

}  // namespace gridlark
