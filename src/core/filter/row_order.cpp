#include "core/filter/row_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>

#include "core/filter/accent_folding.h"
#include "core/filter/text_compare.h"
#include "core/table/table.h"
#include "core/util/page_memory.h"
#include "core/util/parts.h"

namespace gridlark {

namespace {

// Texts order as their UTF-16 code units would when their bytes compare by this rank: UTF-8 and
// UTF-16 agree except that the lead bytes of four-byte characters (F0..F4, above U+FFFF, which
// UTF-16 writes with surrogates D800..DFFF) belong before those of U+E000..U+FFFF (EE, EF). At the
// first byte where two texts differ, both stand at the same place of a character, so ranking
// lead bytes decides it; any byte string still gets one consistent order.
constexpr unsigned char utf16Rank(unsigned char byte) {
    if (byte >= 0xF0 && byte <= 0xF4) return static_cast<unsigned char>(byte - 2);  // EE..F2
    if (byte == 0xEE || byte == 0xEF) return static_cast<unsigned char>(byte + 5);  // F3, F4
    return byte;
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
    std::uint64_t key;    // the value's bits, ordered as the values are
    std::uint64_t local;  // the visible index less its part's first one
};

// A text's key: its first eight bytes (ranked, zero-padded) as one number, then the whole text.
struct TextEntry {
    std::uint64_t key;
    // Where the text is in its part's arena (ranked bytes, see utf16Rank): an offset while the
    // arena grows, its address once the part's keys are done.
    std::uintptr_t place;
    std::uint32_t length;
    std::uint32_t local;  // the visible index less its part's first one (24 bytes an entry)
    std::string_view view() const { return {reinterpret_cast<const char*>(place), length}; }
};

std::uint64_t orderedBits(double v) {
    if (v == 0) v = 0;  // -0 and 0 are equal values
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

std::uint64_t prefixKey(std::string_view ranked) {
    std::uint64_t key = 0;
    if (ranked.size() >= 8) {
        unsigned char bytes[8];
        std::memcpy(bytes, ranked.data(), 8);
        for (const unsigned char b : bytes) key = (key << 8) | b;  // one byte swap, as compilers see it
        return key;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        key = (key << 8) | (i < ranked.size() ? static_cast<unsigned char>(ranked[i]) : 0u);
    }
    return key;
}

// The prepared texts of a part, back to back: bytes are written straight into room asked for
// first, without the zero fill (a call per text) that growing a string does, in pages of their
// own that grow without a copy and are huge where the system allows (tens of megabytes made a
// 4 KiB page at a time cost a fault each).
class TextArena {
public:
    std::size_t size() const { return size_; }
    char* data() const { return data_.get(); }
    // Room for n more bytes (valid until the next call); commit() makes them the arena's.
    char* room(std::size_t n) {
        if (size_ + n > capacity_) grow(size_ + n);
        return data_.get() + size_;
    }
    void commit(std::size_t n) { size_ += n; }
    void append(std::string_view text) {
        if (text.empty()) return;
        std::memcpy(room(text.size()), text.data(), text.size());
        size_ += text.size();
    }
    std::string_view from(std::size_t offset) const { return {data_.get() + offset, size_ - offset}; }

private:
    void grow(std::size_t needed) {
        const std::size_t capacity = std::max<std::size_t>({needed, capacity_ * 2, std::size_t{1} << 20});
        void* grown =
            data_ ? growPages(data_.get(), capacity_, capacity) : allocatePages(capacity, kPagesLazy | kPagesHuge);
        (void)data_.release();  // moved or grown in place: `grown` holds it now
        data_ = std::unique_ptr<char[], PageRelease>(static_cast<char*>(grown), PageRelease{capacity});
        capacity_ = capacity;
    }
    std::unique_ptr<char[], PageRelease> data_{nullptr, PageRelease{0}};
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Appends the text lower-cased to `arena` when it is plain ASCII without a zero byte: such text
// lower-cases byte by byte, and folding and ranking leave it as it is. Otherwise returns false
// and leaves the arena as it was.
bool appendLowerAscii(std::string_view text, TextArena& arena) {
    char* at = arena.room(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u == 0) return false;
        *at++ = static_cast<char>(static_cast<unsigned>(u - 'A') < 26u ? u + ('a' - 'A') : u);
    }
    arena.commit(text.size());
    return true;
}

// Orders `n` entries by key(entry), a number below 2^bits, keeping the order of equal keys: a
// least-significant-digit radix sort, 11 bits a pass (passes whose digit is the same for every
// entry are skipped), through `scratch` (room for n entries). The result is in `data`.
template <class Entry, class Key>
void radixSort(Entry* data, Entry* scratch, std::size_t n, int bits, const Key& key) {
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    const int passes = (bits + kBits - 1) / kBits;
    if (n < 2 || passes == 0) return;
    std::vector<std::array<std::uint32_t, kBuckets>> counts(static_cast<std::size_t>(passes));
    for (auto& c : counts) c.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = key(data[i]);
        for (int p = 0; p < passes; ++p) ++counts[static_cast<std::size_t>(p)][(k >> (p * kBits)) & (kBuckets - 1)];
    }
    Entry* from = data;
    Entry* to = scratch;
    for (int p = 0; p < passes; ++p) {
        auto& count = counts[static_cast<std::size_t>(p)];
        if (count[(key(from[0]) >> (p * kBits)) & (kBuckets - 1)] == n) continue;  // one digit for all
        std::uint32_t sum = 0;
        for (std::uint32_t& c : count) sum += std::exchange(c, sum);
        for (std::size_t i = 0; i < n; ++i) to[count[(key(from[i]) >> (p * kBits)) & (kBuckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != data) std::memcpy(static_cast<void*>(data), from, n * sizeof(Entry));
}

// Compares two ranked texts whose keys are equal, which tells that they agree in the bytes the
// keys hold and those before (up to the end of the shorter): byte by byte as unsigned values,
// eight at a time, from the ninth on. Most texts compared are short and equal, for which this is
// several times quicker than a call of memcmp.
int compareAfterKey(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = std::min<std::size_t>(8, n);
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            // The first byte that differs: the lowest one in memory.
            const int bit =
                std::endian::native == std::endian::little ? std::countr_zero(x ^ y) : std::countl_zero(x ^ y);
            i += static_cast<std::size_t>(bit / 8);
            break;
        }
    }
    for (; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Orders entries [first, last), already in the order of their `key`, which holds the eight
// (ranked) text bytes before `from` (the bytes before those being the same within each run of
// equal keys), by their whole texts (`less`), equal texts in their local order. Each run of
// equal keys of many entries is radix-sorted by its next eight bytes, and so on, a few levels
// deep: a column of few distinct texts (names, cities) has runs of tens of thousands of equal
// texts, which a comparison would go through byte by byte. Small runs, and runs still together
// after that many bytes, are sorted by comparison (a radix pass costs the clearing and summing of
// its counts, more than comparing a few hundred entries). `key` holds the same bytes as before when it
// returns. `scratch` has room for last - first entries.
template <class Less>
void sortTextRuns(TextEntry* first, TextEntry* last, std::size_t from, std::uint64_t flip, const Less& less,
                  TextEntry* scratch) {
    constexpr std::ptrdiff_t kRadixRun = 1024;
    constexpr std::size_t kRadixBytes = 128;
    for (TextEntry* run = first; run != last;) {
        TextEntry* end = run + 1;
        while (end != last && end->key == run->key) ++end;
        const auto n = end - run;
        const bool longer = std::any_of(run, end, [from](const TextEntry& t) { return t.length > from; });
        if (n < 2) {
        } else if (!longer) {
            // The texts end within the bytes compared: equal, unless zero bytes at the end of
            // one are what tells them apart.
            if (std::any_of(run, end, [run](const TextEntry& t) { return t.length != run->length; }))
                std::sort(run, end, less);
        } else if (n < kRadixRun || from >= kRadixBytes) {
            if (!std::is_sorted(run, end, less)) std::sort(run, end, less);
        } else {
            const std::uint64_t common = run->key;
            for (TextEntry* t = run; t != end; ++t)
                t->key = prefixKey(t->view().substr(std::min<std::size_t>(from, t->length))) ^ flip;
            radixSort(run, scratch, static_cast<std::size_t>(n), 64, [](const TextEntry& t) { return t.key; });
            sortTextRuns(run, end, from + 8, flip, less, scratch);
            for (TextEntry* t = run; t != end; ++t) t->key = common;
        }
        run = end;
    }
}

// Numbers that are all whole numbers of a small decimal unit (prices in cents, dates in days)
// sort as those whole numbers: usually few bits, so few radix passes over entries of 8 bytes.
constexpr int kMaxDecimals = 9;
constexpr int kNotDecimal = kMaxDecimals + 1;
constexpr std::array<double, kNotDecimal> kPowersOf10{1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// Whole numbers stay below this, so that v * 10^decimals is within far less than a half of the
// whole number it stands for, and rounding it finds that number.
constexpr double kWholeLimit = 0x1p50;

// Raises `decimals` until `v` is the double nearest to k / 10^decimals for a whole k (then it is
// so for every larger count of decimals too, and k * 10^more is that whole number); kNotDecimal
// when more than kMaxDecimals would be needed.
void fitDecimals(double v, int& decimals) {
    for (; decimals < kNotDecimal; ++decimals) {
        const double scale = kPowersOf10[static_cast<std::size_t>(decimals)];
        if (std::rint(v * scale) / scale == v) return;
    }
}

// A value word of the number path: not a number (the cell was empty or a text).
constexpr std::uint64_t kNoValue = 0x7FF8'0000'DEAD'0001ull;

// What one part of the rows gives: empty cells, values and texts, each in visible order.
struct PartKeys {
    std::int64_t from = 0;  // the part's first visible index
    std::vector<std::int64_t> empty;
    PageArray<TextEntry> texts;  // textCount of them (room for every row of the part)
    std::size_t textCount = 0;
    TextArena arena;
    // Number columns: each row's value bits by local index (kNoValue where none), the smallest
    // and largest value and the decimals they all fit.
    PageArray<std::uint64_t> values;
    double low = 0, high = 0;
    std::size_t valueCount = 0;
    int decimals = 0;
    // The sorted values: either whole numbers packed as (key << 32 | local) into `values`...
    std::size_t packedCount = 0;
    // ...or any doubles, as entries.
    std::vector<NumberEntry> numbers;
    bool keptNumbers = false;  // the values came from (and stay in) the table's kept numbers
};

// Writes the indexes of the parts' sorted entries, merged, from `out` on; returns the end.
// `entries(part)` gives a part's sorted entries as a pointer range and `local(entry)` an entry's
// index within its part. With `ties`, marks every entry that compares equal to the one written
// before it.
//
// Large merges are cut into consecutive pieces of the output, one per core, merged at once:
// entries are ordered by value, then by part (parts come in visible order), then by place, and
// the pieces are cut at entries of the largest part, found in every other part by a binary
// search (equal entries of an earlier part before the cut, of a later part after it).
template <class Range, class Less, class Local>
std::vector<std::int64_t>::iterator mergeParts(std::vector<PartKeys>& keys, const Range& entries, const Less& less,
                                               const Local& local, std::vector<std::int64_t>::iterator out,
                                               std::vector<bool>::iterator ties, bool markTies) {
    using Entry = std::remove_cvref_t<decltype(*entries(keys[0]).first)>;
    struct Input {
        const Entry* begin;
        const Entry* end;
        std::int64_t from;
        std::size_t size() const { return static_cast<std::size_t>(end - begin); }
    };
    std::vector<Input> inputs;
    std::size_t total = 0;
    for (PartKeys& part : keys) {
        const auto [begin, end] = entries(part);
        if (begin == end) continue;
        inputs.push_back({begin, end, part.from});
        total += inputs.back().size();
    }
    const std::size_t n = inputs.size();
    const unsigned pieces = n < 2 ? 1 : partCount(static_cast<std::int64_t>(total), 1 << 16);
    // cut[c * n + q]: where piece c starts in input q.
    std::vector<std::size_t> cut((pieces + 1) * n, 0);
    std::size_t largest = 0;
    for (std::size_t q = 1; q < n; ++q) {
        if (inputs[q].size() > inputs[largest].size()) largest = q;
    }
    for (unsigned c = 1; c < pieces; ++c) {
        const std::size_t at = inputs[largest].size() * c / pieces;
        const Entry& split = inputs[largest].begin[at];
        for (std::size_t q = 0; q < n; ++q) {
            const Input& in = inputs[q];
            cut[c * n + q] = q == largest ? at
                             : q < largest
                                 ? static_cast<std::size_t>(std::upper_bound(in.begin, in.end, split, less) - in.begin)
                                 : static_cast<std::size_t>(std::lower_bound(in.begin, in.end, split, less) - in.begin);
        }
    }
    for (std::size_t q = 0; q < n; ++q) cut[pieces * n + q] = inputs[q].size();

    struct Piece {
        std::size_t offset = 0, size = 0;  // in the output
        const Entry* first = nullptr;
        const Entry* last = nullptr;
        std::vector<bool> marks;  // the piece's tie marks, for every piece but the first
    };
    std::vector<Piece> done(pieces);
    std::size_t offset = 0;
    for (unsigned c = 0; c < pieces; ++c) {
        done[c].offset = offset;
        for (std::size_t q = 0; q < n; ++q) done[c].size += cut[(c + 1) * n + q] - cut[c * n + q];
        offset += done[c].size;
    }
    runParts(pieces, [&](unsigned c) {
        Piece& piece = done[c];
        struct Head {
            const Entry* next;
            const Entry* end;
            std::int64_t from;
        };
        std::vector<Head> heads;
        for (std::size_t q = 0; q < n; ++q) {
            const Entry* begin = inputs[q].begin + cut[c * n + q];
            const Entry* end = inputs[q].begin + cut[(c + 1) * n + q];
            if (begin != end) heads.push_back({begin, end, inputs[q].from});
        }
        // Bits of a vector<bool> share words: every piece but the first marks into its own.
        if (markTies && c > 0) piece.marks.assign(piece.size, false);
        auto mark = c == 0 ? ties : piece.marks.begin();
        auto to = out + static_cast<std::ptrdiff_t>(piece.offset);
        const Entry* previous = nullptr;
        // Among equal entries the earlier input (the earlier part) goes first.
        while (!heads.empty()) {
            std::size_t best = 0;
            for (std::size_t h = 1; h < heads.size(); ++h) {
                if (less(*heads[h].next, *heads[best].next)) best = h;
            }
            const Entry* entry = heads[best].next;
            if (markTies) *mark++ = previous && !less(*previous, *entry);
            if (!previous) piece.first = entry;
            previous = entry;
            *to++ = heads[best].from + static_cast<std::int64_t>(local(*entry));
            if (++heads[best].next == heads[best].end) heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(best));
        }
        piece.last = previous;
    });
    if (markTies) {
        const Entry* before = done[0].last;
        for (unsigned c = 1; c < pieces; ++c) {
            const Piece& piece = done[c];
            if (piece.size == 0) continue;
            auto at = ties + static_cast<std::ptrdiff_t>(piece.offset);
            std::copy(piece.marks.begin(), piece.marks.end(), at);
            *at = before && !less(*before, *piece.first);
            before = piece.last;
        }
    }
    return out + static_cast<std::ptrdiff_t>(total);
}

// How the values of a number column are sorted, decided from every part's values.
struct NumberPlan {
    bool packed = false;   // as whole numbers of 10^-decimals, packed with their local index
    double scale = 1;      // 10^decimals
    std::int64_t low = 0;  // the smallest and largest whole number
    std::int64_t high = 0;
    int bits = 0;  // the width of the keys (high - low)
};

NumberPlan planNumbers(const std::vector<PartKeys>& keys) {
    NumberPlan plan;
    int decimals = 0;
    bool any = false;
    double low = 0, high = 0;
    for (const PartKeys& part : keys) {
        if (part.valueCount == 0) continue;
        decimals = std::max(decimals, part.decimals);
        low = any ? std::min(low, part.low) : part.low;
        high = any ? std::max(high, part.high) : part.high;
        any = true;
    }
    if (!any || decimals >= kNotDecimal) return plan;
    plan.scale = kPowersOf10[static_cast<std::size_t>(decimals)];
    if (!(std::max(-low, high) * plan.scale < kWholeLimit)) return plan;
    plan.low = static_cast<std::int64_t>(std::rint(low * plan.scale));
    plan.high = static_cast<std::int64_t>(std::rint(high * plan.scale));
    const auto span = static_cast<std::uint64_t>(plan.high - plan.low);
    bool localsFit = true;
    for (const PartKeys& part : keys) localsFit = localsFit && part.values.size() <= 0xFFFF'FFFFu;
    plan.packed = span <= 0xFFFF'FFFFu && localsFit;
    plan.bits = static_cast<int>(std::bit_width(span));
    return plan;
}

// Sorts a part's values as the plan says (see PartKeys).
void sortValues(PartKeys& part, const NumberPlan& plan, bool down) {
    std::uint64_t* words = part.values.data();
    const std::size_t count = part.values.size();
    if (plan.packed) {
        // Each word is read before its place (never after the one being read) is written.
        std::size_t w = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint64_t word = words[j];
            if (word == kNoValue) continue;
            const auto whole = static_cast<std::int64_t>(std::rint(std::bit_cast<double>(word) * plan.scale));
            const auto key = static_cast<std::uint64_t>(down ? plan.high - whole : whole - plan.low);
            words[w++] = key << 32 | j;
        }
        part.packedCount = w;
        PageArray<std::uint64_t> scratch(w);
        radixSort(words, scratch.data(), w, plan.bits, [](std::uint64_t e) { return e >> 32; });
        return;
    }
    // Keys are stored inverted for a descending sort, so that the sort is ascending and equal
    // keys keep their visible order in both directions.
    const std::uint64_t flip = down ? ~std::uint64_t{0} : 0;
    part.numbers.reserve(part.valueCount);
    populatePages(part.numbers.data(), part.valueCount * sizeof(NumberEntry));
    for (std::size_t j = 0; j < count; ++j) {
        if (words[j] != kNoValue)
            part.numbers.push_back(
                {orderedBits(std::bit_cast<double>(words[j])) ^ flip, static_cast<std::uint64_t>(j)});
    }
    part.values = {};
    if (part.numbers.empty()) return;
    const auto [low, high] =
        std::minmax_element(part.numbers.begin(), part.numbers.end(),
                            [](const NumberEntry& a, const NumberEntry& b) { return a.key < b.key; });
    const std::uint64_t base = low->key;
    PageArray<NumberEntry> scratch(part.numbers.size());
    radixSort(part.numbers.data(), scratch.data(), part.numbers.size(),
              static_cast<int>(std::bit_width(high->key - base)),
              [base](const NumberEntry& e) { return e.key - base; });
}

// Cells are read a column at a time over blocks of this many visible rows.
constexpr std::int64_t kCellBlock = 2048;

// The visible rows at [first, last) are read next: when they lie close together in the table
// (unfiltered, or a filter that keeps most rows), the matcher reads their cells over the rows
// they span at once, and converts the numbers of a typed column (not `text`) there to keep.
void readAhead(Table& table, RowMatcher& matcher, std::int64_t first, std::int64_t last, bool text, int gridColumn,
               DataType type) {
    const std::int64_t low = table.visibleRow(first), high = table.visibleRow(last - 1);
    if (high < low || high - low >= 2 * (last - first)) return;
    matcher.beginBlock(low, high + 1);
    if (!text) matcher.keepNumbers(gridColumn, type, low, high + 1);
}

bool sortOneColumn(Table& table, const std::vector<DataType>& types, const SortKey& key, const FilterOptions& options,
                   const std::atomic<bool>* cancel, std::int64_t first, std::vector<std::int64_t>& order,
                   std::vector<bool>* ties, TieMarks tieMarks) {
    const std::int64_t n = static_cast<std::int64_t>(order.size());
    const DataType type = types[static_cast<std::size_t>(key.gridColumn)];
    const bool text = type == DataType::dtString;
    const int dataCol = table.dataColumnOf(key.gridColumn);
    const bool down = key.descending;
    // Text keys are stored inverted for a descending sort, as number keys are (see sortValues).
    const std::uint64_t flip = down ? ~std::uint64_t{0} : 0;
    // Within a part; merging takes equal entries from the earlier part first.
    const auto textCompare = [down](const TextEntry& a, const TextEntry& b) {
        if (a.key != b.key) return a.key < b.key ? -1 : 1;
        const int c = compareAfterKey(a.view(), b.view());
        return down ? -c : c;
    };
    const auto textOrder = [&textCompare](const TextEntry& a, const TextEntry& b) { return textCompare(a, b) < 0; };
    const auto textLess = [&textCompare](const TextEntry& a, const TextEntry& b) {
        const int c = textCompare(a, b);
        return c != 0 ? c < 0 : a.local < b.local;
    };
    // Each part works out its keys; texts are sorted at once, values once every part's values
    // are known (see planNumbers); the sorted parts are merged afterwards.
    const unsigned parts = partCount(n, 200'000);
    std::vector<PartKeys> keys(parts);
    std::atomic<bool> stopped{false};
    runParts(parts, [&](unsigned k) {
        RowMatcher matcher(table, types, options);
        PartKeys& out = keys[k];
        std::string lowered, folded;
        const auto [from, to] = partRange(first, n, k, parts);
        out.from = from;
        out.texts = PageArray<TextEntry>(static_cast<std::size_t>(to - from));
        if (!text) {
            out.keptNumbers = matcher.keepsNumbers(key.gridColumn, type);
            out.values = PageArray<std::uint64_t>(static_cast<std::size_t>(to - from));
            out.low = std::numeric_limits<double>::infinity();
            out.high = -out.low;
        }
        for (std::int64_t i = from; i < to; ++i) {
            if ((i & 0xFFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed)) {
                stopped = true;
                return;
            }
            if ((i - from) % kCellBlock == 0)
                readAhead(table, matcher, i, std::min(to, i + kCellBlock), text, key.gridColumn, type);
            const std::int64_t r = table.visibleRow(i);
            if (!text) {
                double number;
                const bool has = matcher.cellNumber(r, key.gridColumn, type, number);
                out.values[static_cast<std::size_t>(i - from)] = has ? std::bit_cast<std::uint64_t>(number) : kNoValue;
                if (has) {
                    if (number == 0) number = 0;  // -0 and 0 are equal values
                    ++out.valueCount;
                    out.low = std::min(out.low, number);
                    out.high = std::max(out.high, number);
                    if (out.decimals < kNotDecimal) fitDecimals(number, out.decimals);
                    continue;
                }
            }
            const std::string_view cell = matcher.readCell(r, dataCol);
            if (cell.empty()) {
                out.empty.push_back(i);
                continue;
            }
            const std::size_t offset = out.arena.size();
            if (!appendLowerAscii(cell, out.arena)) {
                lowerInto(cell, lowered);
                std::string_view prepared = lowered;
                if (text && options.removeAccents) {
                    foldInto(lowered, folded, false);
                    prepared = folded;
                }
                out.arena.append(prepared);
                char* const bytes = out.arena.data();
                for (std::size_t b = offset; b < out.arena.size(); ++b) {
                    if (static_cast<unsigned char>(bytes[b]) >= 0xEE) {
                        bytes[b] = static_cast<char>(utf16Rank(static_cast<unsigned char>(bytes[b])));
                    }
                }
            }
            const std::string_view ranked = out.arena.from(offset);
            out.texts[out.textCount++] = {prefixKey(ranked) ^ flip, offset, static_cast<std::uint32_t>(ranked.size()),
                                          static_cast<std::uint32_t>(i - from)};
        }
        const auto base = reinterpret_cast<std::uintptr_t>(out.arena.data());
        TextEntry* const texts = out.texts.data();
        for (std::size_t t = 0; t < out.textCount; ++t) texts[t].place += base;
        // Texts: by their first eight bytes, then each run of equal first bytes by the rest.
        PageArray<TextEntry> textScratch(out.textCount);
        radixSort(texts, textScratch.data(), out.textCount, 64, [](const TextEntry& t) { return t.key; });
        sortTextRuns(texts, texts + out.textCount, 8, flip, textLess, textScratch.data());
    });
    if (stopped || (cancel && cancel->load())) return false;
    const NumberPlan plan = text ? NumberPlan{} : planNumbers(keys);
    if (!text) runParts(parts, [&](unsigned k) { sortValues(keys[k], plan, down); });
    if (cancel && cancel->load()) return false;

    // Numbers the table keeps sort again in the other direction fast (see TieMarks).
    if (tieMarks == TieMarks::UnlessKept && !text &&
        std::all_of(keys.begin(), keys.end(), [](const PartKeys& p) { return p.keptNumbers; })) {
        if (ties) ties->clear();
        ties = nullptr;
    }
    // Ascending: empty cells, values, texts; descending the groups in reverse. Empty cells are
    // all equal; the groups never tie with each other.
    std::vector<bool> unused;
    std::vector<bool>& marks = ties ? *ties : unused;
    if (ties) marks.assign(order.size(), false);
    auto out = order.begin();
    const auto putEmpty = [&] {
        const auto from = out;
        for (PartKeys& part : keys) out = std::copy(part.empty.begin(), part.empty.end(), out);
        if (ties && out != from)
            std::fill(marks.begin() + (from - order.begin()) + 1, marks.begin() + (out - order.begin()), true);
    };
    const auto merge = [&](const auto& entries, const auto& less, const auto& local) {
        out = mergeParts(keys, entries, less, local, out, marks.begin() + (ties ? out - order.begin() : 0),
                         ties != nullptr);
    };
    const auto mergeTexts = [&] {
        merge([](PartKeys& p) { return std::pair(p.texts.data(), p.texts.data() + p.textCount); }, textOrder,
              [](const TextEntry& t) { return t.local; });
    };
    if (!down) putEmpty();
    if (down) mergeTexts();
    if (plan.packed) {
        merge(
            [](PartKeys& p) {
                return std::pair<const std::uint64_t*, const std::uint64_t*>(p.values.data(),
                                                                             p.values.data() + p.packedCount);
            },
            [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); },
            [](std::uint64_t e) { return e & 0xFFFF'FFFFu; });
    } else {
        merge([](PartKeys& p) { return std::pair(p.numbers.data(), p.numbers.data() + p.numbers.size()); },
              [](const NumberEntry& a, const NumberEntry& b) { return a.key < b.key; },
              [](const NumberEntry& e) { return e.local; });
    }
    if (!down) mergeTexts();
    if (down) putEmpty();
    return true;
}

// Puts each run of tied entries of `order` (visible indexes from `first` on, `ties` as the sort
// marks them) in the order those rows have in `shown`, a display order of the same rows: a sort
// is then stable over the order the user saw, so that sorting by one column and then by another
// gives rows by the second with the first's order among equal ones. Each row's place in `shown`
// is looked up by a rank table; a run's ranks are sorted (radix-sorted when the run is long) and
// turned back into rows through `shown`. Runs are shared out over the cores.
template <class Rank>
void orderTiesAsShown(std::vector<std::int64_t>& order, const std::vector<bool>& ties,
                      const std::vector<std::int64_t>& shown, std::int64_t first) {
    const std::size_t n = order.size();
    PageArray<Rank> rank(n);
    const unsigned parts = partCount(static_cast<std::int64_t>(n), 1 << 17);
    runParts(parts, [&](unsigned k) {
        const auto [from, to] = partRange(0, static_cast<std::int64_t>(n), k, parts);
        for (std::int64_t p = from; p < to; ++p)
            rank[static_cast<std::size_t>(shown[static_cast<std::size_t>(p)] - first)] = static_cast<Rank>(p);
    });
    // Each part starts at the first run that begins in its share of the entries.
    std::vector<std::size_t> starts(parts + 1, n);
    for (unsigned k = 0; k < parts; ++k) {
        auto at = static_cast<std::size_t>(partRange(0, static_cast<std::int64_t>(n), k, parts).first);
        while (at < n && at > 0 && ties[at]) ++at;
        starts[k] = at;
    }
    runParts(parts, [&](unsigned k) {
        std::vector<Rank> ranks, scratch;
        for (std::size_t start = starts[k]; start < starts[k + 1];) {
            std::size_t end = start + 1;
            while (end < n && ties[end]) ++end;
            if (end - start > 1) {
                ranks.resize(end - start);
                for (std::size_t j = start; j < end; ++j)
                    ranks[j - start] = rank[static_cast<std::size_t>(order[j] - first)];
                if (ranks.size() < 4096) {
                    std::sort(ranks.begin(), ranks.end());
                } else {
                    scratch.resize(ranks.size());
                    radixSort(ranks.data(), scratch.data(), ranks.size(), std::bit_width(n - 1),
                              [](Rank r) { return static_cast<std::uint64_t>(r); });
                }
                for (std::size_t j = start; j < end; ++j) order[j] = shown[static_cast<std::size_t>(ranks[j - start])];
            }
            start = end;
        }
    });
}

}  // namespace

int compareUtf16Order(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    const auto i = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
    if (i == n) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    return utf16Rank(static_cast<unsigned char>(a[i])) < utf16Rank(static_cast<unsigned char>(b[i])) ? -1 : 1;
}

std::vector<std::int64_t> sortVisibleRows(Table& table, const std::vector<DataType>& types,
                                          const std::vector<SortKey>& keys, const FilterOptions& options,
                                          const std::atomic<bool>* cancel, std::vector<bool>* ties, TieMarks marks,
                                          const std::vector<std::int64_t>* shown) {
    const std::int64_t first = table.hasHeaderRow() ? 1 : 0;
    const std::int64_t count = table.visibleCount();
    if (shown && static_cast<std::int64_t>(shown->size()) == std::max<std::int64_t>(0, count - first)) {
        // Sorted as from visible order, its ties then put in the order shown; the ties are
        // kept, since they are needed here anyway.
        std::vector<bool> own;
        std::vector<bool>& marked = ties ? *ties : own;
        std::vector<std::int64_t> order =
            sortVisibleRows(table, types, keys, options, cancel, &marked, TieMarks::Always, nullptr);
        if (order.empty() || (cancel && cancel->load())) return {};
        if (order.size() <= 0xFFFF'FFFFu) {
            orderTiesAsShown<std::uint32_t>(order, marked, *shown, first);
        } else {
            orderTiesAsShown<std::uint64_t>(order, marked, *shown, first);
        }
        return order;
    }
    std::vector<std::int64_t> order =
        populatedVector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(0, count - first)));
    if (keys.size() == 1 && keys[0].gridColumn > 0 && static_cast<std::size_t>(keys[0].gridColumn) < types.size()) {
        if (!sortOneColumn(table, types, keys[0], options, cancel, first, order, ties, marks)) return {};
        return order;
    }
    std::iota(order.begin(), order.end(), first);
    RowMatcher matcher(table, types, options);
    std::vector<ColumnKeys> columns;
    for (const SortKey& key : keys) {
        if (key.gridColumn < 0 || static_cast<std::size_t>(key.gridColumn) >= types.size()) continue;
        columns.emplace_back(matcher, table, key, types[static_cast<std::size_t>(key.gridColumn)]);
        if (!columns.back().build(first, count, cancel)) return {};
    }
    const auto compare = [&columns](std::int64_t a, std::int64_t b) {
        for (const ColumnKeys& column : columns) {
            if (const int c = column.compare(a, b)) return c;
        }
        return 0;
    };
    // Ties fall back to the visible order, so a plain sort is stable and never meets an
    // inconsistent comparison.
    if (!columns.empty()) {
        std::sort(order.begin(), order.end(), [&compare](std::int64_t a, std::int64_t b) {
            const int c = compare(a, b);
            return c != 0 ? c < 0 : a < b;
        });
    }
    if (cancel && cancel->load()) return {};
    if (ties) {
        ties->assign(order.size(), false);
        for (std::size_t p = 1; p < order.size(); ++p) (*ties)[p] = compare(order[p - 1], order[p]) == 0;
    }
    return order;
}

std::vector<std::int64_t> reverseSortedRows(const std::vector<std::int64_t>& order, std::vector<bool>& ties) {
    const std::size_t n = order.size();
    if (ties.size() != n) ties.assign(n, false);
    // The runs of equal rows, last run first, each in its own (visible) order.
    std::vector<std::int64_t> reversed;
    reversed.reserve(n);
    populatePages(reversed.data(), n * sizeof(std::int64_t));
    std::vector<bool> reversedTies;
    reversedTies.reserve(n);
    for (std::size_t end = n; end > 0;) {
        std::size_t start = end - 1;
        while (start > 0 && ties[start]) --start;
        reversed.insert(reversed.end(), order.begin() + static_cast<std::ptrdiff_t>(start),
                        order.begin() + static_cast<std::ptrdiff_t>(end));
        reversedTies.push_back(false);
        reversedTies.insert(reversedTies.end(), end - start - 1, true);
        end = start;
    }
    ties.swap(reversedTies);
    return reversed;
}

}  // namespace gridlark
