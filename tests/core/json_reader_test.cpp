#include "core/reading/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/preamble.h"
#include "core/table/json_table.h"
#include "core/table/table.h"

namespace gridlark {
namespace {

// Rows as a grid would hold them: the header row (when the read made one) first, then the data
// rows, each written "a|b|c"; rows separated by " / ".
struct Collect : JsonRowSink {
    std::vector<std::string> names;
    bool hasHeader = false;
    int headerCalls = 0;
    std::vector<std::vector<std::string>> rows;
    std::int64_t rowsAtFirstHeader = -1;
    std::atomic<bool>* cancelAfter = nullptr;
    std::size_t cancelAt = 0;

    void header(const std::vector<std::string>& names) override {
        if (!hasHeader) rowsAtFirstHeader = static_cast<std::int64_t>(rows.size());
        this->names = names;
        hasHeader = true;
        ++headerCalls;
    }
    void row(std::vector<std::string>& cells) override {
        rows.push_back(cells);
        if (cancelAfter && rows.size() == cancelAt) *cancelAfter = true;
    }
    std::string text() const {
        std::string out;
        auto add = [&](const std::vector<std::string>& r) {
            if (!out.empty()) out += " / ";
            for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "|" : "") + r[i];
        };
        if (hasHeader) add(names);
        for (const auto& r : rows) add(r);
        return out;
    }
};

struct Read {
    std::string text;
    JsonReadResult result;
};

Read read(const std::string& doc, JsonReadOptions options, Collect* into = nullptr,
          std::size_t bufferSize = JsonScanner::kBufferSize) {
    Collect local;
    Collect& sink = into ? *into : local;
    MemorySource source(doc);
    JsonScanner scanner(source, 0, nullptr, bufferSize);
    Read r;
    r.result = readJSON(scanner, sink, options);
    r.text = sink.text();
    return r;
}

JsonReadOptions tabular() { return {}; }
JsonReadOptions tree() {
    JsonReadOptions o;
    o.tabular = false;
    return o;
}

struct Case {
    const char* doc;
    const char* rows;
};

// Every row of the example table, the edge cases and the decisions on what is left open.
TEST(JsonTabular, DocumentsToRows) {
    const Case cases[] = {
        {R"([{"id":1,"name":"A"},{"id":2,"name":"B"}])", "id|name / 1|A / 2|B"},
        {R"([{"a":1},{"a":2},{"a":3,"b":4}])", "a|b / 1 / 2 / 3|4"},
        {R"([{"id":1,"addr":{"city":"X"}}])", "id|addr.city / 1|X"},
        {R"([{"id":1,"tags":["x","y"],"n":"a"}])", "id|tags|n / 1|[x,y]|a"},
        {R"([{"id":1,"items":[{"q":1},{"q":2}],"n":"A"}])", "id|items.q|n / 1|1|A / 1|2|A"},
        {R"([[1,2,3],[4,5,6]])", "Col 1|Col 2|Col 3 / 1|2|3 / 4|5|6"},
        {R"({"a":1,"b":"x"})", "a|b / 1|x"},
        {R"({"data":[{"a":1},{"a":2}]})", "data.a / 1 / 2"},
        // keys differing only in case are columns of their own: no value is lost
        {R"([{"Name":"A"},{"name":"B","NAME":"C"}])", "Name|name|NAME / A / |B|C"},
        {R"([{"a":"1","A":"2"}])", "a|A / 1|2"},
        // an empty array adds no cell; scalars after it stay separate columns
        {R"([{"id":1,"tags":[],"n":2}])", "id|n / 1|2"},
        // empty object as element 0 leaves an empty first row; later ones add nothing
        {R"([{},{"a":1},{}])", "a /  / 1"},
        {R"([])", ""},
        // scalar elements of the table array: one column "value", a row each
        {R"([1,2,3])", "value / 1 / 2 / 3"},
        // a document that is one scalar: a one-row table by the same rule
        {"42", "value / 42"},
        {R"( "text" )", "value / text"},
        {"true", "value / true"},
        {R"([{"a":1},"x"])", "a|value / 1 / |x"},
        // every record's nested rows repeat that record's own values only
        {R"([{"id":1,"items":[{"q":1},{"q":2}],"n":"A"},{"id":2,"items":[{"q":3},{"q":4}],"n":"B"}])",
         "id|items.q|n / 1|1|A / 1|2|A / 2|3|B / 2|4|B"},
        {R"([{"id":1,"items":[{"q":1,"r":9},{"q":2}]}])", "id|items.q|items.r / 1|1|9 / 1|2|"},
        // every row a record gives carries all of the record's own values: those of its nested
        // objects and arrays of scalars too, also when they come after the nested array
        {R"([{"name":"A","amount":5,"address":{"city":"X","zip":"1"},"tags":["t1","t2"],"orders":[{"id":1},{"id":2}]}])",
         "name|amount|address.city|address.zip|tags|orders.id / A|5|X|1|[t1,t2]|1 / A|5|X|1|[t1,t2]|2"},
        {R"([{"name":"B","orders":[{"id":4},{"id":5}],"address":{"city":"Y"},"tags":["t"]},{"name":"C","orders":[{"id":6}]}])",
         "name|orders.id|address.city|tags / B|4|Y|[t] / B|5|Y|[t] / C|6||"},
        {R"([{"n":"A","o":[{"id":1,"s":{"c":"P"},"i":[{"q":1},{"q":2}]},{"id":2}]}])",
         "n|o.id|o.s.c|o.i.q / A|1|P|1 / A|1|P|2 / A|2||"},
        // arrays of arrays inside a record stay one cell of JSON text
        {R"([{"m":[[1,2],[3,4]],"n":5},{"m":[],"n":6}])", "m|n / [[1,2],[3,4]]|5 / |6"},
        {R"([[1,{"a":2}],[3,[4]]])", R"(Col 1|Col 2 / 1|{"a":2} / 3|[4])"},
        // value texts
        {R"([{"i":-12,"f":1.50,"e":1e20,"s":"q\"\u00e9\n","t":true,"f2":false,"z":null,"g":0.00001}])",
         "i|f|e|s|t|f2|z|g / -12|1.5|1e+20|q\"\xC3\xA9\n|true|false|null|1e-05"},
        {R"([{"big":123456789012345678901234567890,"x":0.1}])", "big|x / 123456789012345678901234567890|0.1"},
        // numbers beyond the range of a double are read and kept as written, not refused
        {R"([{"e":1e400,"f":-2.5E+999}])", "e|f / 1e400|-2.5E+999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.doc, tabular()).text, c.rows) << c.doc;
    }
    const std::string digits(400, '9');  // far beyond a double, kept as written
    EXPECT_EQ(read(R"([{"n":)" + digits + "}]", tabular()).text, "n / " + digits);
}

TEST(JsonTabular, FlagsAndPaths) {
    EXPECT_TRUE(read("[[1,2],[3,4]]", tabular()).result.isArray2D);
    EXPECT_FALSE(read(R"([{"a":[[1]]}])", tabular()).result.isArray2D);

    // the same document with the first-array search finds data
    JsonReadOptions find = tabular();
    find.findArray = true;
    Read r = read(R"({"data":[{"a":1},{"a":2}]})", find);
    EXPECT_EQ(r.text, "a / 1 / 2");
    EXPECT_EQ(r.result.keyPath, "data");
    EXPECT_EQ(r.result.path, "data");

    // the search ends inside the first object member: back to the root
    r = read(R"({"meta":{"n":1},"data":[{"a":1}]})", find);
    EXPECT_EQ(r.result.keyPath, "");
    EXPECT_EQ(r.text, "meta.n|data.a / 1|1");
    // scalars before the array do not stop it
    r = read(R"({"status":"ok","data":[{"a":1}]})", find);
    EXPECT_EQ(r.result.keyPath, "data");
    EXPECT_EQ(r.text, "a / 1");
    // a document that starts with "[" is not searched
    r = read(R"([{"data":[{"a":1}]}])", find);
    EXPECT_EQ(r.result.keyPath, "");
    EXPECT_EQ(r.text, "data.a / 1");

    // a given path, names without regard to case; array positions; "[]" for an array in an array
    JsonReadOptions path = tabular();
    path.path = "Result.ITEMS";
    r = read(R"({"result":{"items":[{"a":1}]}})", path);
    EXPECT_EQ(r.text, "a / 1");
    EXPECT_EQ(r.result.keyPath, "result.items");
    EXPECT_EQ(r.result.path, "Result.ITEMS");
    path.path = "data[1]";
    r = read(R"({"data":[{"a":1},[{"b":2}]]})", path);
    EXPECT_EQ(r.text, "b / 2");
    EXPECT_EQ(r.result.keyPath, "data[1][]");
    path.path = "[0]";
    r = read(R"([[{"b":2}]])", path);
    EXPECT_EQ(r.result.keyPath, "[0][]");
    EXPECT_EQ(r.result.path, "[0]");
    // the path of an array table fed back as a path finds the same table
    path.path = "[0][]";
    EXPECT_EQ(read(R"([[{"b":2}]])", path).text, "b / 2");
    // a path that is not there: the root, and the first-array search when asked
    path.path = "nothere";
    r = read(R"({"x":1,"d":[{"a":1}]})", path);
    EXPECT_EQ(r.result.keyPath, "");
    EXPECT_EQ(r.result.path, "nothere");
    EXPECT_EQ(r.text, "x|d.a / 1|1");
    path.findArray = true;
    EXPECT_EQ(read(R"({"x":1,"d":[{"a":1}]})", path).result.keyPath, "d");
}

TEST(JsonTabular, HeaderComesFirstAndGrows) {
    Collect sink;
    read(R"([{"a":1},{"a":2},{"a":3},{"a":4,"b":5}])", tabular(), &sink);
    EXPECT_EQ(sink.rowsAtFirstHeader, 0);
    EXPECT_EQ(sink.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_GE(sink.headerCalls, 2);
}

// Records written straight into their rows give the rows the key list gives: random arrays of
// records with repeated and differently cased names, every kind of scalar, empty records, and now
// and then a nested object, array of scalars, array of objects or array of arrays (which turn
// the record into an ordinary level midway), scalar elements, and text cut off (a fault midway).
TEST(JsonTabular, DirectRecordsGiveTheSameRows) {
    std::mt19937 random(1213);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* names[] = {"a", "b", "A", "c", "d.e", "id"};
    const char* scalars[] = {"1",    "-2.50", "1e3",   "true",          "false",
                             "null", "\"\"",  "\"x\"", "\"Vi\u1ec7t\"", "\"q\\\"t\""};
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        const int kind = depth > 2 ? 0 : pick(12);
        if (kind < 8) return scalars[pick(static_cast<int>(std::size(scalars)))];
        std::string out;
        if (kind == 8 || kind == 9) {  // an object
            out = "{";
            for (int m = pick(3); m >= 0; --m)
                out += std::string(out.size() > 1 ? "," : "") + "\"" + names[pick(6)] + "\":" + value(depth + 1);
            return out + "}";
        }
        out = "[";  // an array of scalars, objects or arrays
        for (int m = pick(3); m >= 0; --m) out += std::string(out.size() > 1 ? "," : "") + value(depth + 1);
        return out + "]";
    };
    for (int doc = 0; doc < 3000; ++doc) {
        std::string text = "[";
        for (int r = pick(8); r >= 0; --r) {
            if (text.size() > 1) text += ",";
            if (pick(10) == 0) {
                text += scalars[pick(static_cast<int>(std::size(scalars)))];
                continue;
            }
            text += "{";
            bool first = true;
            for (int m = pick(6); m > 0; --m) {
                text += std::string(first ? "" : ",") + "\"" + names[pick(6)] + "\":" + value(pick(4) == 0 ? 1 : 3);
                first = false;
            }
            text += "}";
        }
        text += "]";
        if (doc % 10 == 9) text.resize(text.size() * 2 / 3);  // malformed: cut off
        SCOPED_TRACE(text);
        JsonReadOptions direct, keyed;
        keyed.directRecords = false;
        // The rows, and when the header came: after how many rows, how often.
        const auto readAll = [&](const JsonReadOptions& o) {
            Collect sink;
            std::string outcome;
            try {
                read(text, o, &sink);
            } catch (const JsonError&) {
                outcome = "error ";
            }
            return outcome + sink.text() + " #" + std::to_string(sink.rowsAtFirstHeader) + "/" +
                   std::to_string(sink.headerCalls);
        };
        ASSERT_EQ(readAll(direct), readAll(keyed));
    }
}

TEST(JsonTableAndTree, DocumentsToRows) {
    const Case cases[] = {
        {R"([{"id":1,"name":"A"},{"id":2,"name":"B"}])", "id|name / 1|A / 2|B"},
        {R"([{"id":1,"addr":{"city":"X"}}])", R"(id|addr / 1|{"addr":{"city":"X"}})"},
        {R"([{"id":1,"tags":["x",2.5]}])", R"(id|tags / 1|{"tags":["x",2.5]})"},
        // cells by position, not by name
        {R"([{"a":1,"b":2},{"b":3,"a":4}])", "a|b / 1|2 / 3|4"},
        {R"([[1,2],[3,4]])", "Col 1|Col 2 / 1|2 / 3|4"},
        // an array element with a container: that value and the rest in one cell
        {R"([[1,{"a":1},3]])", R"(Col 1|Col 2 / 1|{"":[{"a":1},3]})"},
        // a top-level object of scalars: one row (single-record mode)
        {R"({"a":1,"b":"x"})", "a|b / 1|x"},
        {R"([1,"two",3.25])", "Col 1|Col 2|Col 3 / 1|two|3.25"},
        // an object table whose members are arrays of scalars
        {R"({"a":[1,2]})", R"(Col 1 / {"a":[1,2]})"},
        // mixed elements: containers give rows, scalars a row of one cell
        {R"([{"a":1},5,{"a":2}])", "a / 1 / 5 / 2"},
        {R"([5,6,{"a":2}])", "Col 1 / 5 / 6 / 2"},
        {"42", "Col 1 / 42"},  // a document that is one scalar: as an array holding it
        {R"([])", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.doc, tree()).text, c.rows) << c.doc;
    }
    EXPECT_TRUE(read("[[1,2],[3,4]]", tree()).result.isArray2D);
    EXPECT_FALSE(read(R"([{"a":1}])", tree()).result.isArray2D);
    JsonReadOptions noHeader = tree();
    noHeader.checkHeaderRow = false;
    EXPECT_EQ(read(R"([{"a":1},{"a":2}])", noHeader).text, "1 / 2");
}

TEST(JsonReaders, CancelKeepsRowsReadSoFar) {
    std::string doc = "[";
    for (int i = 0; i < 1000; ++i) {
        if (i) doc += ',';
        doc += R"({"n":)" + std::to_string(i) + '}';
    }
    doc += "]";
    for (bool isTabular : {true, false}) {
        std::atomic<bool> cancel{false};
        Collect sink;
        sink.cancelAfter = &cancel;
        sink.cancelAt = 10;
        JsonReadOptions o = isTabular ? tabular() : tree();
        o.cancel = &cancel;
        const Read r = read(doc, o, &sink);
        EXPECT_TRUE(r.result.cancelled);
        ASSERT_GE(sink.rows.size(), 10u);
        EXPECT_LE(sink.rows.size(), 12u);
        EXPECT_EQ(sink.rows[9], std::vector<std::string>{"9"});
        EXPECT_EQ(sink.names, std::vector<std::string>{"n"});
    }
}

// Strings and numbers are taken in runs where they lie in the read buffer: wherever the
// buffer's borders fall, the rows and the faults (with their offsets) stay the same.
TEST(JsonReaders, BufferBordersChangeNothing) {
    const char* docs[] = {
        R"([{"id":-1234567,"price":745.290,"r":0.000012,"e":-6.02E+23,"z":0,"big":123456789012345678901234567890}])",
        R"([{"s":"plain text","esc":"q\"\\\/\b\f\n\r\t","u":"\u00e9\ud83d\ude00","utf8":"Tiếng Việt có dấu"}])",
        "[\n  {\"a\" :  1 ,\t\"b\"\r\n: [ 2 , 3.5 ] } ,\n  {\"a\":true,\"b\":null}\n]\n",
        R"({"data":{"items":[{"k":"v1"},{"k":"v2"}]},"n":12})", R"([[1,2.25,-3e2],[4,"x",[5]]])",
        // faults inside numbers, strings and literals
        "[1.]", "[-]", "[1e+]", "[01]", "[1.5e]", "[-a]", R"([{"a":"\x"}])", "[{\"a\":\"tab\there\"}]", "[tru]", "[1",
        R"([{"a":"unterminated)"};
    for (const char* doc : docs) {
        for (bool isTabular : {true, false}) {
            JsonReadOptions o = isTabular ? tabular() : tree();
            o.path = std::string(doc).find("data") != std::string::npos ? "data.items" : "";
            const auto outcome = [&](std::size_t bufferSize) {
                Collect sink;
                try {
                    read(doc, o, &sink, bufferSize);
                } catch (const JsonError& e) {
                    return sink.text() + " ! " + e.what();
                }
                return sink.text();
            };
            const std::string whole = outcome(JsonScanner::kBufferSize);
            for (std::size_t size = 1; size <= 24; ++size) {
                ASSERT_EQ(outcome(size), whole) << doc << " buffer " << size;
            }
        }
    }
    // a sample of what the whole reads give
    EXPECT_EQ(read(docs[0], tabular(), nullptr, 3).text,
              "id|price|r|e|z|big / -1234567|745.29|1.2e-05|-6.02e+23|0|123456789012345678901234567890");
    try {
        read("[1.5e]", tabular(), nullptr, 2);
        ADD_FAILURE() << "no error";
    } catch (const JsonError& e) {
        EXPECT_STREQ(e.what(), "Invalid JSON at byte 5: Miss exponent in number.");
    }
}

TEST(JsonReaders, MalformedTextKeepsRowsAndSaysWhere) {
    const std::string doc = R"([{"a":1},{"a":2},{"a":3 "b":4}])";
    for (bool isTabular : {true, false}) {
        Collect sink;
        JsonReadOptions o = isTabular ? tabular() : tree();
        try {
            read(doc, o, &sink);
            ADD_FAILURE() << "no error";
        } catch (const JsonError& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid JSON at byte 24"), std::string::npos) << e.what();
        }
        // the complete records stay; the tabular reader also keeps what it read of the third
        ASSERT_GE(sink.rows.size(), 2u);
        EXPECT_EQ(sink.rows[1], std::vector<std::string>{"2"});
        EXPECT_EQ(sink.rows.size(), isTabular ? 3u : 2u);
    }
}

// After the root value only white space may follow, also after a table found by its path or by
// the first-array search: anything else is an error at its byte, the rows read stay.
TEST(JsonReaders, TextAfterTheDocumentIsAnError) {
    const struct {
        std::string doc;
        const char* path;  // nullptr: the root; "": the first-array search
        const char* at;
        std::size_t rows;
    } cases[] = {
        {std::string("[1]\0", 4), nullptr, "byte 3", 1},  // a NUL is text too
        {std::string("[1] \n\0 ", 7), nullptr, "byte 5", 1},
        {R"(["x"]])", nullptr, "byte 5", 1},
        {"[1]]", nullptr, "byte 3", 1},
        {"[][]", nullptr, "byte 2", 0},
        {"{}}", nullptr, "byte 2", 0},
        {R"({"a":"b"}#{})", nullptr, "byte 9", 1},
        {R"({"data":[{"v":1},{"v":2}],"x":tru})", "data", "byte 33", 2},
        {R"({"data":[{"v":1},{"v":2}],"x":tru})", "", "byte 33", 2},
    };
    for (const auto& c : cases) {
        for (bool isTabular : {true, false}) {
            SCOPED_TRACE(c.doc + (isTabular ? " tabular" : " table-and-tree"));
            JsonReadOptions o = isTabular ? tabular() : tree();
            if (c.path && *c.path) o.path = c.path;
            if (c.path && !*c.path) o.findArray = true;
            Collect sink;
            try {
                read(c.doc, o, &sink);
                ADD_FAILURE() << "no error";
            } catch (const JsonError& e) {
                EXPECT_NE(std::string(e.what()).find(std::string("Invalid JSON at ") + c.at), std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(sink.rows.size(), c.rows);
        }
    }
    // White space after the root is fine.
    EXPECT_EQ(read("[1] \n\t", tabular()).text, "value / 1");
}

// JSON Lines: one value a line, read as the records of a top-level array, in both views; found
// by its look or asked for (the .jsonl and .ndjson extensions). A single document never is.
TEST(JsonReaders, JsonLinesAreRecords) {
    const struct {
        std::vector<std::string> lines;
        const char* between;  // what separates the lines
        bool asked;
    } cases[] = {
        {{R"({"id":1,"a":{"c":"X"}})", R"({"id":2})"}, "\n", false},
        {{R"({"id":1})", R"({"id":2})"}, "\r\n\r\n  \n", false},  // blank lines skipped
        {{R"({"id":1,"t":[{"q":1},{"q":2}]})", R"({"id":2})"}, "\n", false},
        {{R"([1,"a"])", R"([2,"b"])"}, "\n", false},
        {{R"("x")", "3", "true"}, "\n", false},
        {{R"({"id":1})"}, "\n", true},  // one line, asked for: one record
    };
    for (const auto& c : cases) {
        std::string doc, array = "[";
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            doc += (i ? c.between : "") + c.lines[i];
            array += (i ? "," : "") + c.lines[i];
        }
        array += "]";
        for (bool isTabular : {true, false}) {
            SCOPED_TRACE(doc + (isTabular ? " tabular" : " table-and-tree"));
            JsonReadOptions o = isTabular ? tabular() : tree();
            o.jsonLines = c.asked;
            const Read lines = read(doc + "\n", o);
            o.jsonLines = false;
            const Read records = read(array, o);
            EXPECT_EQ(lines.text, records.text);
            EXPECT_EQ(lines.result.rows, records.result.rows);
            EXPECT_EQ(lines.result.isArray2D, records.result.isArray2D);
        }
    }
    EXPECT_EQ(read("{\"id\":1,\"a\":{\"c\":\"X\"}}\n{\"id\":2}\n", tabular()).text, "id|a.c / 1|X / 2|");
    // A document is no JSON Lines, over several lines or not.
    EXPECT_EQ(read("{\"id\":1}", tabular()).text, "id / 1");
    EXPECT_EQ(read("[{\"id\":1},\n{\"id\":2}]\n", tabular()).text, "id / 1 / 2");
    // Paths see the lines as the elements of the root array; a broken line is an error with its
    // line number and byte, and the lines before it stay.
    JsonReadOptions path = tabular();
    path.path = "[1].data";
    EXPECT_EQ(read("{\"data\":[{\"v\":1}]}\n{\"data\":[{\"v\":2}]}\n", path).text, "v / 2");
    for (bool isTabular : {true, false}) {
        Collect sink;
        try {
            read("{\"id\":1}\n{\"id\":2}\n{\"id\":3,}\n{\"id\":4}\n", isTabular ? tabular() : tree(), &sink, 5);
            ADD_FAILURE() << "no error";
        } catch (const JsonError& e) {
            EXPECT_STREQ(e.what(), "Invalid JSON at line 3, byte 26: Missing a name for object member.");
        }
        EXPECT_EQ(sink.rows.size(), isTabular ? 3u : 2u);  // the tabular reader keeps what it read of line 3
    }
    // Two values on one line of a .json file are no JSON Lines: the text after the first is an error.
    EXPECT_THROW(read("{\"a\":1} {\"a\":2}", tabular()), JsonError);
}

// Every cell a JSON source gives is UTF-8: an escape of half a surrogate pair becomes U+FFFD and
// the read goes on; bytes that are no UTF-8 are read as Windows-1252, in values and in names.
TEST(JsonReaders, StringsAreAlwaysUtf8) {
    const struct {
        std::string doc;
        const char* rows;
    } cases[] = {
        {R"([{"a":"x\ud800y"},{"a":"next"}])", "a / x\xEF\xBF\xBDy / next"},
        {R"([{"a":"\udc00"},{"a":"next"}])", "a / \xEF\xBF\xBD / next"},
        {R"([{"a":"\ud800\n\ud800"}])", "a / \xEF\xBF\xBD\n\xEF\xBF\xBD"},
        {R"([{"a":"\ud800\ud800\udc00"}])", "a / \xEF\xBF\xBD\xF0\x90\x80\x80"},
        {R"([{"a":"\ud83d\ude00"}])", "a / \xF0\x9F\x98\x80"},
        {"[{\"caf\xE9\":\"th\xE9\"}]", "caf\xC3\xA9 / th\xC3\xA9"},
        {"[{\"a\":\"\xE6\x97\xA5\"}]", "a / \xE6\x97\xA5"},  // valid UTF-8 stays as it is
    };
    for (const auto& c : cases) {
        for (bool isTabular : {true, false}) {
            SCOPED_TRACE(c.doc + (isTabular ? " tabular" : " table-and-tree"));
            for (const std::size_t bufferSize : {std::size_t{3}, JsonScanner::kBufferSize}) {
                EXPECT_EQ(read(c.doc, isTabular ? tabular() : tree(), nullptr, bufferSize).text, c.rows);
            }
        }
    }
}

// Nesting beyond the limit ends every read with the depth error, before the stack does: closed
// or left open, arrays or objects, a million levels, also where the text is first probed for
// JSON Lines.
TEST(JsonReaders, DeepNestingIsAnErrorNotACrash) {
    std::string mixed, objects;
    for (int i = 0; i < 100'000; ++i) mixed += R"([{"":)";
    for (int i = 0; i < 200'000; ++i) objects += R"({"a":)";
    const std::string docs[] = {std::string(5000, '[') + std::string(5000, ']'), std::string(1'000'000, '['), mixed,
                                objects};
    for (const std::string& doc : docs) {
        for (bool isTabular : {true, false}) {
            SCOPED_TRACE(doc.substr(0, 8) + std::to_string(doc.size()) + (isTabular ? " tabular" : " tree"));
            JsonReadOptions o = isTabular ? tabular() : tree();
            try {
                read(doc, o);
                ADD_FAILURE() << "no error";
            } catch (const JsonError& e) {
                EXPECT_NE(std::string(e.what()).find("deeper than 1000"), std::string::npos) << e.what();
            }
        }
    }
    // just under the limit reads
    std::string ok = std::string(900, '[') + "1" + std::string(900, ']');
    EXPECT_NO_THROW(read(ok, tabular()));
}

TEST(JsonReaders, UnicodeMarksDecideTheEncoding) {
    const std::string utf8 = R"([{"name":"Zoë","n":1}])";
    for (int codePage : {kCodePageUtf16LE, kCodePageUtf16BE, 12000, 12001}) {
        const Encoding* enc = encodingForCodePage(codePage);
        ASSERT_NE(enc, nullptr);
        std::string bytes(enc->preamble().begin(), enc->preamble().end());
        enc->encode(utf8, bytes);
        MemorySource source(bytes);
        JsonScanner scanner(source, enc->preamble().size(), enc);
        Collect sink;
        readJSON(scanner, sink, tabular());
        EXPECT_EQ(sink.text(), "name|n / Zo\xC3\xAB|1") << codePage;
    }
}

TEST(JsonReaders, NumberTextsMatchTheGeneralForm) {
    // The quick path for plain fractions must give what the general form gives; a number with
    // more than 15 significant digits keeps every digit.
    const char* numbers[] = {"0.5",
                             "1.0",
                             "-0.0",
                             "100.250",
                             "0.0001",
                             "0.00012",
                             "0.00001",
                             "12345678901234.5",
                             "1234567890123.45",
                             "123456789012345.6",
                             "9007199254740993.0",
                             "1.000000000000000005",
                             "-1.2345678901234567e-5",
                             "0.0000000000000000012",
                             "3.14159265358979",
                             "0.000123456789012345",
                             "2.5e3",
                             "-7E-2",
                             "1e400"};
    const char* expected[] = {"0,5",
                              "1",
                              "-0",
                              "100,25",
                              "0,0001",
                              "0,00012",
                              "1e-05",
                              "12345678901234,5",
                              "1234567890123,45",
                              "123456789012345,6",  // more than 15 digits: as written
                              "9007199254740993,0",
                              "1,000000000000000005",
                              "-1,2345678901234567e-5",
                              "1,2e-18",
                              "3,14159265358979",
                              "0,000123456789012345",
                              "2500",
                              "-0,07",
                              "1e400"};
    std::string scratch;
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        EXPECT_EQ(formatJsonNumber(numbers[i], false, ',', scratch), expected[i]) << numbers[i];
        // With the point as the mark the same texts come out, point and all (some as written).
        std::string point = expected[i];
        std::replace(point.begin(), point.end(), ',', '.');
        EXPECT_EQ(formatJsonNumber(numbers[i], false, '.', scratch), point) << numbers[i];
    }
    EXPECT_EQ(formatJsonNumber("-120", true, ',', scratch), "-120");
}

TEST(JsonReaders, RowsLandInATable) {
    Table table;
    DataInfo info;
    info.addColumnFileName = true;
    info.addColumnOrder = false;
    table.setDataInfo(info);
    table.setActiveFileName("/data/orders.json");
    TableRowSink sink(table, true);
    MemorySource source(std::string(R"([{"id":1},{"id":2,"Extra":"x"}])"));
    JsonScanner scanner(source, 0, nullptr);
    const JsonReadResult r = readJSON(scanner, sink, tabular());
    EXPECT_EQ(r.rows, 2);
    table.addColumns(0);
    ASSERT_EQ(table.fields().size(), 3u);
    EXPECT_EQ(table.fields()[0].fieldName, "id");
    EXPECT_EQ(table.fields()[1].fieldName, "Extra");
    EXPECT_EQ(table.columns()[2].caption, "3-FileName");
    std::string scratch;
    EXPECT_EQ(table.cell(2, 1, scratch), "x");
    EXPECT_EQ(table.cell(1, 1, scratch), "");
    EXPECT_EQ(table.cell(1, 2, scratch), "orders.json");
    EXPECT_EQ(table.cell(0, 1, scratch), "Extra");
    EXPECT_EQ(table.rowCount(), 2);
}

TEST(PipelinedRowSink, DeliversEverythingInOrderAndReportsTargetFailure) {
    // Enough rows to fill several batches; the header call sits between rows.
    Collect target;
    {
        PipelinedRowSink pipe(target);
        pipe.header({"n"});
        for (int i = 0; i < 10000; ++i) {
            std::vector<std::string> cells{std::to_string(i)};
            if (i % 3 == 1) {  // some rows come packed, with an empty cell after the number
                const std::uint32_t ends[] = {static_cast<std::uint32_t>(cells[0].size()),
                                              static_cast<std::uint32_t>(cells[0].size())};
                pipe.packedRow(cells[0], ends, 2);
            } else {
                pipe.row(cells);
            }
        }
        pipe.header({"n", "m"});
        pipe.finish();
    }
    ASSERT_EQ(target.rows.size(), 10000u);
    for (int i = 0; i < 10000; ++i) {
        const std::vector<std::string> expected =
            i % 3 == 1 ? std::vector<std::string>{std::to_string(i), ""} : std::vector<std::string>{std::to_string(i)};
        ASSERT_EQ(target.rows[static_cast<std::size_t>(i)], expected);
    }
    EXPECT_EQ(target.rowsAtFirstHeader, 0);
    EXPECT_EQ(target.headerCalls, 2);
    EXPECT_EQ(target.names.size(), 2u);

    struct Failing : JsonRowSink {
        int rows = 0;
        void header(const std::vector<std::string>&) override {}
        void row(std::vector<std::string>&) override {
            if (++rows == 3000) throw std::runtime_error("disk full");
        }
    } failing;
    PipelinedRowSink pipe(failing);
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::string> cells{"x"};
        pipe.row(cells);
    }
    EXPECT_THROW(
        {
            try {
                pipe.finish();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disk full");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(failing.rows, 3000);
}

}  // namespace
}  // namespace gridlark
