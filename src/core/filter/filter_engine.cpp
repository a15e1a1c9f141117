#include "core/filter/filter_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <tuple>

#include "core/filter/accent_folding.h"
#include "core/filter/text_compare.h"
#include "core/reading/encoding.h"
#include "core/table/detection.h"
#include "core/table/prepared_numbers.h"
#include "core/table/table.h"
#include "core/types/cell_values.h"
#include "core/types/extensions.h"
#include "core/util/parts.h"

namespace gridlark {

namespace {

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

// -1, 0, 1; nullopt for a pair that has no order (a typed value and a text): such pairs are
// unequal and unordered, and never end a run.
std::optional<int> compareValues(const Value& x, const Value& v) {
    if (isText(x) && isText(v)) return compareTexts(std::get<std::string>(x), std::get<std::string>(v));
    if (isText(x) || isText(v)) return std::nullopt;
    const double a = *numberOf(x), b = *numberOf(v);
    return a < b ? -1 : a > b ? 1 : 0;
}

// An item of a box list after the first joins the result so far by OR when it is an OR group,
// an equality or a contains test, else by AND.
bool joinsByOr(Operator o) { return o == Operator::orOR || o == Operator::orEqual || o == Operator::orContains; }

// The items of a box list joined in order; an OR that makes the result true, or an AND that
// makes it false, ends the list there.
template <class JoinsByOr, class Value>
bool joinItems(std::size_t count, const JoinsByOr& byOr, const Value& value) {
    bool running = false;
    for (std::size_t i = 0; i < count; ++i) {
        const bool v = value(i);
        if (i == 0) {
            running = v;
        } else if (byOr(i)) {
            running = running || v;
            if (running) return true;
        } else {
            running = running && v;
            if (!running) return false;
        }
    }
    return running;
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

std::string pickedBoxText(std::string_view box, std::string_view text) {
    const std::string_view trimmed = trimBlanks(box);
    if (trimmed.empty()) return std::string(text);
    std::string out(trimmed);
    const char last = trimmed.back();
    if (last != '<' && last != '=' && last != '>') out += ',';
    out += text;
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
    const std::string_view cell = readCell(r, dataCol);
    if (type == DataType::dtString) return preparedText(cell);
    return convertValue(cell, type, options_.format);
}

bool RowMatcher::asciiOperandAsItStands(std::uint8_t facts) const {
    return !options_.matchCase && !options_.removeAccents && (facts & kAsciiOperand);
}

bool RowMatcher::textTest(Operator oper, std::string_view cell, std::string_view operand, std::uint8_t facts,
                          std::int64_t r) {
    const bool pattern = isPatternOperator(oper);
    // An ASCII operand is found in the cell as it stands: lower-casing changes no other character
    // into ASCII but two (İ → i, the Kelvin sign → k), looked for when the operand has i or k, in
    // the cell or once in its row's line.
    const bool cleanLine = r == lineRow_ && line_ && lineLowering_ == 0;
    if (asciiOperandAsItStands(facts) && (!(facts & kLowersInto) || cleanLine || !hasAsciiLowering(cell))) {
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

PreparedNumbers* RowMatcher::keptNumbers(int gridColumn, DataType type) {
    const int dataCol = table_.dataColumnOf(gridColumn);
    const auto column = static_cast<std::size_t>(gridColumn);
    if (numbers_.size() <= column) numbers_.resize(column + 1);
    ColumnNumbers& numbers = numbers_[column];
    // What a cell converts to depends on the type, the decimal mark, the date pattern and
    // whether the column holds the file names (which moves when a wider row arrives). The
    // options stay as they are for the matcher's life; the rest is looked at on every call.
    const int fileNameColumn = table_.fileNameColumn();
    if (!numbers.asked || numbers.type != type || numbers.fileNameColumn != fileNameColumn) {
        const std::uint64_t key = static_cast<std::uint64_t>(type) |
                                  static_cast<std::uint64_t>(static_cast<unsigned char>(options_.format.decimal)) << 8 |
                                  static_cast<std::uint64_t>((fileNameColumn + 1) & 0xFFFFFF) << 16 |
                                  (std::hash<std::string>{}(options_.format.dateFormat) & 0xFFFFFF) << 40;
        numbers.asked = true;
        numbers.type = type;
        numbers.fileNameColumn = fileNameColumn;
        numbers.kept = dataCol < 0 ? nullptr
                                   : table_.prepared().numbers(static_cast<std::size_t>(dataCol), table_.storedRows(),
                                                               key, table_.memoryBytes() / 10);
    }
    return numbers.kept.get();
}

bool RowMatcher::cellNumber(std::int64_t r, int gridColumn, DataType type, double& number) {
    PreparedNumbers* kept = keptNumbers(gridColumn, type);
    if (kept) {
        switch (kept->get(r, number)) {
            case PreparedNumbers::Slot::Number: return true;
            case PreparedNumbers::Slot::NoNumber: return false;
            case PreparedNumbers::Slot::Unknown: break;
        }
    }
    return convertCell(r, gridColumn, type, kept, number);
}

bool RowMatcher::convertCell(std::int64_t r, int gridColumn, DataType type, PreparedNumbers* kept, double& number) {
    const int dataCol = table_.dataColumnOf(gridColumn);
    const std::string_view cell = readCell(r, dataCol);
    const std::optional<double> converted = convertNumber(cell, type, options_.format);
    const bool has = converted.has_value();
    if (has) number = *converted;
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

bool RowMatcher::prepareNumericBoxes(const std::vector<Condition>& boxes) {
    numericBoxes_.clear();
    numericSource_ = nullptr;
    for (const Condition& box : boxes) {
        NumericItem group;
        if (!compileNumeric(box.conditions, group.items)) {
            numericBoxes_.clear();
            return false;
        }
        numericBoxes_.push_back(std::move(group));
    }
    numericSource_ = &boxes;
    numericFileNameColumn_ = table_.fileNameColumn();
    return true;
}

bool RowMatcher::compileNumeric(const std::vector<Condition>& list, std::vector<NumericItem>& out) {
    for (const Condition& c : list) {
        NumericItem item;
        item.oper = c.oper;
        item.orItem = joinsByOr(c.oper);
        if (c.oper == Operator::orOR) {
            if (!compileNumeric(c.conditions, item.items)) return false;
            out.push_back(std::move(item));
            continue;
        }
        // The numeric branch of matchCondition, and nothing else.
        if (c.colIndex < 0 || static_cast<std::size_t>(c.colIndex) >= types_.size()) return false;
        const DataType type = types_[static_cast<std::size_t>(c.colIndex)];
        const bool orderColumn = table_.hasColumnOrder() && c.colIndex == 0;
        if (orderColumn || isText(c.val) || isPatternOperator(c.oper) || type == DataType::dtString) return false;
        const std::optional<double> operand = numberOf(c.val);
        if (!operand) return false;
        item.column = c.colIndex;
        item.type = type;
        item.operand = *operand;
        keptNumbers(c.colIndex, type);
        item.kept = numbers_[static_cast<std::size_t>(c.colIndex)].kept;
        out.push_back(std::move(item));
    }
    return true;
}

bool RowMatcher::matchNumericBoxes(std::int64_t r) {
    // A column that became the file-name column meanwhile converts its cells another way.
    if (table_.fileNameColumn() != numericFileNameColumn_) return matchBoxes(*numericSource_, r);
    for (NumericItem& box : numericBoxes_) {
        if (!matchNumericList(box.items, r)) return false;
    }
    return true;
}

bool RowMatcher::matchNumericList(std::vector<NumericItem>& list, std::int64_t r) {
    const auto value = [&](std::size_t i) {
        NumericItem& item = list[i];
        if (item.oper == Operator::orOR) return matchNumericList(item.items, r);
        double number = 0;
        PreparedNumbers::Slot slot = item.kept ? item.kept->get(r, number) : PreparedNumbers::Slot::Unknown;
        if (slot == PreparedNumbers::Slot::Unknown) {
            slot = convertCell(r, item.column, item.type, item.kept.get(), number) ? PreparedNumbers::Slot::Number
                                                                                   : PreparedNumbers::Slot::NoNumber;
        }
        return slot == PreparedNumbers::Slot::Number ? compareNumbers(item.oper, number, item.operand)
                                                     : item.oper == Operator::orNotEqual;
    };
    return joinItems(
        list.size(), [&](std::size_t i) { return list[i].orItem; }, value);
}

namespace {

// out[k] for rows [from, to) of kept numbers: whether row from + k's number compares with the
// operand (a row without a number gives `noNumber`). False where a row's slot is not known.
template <class Compare>
bool compareKept(const PreparedNumbers& kept, std::int64_t from, std::int64_t to, double operand, bool noNumber,
                 Compare compare, std::uint8_t* out) {
    if (to > kept.rows()) return false;
    for (std::int64_t r = from; r < to; ++r, ++out) {
        double x = 0;
        switch (kept.get(r, x)) {
            case PreparedNumbers::Slot::Number: *out = compare(x, operand) ? 1 : 0; break;
            case PreparedNumbers::Slot::NoNumber: *out = noNumber ? 1 : 0; break;
            case PreparedNumbers::Slot::Unknown: return false;
        }
    }
    return true;
}

// joinItems over a block of rows at once: item values v joined into result by OR or AND;
// `done` marks the rows whose result an OR made true or an AND made false, which later items
// leave as they are.
void joinRows(bool byOr, const std::uint8_t* v, std::uint8_t* result, std::uint8_t* done, std::size_t n) {
    if (byOr) {
        for (std::size_t k = 0; k < n; ++k) {
            result[k] |= v[k] & (done[k] ^ 1);
            done[k] |= result[k];
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            result[k] &= v[k] | done[k];
            done[k] |= result[k] ^ 1;
        }
    }
}

// joinItems over a block of rows for a whole list: values(item, v, done) writes the item's
// value of every row into v (rows already done may be left 0) and says whether it could; the
// values are joined into result by OR or AND as byOr(item) says. False when an item could not.
template <class Item, class ByOr, class Values>
bool joinListRows(const std::vector<Item>& list, std::size_t n, std::uint8_t* result, const ByOr& byOr,
                  const Values& values) {
    std::vector<std::uint8_t> value(n), done(n, 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::uint8_t* v = i == 0 ? result : value.data();
        if (!values(list[i], v, done.data())) return false;
        if (i > 0) joinRows(byOr(list[i]), v, result, done.data(), n);
    }
    return true;
}

}  // namespace

bool RowMatcher::matchNumericRows(std::int64_t from, std::int64_t to, std::uint8_t* out) {
    if (table_.fileNameColumn() != numericFileNameColumn_) return false;
    const auto n = static_cast<std::size_t>(to - from);
    std::fill(out, out + n, 1);
    std::vector<std::uint8_t> box(n);
    for (const NumericItem& b : numericBoxes_) {
        if (!numericListRows(b.items, from, to, box.data())) return false;
        for (std::size_t k = 0; k < n; ++k) out[k] &= box[k];
    }
    return true;
}

bool RowMatcher::numericListRows(const std::vector<NumericItem>& list, std::int64_t from, std::int64_t to,
                                 std::uint8_t* result) {
    const auto byOr = [](const NumericItem& item) { return item.orItem; };
    const auto values = [&](const NumericItem& item, std::uint8_t* v, const std::uint8_t*) {
        if (item.oper == Operator::orOR) return numericListRows(item.items, from, to, v);
        if (!item.kept) return false;
        const double b = item.operand;
        const bool none = item.oper == Operator::orNotEqual;
        const PreparedNumbers& kept = *item.kept;
        switch (item.oper) {
            case Operator::orEqual: return compareKept(kept, from, to, b, none, std::equal_to<>(), v);
            case Operator::orNotEqual: return compareKept(kept, from, to, b, none, std::not_equal_to<>(), v);
            case Operator::orLessThen: return compareKept(kept, from, to, b, none, std::less<>(), v);
            case Operator::orLessThenOrEqual: return compareKept(kept, from, to, b, none, std::less_equal<>(), v);
            case Operator::orGreaterThen: return compareKept(kept, from, to, b, none, std::greater<>(), v);
            case Operator::orGreaterThenOrEqual: return compareKept(kept, from, to, b, none, std::greater_equal<>(), v);
            default: return false;  // tested row by row
        }
    };
    return joinListRows(list, static_cast<std::size_t>(to - from), result, byOr, values);
}

bool RowMatcher::plainTextBoxes(const std::vector<Condition>& boxes) const {
    const auto plain = [this](const auto& self, const std::vector<Condition>& list) -> bool {
        for (const Condition& c : list) {
            if (c.oper == Operator::orOR) {
                if (!self(self, c.conditions)) return false;
                continue;
            }
            // The text branch of matchCondition, and nothing else.
            const bool orderColumn = table_.hasColumnOrder() && c.colIndex == 0;
            if (orderColumn || c.isGroup() || !isText(c.val)) return false;
        }
        return true;
    };
    for (const Condition& box : boxes) {
        if (!plain(plain, box.conditions)) return false;
    }
    return !boxes.empty();
}

void RowMatcher::matchTextRows(const std::vector<Condition>& boxes, std::int64_t from, std::int64_t to,
                               std::uint8_t* out) {
    const auto n = static_cast<std::size_t>(to - from);
    std::fill(out, out + n, 1);
    std::vector<std::uint8_t> box(n);
    for (const Condition& b : boxes) {
        textListRows(b.conditions, from, to, out, box.data());
        for (std::size_t k = 0; k < n; ++k) out[k] &= box[k];
    }
}

void RowMatcher::textListRows(const std::vector<Condition>& list, std::int64_t from, std::int64_t to,
                              const std::uint8_t* need, std::uint8_t* result) {
    // As numericListRows; rows whose result no longer matters (need[k] == 0, or decided by the
    // items before) are not tested.
    const auto n = static_cast<std::size_t>(to - from);
    const auto byOr = [](const Condition& item) { return joinsByOr(item.oper); };
    const auto values = [&](const Condition& item, std::uint8_t* v, const std::uint8_t* done) {
        if (item.oper == Operator::orOR) {
            textListRows(item.conditions, from, to, need, v);
            return true;
        }
        const int dataCol = table_.dataColumnOf(item.colIndex);
        const std::string& operand = std::get<std::string>(item.val);
        const std::uint8_t facts = operandFacts(item);
        // An ASCII operand without i or k is looked for in a cell as it stands (see textTest):
        // the block's cells straight from their views, the others through textTest.
        const bool contains = item.oper == Operator::orContains || item.oper == Operator::orNotContains;
        if (contains && asciiOperandAsItStands(facts) && !(facts & kLowersInto)) {
            const std::string_view* cells = blockCellsOf(from, to, dataCol);
            if (cells) {
                const bool found = item.oper == Operator::orContains;
                for (std::size_t k = 0; k < n; ++k) {
                    if (!need[k] || done[k]) {
                        v[k] = 0;
                    } else if (cells[k].data()) {
                        v[k] = asciiContains(cells[k], operand) == found ? 1 : 0;
                    } else {
                        const std::int64_t r = from + static_cast<std::int64_t>(k);
                        v[k] = textTest(item.oper, readCell(r, dataCol), operand, facts, r) ? 1 : 0;
                    }
                }
                return true;
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::int64_t r = from + static_cast<std::int64_t>(k);
            v[k] = need[k] && !done[k] && textTest(item.oper, readCell(r, dataCol), operand, facts, r) ? 1 : 0;
        }
        return true;
    };
    joinListRows(list, n, result, byOr, values);
}

void RowMatcher::keepNumericRows(std::int64_t from, std::int64_t to) {
    if (table_.fileNameColumn() != numericFileNameColumn_) return;
    for (const NumericItem& box : numericBoxes_) keepNumericList(box.items, from, to);
}

void RowMatcher::keepNumericList(const std::vector<NumericItem>& list, std::int64_t from, std::int64_t to) {
    for (const NumericItem& item : list) {
        if (item.oper == Operator::orOR) {
            keepNumericList(item.items, from, to);
        } else if (item.kept) {
            keepNumbers(item.column, item.type, from, to);
        }
    }
}

void RowMatcher::keepNumbers(int gridColumn, DataType type, std::int64_t from, std::int64_t to) {
    PreparedNumbers* kept = keptNumbers(gridColumn, type);
    const int dataCol = table_.dataColumnOf(gridColumn);
    if (!kept || dataCol < 0) return;
    to = std::min(to, kept->rows());
    double number = 0;
    // Runs before keep whole blocks (an edited cell or a stopped run leaves a gap, which the
    // test of its row fills): a block whose first number is kept is left as it is.
    if (from >= to || kept->get(from, number) != PreparedNumbers::Slot::Unknown) return;
    // A number column's cells that are plain decimal numbers are read in one pass with their
    // rows' bytes and kept in another; the rest are converted one by one. A plain decimal
    // converts to itself, rounded half away from zero in a column of whole numbers.
    const auto n = static_cast<std::size_t>(to - from);
    const bool plain = type == DataType::dtDouble || type == DataType::dtNumber;
    if (plain) {
        decimals_.resize(n);
        gotDecimals_.resize(n);
        table_.directDecimals(from, to, static_cast<std::size_t>(dataCol), options_.format.decimal, decimals_.data(),
                              gotDecimals_.data());
        if (type == DataType::dtNumber) {
            for (double& d : decimals_) d = std::round(d);
        }
        kept->setNumbers(from, n, decimals_.data(), gotDecimals_.data());
    }
    for (std::int64_t r = from; r < to; ++r) {
        if (plain && gotDecimals_[static_cast<std::size_t>(r - from)]) continue;
        if (kept->get(r, number) != PreparedNumbers::Slot::Unknown) continue;
        if (const std::optional<double> converted = convertNumber(readCell(r, dataCol), type, options_.format)) {
            kept->setNumber(r, *converted);
        } else {
            kept->setNoNumber(r);
        }
    }
}

void RowMatcher::beginBlock(std::int64_t from, std::int64_t to) {
    blockFrom_ = from;
    blockTo_ = to;
    for (BlockColumn& column : blockCells_) column.filled = false;
}

const std::string_view* RowMatcher::blockCellsOf(std::int64_t from, std::int64_t to, int dataCol) {
    if (from != blockFrom_ || to != blockTo_ || dataCol < 0) return nullptr;
    const auto col = static_cast<std::size_t>(dataCol);
    if (blockCells_.size() <= col) blockCells_.resize(col + 1);
    BlockColumn& column = blockCells_[col];
    if (!column.filled) {
        column.cells.resize(static_cast<std::size_t>(blockTo_ - blockFrom_));
        table_.directCells(blockFrom_, blockTo_, col, column.cells.data());
        column.filled = true;
    }
    return column.cells.data();
}

std::string_view RowMatcher::readCellSlowly(std::int64_t r, int dataCol) {
    if (dataCol < 0) return {};
    if (r >= blockFrom_ && r < blockTo_) {
        const std::string_view cell = blockCellsOf(blockFrom_, blockTo_, dataCol)[r - blockFrom_];
        if (cell.data()) return cell;
    }
    return table_.cell(r, static_cast<std::size_t>(dataCol), scratch_);
}

bool RowMatcher::matchList(const std::vector<Condition>& list, std::int64_t r) {
    const auto value = [&](std::size_t i) {
        const Condition& item = list[i];
        return item.oper == Operator::orOR ? matchList(item.conditions, r) : matchCondition(item, r);
    };
    return joinItems(
        list.size(), [&](std::size_t i) { return joinsByOr(list[i].oper); }, value);
}

bool RowMatcher::matchCondition(const Condition& c, std::int64_t r) {
    const DataType columnType = c.colIndex >= 0 && static_cast<std::size_t>(c.colIndex) < types_.size()
                                    ? types_[static_cast<std::size_t>(c.colIndex)]
                                    : DataType::dtString;
    const bool asText = isText(c.val) || isPatternOperator(c.oper);
    const bool orderColumn = table_.hasColumnOrder() && c.colIndex == 0;
    if (!orderColumn && isText(c.val)) {
        const int dataCol = table_.dataColumnOf(c.colIndex);
        const std::string_view cell = readCell(r, dataCol);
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
        if (!table_.store().isDecoded(r)) table_.decodeRow(r);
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
        const std::string_view cell = readCell(r, dataCol);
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
    constexpr std::int64_t kBlock = 2048;
    const auto scan = [&](unsigned k) {
        Part& p = part[k];
        try {
            RowMatcher matcher(table, types, options);
            std::optional<Condition> local = tree;  // leaves adapt to the cells' types as they go
            const bool numeric = !local && matcher.prepareNumericBoxes(settled);
            // Counters stay local while the loop runs: parts sit side by side in memory, and
            // writing them per row would bounce one cache line between the threads.
            std::vector<std::int64_t> found;
            std::vector<std::int64_t>& rows = k == 0 ? run.rows : found;
            std::int64_t matches = 0;
            std::int64_t last = -1;
            // Boxes of text tests only are tested a block at a time as well.
            const bool textBoxes = !local && !numeric && matcher.plainTextBoxes(settled);
            std::vector<std::uint8_t> blockMatches(numeric || textBoxes ? kBlock : 0);
            bool blockMatched = false;  // blockMatches holds the block's results
            std::int64_t blockFrom = p.from;
            std::int64_t r = p.from;
            for (; r < p.to; ++r) {
                if (stop.load(std::memory_order_relaxed) || (cancel && cancel->load(std::memory_order_relaxed))) break;
                // Rows are tested a block at a time: the cells of a column are read in one pass
                // over the block's rows, and the numbers the boxes compare converted before
                // the rows are tested.
                if ((r - p.from) % kBlock == 0) {
                    blockFrom = r;
                    const std::int64_t blockTo = std::min(p.to, r + kBlock);
                    matcher.beginBlock(r, blockTo);
                    if (numeric) {
                        matcher.keepNumericRows(r, blockTo);
                        blockMatched = matcher.matchNumericRows(r, blockTo, blockMatches.data());
                    } else if (textBoxes) {
                        matcher.matchTextRows(settled, r, blockTo, blockMatches.data());
                        blockMatched = true;
                    }
                }
                // Rows are split where a cell is read: a number kept from an earlier run needs
                // nothing of its row.
                const bool match = local          ? matcher.matchTree(*local, r)
                                   : blockMatched ? blockMatches[static_cast<std::size_t>(r - blockFrom)] != 0
                                   : numeric      ? matcher.matchNumericBoxes(r)
                                                  : matcher.matchBoxes(settled, r);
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

namespace {

// Tests stored rows [low, high) at once, as a filter run does, into matches[0, high - low): the
// numeric boxes prepared on `matcher` (`numeric`) or its plain text boxes. False when the block
// cannot be tested this way (its rows are then tested one at a time).
bool testRowBlock(RowMatcher& matcher, bool numeric, const std::vector<Condition>& boxes, std::int64_t low,
                  std::int64_t high, std::uint8_t* matches) {
    matcher.beginBlock(low, high);
    if (!numeric) {
        matcher.matchTextRows(boxes, low, high, matches);
        return true;
    }
    matcher.keepNumericRows(low, high);
    return matcher.matchNumericRows(low, high, matches);
}

}  // namespace

std::int64_t findShownRow(Table& table, const std::vector<Condition>& boxes, const std::vector<DataType>& types,
                          const FilterOptions& options, const std::vector<std::int64_t>* displayOrder,
                          std::int64_t positions, std::int64_t start, bool down, const std::atomic<bool>* cancel) {
    if (boxes.empty() || start < 0 || start >= positions) return -1;
    const std::int64_t span = down ? positions - start : start + 1;  // positions to visit
    const std::int64_t header = table.hasHeaderRow() ? 1 : 0;
    const auto rowAt = [&](std::int64_t p) {
        const std::int64_t index = displayOrder && p < static_cast<std::int64_t>(displayOrder->size())
                                       ? (*displayOrder)[static_cast<std::size_t>(p)]
                                       : p + header;
        return index < table.visibleCount() ? table.visibleRow(index) : index;
    };
    const auto stopped = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    std::vector<Condition> settled = boxes;
    for (Condition& c : settled) settleFacts(c);
    // In file order, unfiltered, a block of positions is a run of consecutive stored rows.
    const bool consecutive = !displayOrder && !table.isFiltered();
    // In any other order the positions' rows lie all over the table, each a trip to memory of
    // its own (some fifteen times what a row costs in table order): the first steps are tested
    // directly, and if none matches and many steps remain, every stored row is tested in table
    // order into a bitmap that the remaining steps then look up.
    constexpr std::int64_t kBlock = 4096;  // a multiple of 64: a block's rows fill whole bitmap words
    constexpr std::int64_t kDirectSteps = 16 * kBlock;
    const bool direct = consecutive || span - kDirectSteps <= table.storedRows() / 16;
    const std::int64_t directSpan = direct ? span : kDirectSteps;

    // Steps (distances from `start`) are taken in blocks in search order. A thread stops taking
    // blocks once a match lies before the next block, so every step before the best match has
    // been tested when the threads end.
    std::atomic<std::int64_t> nextBlock{0};
    std::atomic<std::int64_t> best{directSpan};  // the smallest step that matched; directSpan: none yet
    const auto found = [&best](std::int64_t step) {
        std::int64_t seen = best.load(std::memory_order_relaxed);
        while (step < seen && !best.compare_exchange_weak(seen, step, std::memory_order_relaxed)) {
        }
    };
    const auto scan = [&](unsigned) {
        RowMatcher matcher(table, types, options);
        const bool numeric = matcher.prepareNumericBoxes(settled);
        // Boxes of numeric or text tests are evaluated over a block of rows at once.
        const bool inBlocks = consecutive && (numeric || matcher.plainTextBoxes(settled));
        std::vector<std::uint8_t> matches(inBlocks ? kBlock : 0);
        for (;;) {
            const std::int64_t from = nextBlock.fetch_add(1, std::memory_order_relaxed) * kBlock;
            if (from >= best.load(std::memory_order_relaxed)) return;
            const std::int64_t to = std::min(from + kBlock, directSpan);
            if (inBlocks) {
                if (stopped()) return;
                // The block's rows [low, high), in either direction, within the rows stored.
                const std::int64_t low = (down ? start + from : start - (to - 1)) + header;
                const std::int64_t high = std::min((down ? start + to : start - from + 1) + header, table.storedRows());
                if (low < high && testRowBlock(matcher, numeric, settled, low, high, matches.data())) {
                    for (std::int64_t step = from; step < to; ++step) {
                        const std::int64_t r = (down ? start + step : start - step) + header;
                        if (r < high && matches[static_cast<std::size_t>(r - low)]) {
                            found(step);
                            break;
                        }
                    }
                    continue;
                }
            }
            for (std::int64_t step = from; step < to; ++step) {
                if (stopped()) return;
                if (step >= best.load(std::memory_order_relaxed)) return;
                const std::int64_t r = rowAt(down ? start + step : start - step);
                if (r >= table.storedRows()) continue;
                table.decodeRow(r);
                if (!(numeric ? matcher.matchNumericBoxes(r) : matcher.matchBoxes(settled, r))) continue;
                found(step);
                break;
            }
        }
    };
    runParts(partCount(directSpan, kParallelRows), scan);
    if (stopped()) return -1;
    std::int64_t step = best.load();
    if (step == directSpan && directSpan < span) {
        // Every stored row's result, a bit a row; blocks taken by the threads in turn.
        const std::int64_t stored = table.storedRows();
        std::vector<std::uint64_t> bits(static_cast<std::size_t>((stored + 63) / 64));
        const std::int64_t blocks = (stored + kBlock - 1) / kBlock;
        std::atomic<std::int64_t> nextRows{0};
        runParts(partCount(stored, kParallelRows), [&](unsigned) {
            RowMatcher matcher(table, types, options);
            const bool numeric = matcher.prepareNumericBoxes(settled);
            const bool inBlocks = numeric || matcher.plainTextBoxes(settled);
            std::vector<std::uint8_t> matches(kBlock);
            for (std::int64_t b; (b = nextRows.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
                if (stopped()) return;
                const std::int64_t low = b * kBlock, high = std::min(stored, low + kBlock);
                bool tested = false;
                if (inBlocks) {
                    tested = testRowBlock(matcher, numeric, settled, low, high, matches.data());
                } else {
                    matcher.beginBlock(low, high);
                }
                if (!tested) {
                    for (std::int64_t r = low; r < high; ++r) {
                        table.decodeRow(r);
                        matches[static_cast<std::size_t>(r - low)] =
                            numeric ? matcher.matchNumericBoxes(r) : matcher.matchBoxes(settled, r);
                    }
                }
                for (std::int64_t r = low; r < high; ++r) {
                    if (matches[static_cast<std::size_t>(r - low)])
                        bits[static_cast<std::size_t>(r / 64)] |= std::uint64_t{1} << (r % 64);
                }
            }
        });
        if (stopped()) return -1;
        step = span;
        for (std::int64_t s = directSpan; s < span; ++s) {
            if (s % 65536 == 0 && stopped()) return -1;
            const std::int64_t r = rowAt(down ? start + s : start - s);
            if (r < stored && (bits[static_cast<std::size_t>(r / 64)] >> (r % 64) & 1)) {
                step = s;
                break;
            }
        }
    }
    return step < span ? (down ? start + step : start - step) : -1;
}

}  // namespace gridlark
