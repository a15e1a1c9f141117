#include "core/filter/row_order.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <string>

#include "core/filter/accent_folding.h"
#include "core/filter/text_compare.h"
#include "core/table/table.h"
#include "core/util/parts.h"

namespace gridlark {

namespace {

// UTF-16 order of one code point: the first unit, then the second (0 for none).
std::pair<std::uint32_t, std::uint32_t> utf16Units(char32_t cp) {
    if (cp < 0x10000) return {cp, 0};
    const std::uint32_t v = cp - 0x10000;
    return {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)};
}

// A cell's key in one column: its class (0 empty, 1 a value, 2 a text that does not convert or a
// TEXT cell), its value and, for texts, where its prepared text is.
struct CellKey {
    double number = 0;
    std::uint32_t text = 0;
    std::uint8_t kind = 0;
};

class ColumnKeys {
public:
    ColumnKeys(RowMatcher& matcher, Table& table, const SortKey& key, DataType type)
        : matcher_(matcher), table_(table), column_(key.gridColumn), type_(type), descending_(key.descending) {}

    bool byIndex() const { return column_ == 0; }

    // Keys of the rows at visible indexes [first, count).
    bool build(std::int64_t first, std::int64_t count, const std::atomic<bool>* cancel) {
        if (byIndex()) return true;
        first_ = first;
        keys_.resize(static_cast<std::size_t>(count - first));
        const bool text = type_ == DataType::dtString;
        const int dataCol = table_.dataColumnOf(column_);
        std::string scratch;
        for (std::int64_t i = first; i < count; ++i) {
            if ((i & 0xFFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
            const std::int64_t r = table_.visibleRow(i);
            CellKey& k = keys_[static_cast<std::size_t>(i - first)];
            if (!text && matcher_.cellNumber(r, column_, type_, k.number)) {
                k.kind = 1;
                continue;
            }
            std::string cellText;
            if (text) {
                cellText = std::get<std::string>(matcher_.cellValue(r, column_, type_));
            } else if (dataCol >= 0) {
                cellText = lowerFast(table_.cell(r, static_cast<std::size_t>(dataCol), scratch));
            }
            if (cellText.empty()) {
                k.kind = 0;
                continue;
            }
            k.kind = 2;
            k.text = static_cast<std::uint32_t>(texts_.size());
            texts_.push_back(std::move(cellText));
        }
        return true;
    }

    // Negative, zero or positive for the rows at visible indexes a and b, in the key's direction.
    int compare(std::int64_t a, std::int64_t b) const {
        int c;
        if (byIndex()) {
            c = a < b ? -1 : a > b ? 1 : 0;
        } else {
            const CellKey& x = keys_[static_cast<std::size_t>(a - first_)];
            const CellKey& y = keys_[static_cast<std::size_t>(b - first_)];
            if (x.kind != y.kind) {
                c = x.kind < y.kind ? -1 : 1;
            } else if (x.kind == 1) {
                c = x.number < y.number ? -1 : x.number > y.number ? 1 : 0;
            } else if (x.kind == 2) {
                c = compareUtf16Order(texts_[x.text], texts_[y.text]);
            } else {
                c = 0;
            }
        }
        return descending_ ? -c : c;
    }

private:
    RowMatcher& matcher_;
    Table& table_;
    int column_;
    DataType type_;
    bool descending_;
    std::int64_t first_ = 0;
    std::vector<CellKey> keys_;
    std::vector<std::string> texts_;
};

// ---------------------------------------------------------------------------------------------
// One column: every cell's key is worked out once (in parts on every core), then values and
// texts are sorted as plain entries with the visible index as the last key, which makes the
// sort stable without a stable algorithm.

struct NumberEntry {
    std::uint64_t key;  // the value's bits, ordered as the values are
    std::int64_t index;
};

struct TextEntry {
    std::string_view text;  // lower-cased (and folded) cell text in its part's arena
    std::int64_t index;
};

std::uint64_t orderedBits(double v) {
    if (v == 0) v = 0;  // -0 and 0 are equal values
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

// What one part of the rows gives: empty cells, values and texts, each in visible order.
struct PartKeys {
    std::vector<std::int64_t> empty;
    std::vector<NumberEntry> numbers;
    std::vector<TextEntry> texts;
    std::vector<std::pair<std::size_t, std::size_t>> textSpans;  // offset and length in `arena`
    std::vector<std::int64_t> textIndexes;
    std::string arena;
};

// Writes the indexes of the parts' sorted entries, merged, from `out` on; returns the end.
template <class Entry, class Less>
std::vector<std::int64_t>::iterator mergeParts(std::vector<PartKeys>& keys, std::vector<Entry> PartKeys::*entries,
                                               const Less& less, std::vector<std::int64_t>::iterator out) {
    std::vector<std::pair<const Entry*, const Entry*>> heads;  // the next entry and the end of each part
    for (PartKeys& part : keys) {
        const std::vector<Entry>& e = part.*entries;
        if (!e.empty()) heads.emplace_back(e.data(), e.data() + e.size());
    }
    while (!heads.empty()) {
        std::size_t best = 0;
        for (std::size_t h = 1; h < heads.size(); ++h) {
            if (less(*heads[h].first, *heads[best].first)) best = h;
        }
        *out++ = heads[best].first->index;
        if (++heads[best].first == heads[best].second) heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(best));
    }
    return out;
}

bool sortOneColumn(Table& table, const std::vector<DataType>& types, const SortKey& key, const FilterOptions& options,
                   const std::atomic<bool>* cancel, std::int64_t first, std::vector<std::int64_t>& order) {
    const std::int64_t n = static_cast<std::int64_t>(order.size());
    const DataType type = types[static_cast<std::size_t>(key.gridColumn)];
    const bool text = type == DataType::dtString;
    const int dataCol = table.dataColumnOf(key.gridColumn);
    const bool down = key.descending;
    const auto numberLess = [down](const NumberEntry& a, const NumberEntry& b) {
        if (a.key != b.key) return down ? a.key > b.key : a.key < b.key;
        return a.index < b.index;
    };
    const auto textLess = [down](const TextEntry& a, const TextEntry& b) {
        if (const int c = compareUtf16Order(a.text, b.text)) return down ? c > 0 : c < 0;
        return a.index < b.index;
    };
    // Each part works out its keys and sorts them; the sorted parts are merged afterwards.
    const unsigned parts = partCount(n, 200'000);
    std::vector<PartKeys> keys(parts);
    std::atomic<bool> stopped{false};
    runParts(parts, [&](unsigned k) {
        RowMatcher matcher(table, types, options);
        PartKeys& out = keys[k];
        std::string scratch, lowered, folded;
        const auto [from, to] = partRange(first, n, k, parts);
        if (text) {
            out.textIndexes.reserve(static_cast<std::size_t>(to - from));
        } else {
            out.numbers.reserve(static_cast<std::size_t>(to - from));
        }
        for (std::int64_t i = from; i < to; ++i) {
            if ((i & 0xFFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed)) {
                stopped = true;
                return;
            }
            const std::int64_t r = table.visibleRow(i);
            double number;
            if (!text && matcher.cellNumber(r, key.gridColumn, type, number)) {
                out.numbers.push_back({orderedBits(number), i});
                continue;
            }
            const std::string_view cell =
                dataCol < 0 ? std::string_view() : table.cell(r, static_cast<std::size_t>(dataCol), scratch);
            if (cell.empty()) {
                out.empty.push_back(i);
                continue;
            }
            lowerInto(cell, lowered);
            std::string_view prepared = lowered;
            if (text && options.removeAccents) {
                foldInto(lowered, folded, false);
                prepared = folded;
            }
            out.textSpans.emplace_back(out.arena.size(), prepared.size());
            out.textIndexes.push_back(i);
            out.arena.append(prepared);
        }
        out.texts.reserve(out.textIndexes.size());
        for (std::size_t t = 0; t < out.textIndexes.size(); ++t) {
            const auto [offset, length] = out.textSpans[t];
            out.texts.push_back({std::string_view(out.arena).substr(offset, length), out.textIndexes[t]});
        }
        std::vector<std::pair<std::size_t, std::size_t>>().swap(out.textSpans);
        std::vector<std::int64_t>().swap(out.textIndexes);
        std::sort(out.numbers.begin(), out.numbers.end(), numberLess);
        std::sort(out.texts.begin(), out.texts.end(), textLess);
    });
    if (stopped || (cancel && cancel->load())) return false;

    // Ascending: empty cells, values, texts; descending the groups in reverse.
    auto out = order.begin();
    const auto putEmpty = [&] {
        for (PartKeys& part : keys) out = std::copy(part.empty.begin(), part.empty.end(), out);
    };
    if (!down) putEmpty();
    if (down) out = mergeParts(keys, &PartKeys::texts, textLess, out);
    out = mergeParts(keys, &PartKeys::numbers, numberLess, out);
    if (!down) out = mergeParts(keys, &PartKeys::texts, textLess, out);
    if (down) putEmpty();
    return true;
}

}  // namespace

int compareUtf16Order(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    const auto i = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
    if (i == n) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    // Plain bytes order ASCII and two-byte characters as UTF-16 does.
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0xE0 && y < 0xE0) return x < y ? -1 : 1;
    // Back to the start of the code point holding the first difference (same in both texts).
    std::size_t start = i;
    while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80) --start;
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data()) + start;
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data()) + start;
    char32_t ca, cb;
    nextCodePoint(pa, reinterpret_cast<const unsigned char*>(a.data()) + a.size(), ca);
    nextCodePoint(pb, reinterpret_cast<const unsigned char*>(b.data()) + b.size(), cb);
    if (ca == kInvalidCodePoint || cb == kInvalidCodePoint) return *pa < *pb ? -1 : 1;  // bytes as they are
    const auto ua = utf16Units(ca), ub = utf16Units(cb);
    if (ua != ub) return ua < ub ? -1 : 1;
    return *pa < *pb ? -1 : *pa > *pb ? 1 : 0;  // not reached for differing valid code points
}

std::vector<std::int64_t> sortVisibleRows(Table& table, const std::vector<DataType>& types,
                                          const std::vector<SortKey>& keys, const FilterOptions& options,
                                          const std::atomic<bool>* cancel) {
    const std::int64_t first = table.hasHeaderRow() ? 1 : 0;
    const std::int64_t count = table.visibleCount();
    std::vector<std::int64_t> order(static_cast<std::size_t>(std::max<std::int64_t>(0, count - first)));
    std::iota(order.begin(), order.end(), first);
    if (keys.size() == 1 && keys[0].gridColumn > 0 && static_cast<std::size_t>(keys[0].gridColumn) < types.size()) {
        if (!sortOneColumn(table, types, keys[0], options, cancel, first, order)) return {};
        return order;
    }
    RowMatcher matcher(table, types, options);
    std::vector<ColumnKeys> columns;
    for (const SortKey& key : keys) {
        if (key.gridColumn < 0 || static_cast<std::size_t>(key.gridColumn) >= types.size()) continue;
        columns.emplace_back(matcher, table, key, types[static_cast<std::size_t>(key.gridColumn)]);
        if (!columns.back().build(first, count, cancel)) return {};
    }
    if (columns.empty()) return order;
    // Ties fall back to the visible order, so a plain sort is stable and never meets an
    // inconsistent comparison.
    std::sort(order.begin(), order.end(), [&columns](std::int64_t a, std::int64_t b) {
        for (const ColumnKeys& column : columns) {
            if (const int c = column.compare(a, b)) return c < 0;
        }
        return a < b;
    });
    if (cancel && cancel->load()) return {};
    return order;
}

}  // namespace gridlark
