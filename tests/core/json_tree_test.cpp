#include "core/json_tree/json_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json_tree/json_document.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"

namespace gridlark {
namespace {

std::string line(const JsonTree& tree, std::uint32_t node) {
    std::string text;
    for (const JsonTreePiece& p : jsonTreePieces(tree, node, tree.positionInParent(node))) text += p.text;
    return text;
}

std::uint32_t at(const JsonTree& tree, const std::string& path) {
    const std::uint32_t node = tree.nodeAt(path);
    EXPECT_NE(node, JsonTree::kNone) << path;
    return node;
}

const char* kSample =
    R"({"arr":[1,{"x":2},[3,4]],"obj":{"k":"v"},"e":"","n":null,"b":true,"f":1.50,"s":"tab\there","z":"a\u0000b"})";

TEST(JsonTreeNodes, LinesAndTextsOfEveryKindOfNode) {
    const auto tree = buildJsonTree(kSample);
    ASSERT_TRUE(tree->complete()) << tree->error();
    struct Case {
        const char* path;
        const char* line;
        const char* text;
    };
    const Case cases[] = {
        {"", " { } ", "(empty)"},            // root object: decoration without key
        {"arr", "arr [count = 3] ", "arr"},  // member array: its direct children
        {"arr[0]", "[0] 1", "1"},            // scalar element: position, then value
        {"arr[1]", " {1} ", "1"},            // object element: its position in braces
        {"arr[2]", " [2] ", "2"},            // array element
        {"arr[1].x", "x : 2", "2"},
        {"obj", "obj { } ", "obj"},
        {"obj.k", "k : v", "v"},
        {"e", "e", "(empty)"},  // no " : " before an empty value
        {"n", "n : null", "null"},
        {"b", "b : true", "true"},
        {"f", "f : 1.50", "1.50"},            // numbers as written
        {"s", "s : tab\there", "tab\there"},  // escapes decoded
        {"z", "z : a b", "a b"},              // NUL shown as a space
    };
    for (const Case& c : cases) {
        const std::uint32_t node = at(*tree, c.path);
        EXPECT_EQ(line(*tree, node), c.line) << c.path;
        EXPECT_EQ(jsonTreeNodeText(*tree, node, tree->positionInParent(node)), c.text) << c.path;
        EXPECT_EQ(tree->path(node), c.path);
    }
    const auto array = buildJsonTree("[1,2,3]");
    EXPECT_EQ(line(*array, 0), " [count = 3] ");  // a root array: the count decoration, no key

    // Colours by kind; a root's key would be bold, a member's key is not.
    const auto pieces = jsonTreePieces(*tree, at(*tree, "b"), 0);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].color, JsonTreeColor::key);
    EXPECT_FALSE(pieces[0].bold);
    EXPECT_EQ(pieces[2].color, JsonTreeColor::boolean);
    EXPECT_EQ(jsonTreePieces(*tree, at(*tree, "f"), 0)[2].color, JsonTreeColor::number);
    EXPECT_EQ(jsonTreePieces(*tree, at(*tree, "n"), 0)[2].color, JsonTreeColor::null);
    EXPECT_EQ(jsonTreePieces(*tree, at(*tree, "obj.k"), 0)[2].color, JsonTreeColor::text);
    EXPECT_EQ(jsonTreePieces(*tree, at(*tree, "arr"), 0)[1].color, JsonTreeColor::decoration);
}

TEST(JsonTreeNodes, StructureCountsAndLongValues) {
    const auto tree = buildJsonTree(kSample);
    const std::uint32_t arr = at(*tree, "arr");
    EXPECT_EQ(tree->childCount(arr), 3u);
    EXPECT_EQ(tree->valueCount(arr), 4u);  // 1, 2, 3, 4
    EXPECT_EQ(tree->valueCount(0), 11u);
    EXPECT_EQ(tree->parent(at(*tree, "arr[2]")), arr);
    EXPECT_EQ(tree->nextSibling(at(*tree, "arr[1]")), at(*tree, "arr[2]"));
    EXPECT_EQ(tree->nextSibling(at(*tree, "arr[2]")), JsonTree::kNone);
    EXPECT_EQ(tree->nextSibling(arr), at(*tree, "obj"));
    EXPECT_EQ(tree->nodeAt("arr[7]"), JsonTree::kNone);
    EXPECT_EQ(tree->nodeAt("missing"), JsonTree::kNone);
    EXPECT_EQ(tree->rootCount(), 1u);

    // A huge string is cut on the line and whole in its JSON.
    const std::string big(300000, 'x');
    const auto large = buildJsonTree("{\"big\":\"" + big + "\"}");
    bool cut = false;
    EXPECT_EQ(large->valueText(1, 1000, &cut).size(), 1000u);
    EXPECT_TRUE(cut);
    EXPECT_EQ(line(*large, 1), "big : " + std::string(2000, 'x') + "...");
    EXPECT_EQ(large->toJson(1), "{\"big\":\"" + big + "\"}");
}

TEST(JsonTreeJson, FormsOfTheCopy) {
    struct Case {
        const char* document;
        const char* path;  // nullptr: the whole document
        const char* json;
    };
    const Case cases[] = {
        {R"({"a":5,"b":[5,6]})", "a", R"({"a":5})"},  // a member: an object with it alone
        {R"({"a":5,"b":[5,6]})", "b[0]", "[5]"},      // an element: an array holding it
        {R"({"a":5,"b":[5,6]})", "b", R"({"b":[5,6]})"},
        {R"([ {"x" : 1} , 2 ])", nullptr, R"([{"x":1},2])"},  // a whole array document: an array
        {R"([ {"x" : 1} , 2 ])", "", R"([{"x":1},2])"},       // its first node is the whole document
        {R"([ {"x" : 1} , 2 ])", "[0]", R"([{"x":1}])"},
        {R"({"id":12345678901234567890,"p":0.1,"e":1E+2})", nullptr,
         R"({"id":12345678901234567890,"p":0.1,"e":1E+2})"},              // numbers never rounded
        {R"({"s":"a\"b\u00e9\/"})", nullptr, R"({"s":"a\"b\u00e9\/"})"},  // escapes kept as written
        {R"({"a":1,"a":2})", nullptr, R"({"a":1,"a":2})"},                // duplicate members kept, in order
        {"{\"t\":\"a\tb\"}", nullptr, R"({"t":"a\tb"})"},                 // a raw tab is written escaped
        {"{\"w\":\"caf\xE9\"}", nullptr, "{\"w\":\"caf\xC3\xA9\"}"},      // not UTF-8: read as Windows-1252
        {"5", nullptr, "5"},                                              // a scalar document: its text alone
        {R"("ab")", nullptr, "ab"},
        {"{}", nullptr, "{}"},
        {R"({"e":[],"o":{}})", "e", R"({"e":[]})"},
    };
    for (const Case& c : cases) {
        const auto tree = buildJsonTree(c.document);
        ASSERT_TRUE(tree->complete()) << c.document << ": " << tree->error();
        const std::uint32_t node = c.path ? tree->nodeAt(c.path) : JsonTree::kNone;
        ASSERT_TRUE(!c.path || node != JsonTree::kNone) << c.path;
        EXPECT_EQ(tree->toJson(node), c.json) << c.document << " at " << (c.path ? c.path : "(all)");
    }
}

// The JSON cells of a grid row as one tree: each cell's container is a hidden root, its members
// or elements are the top rows, each carrying the cell's grid column.
TEST(JsonCellTree, CellsBecomeHiddenRootsWithTheirColumns) {
    const auto cells = buildJsonCellTree({{1, R"({"a":1,"b":{"c":true}})"}, {3, "[10, [20]]"}});
    ASSERT_TRUE(cells.error.empty()) << cells.error;
    ASSERT_EQ(cells.tree->rootCount(), 2u);
    EXPECT_EQ(cells.columns, (std::vector<std::int64_t>{1, 3}));

    JsonTreeRows rows;
    rows.reset(cells.tree, true);
    ASSERT_EQ(rows.size(), 4u);  // a, b, 10, [20]
    const std::uint32_t b = rows[1].node;
    const std::uint32_t inner = rows[3].node;
    EXPECT_EQ(cells.tree->key(b), "b");
    EXPECT_EQ(rows[3].position, 1u);
    EXPECT_EQ(rows[3].depth, 0u);
    EXPECT_EQ(cells.columnOf(rows[0].node), 1);
    EXPECT_EQ(cells.columnOf(inner + 1), 3);  // the 20 inside the second cell
    EXPECT_EQ(cells.rootOf(3), cells.tree->parent(inner));
    EXPECT_EQ(cells.rootOf(2), JsonTree::kNone);
    EXPECT_EQ(rows.parentRow(0), std::string::npos);  // the hidden root is no row
    EXPECT_EQ(cells.tree->path(inner + 1), "[1][0]");

    // Revealing a node expands only shown rows; collapsing everything keeps the roots hidden.
    const std::size_t c = rows.reveal(b + 1);
    ASSERT_NE(c, std::string::npos);
    EXPECT_EQ(rows[c].node, b + 1);
    EXPECT_EQ(rows.parentRow(c), 1u);
    rows.collapseAll();
    EXPECT_EQ(rows.size(), 4u);

    // Copy forms: a member → an object, an element → an array, "all" → the row's members in one
    // container when every cell is alike, else the cells in an array; a cell alone as it stands.
    EXPECT_EQ(cells.tree->toJson(b), R"({"b":{"c":true}})");
    EXPECT_EQ(cells.tree->toJson(inner), "[[20]]");
    EXPECT_EQ(cells.tree->toJson(JsonTree::kNone, '.', JsonWriteForm::rootChildren),
              R"([{"a":1,"b":{"c":true}},[10,[20]]])");
    EXPECT_EQ(cells.tree->toJson(cells.rootOf(3), '.', JsonWriteForm::value), "[10,[20]]");
    const auto objects = buildJsonCellTree({{0, R"({"a":1})"}, {2, R"({"b":2,"a":3})"}});
    EXPECT_EQ(objects.tree->toJson(JsonTree::kNone, '.', JsonWriteForm::rootChildren), R"({"a":1,"b":2,"a":3})");
    const auto arrays = buildJsonCellTree({{0, "[1]"}, {2, "[2,3]"}});
    EXPECT_EQ(arrays.tree->toJson(JsonTree::kNone, '.', JsonWriteForm::rootChildren), "[1,2,3]");
}

TEST(JsonCellTree, RowKeyPaths) {
    struct Case {
        const char* keyPath;
        std::int64_t element;
        const char* path;
    };
    const Case cases[] = {
        {"data[]", 4, "data[4]"},  // table row 5 below a header row
        {"a.b[2][]", 0, "a.b[2][0]"},
        {"[]", 7, "[7]"},
        {"data", 4, "data"},  // no "[]": as it is
        {"", 3, ""},
        {"x[1]", 2, "x[1]"},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonRowKeyPath(c.keyPath, c.element), c.path) << c.keyPath;
}

TEST(JsonCellTree, CellsThatAreNotOneWholeValueAreLeftOutAndNamed) {
    struct Case {
        const char* bad;
        const char* error;
    };
    const Case cases[] = {
        {"{not json}", "Column 2: Invalid JSON at byte 1: Missing a name for object member."},
        {"[1,2", "Column 2: Invalid JSON at byte 4: Missing a comma or ']' after an array element."},
        {"{} {}", "Column 2: Invalid JSON at byte 3: The document root must not be followed by other values."},
        {"[1] x [2]", "Column 2: Invalid JSON at byte 4: The document root must not be followed by other values."},
        {"5", "Column 2: Not a JSON object or array."},
        {" ", "Column 2: Invalid JSON at byte 1: The document is empty."},
    };
    for (const Case& c : cases) {
        const auto cells = buildJsonCellTree({{1, R"({"a":1})"}, {2, c.bad}, {3, "[true]"}});
        EXPECT_EQ(cells.error, c.error) << c.bad;
        EXPECT_EQ(cells.columns, (std::vector<std::int64_t>{1, 3})) << c.bad;
        ASSERT_TRUE(cells.tree->complete()) << c.bad;
        EXPECT_EQ(cells.tree->toJson(cells.rootOf(3), '.', JsonWriteForm::value), "[true]") << c.bad;
    }
    const auto none = buildJsonCellTree({{4, "[oops]"}});
    EXPECT_TRUE(none.tree->empty());
    EXPECT_TRUE(none.columns.empty());
    EXPECT_FALSE(none.error.empty());
}

// An edit written while another thread writes from a snapshot: the snapshot keeps the old text.
TEST(JsonTreeEdit, SnapshotsOfEditsNeverChange) {
    auto tree = buildJsonTree(R"({"a":1,"s":"x"})");
    ASSERT_TRUE(tree->setValueText(tree->nodeAt("s"), "first").empty());
    const auto before = tree->editsSnapshot();
    ASSERT_TRUE(tree->setValueText(tree->nodeAt("s"), "second").empty());
    ASSERT_TRUE(tree->setValueText(tree->nodeAt("a"), "2").empty());
    StringSink old;
    JsonWriteOptions options;
    options.edits = before;
    ASSERT_TRUE(tree->writeJson(old, JsonTree::kNone, options));
    EXPECT_EQ(old.bytes, R"({"a":1,"s":"first"})");
    EXPECT_EQ(tree->toJson(JsonTree::kNone), R"({"a":2,"s":"second"})");
    // The value form of a scalar and of a container.
    EXPECT_EQ(tree->toJson(tree->nodeAt("a"), '.', JsonWriteForm::value), "2");
    EXPECT_EQ(tree->toJson(0, '.', JsonWriteForm::value), R"({"a":2,"s":"second"})");
    // A progress callback that says stop ends the writing.
    std::string big = "[";
    for (int i = 0; i < 200000; ++i) big += i ? ",1" : "1";
    big += "]";
    const auto many = buildJsonTree(big);
    StringSink cut;
    JsonWriteOptions stop;
    stop.progress = [](std::uint64_t values) { return values < 65536; };
    EXPECT_FALSE(many->writeJson(cut, JsonTree::kNone, stop));
}

TEST(JsonTreeEdit, ConversionByKindAndTheJsonWritten) {
    struct Case {
        const char* path;
        const char* text;
        char decimal;
        const char* error;   // "" when stored
        const char* member;  // the member's JSON afterwards (the old one after a refusal)
    };
    const Case cases[] = {
        {"i", "abc", '.', "'abc' is not a valid number.", R"({"i":7})"},
        {"i", "-12.5e3", '.', "", R"({"i":-12.5e3})"},
        {"i", "1,5", ',', "", R"({"i":1.5})"},  // the program's decimal separator
        {"b", "maybe", '.', "'maybe' is not a valid boolean value.", R"({"b":true})"},
        {"b", "FALSE", '.', "", R"({"b":false})"},
        {"b", "0", '.', "", R"({"b":false})"},
        {"n", "x", '.', "'x' is not null; a null value keeps null.", R"({"n":null})"},
        {"s", "new \"text\"\n", '.', "", R"({"s":"new \"text\"\n"})"},
        {"o", "1", '.', "Objects and arrays cannot be edited.", R"({"o":{"k":1}})"},
    };
    for (const Case& c : cases) {
        const auto tree = buildJsonTree(R"({"i":7,"b":true,"n":null,"s":"old","o":{"k":1}})");
        const std::uint32_t node = at(*tree, c.path);
        EXPECT_EQ(tree->setValueText(node, c.text, c.decimal), c.error) << c.path << " " << c.text;
        EXPECT_EQ(tree->edited(node), std::string(c.error).empty());
        EXPECT_EQ(tree->toJson(node, c.decimal), c.member) << c.path << " " << c.text;
    }
    // An edited number that no longer reads as one (the separator changed) is written as a string.
    const auto tree = buildJsonTree(R"({"i":7})");
    ASSERT_EQ(tree->setValueText(1, "1,5", ','), "");
    EXPECT_EQ(tree->toJson(JsonTree::kNone, '.'), R"({"i":"1,5"})");
    EXPECT_EQ(tree->valueText(1), "1,5");
    EXPECT_EQ(line(*tree, 1), "i : 1,5");
}

TEST(JsonTreeBuild, MalformedDocumentsKeepWhatWasRead) {
    struct Case {
        std::string document;
        std::string error;
        std::uint32_t nodes;
    };
    const Case cases[] = {
        {R"({"a":1,"b":})", "Invalid JSON at byte 11: Invalid value.", 2},
        {R"([1,2)", "Invalid JSON at byte 4: Missing a comma or ']' after an array element.", 3},
        {R"({"a":1 "b":2})", "Invalid JSON at byte 7: Missing a comma or '}' after an object member.", 2},
        {R"({"a" 1})", "Invalid JSON at byte 5: Missing a colon after a name of object member.", 1},
        {R"([1,])", "Invalid JSON at byte 3: Invalid value.", 2},
        {R"({} [])", "Invalid JSON at byte 3: The document root must not be followed by other values.", 1},
        {"{\"a\":1}\n{\"a\":2}",
         "Invalid JSON at byte 8: The document root must not be followed by other values (one JSON value a line is "
         "JSON Lines: the views Tabular and Table and Tree read it as a table).",
         2},
        {"{}\n#", "Invalid JSON at byte 3: The document root must not be followed by other values.", 1},
        {R"(["abc)", "Invalid JSON at byte 1: Missing a closing quotation mark in string.", 1},
        {R"(["a\x"])", "Invalid JSON at byte 3: Invalid escape character in string.", 1},
        {R"([01])", "Invalid JSON at byte 2: Missing a comma or ']' after an array element.", 2},
        {R"([1.])", "Invalid JSON at byte 3: Missing fraction part in number.", 1},
        {"  ", "Invalid JSON at byte 2: The document is empty.", 0},
        {std::string(1001, '['), "Invalid JSON at byte 1000: nesting deeper than 1000 levels.", 1000},
    };
    for (const Case& c : cases) {
        const auto tree = buildJsonTree(c.document);
        EXPECT_FALSE(tree->complete());
        EXPECT_EQ(tree->error(), c.error) << c.document.substr(0, 20);
        EXPECT_EQ(tree->nodeCount(), c.nodes) << c.document.substr(0, 20);
    }
    // What was read can be shown and copied: containers left open end where reading stopped.
    const auto tree = buildJsonTree(R"({"a":[1,2],"b":{"c":)");
    EXPECT_EQ(tree->nodeCount(), 5u);  // "c" has no value yet: no node
    EXPECT_EQ(tree->toJson(JsonTree::kNone), R"({"a":[1,2],"b":{}})");
    EXPECT_EQ(tree->childCount(0), 2u);
    EXPECT_EQ(tree->childCount(4), 0u);  // "c" began but has no value: not a child
    const auto cut = buildJsonTree(R"({"a":[1,2],"b":tru})");
    EXPECT_EQ(cut->childCount(0), 1u);
    JsonTreeRows rows;
    rows.reset(cut);
    rows.expandLevels(0, 2, 10);
    EXPECT_EQ(rows.size(), 4u);
    // A byte-order mark is skipped.
    EXPECT_TRUE(buildJsonTree("\xEF\xBB\xBF[1]")->complete());
}

TEST(JsonTreeFind, ValuesOnlyFoldedAndFromTheFocusedSubtree) {
    const auto tree = buildJsonTree(
        R"({"name":"Alpha","city":"Hà Nội","list":["beta","ALPHA"],"nested":{"alpha":1,"v":"İstanbul"},"n":42})");
    const std::uint32_t name = at(*tree, "name");
    const std::uint32_t list = at(*tree, "list");
    struct Case {
        const char* needle;
        const char* from;
        bool fold;
        const char* found;  // nullptr: nothing
    };
    const Case cases[] = {
        {"alph", "", true, "name"},         // from the top, in any case
        {"alph", "list", true, "list[1]"},  // the focused subtree first
        {"alph", "list[0]", true, "name"},  // then from the top
        {"nested", "", true, nullptr},      // keys never match
        {"list", "", true, nullptr},
        {"ha noi", "", true, "city"},  // Vietnamese accents folded
        {"ha noi", "", false, nullptr},
        {"HÀ", "", false, "city"},            // lower-cased, not folded
        {"istanbul", "", false, "nested.v"},  // İ lower-cases to i
        {"42", "", true, "n"},                // numbers are values too
        {"   ", "", true, nullptr},           // nothing to find
    };
    for (const Case& c : cases) {
        const std::uint32_t found = tree->find(c.needle, at(*tree, c.from), c.fold);
        if (!c.found) {
            EXPECT_EQ(found, JsonTree::kNone) << c.needle;
        } else {
            EXPECT_EQ(found, tree->nodeAt(c.found)) << c.needle << " from " << c.from;
        }
    }
    // Searching again from the node found finds the same node.
    EXPECT_EQ(tree->find("alph", name, true), name);
    // An edited value is searched by its new text.
    ASSERT_EQ(tree->setValueText(at(*tree, "list[0]"), "gamma"), "");
    EXPECT_EQ(tree->find("gamm", list, true), at(*tree, "list[0]"));
    EXPECT_EQ(tree->find("beta", 0, true), JsonTree::kNone);
}

TEST(JsonTreeFind, BlocksOnEveryCoreKeepDocumentOrder) {
    // Matches far apart in a long array: the first in search order wins whichever thread finds it.
    std::string doc = "[";
    for (int i = 0; i < 300000; ++i) {
        if (i) doc += ',';
        doc += i == 250000 || i == 290000 ? "\"needle\"" : std::to_string(i);
    }
    doc += "]";
    const auto tree = buildJsonTree(doc);
    EXPECT_EQ(tree->find("needle", 0, false), 250001u);
    // From a later scalar: its own subtree (itself), then from the top.
    EXPECT_EQ(tree->find("needle", 260000, false), 250001u);
    EXPECT_EQ(tree->find("needle", 290001, false), 290001u);
    std::atomic<bool> cancel{true};
    EXPECT_EQ(tree->find("needle", 0, false, &cancel), JsonTree::kNone);
}

TEST(JsonTreeRows, LevelsLazyExpansionAndReveal) {
    // A root array of 15 objects, each with a member array of 3 objects.
    std::string doc = "[";
    for (int i = 0; i < 15; ++i) {
        if (i) doc += ',';
        doc += R"({"id":)" + std::to_string(i) + R"(,"items":[{"q":1},{"q":2},{"q":3}]})";
    }
    doc += "]";
    auto tree = buildJsonTree(doc);
    JsonTreeRows rows;
    rows.reset(tree);
    ASSERT_EQ(rows.size(), 1u);
    rows.expandLevels(0, 2, 10);
    // The root, its 15 elements, and the two members of the first 10 of them.
    EXPECT_EQ(rows.size(), 1u + 15u + 10u * 2u);
    const std::size_t eleventh = rows.rowOf(tree->nodeAt("[10]"));
    ASSERT_NE(eleventh, std::string::npos);
    EXPECT_TRUE(rows.canExpand(eleventh));
    EXPECT_FALSE(rows.isExpanded(eleventh));
    EXPECT_EQ(rows.rowOf(tree->nodeAt("[10].id")), std::string::npos);
    // Past the level cut, expanding builds the children from the index.
    EXPECT_EQ(rows.expand(eleventh), 2u);
    EXPECT_EQ(rows[eleventh + 1].node, tree->nodeAt("[10].id"));
    EXPECT_EQ(rows[eleventh + 2].depth, 2u);
    EXPECT_EQ(rows.collapse(eleventh), 2u);
    // Revealing a deep node expands its ancestors.
    const std::uint32_t deep = tree->nodeAt("[12].items[2].q");
    const std::size_t row = rows.reveal(deep);
    ASSERT_NE(row, std::string::npos);
    EXPECT_EQ(rows[row].node, deep);
    EXPECT_EQ(rows[row].depth, 4u);
    EXPECT_EQ(rows[rows.parentRow(row)].position, 2u);
    // Everything below a node, then nothing.
    rows.collapseAll();
    rows.expandAll(0);
    EXPECT_EQ(rows.size(), tree->nodeCount());
    for (std::size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r].node, r);
    EXPECT_EQ(rows[rows.rowOf(deep)].position, 0u);
    rows.collapseAll();
    EXPECT_EQ(rows.size(), 1u);
}

TEST(JsonTreeBuild, PreviewsWhileReadingThenTheWholeIndexKeepsExpandedNodes) {
    std::string doc = R"({"head":[)";
    for (int i = 0; i < 5000; ++i) doc += (i ? "," : "") + std::to_string(i);
    doc += R"(],"tail":1})";
    std::vector<std::shared_ptr<JsonTree>> previews;
    JsonTreeBuildOptions options;
    options.firstPreview = 100;
    options.previewEvery = 1000;
    options.previewLimit = 2500;
    options.preview = [&](std::shared_ptr<JsonTree> p) { previews.push_back(std::move(p)); };
    std::vector<std::uint64_t> counts;
    options.progress = [&](std::uint64_t n, std::uint64_t) {
        counts.push_back(n);
        return true;
    };
    const auto text = std::make_shared<std::string>(doc);
    const auto tree = buildJsonTree(text, *text, options);
    ASSERT_EQ(previews.size(), 3u);  // after 100, 1100 and 2100 nodes
    EXPECT_EQ(previews[0]->nodeCount(), 100u);
    EXPECT_EQ(previews[2]->nodeCount(), 2100u);
    EXPECT_EQ(counts.front(), 2000u);
    EXPECT_EQ(counts.back(), tree->nodeCount());
    // A container still being read shows "..." and the children read so far.
    const JsonTree& first = *previews[0];
    EXPECT_TRUE(first.isContinuing(0));
    EXPECT_TRUE(first.isContinuing(1));
    EXPECT_EQ(line(first, 1), "head [count = 98...] ");
    EXPECT_EQ(line(first, 0), " { ...} ");
    EXPECT_FALSE(tree->isContinuing(1));
    EXPECT_EQ(line(*tree, 1), "head [count = 5000] ");

    JsonTreeRows rows;
    rows.reset(previews[0]);
    rows.expandLevels(0, 2, 10);
    EXPECT_EQ(rows.size(), 1u + 1u + 98u);
    rows.replaceTree(tree);
    EXPECT_EQ(rows.size(), 1u + 2u + 5000u);  // the rest of "head", and "tail"
    EXPECT_EQ(rows[rows.size() - 1].node, tree->nodeAt("tail"));

    // A stop asked for by the progress callback ends the build with what was read.
    JsonTreeBuildOptions stopping;
    stopping.progress = [](std::uint64_t n, std::uint64_t) { return n < 2000; };
    const auto stopped = buildJsonTree(text, *text, stopping);
    EXPECT_FALSE(stopped->complete());
    EXPECT_TRUE(stopped->error().empty());
    EXPECT_EQ(stopped->nodeCount(), 2000u);
}

TEST(JsonTreeDocument, FilesInOtherEncodingsAreReadAsUtf8) {
    const auto dir = std::filesystem::temp_directory_path() / "gridlark_json_tree_test";
    std::filesystem::create_directories(dir);
    struct Case {
        std::string name;
        std::string bytes;
        int codePage;
    };
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string(R"({"k":"v)")) utf16 += std::string{c, '\0'};
    utf16 += std::string("\xE9\x00", 2);  // é
    for (char c : std::string(R"("})")) utf16 += std::string{c, '\0'};
    const Case cases[] = {
        {"plain.json", R"({"k":"vé"})", 0},
        {"marked.json", "\xEF\xBB\xBF{\"k\":\"v\xC3\xA9\"}", 0},
        {"utf16.json", utf16, 0},
        {"latin.json", "{\"k\":\"v\xE9\"}", 1252},
    };
    for (const Case& c : cases) {
        const auto file = dir / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        const JsonDocumentText text = readJsonDocument(file.string(), c.codePage);
        const auto tree = buildJsonTree(text.owner, text.bytes);
        ASSERT_TRUE(tree->complete()) << c.name << ": " << tree->error();
        EXPECT_EQ(tree->valueText(1), "v\xC3\xA9") << c.name;
        EXPECT_EQ(text.fileSize, c.bytes.size());
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gridlark
