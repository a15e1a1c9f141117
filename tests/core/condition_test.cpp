/*
 * Checks how typed text becomes a tree of conditions, by two routes. Filter-box text goes through
 * parseFilterBox straight to a tree for one column. Search text is first cut by parseSearchText
 * into parallel lists of columns and values, which buildConditionTree then combines with the
 * column types. On both routes a leaf holds a column, an operator and a value converted to the
 * column's type, and text that does not convert stays text.
 */
#include "core/filter/condition.h"

#include <gtest/gtest.h>

namespace gridlark {
namespace {

using O = Operator;
using D = DataType;

// Gives a marker for a value that is not text, so a wrong type shows up as a failed comparison
// instead of an exception from std::get.
std::string text(const Value& v) {
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<typed>";
}

// The column type picks the operator when none is typed: abc in a text column means contains, 5 in
// a number column means equal. Asterisks outweigh a comparison sign, so >*abc is an ends-with
// test, and <> turns the asterisk forms into their negations. In a text column = alone still means
// contains; only quotes ask for equality.
TEST(Condition, FilterBoxOperators) {
    const struct {
        const char* box;
        D type;
        O oper;
        Value val;
    } cases[] = {
        {"abc", D::dtString, O::orContains, std::string("abc")},
        {"ABC", D::dtString, O::orContains, std::string("abc")},
        {"=abc", D::dtString, O::orContains, std::string("abc")},
        {"\"abc\"", D::dtString, O::orEqual, std::string("abc")},
        {"'abc'", D::dtString, O::orEqual, std::string("abc")},
        {"<>abc", D::dtString, O::orNotEqual, std::string("abc")},
        {"<>*abc*", D::dtString, O::orNotContains, std::string("abc")},
        {"<>abc*", D::dtString, O::orNotBeginWith, std::string("abc")},
        {"<>*abc", D::dtString, O::orNotEndWith, std::string("abc")},
        {"abc*", D::dtString, O::orBeginWith, std::string("abc")},
        {"*abc", D::dtString, O::orEndWith, std::string("abc")},
        {"*abc*", D::dtString, O::orContains, std::string("abc")},
        {">*abc", D::dtString, O::orEndWith, std::string("abc")},
        {"=\"*a*\"", D::dtString, O::orContains, std::string("*a*")},  // quotes protect asterisks
        {"*", D::dtString, O::orContains, std::string("")},            // matches no cell
        {"null", D::dtString, O::orEqual, std::string("")},
        {"<>null", D::dtString, O::orNotEqual, std::string("")},
        {"5", D::dtDouble, O::orEqual, 5.0},
        {"=5", D::dtDouble, O::orEqual, 5.0},
        {"5", D::dtNumber, O::orEqual, std::int64_t{5}},
        {">=2.5", D::dtDouble, O::orGreaterThenOrEqual, 2.5},
        {"<x", D::dtDouble, O::orLessThen, std::string("x")},   // does not convert: stays text
        {"4*", D::dtDouble, O::orBeginWith, std::string("4")},  // text operators keep text
        {"true", D::dtBoolean, O::orEqual, true},
        {"45291", D::dtDate, O::orEqual, DateSerial{45291}},
        {"12/25/2024", D::dtDate, O::orEqual, DateSerial{45651}},  // a date written out is its day
        {"12/25/2024 12:00", D::dtDateTime, O::orEqual, DateSerial{45651.5}},
        {"not a date", D::dtDate, O::orEqual, std::string("not a date")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        const auto cond = parseFilterBox(c.box, 2, c.type, {"mm/dd/yyyy", '.'});
        ASSERT_TRUE(cond.has_value());
        // Even a single part is wrapped in an outer node, so the leaf is looked for one level
        // down.
        EXPECT_EQ(cond->oper, O::orAND);
        EXPECT_EQ(cond->colIndex, 2);
        ASSERT_EQ(cond->conditions.size(), 1u);
        EXPECT_EQ(cond->conditions[0].oper, c.oper);
        // Variants compare equal only when they hold the same alternative, so this checks the type
        // as well: 5 must be a 64-bit integer for dtNumber and a double for dtDouble.
        EXPECT_EQ(cond->conditions[0].val, c.val);
    }
    // An empty box gives no condition at all, not an empty tree.
    EXPECT_FALSE(parseFilterBox("", 1, D::dtString, {}).has_value());
}

// Commas split the box first, and each part is then read for a range. So >=10,<=20 gives two
// children side by side, while 10-20 gives one child that holds both bounds.
TEST(Condition, FilterBoxPartsAndRanges) {
    auto c = parseFilterBox("a,b", 1, D::dtString, {});
    ASSERT_EQ(c->conditions.size(), 2u);
    EXPECT_EQ(c->leafCount(), 2);
    EXPECT_EQ(text(c->conditions[1].val), "b");

    c = parseFilterBox(">=10,<=20", 1, D::dtDouble, {});
    EXPECT_EQ(c->conditions[0].oper, O::orGreaterThenOrEqual);
    EXPECT_EQ(c->conditions[1].val, Value(20.0));

    c = parseFilterBox("10-20", 1, D::dtDouble, {});
    ASSERT_EQ(c->conditions.size(), 1u);
    EXPECT_EQ(c->conditions[0].oper, O::orOR);
    ASSERT_EQ(c->conditions[0].conditions.size(), 2u);
    EXPECT_EQ(c->conditions[0].conditions[0].val, Value(10.0));
    EXPECT_EQ(c->conditions[0].conditions[1].oper, O::orLessThenOrEqual);

    c = parseFilterBox("-5", 1, D::dtDouble, {});  // a range with an empty lower bound
    EXPECT_EQ(c->conditions[0].oper, O::orOR);
    // The empty bound does not convert to a number, so it stays an empty text while the upper
    // bound becomes 5.0.
    EXPECT_EQ(c->conditions[0].conditions[0].val, Value(std::string()));
    EXPECT_EQ(c->conditions[0].conditions[1].val, Value(5.0));

    // The first dash splits 2024 from 01-05, and the right side splits again, which leaves the
    // three leaves 2024, 01 and 05.
    c = parseFilterBox("2024-01-05", 1, D::dtString, {});  // in a TEXT column: nested ranges still
    EXPECT_EQ(c->conditions[0].oper, O::orOR);
    EXPECT_EQ(c->conditions[0].conditions[1].oper, O::orOR);
    EXPECT_EQ(c->leafCount(), 3);
    c = parseFilterBox("a-f", 1, D::dtString, {});  // letters make a range as before
    EXPECT_EQ(c->conditions[0].oper, O::orOR);

    // Ways out of the range syntax: a part in double quotes is a value as written (commas,
    // dashes, operators and asterisks kept), and in a date column a whole ISO date or date-time.
    const struct {
        const char* box;
        D type;
        O oper;
        Value val;
    } literals[] = {
        {R"("pour-over")", D::dtString, O::orEqual, std::string("pour-over")},
        {R"("2024-01-05")", D::dtString, O::orEqual, std::string("2024-01-05")},
        {R"("-5")", D::dtDouble, O::orEqual, -5.0},
        {R"("a,b")", D::dtString, O::orEqual, std::string("a,b")},
        {R"("<5*")", D::dtString, O::orEqual, std::string("<5*")},
        {"2025-01-02", D::dtDate, O::orEqual, DateSerial{45659}},
        {">=2025-01-02", D::dtDateTime, O::orGreaterThenOrEqual, DateSerial{45659}},
        {"2025-01-02T12:00:00", D::dtDateTime, O::orEqual, DateSerial{45659.5}},
    };
    // The quotes inside the raw strings are part of the box. They switch off the range syntax but
    // not the conversion, so "-5" in a number column is the value -5.0. For an ISO date the
    // comparison sign is taken off first, and noon adds half a day: 45659.5.
    for (const auto& l : literals) {
        SCOPED_TRACE(l.box);
        c = parseFilterBox(l.box, 1, l.type, {"mm/dd/yyyy", '.'});
        ASSERT_EQ(c->conditions.size(), 1u);
        EXPECT_EQ(c->conditions[0].oper, l.oper);
        EXPECT_EQ(c->conditions[0].val, l.val);
    }
    c = parseFilterBox(R"("a-b",c-d)", 1, D::dtString, {});  // the quoted part alone is literal
    ASSERT_EQ(c->conditions.size(), 2u);
    EXPECT_EQ(c->conditions[0].oper, O::orEqual);
    EXPECT_EQ(c->conditions[1].oper, O::orOR);

    // Dashes beyond the nesting limit are taken as written: a box of 50,000 dashes parses into
    // 33 levels (it used to nest 50,000 deep and overflow the stack).
    c = parseFilterBox(std::string(50000, '-'), 1, D::dtString, {});
    ASSERT_TRUE(c.has_value());
    // Each split adds one leaf, so 33 leaves mean that 32 dashes were split and the rest stayed
    // together as text in one leaf.
    EXPECT_EQ(c->leafCount(), 33);

    c = parseFilterBox(" abc", 1, D::dtString, {});  // one part: not trimmed
    EXPECT_EQ(text(c->conditions[0].val), " abc");
    c = parseFilterBox(" a , b ", 1, D::dtString, {});  // several parts: each trimmed
    EXPECT_EQ(text(c->conditions[0].val), "a");
    // The part is also kept as it was typed, blanks included, beside the trimmed value.
    EXPECT_EQ(c->conditions[0].strVal, " a ");
    EXPECT_EQ(text(c->conditions[1].val), "b");

    // The prefix makes it visible whether the folder ran. On the number column below it would turn
    // 7 into text that no longer converts.
    const AccentFolder fold = [](std::string_view s) { return "folded:" + std::string(s); };
    c = parseFilterBox("x", 1, D::dtString, {}, &fold);
    EXPECT_EQ(text(c->conditions[0].val), "folded:x");
    c = parseFilterBox("7", 1, D::dtDouble, {}, &fold);
    EXPECT_EQ(c->conditions[0].val, Value(7.0));  // only TEXT columns fold
}

// Columns and values run in parallel, one entry for each item, and an empty column entry stands
// for any column. The operator stays at the front of the value, in a list only on its first entry,
// to be read later. A list of numbers needs brackets: 1=(5,7) gives =5 and 7, but 1=5,7 gives =5
// alone.
TEST(Condition, SearchTextItems) {
    using Cols = SearchText::Columns;
    using Vals = SearchText::Values;
    using L = std::vector<std::string>;
    const struct {
        const char* text;
        std::vector<Cols> columns;
        std::vector<Vals> values;
        bool plain;
    } cases[] = {
        {"3>100", {3}, {std::string(">100")}, false},
        {"1,2=abc", {std::vector<int>{1, 2}}, {std::string("=abc")}, false},
        {"1=a,b", {1}, {L{"=a", "b"}}, false},
        {"1=(5,7)", {1}, {L{"=5", "7"}}, false},
        {"1=5,7", {1}, {std::string("=5")}, false},
        {"1,2=(a,b)", {std::vector<int>{1, 2}}, {L{"=a", "b"}}, false},
        {"2 = x y, 3<4", {2, 3}, {std::string("=x y"), std::string("<4")}, false},
        {"abc,def", {std::monostate{}}, {L{"abc", "def"}}, true},
        {"ABC", {std::monostate{}}, {L{"abc"}}, true},
        {"*", {std::monostate{}}, {L{"*"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SearchText s = parseSearchText(c.text, {});
        EXPECT_EQ(s.plain, c.plain);
        EXPECT_EQ(s.columns, c.columns);
        EXPECT_EQ(s.values, c.values);
    }
    EXPECT_EQ(parseSearchText("ABC", {true, false}).values.front(), Vals(L{"ABC"}));  // match case
}

// Returns the operator with the text left after it. The third argument turns =abc from contains
// into equal. Unlike in the filter box, null stays the word itself here, and the number column
// picks equal even for text that is no number.
TEST(Condition, SearchOperators) {
    EXPECT_EQ(parseSearchOperator("*", D::dtString, false), std::make_pair(O::orAsterisk, std::string("*")));
    EXPECT_EQ(parseSearchOperator("= * ", D::dtString, false).first, O::orAsterisk);
    EXPECT_EQ(parseSearchOperator("=abc", D::dtString, false).first, O::orContains);
    EXPECT_EQ(parseSearchOperator("=abc", D::dtString, true).first, O::orEqual);
    EXPECT_EQ(parseSearchOperator("abc", D::dtDouble, false).first, O::orEqual);
    EXPECT_EQ(parseSearchOperator("null", D::dtString, false), std::make_pair(O::orEqual, std::string("null")));
    EXPECT_EQ(parseSearchOperator("<>#err", D::dtString, false), std::make_pair(O::orNotEqual, std::string("#err")));
}

TEST(Condition, ConditionTrees) {
    // Has an entry for each column number from 0 to 3, while the trees below search columns 1 to
    // 3.
    const std::vector<D> types = {D::dtNumber, D::dtString, D::dtDouble, D::dtDouble};
    // A plain search: any column with any word.
    Condition t = buildConditionTree(parseSearchText("abc,def", {}), 1, 3, types, {});
    EXPECT_EQ(t.oper, O::orOR);
    // Three columns times two words.
    EXPECT_EQ(t.leafCount(), 6);
    // Items are all required; 3>100 is typed by its column.
    t = buildConditionTree(parseSearchText("3>100", {}), 1, 3, types, {});
    ASSERT_EQ(t.oper, O::orAND);
    ASSERT_EQ(t.conditions.size(), 1u);
    EXPECT_EQ(t.conditions[0].colIndex, 3);
    EXPECT_EQ(t.conditions[0].oper, O::orGreaterThen);
    EXPECT_EQ(t.conditions[0].val, Value(100.0));
    // A column list paired with a value list of the same length.
    t = buildConditionTree(parseSearchText("1,2=(a,b)", {}), 1, 3, types, {});
    // Equal lengths pair by position: column 1 with a and column 2 with b, two leaves instead of
    // the four that every combination would give.
    ASSERT_EQ(t.conditions[0].oper, O::orAND);
    EXPECT_EQ(t.conditions[0].conditions[0].colIndex, 1);
    EXPECT_EQ(t.conditions[0].conditions[1].colIndex, 2);
    EXPECT_EQ(text(t.conditions[0].conditions[1].val), "b");
    // Lengths differ: any of the columns with any of the values.
    t = buildConditionTree(parseSearchText("1,2=(a,b,c)", {}), 1, 3, types, {});
    EXPECT_EQ(t.conditions[0].oper, O::orOR);
    // Two columns times three values.
    EXPECT_EQ(t.leafCount(), 6);
    // A column beyond the last one gives a leaf of its own (it matches no row later).
    t = buildConditionTree(parseSearchText("9=x", {}), 1, 3, types, {});
    EXPECT_EQ(t.conditions[0].colIndex, 9);
    t = buildConditionTree(parseSearchText("*", {}), 1, 3, types, {});
    EXPECT_EQ(t.conditions[0].oper, O::orAsterisk);
}

// Conversion follows the format's decimal mark strictly: with a comma set, 3.5 stays text. A
// fraction in a whole-number column is rounded, not cut off, so 2,6 becomes 3.
TEST(Condition, ConvertValue) {
    const ValueFormat comma{"dd/mm/yyyy", ','};
    EXPECT_EQ(convertValue("3,5", D::dtDouble, comma), Value(3.5));
    EXPECT_EQ(convertValue("3.5", D::dtDouble, comma), Value(std::string("3.5")));
    EXPECT_EQ(convertValue("2,6", D::dtNumber, comma), Value(std::int64_t{3}));
    EXPECT_EQ(convertValue("FALSE", D::dtBoolean, comma), Value(false));
    EXPECT_EQ(convertValue("0", D::dtBoolean, comma), Value(false));
    EXPECT_EQ(convertValue("yes", D::dtBoolean, comma), Value(std::string("yes")));
    EXPECT_EQ(convertValue("x", D::dtUnknown, comma), Value(std::string("x")));
    // Lower-casing has to work on whole UTF-8 letters; a byte-wise ASCII version would leave Ệ and
    // Ü as they are.
    EXPECT_EQ(lowerText("VIỆT Ünï"), "việt ünï");
}

}  // namespace
}  // namespace gridlark
