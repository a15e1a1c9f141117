#include "core/filter/filter_engine.h"

#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>
#include <memory>
#include <unordered_map>

#include "core/reading/encoding.h"
#include "core/table/detection.h"
#include "core/table/table.h"

namespace gridlark {

namespace {

// The folding table: Vietnamese letters and their base letter.
const std::unordered_map<char32_t, char32_t>& foldingTable() {
    static const std::unordered_map<char32_t, char32_t> table = [] {
        std::unordered_map<char32_t, char32_t> t;
        const auto add = [&t](char32_t base, std::u32string_view letters) {
            for (char32_t c : letters) t[c] = base;
        };
        add(U'A', U"ÀÁẢÃẠĂẮẰẲẴẶÂẤẦẨẪẬ");
        add(U'a', U"àáảãạăắằẳẵặâấầẩẫậ");
        add(U'E', U"ÈÉẺẼẸÊẾỀỂỄỆ");
        add(U'e', U"èéẻẽẹêếềểễệ");
        add(U'I', U"ÌÍỈĨỊ");
        add(U'i', U"ìíỉĩị");
        add(U'O', U"ÒÓỎÕỌÔỐỒỔỖỘƠỚỜỞỠỢ");
        add(U'o', U"òóỏõọôốồổỗộơớờởỡợ");
        add(U'U', U"ÙÚỦŨỤƯỨỪỬỮỰ");
        add(U'u', U"ùúủũụưứừửữự");
        add(U'Y', U"ỲÝỶỸỴ");
        add(U'y', U"ỳýỷỹỵ");
        add(U'D', U"Đ");
        add(U'd', U"đ");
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
    if (static_cast<std::size_t>(end - p) < len || !isValidUtf8(std::string_view(reinterpret_cast<const char*>(p), len))) {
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
        out.assign(s);
        for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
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

// Texts in the user's locale order; each thread keeps its own collator.
int compareTexts(const std::string& a, const std::string& b) {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        return U_FAILURE(status) ? nullptr : std::move(c);
    }();
    if (!collator || (isAsciiText(a) && isAsciiText(b) && a == b)) return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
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
        default:
            break;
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

std::string removeAccentMarks(std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (isAsciiText(text)) return std::string(text);
    const auto& table = foldingTable();
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        char32_t cp;
        const std::size_t len = nextCodePoint(p, end, cp);
        if ((cp >= 0xC0 && cp <= 0x1B0) || (cp >= 0x1EA0 && cp <= 0x1EF9)) {
            const auto it = table.find(cp);
            if (it != table.end()) {
                out.push_back(static_cast<char>(it->second));
                p += len;
                continue;
            }
        }
        out.append(reinterpret_cast<const char*>(p), len);
        p += len;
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
        const bool orItem = item.oper == Operator::orOR || item.oper == Operator::orEqual ||
                            item.oper == Operator::orContains;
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
    Value x = cellValue(r, c.colIndex, asText ? DataType::dtString : columnType);
    if (asText && !isText(x)) x = textOf(x);  // the order column's record number as text
    return applyOperator(c.oper, x, c.val);
}

bool RowMatcher::matchTree(Condition& tree, std::int64_t r) { return evaluate(tree, r); }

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
    // A text test whose operand the first rows have settled (lower-cased, compared as text): the
    // cell is prepared in a reused buffer and tested as it is, without building a Value.
    if (leaf.converted && !options_.matchCase && isText(leaf.val) &&
        static_cast<int>(leaf.oper) >= static_cast<int>(Operator::orBeginWith) &&
        (leaf.textOnly || leaf.type == DataType::dtString) && !(table_.hasColumnOrder() && leaf.colIndex == 0)) {
        const int dataCol = table_.dataColumnOf(leaf.colIndex);
        const std::string_view cell =
            dataCol < 0 ? std::string_view() : table_.cell(r, static_cast<std::size_t>(dataCol), scratch_);
        lowerInto(cell, lowered_);
        std::string_view text = lowered_;
        if (options_.removeAccents) {
            folded_ = removeAccentMarks(text);
            text = folded_;
        }
        const std::string& operand = std::get<std::string>(leaf.val);
        if (text.empty()) return operand.empty() || lowerFast(operand) == "null";
        return applyTextOperator(leaf.oper, text, operand);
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
            if (const auto dt = parseDateTime(operand, options_.format.dateFormat.empty() ? "mm/dd/yyyy"
                                                                                           : options_.format.dateFormat)) {
                days = dateTimeToSerial(*dt);
            }
            leaf.val = std::holds_alternative<double>(x) ? Value(days) : Value(DateSerial{days});
        }
        leaf.converted = true;
    }
    if (x.index() != leaf.val.index()) {
        if (isText(x)) {
            leaf.val = textOf(leaf.val);
        } else if (!isText(leaf.val)) {
            // both typed: compared numerically as they are
        } else if (!leaf.textOnly) {
            const Value converted = convertValue(std::get<std::string>(leaf.val), leaf.type, options_.format);
            if (!isText(converted)) {
                leaf.val = converted;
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
                    const std::vector<DataType>& types, const FilterOptions& options,
                    const std::atomic<bool>* cancel, const FilterProgress& progress) {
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
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const unsigned parts = count >= kParallelRows ? cores : 1;
    struct alignas(64) Part {
        std::int64_t from = 0, to = 0;
        std::vector<std::int64_t> rows;
        std::int64_t matches = 0;
        std::int64_t last = -1;
        bool complete = false;
        std::exception_ptr error;
    };
    std::vector<Part> part(parts);
    for (unsigned k = 0; k < parts; ++k) {
        part[k].from = first + count * k / parts;
        part[k].to = first + count * (k + 1) / parts;
    }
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
                const bool match = local ? matcher.matchTree(*local, r) : matcher.matchBoxes(boxes, r);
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
            p.error = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < parts; ++k) threads.emplace_back(scan, k);
    scan(0);
    for (std::thread& t : threads) t.join();
    for (const Part& p : part) {
        if (p.error) std::rethrow_exception(p.error);
    }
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
