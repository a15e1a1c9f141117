#include "core/filter/filter_engine.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <tuple>

#include "core/reading/encoding.h"
#include "core/table/detection.h"
#include "core/table/prepared_numbers.h"
#include "core/table/table.h"
#include "core/types/extensions.h"
#include "core/util/parts.h"

namespace gridlark {

namespace {

// The folding table: Vietnamese letters and their base letter, by code point over the two
// ranges that hold them (0 for a letter that stays).
struct FoldingTable {
    static constexpr char32_t kLatinFirst = 0xC0, kLatinLast = 0x1B0;
    static constexpr char32_t kVietFirst = 0x1EA0, kVietLast = 0x1EF9;
    char latin[kLatinLast - kLatinFirst + 1] = {};
    char viet[kVietLast - kVietFirst + 1] = {};

    char baseOf(char32_t cp) const {
        if (cp >= kLatinFirst && cp <= kLatinLast) return latin[cp - kLatinFirst];
        if (cp >= kVietFirst && cp <= kVietLast) return viet[cp - kVietFirst];
        return 0;
    }
};

const FoldingTable& foldingTable() {
    static const FoldingTable table = [] {
        FoldingTable t;
        const auto add = [&t](char base, std::u32string_view letters) {
            for (char32_t c : letters) {
                (c <= FoldingTable::kLatinLast ? t.latin[c - FoldingTable::kLatinFirst]
                                               : t.viet[c - FoldingTable::kVietFirst]) = base;
            }
        };
        add('A', U"ÀÁẢÃẠĂẮẰẲẴẶÂẤẦẨẪẬ");
        add('a', U"àáảãạăắằẳẵặâấầẩẫậ");
        add('E', U"ÈÉẺẼẸÊẾỀỂỄỆ");
        add('e', U"èéẻẽẹêếềểễệ");
        add('I', U"ÌÍỈĨỊ");
        add('i', U"ìíỉĩị");
        add('O', U"ÒÓỎÕỌÔỐỒỔỖỘƠỚỜỞỠỢ");
        add('o', U"òóỏõọôốồổỗộơớờởỡợ");
        add('U', U"ÙÚỦŨỤƯỨỪỬỮỰ");
        add('u', U"ùúủũụưứừửữự");
        add('Y', U"ỲÝỶỸỴ");
        add('y', U"ỳýỷỹỵ");
        add('D', U"Đ");
        add('d', U"đ");
        return t;
    }();
    return table;
}

constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// The code point starting at p and its length in bytes; a byte that starts no valid UTF-8
// sequence gives kInvalidCodePoint and length 1 (callers keep such bytes as they are).
std::size_t nextCodePoint(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    const unsigned char c = *p;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    const std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (static_cast<std::size_t>(end - p) < len ||
        !isValidUtf8(std::string_view(reinterpret_cast<const char*>(p), len))) {
        cp = kInvalidCodePoint;
        return 1;
    }
    cp = len == 2   ? ((c & 0x1F) << 6) | (p[1] & 0x3F)
         : len == 3 ? ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)
                    : ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return len;
}

bool isAsciiText(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Lower case, code point by code point (simple case mapping of the whole Unicode range);
// invalid UTF-8 bytes are kept as they are.
// Replaces `out` with the lower-cased text (reusing its room).
void lowerInto(std::string_view s, std::string& out) {
    if (isAsciiText(s)) {
        asciiLowerInto(s, out);
        return;
    }
    out.clear();
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        char32_t cp;
        const std::size_t len = nextCodePoint(p, end, cp);
        if (cp == kInvalidCodePoint) {
            out.push_back(static_cast<char>(*p));
        } else if (cp < 0x80) {
            out.push_back(cp >= 'A' && cp <= 'Z' ? static_cast<char>(cp - 'A' + 'a') : static_cast<char>(cp));
        } else {
            appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
        }
        p += len;
    }
}

std::string lowerFast(std::string_view s) {
    std::string out;
    lowerInto(s, out);
    return out;
}

bool isText(const Value& v) { return std::holds_alternative<std::string>(v); }

std::optional<double> numberOf(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<DateSerial>(&v)) return s->days;
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::string textOf(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    const double d = numberOf(v).value_or(0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

// The collator of the user's locale; each thread keeps its own (null when ICU has none).
icu::Collator* threadCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        return U_FAILURE(status) ? nullptr : std::move(c);
    }();
    return collator.get();
}

// Whether two texts of printable ASCII are equal in the collation exactly when their bytes are:
// true unless the locale ignores punctuation and spaces (alternate "shifted") or compares with
// less than tertiary strength.
bool asciiEqualityIsBytewise() {
    thread_local const bool bytewise = [] {
        icu::Collator* c = threadCollator();
        if (!c) return true;
        UErrorCode status = U_ZERO_ERROR;
        const bool nonIgnorable = c->getAttribute(UCOL_ALTERNATE_HANDLING, status) == UCOL_NON_IGNORABLE;
        const bool tertiary = c->getAttribute(UCOL_STRENGTH, status) >= UCOL_TERTIARY;
        return U_SUCCESS(status) && nonIgnorable && tertiary;
    }();
    return bytewise;
}

// Texts in the user's locale order.
int compareTexts(std::string_view a, std::string_view b) {
    icu::Collator* collator = threadCollator();
    if (!collator || (isAsciiText(a) && isAsciiText(b) && a == b)) return a < b ? -1 : a == b ? 0 : 1;
    UErrorCode status = U_ZERO_ERROR;
    const auto r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                         icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// -1, 0, 1; nullopt for a pair that has no order (a typed value and a text): such pairs are
// unequal and unordered, and never end a run.
std::optional<int> compareValues(const Value& x, const Value& v) {
    if (isText(x) && isText(v)) return compareTexts(std::get<std::string>(x), std::get<std::string>(v));
    if (isText(x) || isText(v)) return std::nullopt;
    const double a = *numberOf(x), b = *numberOf(v);
    return a < b ? -1 : a > b ? 1 : 0;
}

bool isPrintableAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Whether lower-casing the text turns a character outside ASCII into an ASCII letter (İ → i,
// the Kelvin sign → k); only then does an ASCII operand need the text lower-cased whole.
bool hasAsciiLowering(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const auto at = [&](std::size_t i) {
        return (p[i] == 0xC4 && i + 1 < n && p[i + 1] == 0xB0) ||
               (p[i] == 0xE2 && i + 2 < n && p[i + 1] == 0x84 && p[i + 2] == 0xAA);
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Candidates: C4 B0 or E2 84 at positions i, i + 1 (confirmed one by one).
    const __m128i c4 = _mm_set1_epi8(static_cast<char>(0xC4)), b0 = _mm_set1_epi8(static_cast<char>(0xB0));
    const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2)), x84 = _mm_set1_epi8(static_cast<char>(0x84));
    for (; i + 17 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        const __m128i hit = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, c4), _mm_cmpeq_epi8(b, b0)),
                                         _mm_and_si128(_mm_cmpeq_epi8(a, e2), _mm_cmpeq_epi8(b, x84)));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
            if (at(i + static_cast<std::size_t>(std::countr_zero(mask)))) return true;
        }
    }
#endif
    for (; i < n; ++i) {
        if (p[i] >= 0xC4 && at(i)) return true;
    }
    return false;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lower` is lower-case ASCII; `text` is compared as if lower-cased.
bool asciiMatchAt(std::string_view text, std::size_t at, std::string_view lower) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (lowerAscii(text[at + i]) != lower[i]) return false;
    }
    return true;
}

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// Whether `text` holds `lower` (lower-case ASCII) in any case. Sixteen positions at a time: a
// position is a candidate when its first and last characters match the needle's (letters with
// either case), and candidates are then compared whole.
bool asciiContains(std::string_view text, std::string_view lower) {
    const std::size_t m = lower.size();
    if (m == 0 || text.size() < m) return false;
    const std::size_t last = text.size() - m;  // the last starting position
    std::size_t i = 0;
#if defined(__SSE2__)
    const char first = lower[0], final = lower[m - 1];
    const __m128i firstFold = _mm_set1_epi8(isLowerLetter(first) ? 0x20 : 0);
    const __m128i finalFold = _mm_set1_epi8(isLowerLetter(final) ? 0x20 : 0);
    const __m128i firstWant = _mm_set1_epi8(first), finalWant = _mm_set1_epi8(final);
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + m - 1));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstFold), firstWant),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, finalFold), finalWant));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0; mask &= mask - 1) {
            if (asciiMatchAt(text, i + static_cast<std::size_t>(std::countr_zero(mask)), lower)) return true;
        }
    }
#endif
    for (; i <= last; ++i) {
        if (asciiMatchAt(text, i, lower)) return true;
    }
    return false;
}

bool compareNumbers(Operator oper, double a, double b) {
    switch (oper) {
        case Operator::orEqual: return a == b;
        case Operator::orNotEqual: return a != b;
        case Operator::orLessThen: return a < b;
        case Operator::orLessThenOrEqual: return a <= b;
        case Operator::orGreaterThen: return a > b;
        case Operator::orGreaterThenOrEqual: return a >= b;
        default: return false;
    }
}

// Facts about a text operand, worked out once per condition (Condition::facts).
enum : std::uint8_t {
    kFactsKnown = 1,
    kAsciiOperand = 2,      // only ASCII characters
    kPrintableOperand = 4,  // only printable ASCII characters
    kLineSearchable = 8,    // ASCII, not empty, no quote, not "null": may be looked for in a row's line
    kLowersInto = 16,       // holds i or k, which characters outside ASCII lower-case into
    kEmptyWord = 32,        // empty or "null" in any case: matches empty cells
};

std::uint8_t operandFacts(const Condition& c) {
    if (c.facts) return c.facts;
    const auto* text = std::get_if<std::string>(&c.val);
    if (!text) return kFactsKnown;
    std::uint8_t f = kFactsKnown;
    const bool ascii = isAsciiText(*text);
    if (ascii) f |= kAsciiOperand;
    if (isPrintableAscii(*text)) f |= kPrintableOperand;
    const bool nullWord = text->size() == 4 && asciiEqualsIgnoreCase(*text, "null");
    if (ascii && !text->empty() && !nullWord && text->find('"') == std::string::npos) f |= kLineSearchable;
    if (text->find_first_of("ikIK") != std::string::npos) f |= kLowersInto;
    if (text->empty() || nullWord) f |= kEmptyWord;
    return f;
}

// Sets the facts of every condition of a tree that does not know them yet.
void settleFacts(Condition& c) {
    c.facts = operandFacts(c);
    for (Condition& child : c.conditions) settleFacts(child);
}

bool isPatternOperator(Operator o) {
    const int i = static_cast<int>(o);
    return i >= static_cast<int>(Operator::orBeginWith) && i <= static_cast<int>(Operator::orNotEndWith);
}

// Compares a prepared cell value with an operand by operator.
bool applyTextOperator(Operator oper, std::string_view text, std::string_view operand);

bool applyOperator(Operator oper, const Value& x, const Value& v) {
    switch (oper) {
        case Operator::orEqual: {
            const auto c = compareValues(x, v);
            return c && *c == 0;
        }
        case Operator::orNotEqual: {
            const auto c = compareValues(x, v);
            return !c || *c != 0;
        }
        case Operator::orLessThen: {
            const auto c = compareValues(x, v);
            return c && *c < 0;
        }
        case Operator::orLessThenOrEqual: {
            const auto c = compareValues(x, v);
            return c && *c <= 0;
        }
        case Operator::orGreaterThen: {
            const auto c = compareValues(x, v);
            return c && *c > 0;
        }
        case Operator::orGreaterThenOrEqual: {
            const auto c = compareValues(x, v);
            return c && *c >= 0;
        }
        default: break;
    }
    std::string textBuffer, operandBuffer;
    const std::string_view text = isText(x) ? std::string_view(std::get<std::string>(x)) : (textBuffer = textOf(x));
    const std::string_view operand =
        isText(v) ? std::string_view(std::get<std::string>(v)) : (operandBuffer = textOf(v));
    return applyTextOperator(oper, text, operand);
}

bool applyTextOperator(Operator oper, std::string_view text, std::string_view operand) {
    const auto begins = [&] { return text.substr(0, operand.size()) == operand; };
    const auto ends = [&] {
        return text.size() >= operand.size() && text.substr(text.size() - operand.size()) == operand;
    };
    const auto contains = [&] { return !operand.empty() && text.find(operand) != std::string::npos; };
    switch (oper) {
        case Operator::orBeginWith: return begins();
        case Operator::orNotBeginWith: return !begins();
        case Operator::orEndWith: return ends();
        case Operator::orNotEndWith: return !ends();
        case Operator::orContains: return contains();
        case Operator::orNotContains: return !contains();
        default: return false;
    }
}

}  // namespace

namespace {

// removeAccentMarks into `out`, reusing its room; with `lowerCase` each code point is
// lower-cased first (what folding the lower-cased text gives, in one pass). The text ends at its
// first NUL; bytes that are not UTF-8 stay as they are.
void foldInto(std::string_view text, std::string& out, bool lowerCase) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    out.clear();
    out.reserve(text.size());
    const FoldingTable& table = foldingTable();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            out.push_back(lowerCase ? lowerAscii(static_cast<char>(*p)) : static_cast<char>(*p));
            ++p;
            continue;
        }
        char32_t cp;
        const std::size_t len = nextCodePoint(p, end, cp);
        if (cp == kInvalidCodePoint) {
            out.push_back(static_cast<char>(*p));
        } else {
            const char32_t letter = lowerCase ? static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))) : cp;
            if (const char base = table.baseOf(letter)) {
                out.push_back(base);
            } else if (letter < 0x80) {
                out.push_back(static_cast<char>(letter));
            } else {
                appendUtf8(out, letter);
            }
        }
        p += len;
    }
}

}  // namespace

std::string removeAccentMarks(std::string_view text) {
    std::string out;
    foldInto(text, out, false);
    return out;
}

BoxConditions conditionsOfBoxes(const std::vector<FilterBox>& boxes, const std::vector<DataType>& types,
                                const FilterOptions& options) {
    BoxConditions out;
    out.marked.assign(types.size(), false);
    const AccentFolder fold = removeAccentMarks;
    for (const FilterBox& box : boxes) {
        if (box.column < 0 || static_cast<std::size_t>(box.column) >= types.size()) continue;
        const auto column = static_cast<std::size_t>(box.column);
        if (auto c = parseFilterBox(box.text, box.column, types[column], options.format,
                                    options.removeAccents ? &fold : nullptr)) {
            out.conditions.push_back(std::move(*c));
            out.marked[column] = true;
        }
    }
    return out;
}

RowMatcher::RowMatcher(Table& table, std::vector<DataType> types, const FilterOptions& options)
    : table_(table), types_(std::move(types)), options_(options) {}

std::string RowMatcher::preparedText(std::string_view cell) const {
    std::string text = options_.matchCase ? std::string(cell) : lowerFast(cell);
    if (options_.removeAccents) text = removeAccentMarks(text);
    return text;
}

Value RowMatcher::cellValue(std::int64_t r, int gridColumn, DataType type) {
    if (table_.hasColumnOrder() && gridColumn == 0) {
        return static_cast<std::int64_t>(table_.hasHeaderRow() ? r : r + 1);
    }
    const int dataCol = table_.dataColumnOf(gridColumn);
    const std::string_view cell =
        dataCol < 0 ? std::string_view() : table_.cell(r, static_cast<std::size_t>(dataCol), scratch_);
    if (type == DataType::dtString) return preparedText(cell);
    return convertValue(cell, type, options_.format);
}

bool RowMatcher::textTest(Operator oper, std::string_view cell, std::string_view operand, std::uint8_t facts,
                          std::int64_t r) {
    const bool pattern = isPatternOperator(oper);
    // An ASCII operand is found in the cell as it stands: lower-casing changes no other character
    // into ASCII but two (İ → i, the Kelvin sign → k), looked for when the operand has i or k, in
    // the cell or once in its row's line.
    const bool cleanLine = r == lineRow_ && line_ && lineLowering_ == 0;
    if (!options_.matchCase && !options_.removeAccents && (facts & kAsciiOperand) &&
        (!(facts & kLowersInto) || cleanLine || !hasAsciiLowering(cell))) {
        const auto begins = [&] { return cell.size() >= operand.size() && asciiMatchAt(cell, 0, operand); };
        const auto ends = [&] {
            return cell.size() >= operand.size() && asciiMatchAt(cell, cell.size() - operand.size(), operand);
        };
        switch (oper) {
            case Operator::orBeginWith: return begins();
            case Operator::orNotBeginWith: return !begins();
            case Operator::orEndWith: return ends();
            case Operator::orNotEndWith: return !ends();
            case Operator::orContains: return asciiContains(cell, operand);
            case Operator::orNotContains: return !asciiContains(cell, operand);
            case Operator::orEqual:
            case Operator::orNotEqual:
                if ((facts & kPrintableOperand) && asciiEqualityIsBytewise() && isPrintableAscii(cell)) {
                    const bool equal = cell.size() == operand.size() && asciiMatchAt(cell, 0, operand);
                    return oper == Operator::orEqual ? equal : !equal;
                }
                break;
            default: break;
        }
    }
    std::string_view text = cell;
    if (!options_.matchCase && options_.removeAccents) {
        foldInto(cell, folded_, true);
        text = folded_;
    } else if (!options_.matchCase) {
        lowerInto(cell, lowered_);
        text = lowered_;
    } else if (options_.removeAccents) {
        foldInto(text, folded_, false);
        text = folded_;
    }
    if (pattern) return applyTextOperator(oper, text, operand);
    const int c = compareTexts(text, operand);
    switch (oper) {
        case Operator::orEqual: return c == 0;
        case Operator::orNotEqual: return c != 0;
        case Operator::orLessThen: return c < 0;
        case Operator::orLessThenOrEqual: return c <= 0;
        case Operator::orGreaterThen: return c > 0;
        case Operator::orGreaterThenOrEqual: return c >= 0;
        default: return false;
    }
}

bool RowMatcher::cellNumber(std::int64_t r, int gridColumn, DataType type, double& number) {
    const int dataCol = table_.dataColumnOf(gridColumn);
    const auto column = static_cast<std::size_t>(gridColumn);
    if (numbers_.size() <= column) {
        numbers_.resize(column + 1);
        numbersAsked_.resize(column + 1);
    }
    // What a cell converts to depends on the type, the decimal mark and whether the column holds
    // the file names (which moves when a wider row arrives).
    const std::uint64_t key = static_cast<std::uint64_t>(type) |
                              static_cast<std::uint64_t>(static_cast<unsigned char>(options_.format.decimal)) << 8 |
                              static_cast<std::uint64_t>(table_.fileNameColumn() + 1) << 16;
    if (!numbersAsked_[column] || (numbers_[column] && numbers_[column]->key() != key)) {
        numbersAsked_[column] = true;
        numbers_[column] = dataCol < 0 ? nullptr
                                       : table_.prepared().numbers(static_cast<std::size_t>(dataCol),
                                                                   table_.storedRows(), key, table_.memoryBytes() / 10);
    }
    PreparedNumbers* kept = numbers_[column].get();
    if (kept) {
        switch (kept->get(r, number)) {
            case PreparedNumbers::Slot::Number: return true;
            case PreparedNumbers::Slot::NoNumber: return false;
            case PreparedNumbers::Slot::Unknown: break;
        }
    }
    const std::string_view cell =
        dataCol < 0 ? std::string_view() : table_.cell(r, static_cast<std::size_t>(dataCol), scratch_);
    const Value x = convertValue(cell, type, options_.format);
    const bool has = !isText(x);
    if (has) number = numberOf(x).value_or(0);
    if (kept) {
        if (has) {
            kept->setNumber(r, number);
        } else {
            kept->setNoNumber(r);
        }
    }
    return has && number == number;
}

bool RowMatcher::matchBoxes(const std::vector<Condition>& columns, std::int64_t r) {
    for (const Condition& column : columns) {
        if (!matchList(column.conditions, r)) return false;
    }
    return true;
}

bool RowMatcher::matchList(const std::vector<Condition>& list, std::int64_t r) {
    bool running = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Condition& item = list[i];
        const bool v = item.oper == Operator::orOR ? matchList(item.conditions, r) : matchCondition(item, r);
        if (i == 0) {
            running = v;
            continue;
        }
        const bool orItem =
            item.oper == Operator::orOR || item.oper == Operator::orEqual || item.oper == Operator::orContains;
        if (orItem) {
            running = running || v;
            if (running) return true;
        } else {
            running = running && v;
            if (!running) return false;
        }
    }
    return running;
}

bool RowMatcher::matchCondition(const Condition& c, std::int64_t r) {
    const DataType columnType = c.colIndex >= 0 && static_cast<std::size_t>(c.colIndex) < types_.size()
                                    ? types_[static_cast<std::size_t>(c.colIndex)]
                                    : DataType::dtString;
    const bool asText = isText(c.val) || isPatternOperator(c.oper);
    const bool orderColumn = table_.hasColumnOrder() && c.colIndex == 0;
    if (!orderColumn && isText(c.val)) {
        const int dataCol = table_.dataColumnOf(c.colIndex);
        const std::string_view cell =
            dataCol < 0 ? std::string_view() : table_.cell(r, static_cast<std::size_t>(dataCol), scratch_);
        return textTest(c.oper, cell, std::get<std::string>(c.val), operandFacts(c), r);
    }
    if (!orderColumn && !asText && columnType != DataType::dtString) {
        // A typed operand against the cell's number; a cell without one is unequal and unordered.
        double number = 0;
        if (cellNumber(r, c.colIndex, columnType, number)) return compareNumbers(c.oper, number, *numberOf(c.val));
        return c.oper == Operator::orNotEqual;
    }
    Value x = cellValue(r, c.colIndex, asText ? DataType::dtString : columnType);
    if (asText && !isText(x)) x = textOf(x);  // the order column's record number as text
    return applyOperator(c.oper, x, c.val);
}

bool RowMatcher::matchTree(Condition& tree, std::int64_t r) {
    if (treeLeaves_ < 0) treeLeaves_ = tree.leafCount();
    return evaluate(tree, r);
}

int RowMatcher::lineHas(std::int64_t r, std::string_view needle) {
    if (r != lineRow_) {
        lineRow_ = r;
        lineHits_.clear();
        line_ = table_.utf8Line(r);
        lineLowering_ = -1;
    }
    if (!line_) return -1;
    for (const auto& [seen, found] : lineHits_) {
        if (seen == needle) return found;
    }
    int found = asciiContains(*line_, needle) ? 1 : 0;
    if (!found && needle.find_first_of("ik") != std::string_view::npos) {
        // Absent as it stands, but İ or the Kelvin sign would lower-case into the needle's i or k.
        if (lineLowering_ < 0) lineLowering_ = hasAsciiLowering(*line_) ? 1 : 0;
        if (lineLowering_ == 1) found = -1;
    }
    lineHits_.emplace_back(needle, found);
    return found;
}

bool RowMatcher::evaluate(Condition& node, std::int64_t r) {
    if (!node.isGroup()) return evaluateLeaf(node, r);
    const bool all = node.oper == Operator::orAND;
    for (Condition& child : node.conditions) {
        const bool v = evaluate(child, r);
        if (all && !v) return false;
        if (!all && v) return true;
    }
    return all;
}

bool RowMatcher::evaluateLeaf(Condition& leaf, std::int64_t r) {
    if (leaf.oper == Operator::orAsterisk) return true;
    if (leaf.colIndex < 0 || static_cast<std::size_t>(leaf.colIndex) >= types_.size()) return false;
    const bool orderColumn = table_.hasColumnOrder() && leaf.colIndex == 0;
    // A text test whose operand the first rows have settled (lower-cased, compared as text): the
    // cell is tested as it stands, without building a Value.
    if (leaf.converted && !options_.matchCase && isText(leaf.val) && !orderColumn &&
        (isPatternOperator(leaf.oper) || leaf.oper == Operator::orEqual || leaf.oper == Operator::orNotEqual) &&
        (leaf.textOnly || leaf.type == DataType::dtString)) {
        const int dataCol = table_.dataColumnOf(leaf.colIndex);
        const std::string& operand = std::get<std::string>(leaf.val);
        if (!leaf.facts) leaf.facts = operandFacts(leaf);
        // A search over many columns for one ASCII text looks at the row's line once: a cell
        // (dequoted, lower-cased) holds the text only where the line holds it. Quotes in the text
        // would meet doubled quotes in the line, "null" matches empty cells: those test the cell.
        if (treeLeaves_ > 1 && (leaf.facts & kLineSearchable) && !options_.removeAccents && dataCol >= 0 &&
            (leaf.oper == Operator::orContains || leaf.oper == Operator::orBeginWith ||
             leaf.oper == Operator::orEndWith) &&
            dataCol != table_.fileNameColumn() && lineHas(r, operand) == 0) {
            return false;
        }
        const std::string_view cell =
            dataCol < 0 ? std::string_view() : table_.cell(r, static_cast<std::size_t>(dataCol), scratch_);
        if (cell.empty()) {
            const bool empty = leaf.facts & kEmptyWord;
            return leaf.oper == Operator::orNotEqual ? !empty : empty;
        }
        return textTest(leaf.oper, cell, operand, leaf.facts, r);
    }
    // A typed operand against a typed column: the cell's kept number when it has one.
    if (!orderColumn && !leaf.textOnly && !isText(leaf.val) && leaf.type != DataType::dtString &&
        !isPatternOperator(leaf.oper)) {
        double number = 0;
        if (cellNumber(r, leaf.colIndex, leaf.type, number))
            return compareNumbers(leaf.oper, number, *numberOf(leaf.val));
    }
    Value x = cellValue(r, leaf.colIndex, leaf.textOnly ? DataType::dtString : leaf.type);
    // A text operand against a typed cell: read dates and times once.
    if (isText(leaf.val) && !isText(x) && static_cast<int>(leaf.oper) < static_cast<int>(Operator::orBeginWith) &&
        !leaf.converted) {
        const std::string& operand = std::get<std::string>(leaf.val);
        const auto serial = numberOf(x);
        const bool dateLike = (std::holds_alternative<DateSerial>(x) || std::holds_alternative<double>(x)) && serial &&
                              *serial > 0 && *serial < 2958465 && operand.find('/') != std::string::npos;
        if (dateLike || operand.find(':') != std::string::npos) {
            double days = 0;
            if (const auto dt =
                    parseDateTime(operand, resolvedDateFormat(options_.format.dateFormat, kDefaultDateFormat))) {
                days = dateTimeToSerial(*dt);
            }
            leaf.val = std::holds_alternative<double>(x) ? Value(days) : Value(DateSerial{days});
            leaf.facts = 0;
        }
        leaf.converted = true;
    }
    if (x.index() != leaf.val.index()) {
        if (isText(x)) {
            leaf.val = textOf(leaf.val);
            leaf.facts = 0;
        } else if (!isText(leaf.val)) {
            // both typed: compared numerically as they are
        } else if (!leaf.textOnly) {
            const Value converted = convertValue(std::get<std::string>(leaf.val), leaf.type, options_.format);
            if (!isText(converted)) {
                leaf.val = converted;
                leaf.facts = 0;
            } else {
                // The operand has no value of the cell's type: compare with the cell's text, and
                // remember that for the rows to come.
                leaf.textOnly = true;
                x = cellValue(r, leaf.colIndex, DataType::dtString);
            }
        } else {
            x = cellValue(r, leaf.colIndex, DataType::dtString);
        }
    }
    if (!options_.matchCase && isText(leaf.val) && isText(x) && !leaf.converted) {
        leaf.val = lowerFast(std::get<std::string>(leaf.val));
        leaf.facts = 0;
        leaf.converted = true;
    }
    if (isText(x) && std::get<std::string>(x).empty()) {
        const std::string operand = textOf(leaf.val);
        const bool empty = operand.empty() || lowerFast(operand) == "null";
        return leaf.oper == Operator::orNotEqual ? !empty : empty;
    }
    return applyOperator(leaf.oper, x, leaf.val);
}

FilterRun runFilter(Table& table, const std::vector<Condition>& boxes, std::string_view searchText,
                    const std::vector<DataType>& types, const FilterOptions& options, const std::atomic<bool>* cancel,
                    const FilterProgress& progress) {
    FilterRun run;
    std::optional<Condition> tree;
    if (!searchText.empty()) {
        const AccentFolder fold = removeAccentMarks;
        const FindOptions find{options.matchCase, options.exactly};
        const SearchText parsed = parseSearchText(searchText, find, options.removeAccents ? &fold : nullptr);
        tree = buildConditionTree(parsed, 0, static_cast<int>(types.size()) - 1, types, find, options.format);
    }
    const std::int64_t stored = table.storedRows();
    const bool header = table.hasHeaderRow() && stored > 0;
    if (header) run.rows.push_back(0);
    const std::int64_t first = header ? 1 : 0;
    const std::int64_t count = stored - first;

    // Large tables are tested in as many consecutive parts as there are cores, each on its own
    // thread; the calling thread takes the first part and reports progress, so partial results
    // are always a prefix of the final rows in row order.
    const unsigned parts = partCount(count, kParallelRows);
    struct alignas(64) Part {
        std::int64_t from = 0, to = 0;
        std::vector<std::int64_t> rows;
        std::int64_t matches = 0;
        std::int64_t last = -1;
        bool complete = false;
    };
    std::vector<Part> part(parts);
    for (unsigned k = 0; k < parts; ++k) std::tie(part[k].from, part[k].to) = partRange(first, count, k, parts);
    // Box conditions are shared by every part: their facts are settled before the parts start.
    std::vector<Condition> settled = boxes;
    for (Condition& c : settled) settleFacts(c);
    std::atomic<bool> stop{false};
    const auto scan = [&](unsigned k) {
        Part& p = part[k];
        try {
            RowMatcher matcher(table, types, options);
            std::optional<Condition> local = tree;  // leaves adapt to the cells' types as they go
            // Counters stay local while the loop runs: parts sit side by side in memory, and
            // writing them per row would bounce one cache line between the threads.
            std::vector<std::int64_t> found;
            std::vector<std::int64_t>& rows = k == 0 ? run.rows : found;
            std::int64_t matches = 0;
            std::int64_t last = -1;
            std::int64_t r = p.from;
            for (; r < p.to; ++r) {
                if (stop.load(std::memory_order_relaxed) || (cancel && cancel->load(std::memory_order_relaxed))) break;
                table.decodeRow(r);
                const bool match = local ? matcher.matchTree(*local, r) : matcher.matchBoxes(settled, r);
                last = r;
                if (match) {
                    ++matches;
                    rows.push_back(r);
                }
                if (k == 0 && progress) {
                    // Every part advances at about the same pace: this one's share tells the whole.
                    const std::int64_t overall = std::min(stored - 1, first + (r - p.from + 1) * parts - 1);
                    if (!progress(rows, matches, overall, stored)) {
                        stop = true;
                        break;
                    }
                }
            }
            if (k != 0) p.rows = std::move(found);
            p.matches = matches;
            p.last = last;
            p.complete = r == p.to;
        } catch (...) {
            stop = true;  // the other parts end early; the failure is raised once all have ended
            throw;
        }
    };
    runParts(parts, scan);
    // The rows of complete parts in order, up to and with the first part that did not finish.
    for (unsigned k = 0; k < parts; ++k) {
        if (k > 0) run.rows.insert(run.rows.end(), part[k].rows.begin(), part[k].rows.end());
        run.matches += part[k].matches;
        if (part[k].last >= 0) run.lastRow = part[k].last;
        if (!part[k].complete) {
            run.cancelled = true;
            break;
        }
    }
    return run;
}

}  // namespace gridlark
