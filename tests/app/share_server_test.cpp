/*
 * Runs a ShareServer inside the test process and reads its answers with libcurl as an outside
 * client would. The source helper packs a table, its visible rows, names and types into the object
 * the server publishes, and fetch gathers status, content type and body of one request. A fetch
 * blocks the test's thread, so the server has to answer from another one.
 */
#include "app/share_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/export/json_writer.h"
#include "support/table_fixture.h"

namespace gridlark::app {
namespace {

struct Fetched {
    long status = 0;
    std::string type;
    std::string body;
    CURLcode result = CURLE_OK;
};

// libcurl calls this once for each piece of a body, so it must append, not assign. Returning
// anything but the full byte count makes libcurl abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

Fetched fetch(const std::string& url) {
    Fetched f;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
    // Ten seconds for the whole transfer, so a server that never answers fails the test instead of
    // hanging it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    f.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    // The pointer belongs to the curl handle and is null without a content type, so it is tested
    // and copied before the cleanup.
    if (type) f.type = type;
    curl_easy_cleanup(curl);
    return f;
}

std::shared_ptr<const ShareSource> source(const std::vector<std::string>& lines) {
    auto s = std::make_shared<ShareSource>();
    auto table = test::makeTable(lines);
    s->snapshot.table = table;
    s->snapshot.visible = table->filterRows();
    s->snapshot.stored = table->storedRows();
    s->snapshot.header = true;
    // The columns must be listed before the next line, which takes the member names from them.
    for (int c = 0; c < table->colCount(); ++c) s->columns.push_back(c);
    s->names = jsonMemberNames(*table, s->columns);
    s->types = columnTypes(*table);
    return s;
}

// The real server on a free loopback port, fetched with libcurl: the formats, a filter, a table
// published later, and a large body that arrives whole in chunks; stopped, it answers no more.
TEST(ShareServer, ServesTheSourceOverLoopback) {
    ShareServer server;
    server.setSource(source({"name,qty", "b,7", "a,100"}));
    // Port 0 lets the system choose, so the real number is known only from port() after start.
    ASSERT_EQ(server.start("127.0.0.1", 0), "");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    Fetched f = fetch(base + "/gridlark");
    EXPECT_EQ(f.result, CURLE_OK);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.type, "text/plain; charset=utf-8");
    EXPECT_EQ(f.body, "\"name\",\"qty\"\r\n\"b\",\"7\"\r\n\"a\",\"100\"");
    // Only the row "a,100" contains an a; the one in the heading "name" does not make the header a
    // match.
    f = fetch(base + "/gridlark?d=json&q=a");
    EXPECT_EQ(f.type, "application/json; charset=utf-8");
    EXPECT_EQ(f.body, R"([{"name":"a","qty":"100"}])");
    f = fetch(base + "/other");
    EXPECT_NE(f.body.find("URL is wrong."), std::string::npos);

    std::vector<std::string> lines{"n,text"};
    for (int i = 0; i < 50000; ++i) lines.push_back(std::to_string(i) + ",some text of row " + std::to_string(i));
    server.setSource(source(lines));
    f = fetch(base + "/gridlark?data=txt");
    EXPECT_EQ(f.result, CURLE_OK);
    // The header and 50,000 rows are 50,001 lines with breaks only between them, hence 50,000.
    EXPECT_EQ(std::count(f.body.begin(), f.body.end(), '\n'), 50000);
    EXPECT_NE(f.body.find("\"49999\"\t\"some text of row 49999\""), std::string::npos);

    server.stop();
    EXPECT_NE(fetch(base + "/gridlark").result, CURLE_OK);
}

}  // namespace
}  // namespace gridlark::app
