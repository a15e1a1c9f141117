#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/table/data_type.h"

namespace gridlark {

// Operators of conditions; the numbers are part of the program's vocabulary.
enum class Operator : std::uint8_t {
    orNONE = 0,
    orAND = 1,
    orOR = 2,
    orNOT = 3,
    orEqual = 4,
    orNotEqual = 5,
    orLessThen = 6,
    orLessThenOrEqual = 7,
    orGreaterThen = 8,
    orGreaterThenOrEqual = 9,
    orBeginWith = 10,
    orEndWith = 11,
    orContains = 12,
    orNotContains = 13,
    orNotBeginWith = 14,
    orNotEndWith = 15,
    orAsterisk = 16,
};

// A date-time as days since 30 December 1899, the fraction being the time of day.
struct DateSerial {
    double days = 0;
    bool operator==(const DateSerial&) const = default;
};

// An operand or a cell value: text, or a value typed by the column's data type.
using Value = std::variant<std::string, std::int64_t, double, DateSerial, bool>;

// How operand texts are read: the list's date format and decimal mark, passed explicitly.
struct ValueFormat {
    std::string dateFormat;
    char decimal = '.';
};

// The typed value of a text for a column type: numbers (a whole number for NUMBER, rounded),
// date-time serial numbers for DATE/DATETIME (from a serial, or a date or date-time written in
// the format's pattern or in ISO 8601: 12/25/2024, 2024-12-25 13:45),
// Booleans from "true"/"false" (any case) or a number's non-zero-ness; anything that does not
// convert stays text.
Value convertValue(std::string_view text, DataType type, const ValueFormat& format);
// The number convertValue gives as a double (a Boolean as 1 or 0), without building the value:
// nullopt where it gives a text.
std::optional<double> convertNumber(std::string_view text, DataType type, const ValueFormat& format);

// One condition. Filter boxes give a tree of Conditions per column (groups AND per column, OR
// per range); search texts give a tree of AND/OR groups over leaves.
struct Condition {
    int colIndex = -1;  // grid column
    Operator oper = Operator::orNONE;
    std::string strVal;                  // the text the condition was parsed from
    Value val;                           // the operand
    DataType type = DataType::dtString;  // the column's type when the leaf was built
    std::vector<Condition> conditions;   // children of a group
    bool converted = false;              // the operand was adjusted to a cell's type once
    bool textOnly = false;               // the operand has no value of the column's type
    std::uint8_t facts = 0;              // what the filter engine knows of a text operand; 0: nothing yet

    bool isGroup() const { return oper == Operator::orAND || oper == Operator::orOR; }
    // Leaves below (or this one).
    int leafCount() const;
};

// Lower-cases every letter (the whole Unicode range), a character at a time, by the rule the
// cells are lowered by, so that a text always matches its own cell.
std::string lowerText(std::string_view text);

// Folds accents of a text (the Vietnamese option); the filter engine provides it.
using AccentFolder = std::function<std::string(std::string_view)>;

// The operator and operand of one part of a filter box (already lower-cased).
std::pair<Operator, std::string> parseOperator(std::string_view part, DataType type);

// The operand of a box condition: operators 10..15 on a column that is not TEXT keep the text;
// otherwise convertValue with the column's type.
Value convertFilterValue(std::string_view operand, DataType type, Operator oper, const ValueFormat& format);

// The condition of one filter box of grid column `column`: an AND group over the comma parts;
// a part holding "-" becomes an OR group of the range ">=a,<=b". The text is lower-cased here.
// With `fold` (the accent option, TEXT columns only) operands are folded. Empty text: nullopt.
std::optional<Condition> parseFilterBox(std::string_view text, int column, DataType type, const ValueFormat& format,
                                        const AccentFolder* fold = nullptr);

// A parsed search text: without items a plain search for `values` over every column; with items
// one column entry and one value entry per item.
struct SearchText {
    using Columns = std::variant<std::monostate, int, std::vector<int>>;  // absent, one, a list
    using Values = std::variant<std::string, std::vector<std::string>>;
    std::vector<Columns> columns;
    std::vector<Values> values;
    bool plain = false;
    std::string text;  // the lower-cased (folded) text
};

struct FindOptions {
    bool matchCase = false;
    bool exactly = false;
};

SearchText parseSearchText(std::string_view text, const FindOptions& options, const AccentFolder* fold = nullptr);

// The operator and operand of a search-text value for a column: like parseOperator, with "*"
// matching every row, "=" (and no operator) meaning equal with `exactly` or on columns that are
// not TEXT, and "null" / "#err" kept as texts compared for equality.
std::pair<Operator, std::string> parseSearchOperator(std::string_view value, DataType type, bool exactly);

// The condition tree of a parsed search text over grid columns first..last, typed by `types`
// (indexed by grid column). Items are all required; a column list with a value list of the same
// length pairs them; otherwise any column with any value matches.
Condition buildConditionTree(const SearchText& search, int first, int last, const std::vector<DataType>& types,
                             const FindOptions& options, const ValueFormat& format = {});

}  // namespace gridlark
