/*
 * Parses filter-box texts and search texts into trees of Condition and converts their operands to
 * values of a column's type. A box text is lower-cased and cut into parts; a part becomes a leaf
 * or, when it holds a dash, a group made by sending a rewritten range back through the same part
 * parser. A search text first runs through a character state machine that gives parallel column
 * and value entries, which a second call expands into AND and OR groups for a table's columns.
 * Both paths share one two-pass operator parser and one operand conversion. No state outlives a
 * call: views point into texts that live during the parse, and finished conditions own their
 * strings.
 */
#include "core/filter/condition.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/filter/text_compare.h"
#include "core/table/detection.h"

namespace gridlark {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
    // The size test must come first: with a longer p the subtraction would wrap around and substr
    // would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
// Strips the space character alone; tabs and other blanks stay part of the text. The result is a
// view into the caller's text.
std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}
std::string_view withoutEnds(std::string_view s) {
    // The end characters are dropped without being looked at. A text of one character, such as a
    // lone "*" that both starts and ends with an asterisk, gives an empty view instead of a
    // wrapped length.
    return s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string_view();
}

// Gives at least one part, and empty parts are kept: "a,,b" gives "a", "" and "b", and an empty
// text gives one empty part. The parts are views, so the text must outlive them.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

enum class OperatorMode { FilterBox, SearchText };

// The two passes shared by filter boxes and search texts.
std::pair<Operator, std::string> parseOperatorWith(std::string_view p, DataType type, OperatorMode mode, bool exactly) {
    const bool text = type == DataType::dtString;
    // The operator for "=" and for a part without any operator. A box on a TEXT column tests for
    // contained text and on other columns for equality; a search does the same, except that
    // `exactly` asks for equality on TEXT columns too.
    const Operator plainEqual = mode == OperatorMode::SearchText
                                    ? (exactly || !text ? Operator::orEqual : Operator::orContains)
                                    : (text ? Operator::orContains : Operator::orEqual);
    if (mode == OperatorMode::SearchText && trimSpaces(p) == "*") return {Operator::orAsterisk, "*"};
    Operator oper;
    std::string_view v;
    // Two-character operators are tested before their one-character beginnings; the other way
    // round ">=5" would be read as ">" with the operand "=5".
    if (startsWith(p, "=")) {
        oper = plainEqual;
        v = p.substr(1);
    } else if (startsWith(p, ">=")) {
        oper = Operator::orGreaterThenOrEqual;
        v = p.substr(2);
    } else if (startsWith(p, "<=")) {
        oper = Operator::orLessThenOrEqual;
        v = p.substr(2);
    } else if (startsWith(p, "<>")) {
        oper = Operator::orNotEqual;
        v = p.substr(2);
    } else if (startsWith(p, ">")) {
        oper = Operator::orGreaterThen;
        v = p.substr(1);
    } else if (startsWith(p, "<")) {
        oper = Operator::orLessThen;
        v = p.substr(1);
    } else if (startsWith(p, "*") && endsWith(p, "*")) {
        oper = Operator::orContains;
        v = withoutEnds(p);
    } else if (startsWith(p, "\"") && endsWith(p, "\"")) {
        oper = Operator::orEqual;
        v = withoutEnds(p);
    } else if (startsWith(p, "'") && endsWith(p, "'")) {
        oper = Operator::orEqual;
        v = withoutEnds(p);
    } else if (startsWith(p, "*")) {
        oper = Operator::orEndWith;
        v = p.substr(1);
    } else if (!endsWith(p, "*")) {
        // No operator and no asterisk at either end: the whole part is the operand. The branch
        // below is left with a trailing asterisk alone, so "abc*" becomes orBeginWith with "abc".
        oper = plainEqual;
        v = p;
    } else {
        oper = Operator::orBeginWith;
        v = p.substr(0, p.size() - 1);
    }
    // Tested again on what the first pass left, so that "=*" in a search text also matches every
    // row.
    if (mode == OperatorMode::SearchText && trimSpaces(v) == "*") return {Operator::orAsterisk, "*"};

    std::string operand(v);
    const bool nullWord = operand == "null" || (mode == OperatorMode::SearchText && operand == "#err");
    if (nullWord) {
        // "null" matches empty cells (and "#err" error cells): an equality, never a substring.
        if (mode == OperatorMode::FilterBox) operand.clear();
        // A bare "null" on a TEXT column arrives here as orContains. In a filter box the operand
        // is empty by now, and the contains test of the filter engine is false for an empty
        // operand, so without the change to orEqual no cell would match.
        if (oper == Operator::orContains) oper = Operator::orEqual;
        if (oper == Operator::orNotContains) oper = Operator::orNotEqual;
    }
    // f and l are read before the quotes come off, so asterisks inside quotes stay literal: the
    // operand "*a*" written in double quotes becomes *a* with its asterisks, and no wildcard
    // operator is chosen.
    if (!operand.empty()) {
        // Second pass: quotes protect asterisks; asterisks at the ends choose the operator.
        const char f = operand.front();
        const char l = operand.back();
        if ((f == '"' && l == '"') || (f == '\'' && l == '\'')) {
            operand = std::string(withoutEnds(operand));
            if (oper == Operator::orNotContains) oper = Operator::orNotEqual;
        }
        if (f == '*' && !operand.empty()) operand.erase(0, 1);
        // For the operand "*" the line above has already emptied the string, and pop_back on an
        // empty string is undefined; hence the second emptiness test.
        if (l == '*' && !operand.empty()) operand.pop_back();
        // Of the operators found by the first pass, orNotEqual alone turns into a negated pattern:
        // "<>*abc*" gives orNotContains with "abc" and "<>abc*" gives orNotBeginWith. With any
        // other operator the asterisks decide, so "=abc*" is orBeginWith.
        const bool negated = oper == Operator::orNotEqual;
        if (f == '*' && l == '*') {
            oper = negated ? Operator::orNotContains : Operator::orContains;
        } else if (f == '*') {
            oper = negated ? Operator::orNotEndWith : Operator::orEndWith;
        } else if (l == '*') {
            oper = negated ? Operator::orNotBeginWith : Operator::orBeginWith;
        }
    }
    return {oper, operand};
}

// A range's upper end may hold another dash, which makes a range again: past this depth the
// rest is taken as it is written, so that no text, however many dashes it holds, nests the
// parse (and every walk over the tree) without bound.
constexpr int kMaxRangeDepth = 32;

// Declared ahead because partList and filterPart call each other: a range is itself a list of
// parts.
Condition filterPart(std::string_view part, std::string_view trimmedPart, int column, DataType type,
                     const ValueFormat& format, const AccentFolder* fold, int depth);

// The parts of a box text: split at commas outside double quotes (a quoted part keeps its commas).
// In a number column of a table read with a decimal comma (`decimalComma`), a comma between two
// digits is the decimal mark ("5,5" is five and a half) and a semicolon separates values too.
std::vector<std::string_view> boxParts(std::string_view text, bool decimalComma) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A double quote toggles the state, and separators are ignored while it is on. After an
        // unclosed quote the rest of the text is therefore one part.
        if (text[i] == '"') quoted = !quoted;
        if (quoted) continue;
        // The index tests keep both neighbours inside the text, so a comma at either end is a
        // separator. With a decimal comma "5,5;7" gives "5,5" and "7".
        const bool mark = decimalComma && text[i] == ',' && i > 0 && i + 1 < text.size() && isDigit(text[i - 1]) &&
                          isDigit(text[i + 1]);
        if ((text[i] == ',' && !mark) || (decimalComma && text[i] == ';')) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last separator is added even when it is empty, so the list has at least
    // one part.
    parts.push_back(text.substr(start));
    return parts;
}

// Asked both where ranges are written and where parts are split, which must agree on the
// separator. Date columns answer false even when the decimal mark is a comma.
bool decimalCommaColumn(DataType type, const ValueFormat& format) {
    return format.decimal == ',' && (type == DataType::dtNumber || type == DataType::dtDouble);
}

// A part that is a whole ISO 8601 date or date-time after its operator ("2025-01-02",
// ">=2025-01-02 08:00"): in a date column one value, not a range.
bool isIsoDatePart(std::string_view p) {
    while (!p.empty() && (p.front() == '<' || p.front() == '>' || p.front() == '=')) p.remove_prefix(1);
    p = trimSpaces(p);
    // The length is tested first, which keeps p[4] and p[7] inside the text.
    return p.size() >= 10 && p[4] == '-' && p[7] == '-' && parseDateTime(p, std::string_view()).has_value();
}

// The part list of a box text (and, recursively, of a range).
std::vector<Condition> partList(std::string_view text, int column, DataType type, const ValueFormat& format,
                                const AccentFolder* fold, int depth = 0) {
    // The typed text (depth 0) is split with regard to quotes and decimal commas. A range text
    // comes from filterPart, which has put its own separator between the bounds, so deeper levels
    // split at that character alone.
    const bool decimalComma = decimalCommaColumn(type, format);
    const std::vector<std::string_view> parts =
        depth == 0 ? boxParts(text, decimalComma) : splitAt(text, decimalComma ? ';' : ',');
    std::vector<Condition> out;
    out.reserve(parts.size());
    for (std::string_view part : parts) {
        // Parts are trimmed when there are several: "abc, def" looks for "abc" and "def", while a
        // lone " abc" keeps its leading space as part of the operand. The untrimmed part is passed
        // along for strVal.
        out.push_back(filterPart(part, parts.size() >= 2 ? trimSpaces(part) : part, column, type, format, fold, depth));
    }
    return out;
}

Condition filterPart(std::string_view part, std::string_view p, int column, DataType type, const ValueFormat& format,
                     const AccentFolder* fold, int depth) {
    Condition c;
    c.colIndex = column;
    c.strVal = std::string(part);
    c.type = type;
    // A part in double quotes is a value as written: no range, no operator, no wildcard.
    const std::string_view t = trimSpaces(p);
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing quote.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        std::string operand(t.substr(1, t.size() - 2));
        if (fold && type == DataType::dtString) operand = (*fold)(operand);
        c.oper = Operator::orEqual;
        // orEqual is no pattern operator, so a quoted operand is still converted to the column's
        // type: a quoted 5 in a number column is the number 5.
        c.val = convertFilterValue(operand, type, c.oper, format);
        return c;
    }
    const bool dateValue = (type == DataType::dtDate || type == DataType::dtDateTime) && isIsoDatePart(p);
    // The first dash splits the range. A whole ISO date is exempt, as its own dashes would cut it
    // into pieces.
    const std::size_t dash = dateValue ? std::string_view::npos : p.find('-');
    if (dash != std::string_view::npos && depth < kMaxRangeDepth) {
        // "10-20" becomes ">=10,<=20". With a decimal comma "1,5-2,5" becomes ">=1,5;<=2,5", where
        // the semicolon keeps the commas inside the numbers.
        const std::string range = ">=" + std::string(p.substr(0, dash)) +
                                  (decimalCommaColumn(type, format) ? ";" : ",") +
                                  "<=" + std::string(p.substr(dash + 1));
        // orOR marks the group and joins it to the parts before it by OR. Inside the group the
        // filter engine's list matching still joins the two bounds by AND, because "<=" is not
        // among the operators it joins by OR.
        c.oper = Operator::orOR;
        c.conditions = partList(range, column, type, format, fold, depth + 1);
        return c;
    }
    auto [oper, operand] = parseOperatorWith(p, type, OperatorMode::FilterBox, false);
    if (fold && type == DataType::dtString) operand = (*fold)(operand);
    c.oper = oper;
    c.val = convertFilterValue(operand, type, oper, format);
    return c;
}

}  // namespace

// Counts recursively; a group without children counts as 0. The row matcher looks for an operand
// in a row's whole line when a tree has more than one leaf.
int Condition::leafCount() const {
    if (!isGroup()) return 1;
    int n = 0;
    for (const Condition& c : conditions) n += c.leafCount();
    return n;
}

std::string lowerText(std::string_view text) {
    // The same per-character rule as the cells are lowered by: a text and its own cell always
    // agree ("İ" is "i" on both sides, a final "Σ" is "σ"; a context-sensitive mapping of the
    // operand alone made "İzmir" or "ΟΔΟΣ" miss their own cells).
    return lowerFast(text);
}

std::optional<double> convertNumber(std::string_view text, DataType type, const ValueFormat& format) {
    switch (type) {
        case DataType::dtNumber:
            // Below 2^53 the rounded whole number is exact as a double; above, the double is a
            // whole number already.
            if (const auto d = parseDetectionFloat(text, format.decimal); d && std::fabs(*d) < 9.2e18) {
                // Halves round away from zero: "2.5" gives 3 and "-2.5" gives -3. The limit of
                // 9.2e18 lies below 2^63 (about 9.223e18), so neither llround nor the later cast
                // to a 64-bit integer can overflow; larger numbers give no value, and convertValue
                // keeps them as text.
                return static_cast<double>(std::llround(*d));
            }
            break;
        case DataType::dtDouble: return parseDetectionFloat(text, format.decimal);
        case DataType::dtDate:
        case DataType::dtDateTime:
            // A plain number is taken as a serial number before any date pattern is tried.
            if (const auto d = parseDetectionFloat(text, format.decimal)) return d;
            // A date written out is its day: filters and sorting compare dates, not texts.
            if (const auto dt = parseDateTime(text, resolvedDateFormat(format.dateFormat, kDefaultDateFormat)))
                return dateTimeToSerial(*dt);
            break;
        case DataType::dtBoolean: {
            // The words are tried before numbers. Any number other than zero is true, so "2" gives
            // 1.
            const std::string lower = lowerText(trimSpaces(text));
            if (lower == "true") return 1.0;
            if (lower == "false") return 0.0;
            if (const auto d = parseDetectionFloat(text, format.decimal)) return *d != 0 ? 1.0 : 0.0;
            break;
        }
        default: break;
    }
    return std::nullopt;
}

Value convertValue(std::string_view text, DataType type, const ValueFormat& format) {
    if (const auto d = convertNumber(text, type, format)) {
        switch (type) {
            // The cast loses nothing, since convertNumber has already rounded and bounded the
            // value.
            case DataType::dtNumber: return static_cast<std::int64_t>(*d);
            case DataType::dtDouble: return *d;
            case DataType::dtDate:
            case DataType::dtDateTime: return DateSerial{*d};
            case DataType::dtBoolean: return *d != 0;
            default: break;
        }
    }
    // Text that does not convert is returned as it came, untrimmed. Callers recognise a failed
    // conversion by the variant holding a string.
    return std::string(text);
}

Value convertFilterValue(std::string_view operand, DataType type, Operator oper, const ValueFormat& format) {
    const auto o = static_cast<int>(oper);
    // Relies on the pattern operators having consecutive numbers in the enum; one added outside
    // this range would have its operand converted. Keeping the text lets "*5*" on a number column
    // find "5" inside the cell text "152", which a numeric operand could not do.
    if (o >= static_cast<int>(Operator::orBeginWith) && o <= static_cast<int>(Operator::orNotEndWith) &&
        type != DataType::dtString) {
        return std::string(operand);
    }
    return convertValue(operand, type, format);
}

std::pair<Operator, std::string> parseOperator(std::string_view part, DataType type) {
    return parseOperatorWith(part, type, OperatorMode::FilterBox, false);
}

std::pair<Operator, std::string> parseSearchOperator(std::string_view value, DataType type, bool exactly) {
    return parseOperatorWith(value, type, OperatorMode::SearchText, exactly);
}

std::optional<Condition> parseFilterBox(std::string_view text, int column, DataType type, const ValueFormat& format,
                                        const AccentFolder* fold) {
    // No condition at all, so the column is not marked as filtered. A text of spaces is not empty
    // and does give a condition.
    if (text.empty()) return std::nullopt;
    const std::string lower = lowerText(text);
    Condition c;
    c.colIndex = column;
    // The row matcher hands the children to its list matching without looking at this operator.
    // There "a,b" on a TEXT column matches either text, while ">1,<5" needs both.
    c.oper = Operator::orAND;
    c.strVal = lower;
    c.type = type;
    c.conditions = partList(lower, column, type, format, fold);
    return c;
}

namespace {

// A column number of a search text; one beyond int's range names no column of any table (its
// condition matches no row) instead of failing the whole search.
int searchColumn(std::string_view digits) {
    int n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Digits not read to their end are treated like an overflow. The largest int lies beyond the
    // column types, and a leaf with such a column is false for every row.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::numeric_limits<int>::max();
    return n;
}

}  // namespace

SearchText parseSearchText(std::string_view text, const FindOptions& options, const AccentFolder* fold) {
    SearchText result;
    result.text = options.matchCase ? std::string(text) : lowerText(text);
    if (fold) result.text = (*fold)(result.text);
    // The added comma is a sentinel: reaching it closes the last item inside the loop, so no
    // separate closing step is needed after it.
    const std::string work = result.text + ",";

    enum class State { Columns, Operator, Value } state = State::Columns;
    int depth = 0;
    char lastNonSpace = 0;
    std::string columns, oper, value;
    const auto isOperatorChar = [](char c) { return c == '<' || c == '=' || c == '>'; };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto endItem = [&] {
        const std::string_view cols = trimSpaces(columns);
        // An item without column numbers is dropped. For "a=b" nothing remains, so the whole text
        // ends up as a plain search for "a=b".
        if (!cols.empty()) {
            if (cols.find(',') == std::string_view::npos) {
                result.columns.emplace_back(searchColumn(cols));
            } else {
                std::vector<int> list;
                for (std::string_view entry : splitAt(cols, ',')) {
                    entry = trimSpaces(entry);
                    if (!entry.empty()) list.push_back(searchColumn(entry));
                }
                result.columns.emplace_back(std::move(list));
            }
            // The operator goes back in front of its value, so "> 5" is stored as ">5" and is
            // parsed later, when the column's type is known. One value entry is added for the
            // column entry above, which keeps both lists the same length.
            const std::string full = std::string(trimSpaces(oper)) + std::string(trimSpaces(value));
            if (full.find(',') == std::string::npos) {
                result.values.emplace_back(full);
            } else {
                std::vector<std::string> list;
                for (std::string_view part : splitAt(full, ',')) list.emplace_back(trimSpaces(part));
                result.values.emplace_back(std::move(list));
            }
        }
        columns.clear();
        oper.clear();
        value.clear();
        state = State::Columns;
    };
    for (std::size_t i = 0; i < work.size(); ++i) {
        const char c = work[i];
        const bool last = i + 1 == work.size();
        if (c == '(') ++depth;
        if (c == ')') --depth;
        // The order of the three state blocks matters. A digit that closes an item here falls
        // through to the Columns block and becomes the first digit of the next item; the first
        // character of a value is stored by the Operator block and must not pass this block as
        // well.
        if (state == State::Value) {
            if (last) {
                // For "1>5, 2=abc" the digit 2 closes the first item (column 1, ">5"), and the
                // sentinel closes the second (column 2, "=abc"). Inside parentheses depth is not
                // 0, so "1=(5,6)" stays one item with the collected value "5,6".
                endItem();
            } else if (depth == 0 && lastNonSpace == ',' && isDigit(c)) {
                endItem();  // a digit after a comma starts the next item's column list
            } else if (c != ',' && c != '(' && c != ')') {
                if (lastNonSpace != ',') {
                    value.push_back(c);
                } else if (c != ' ') {
                    // A comma is stored once a further value character follows it, so a trailing
                    // or doubled comma adds no empty value.
                    value.push_back(',');
                    value.push_back(c);
                }
            }
        }
        if (state == State::Operator) {
            if (c == ' ') {
            } else if (isOperatorChar(c)) {
                oper.push_back(c);
            } else {
                state = State::Value;
                if (last) {
                    endItem();
                } else if (c != ',' && c != '(' && c != ')') {
                    value.push_back(c);
                }
            }
        }
        if (state == State::Columns && !last) {
            if (isDigit(c) || c == ',') {
                columns.push_back(c);
            } else if (isOperatorChar(c)) {
                state = State::Operator;
                oper.push_back(c);
            }
        }
        // Spaces are left out, so that in ", 2" the digit still counts as coming right after the
        // comma.
        if (c != ' ') lastNonSpace = c;
    }
    if (result.columns.empty()) {
        result.plain = true;
        std::vector<std::string> words;
        // Splits result.text rather than work, whose sentinel comma would add an empty word.
        for (std::string_view part : splitAt(result.text, ',')) words.emplace_back(trimSpaces(part));
        result.columns.emplace_back(std::monostate{});
        result.values.emplace_back(std::move(words));
    }
    return result;
}

namespace {

Condition buildNode(const SearchText::Columns& columns, const SearchText::Values& values, int first, int last,
                    const std::vector<DataType>& types, const FindOptions& options, const ValueFormat& format) {
    Condition node;
    const auto* columnList = std::get_if<std::vector<int>>(&columns);
    const auto* valueList = std::get_if<std::vector<std::string>>(&values);
    // Lists of equal length are paired: columns 1 and 2 with values "a" and "b" need "a" in column
    // 1 and "b" in column 2. With three values the same columns give an OR over six leaves.
    if (columnList && valueList && columnList->size() == valueList->size()) {
        node.oper = Operator::orAND;
        for (std::size_t i = 0; i < columnList->size(); ++i) {
            node.conditions.push_back(
                buildNode((*columnList)[i], (*valueList)[i], first, last, types, options, format));
        }
        return node;
    }
    const auto* column = std::get_if<int>(&columns);
    const auto* value = std::get_if<std::string>(&values);
    if (column && value) {
        node.colIndex = *column;
        // A column outside the table is typed as text here, so that types is not read out of
        // range; the leaf itself matches no row later.
        node.type = *column >= 0 && static_cast<std::size_t>(*column) < types.size()
                        ? types[static_cast<std::size_t>(*column)]
                        : DataType::dtString;
        // Parsed anew for each column, because the type decides the operator: "5" without
        // `exactly` means equal in a number column and contains in a TEXT column.
        auto [oper, operand] = parseSearchOperator(*value, node.type, options.exactly);
        node.oper = oper;
        node.strVal = *value;
        node.val = convertFilterValue(operand, node.type, oper, format);
        // A search finds a Boolean cell by its own words: a number in the search text ("10001")
        // is no "true", it is compared with the cell's text.
        if (node.type == DataType::dtBoolean) {
            const std::string word = lowerText(trimSpaces(operand));
            if (word != "true" && word != "false") {
                // textOnly makes the row matcher read the cell as text and keeps it from
                // converting this operand to a Boolean again.
                node.val = std::string(operand);
                node.textOnly = true;
            }
        }
        return node;
    }
    std::vector<int> cols;
    if (column) {
        cols.push_back(*column);
    } else if (columnList) {
        cols = *columnList;
    } else {
        // Neither a column nor a list means a plain search, which covers the whole range; the
        // range is empty when last is below first.
        for (int c = first; c <= last; ++c) cols.push_back(c);
    }
    // Without a value list the variant holds a single string, so value is not null here.
    const std::vector<std::string> vals = valueList ? *valueList : std::vector<std::string>{*value};
    node.oper = Operator::orOR;
    for (int c : cols) {
        // One column and one value are passed down, so the nested call returns a leaf and the
        // recursion ends there.
        for (const std::string& v : vals)
            node.conditions.push_back(buildNode(c, v, first, last, types, options, format));
    }
    return node;
}

}  // namespace

Condition buildConditionTree(const SearchText& search, int first, int last, const std::vector<DataType>& types,
                             const FindOptions& options, const ValueFormat& format) {
    // A plain search has exactly one column entry and one value entry, so the front elements
    // exist.
    if (search.plain)
        return buildNode(search.columns.front(), search.values.front(), first, last, types, options, format);
    Condition root;
    root.oper = Operator::orAND;
    // One index serves both lists, which relies on parseSearchText adding their entries in pairs.
    for (std::size_t i = 0; i < search.columns.size(); ++i) {
        root.conditions.push_back(buildNode(search.columns[i], search.values[i], first, last, types, options, format));
    }
    return root;
}

}  // namespace gridlark
