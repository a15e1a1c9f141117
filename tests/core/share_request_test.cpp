/*
 * Checks how a share request is answered, from the parameters in its target to the content type
 * and body sent back. One test hands ready-made queries to the answering function over a small
 * in-memory table; the others cover percent decoding, reading data, d and q out of a target, and
 * which host names are accepted. The sample table is built anew for each query, so no case can
 * affect the next.
 */
#include "core/share/share_request.h"

#include <gtest/gtest.h>

#include "core/export/json_writer.h"
#include "core/reading/byte_source.h"
#include "support/table_fixture.h"

namespace gridlark {
namespace {

// The sample served: grid columns 0 No., 1 name, 2 qty; the grid sorted by qty descending.
std::shared_ptr<const ShareSource> sample(bool sorted) {
    auto source = std::make_shared<ShareSource>();
    auto table = test::makeTable({"name,qty", "b,7", "a,100", "c,5"});
    // Counted in grid columns, where No. takes 0, so 2 is qty. The JSON cases still expect its
    // values as quoted strings.
    table->setDataType(2, DataType::dtDouble);
    source->snapshot.table = table;
    source->snapshot.visible = table->filterRows();
    source->snapshot.stored = table->storedRows();
    source->snapshot.header = true;
    // Each entry is a stored row, with the header line as 0: {2, 1, 3} shows a,100, then b,7, then
    // c,5. Unsorted samples leave the pointer null.
    if (sorted)
        source->snapshot.sortOrder =
            std::make_shared<const std::vector<std::int64_t>>(std::vector<std::int64_t>{2, 1, 3});
    // Counted in data columns, without No., so 0 is name and 1 is qty. This must be set before the
    // member names are made from it.
    source->columns = {0, 1};
    source->names = jsonMemberNames(*table, source->columns);
    source->types = columnTypes(*table);
    return source;
}

struct Answer {
    std::string type;
    std::string body;
};

Answer ask(const ShareQuery& query, bool sorted = false) {
    // The port reappears in the example address of the wrong-URL text, so the two must change
    // together.
    const ShareResponse r = answerShareRequest(query, sample(sorted), 8081, nullptr);
    EXPECT_EQ(r.status, 200);
    Answer a{r.contentType, r.body};
    // An answer may come as a stream instead of a ready body; draining it here lets the cases
    // compare both kinds as one string.
    if (r.stream) {
        StringSink sink;
        EXPECT_TRUE(r.stream(sink));
        a.body = sink.bytes;
    }
    return a;
}

TEST(ShareRequest, FormatsPathsAndRows) {
    const std::string text = "text/plain; charset=utf-8";
    const std::string json = "application/json; charset=utf-8";
    const std::string csv = "\"name\",\"qty\"\r\n\"b\",\"7\"\r\n\"a\",\"100\"\r\n\"c\",\"5\"";
    const std::string sortedCsv = "\"name\",\"qty\"\r\n\"a\",\"100\"\r\n\"b\",\"7\"\r\n\"c\",\"5\"";
    const std::string wrong =
        "URL is wrong. It may be include \"/gridlark\". Example: http://localhost:8081/gridlark?data=json";
    // Query members are path, data, d and q. In the case with q "2%3E6", decoding gives 2>6, which
    // keeps qty 7 and 100 and drops 5. The expected rows are then in stored order, b before a,
    // even though that grid is sorted; without a condition the sorted order is expected.
    const struct {
        const char* what;
        ShareQuery query;
        bool sorted;
        std::string type, body;
    } cases[] = {
        {"no query: CSV", {"/gridlark", {}, {}, {}}, false, text, csv},
        {"?data=TXT: text",
         {"/gridlark", "TXT", {}, {}},
         false,
         text,
         "\"name\"\t\"qty\"\r\n\"b\"\t\"7\"\r\n\"a\"\t\"100\"\r\n\"c\"\t\"5\""},
        {"?d=json",
         {"/GridLark/x", {}, "json", {}},
         false,
         json,
         R"([{"name":"b","qty":"7"},{"name":"a","qty":"100"},{"name":"c","qty":"5"}])"},
        {"?data=xml: CSV", {"/gridlark", "xml", {}, {}}, false, text, csv},
        {"?data=&d=json: a blank data falls back to d",
         {"/gridlark", " ", " JSON ", {}},
         false,
         json,
         R"([{"name":"b","qty":"7"},{"name":"a","qty":"100"},{"name":"c","qty":"5"}])"},
        {"/ : the wrong-URL text", {"/", {}, {}, {}}, false, text, wrong},
        {"an empty path: nothing", {"", {}, {}, {}}, false, text, ""},
        {"?q= empty: the shown rows", {"/gridlark", {}, {}, ""}, true, text, sortedCsv},
        {"a sorted grid in display order", {"/gridlark", {}, {}, {}}, true, text, sortedCsv},
        {"q with a condition, decoded once more",
         {"/gridlark", {}, "txt", "2%3E6"},
         true,
         text,
         "\"name\"\t\"qty\"\r\n\"b\"\t\"7\"\r\n\"a\"\t\"100\""},
        {"q over every column", {"/gridlark", {}, {}, "c"}, false, text, "\"name\",\"qty\"\r\n\"c\",\"5\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = ask(c.query, c.sorted);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.body, c.body);
    }
    // Nothing shared (the data was closed): JSON is still a document, the empty array.
    const ShareResponse none = answerShareRequest({"/gridlark", {}, "json", {}}, nullptr, 8081, nullptr);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.contentType, json);
    EXPECT_FALSE(none.stream);
    EXPECT_EQ(none.body, "[]");
    // With no source, the default CSV answer is an empty body, not a header line.
    EXPECT_EQ(answerShareRequest({"/gridlark", {}, {}, {}}, nullptr, 8081, nullptr).body, "");
}

// Hex digits work in either case, and an incomplete or invalid escape stays as written. A plus
// also stays here; only reading the target's parameters turns it into a space.
TEST(ShareRequest, PercentDecoding) {
    EXPECT_EQ(percentDecoded("a%20b%3e%3D1"), "a b>=1");
    EXPECT_EQ(percentDecoded("100%"), "100%");
    EXPECT_EQ(percentDecoded("%zz%4"), "%zz%4");
    EXPECT_EQ(percentDecoded("a+b"), "a+b");
}

// A parameter's value is everything after its first "=" up to the next "&", as browsers and
// scripts send them.
TEST(ShareRequest, ParametersOfTheTarget) {
    const struct {
        const char* target;
        // Unset means the parameter is absent, while an empty string means it was given without a
        // value, as in "data=" or a bare "q".
        std::optional<std::string> data, d, q;
    } cases[] = {
        {"/gridlark?q=1=77", {}, {}, "1=77"},
        {"/gridlark?q=3>=990&d=json", {}, "json", "3>=990"},
        {"/gridlark?d=json&q=3%3E%3D990", {}, "json", "3>=990"},
        {"/gridlark?q=a+b%2Bc", {}, {}, "a b+c"},
        {"/gridlark?q=%253D", {}, {}, "%3D"},  // decoded once here, once more by the answer
        {"/gridlark?q", {}, {}, ""},
        {"/gridlark?q=x&q=y", {}, {}, "x"},
        {"/gridlark?data=&d=txt&other=1", "", "txt", {}},
        {"/gridlark?&&d=csv&", {}, "csv", {}},
        {"/gridlark?q=a#b=c", {}, {}, "a"},
        {"/gridlark", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // A fresh query for each target, so a value from the case before can't pass for a
        // parameter that is absent.
        ShareQuery query;
        readShareParameters(c.target, query);
        EXPECT_EQ(query.data, c.data);
        EXPECT_EQ(query.d, c.d);
        EXPECT_EQ(query.q, c.q);
    }
}

// The whole name must match, ignoring case, with an optional port made of digits. A longer name
// that merely begins with an accepted one is refused, as is a colon with no port; an empty host is
// accepted.
TEST(ShareRequest, HostsOfThisComputer) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},
        {"LocalHost:8081", true},
        {"127.0.0.1", true},
        {"127.0.0.1:18400", true},
        {"[::1]", true},
        {"[::1]:8081", true},
        {"", true},
        {"evil.example", false},
        {"evil.example:8081", false},
        {"localhost.evil", false},
        {"127.0.0.1.nip.io", false},
        {"localhost:80x", false},
        {"127.0.0.2", false},
        {"[::1]x", false},
        {"localhost:", false},
    };
    for (const auto& [host, allowed] : cases) EXPECT_EQ(shareHostAllowed(host), allowed) << host;
}

}  // namespace
}  // namespace gridlark
