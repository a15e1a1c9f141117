#include "core/filter/row_order.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "core/filter/text_compare.h"
#include "core/table/table.h"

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

}  // namespace

int compareUtf16Order(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    if (i == n) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    // Back to the start of the code point holding the first difference (same in both texts).
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data()) + i;
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data()) + i;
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
