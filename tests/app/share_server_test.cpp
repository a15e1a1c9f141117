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
    std::string headers;
    CURLcode result = CURLE_OK;
};

std::size_t append(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// With `host`, the request names that host; with `http10`, it is an HTTP/1.0 request.
Fetched fetch(const std::string& url, const char* host = nullptr, bool http10 = false) {
    Fetched f;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_slist* headers = nullptr;
    if (host) {
        headers = curl_slist_append(headers, (std::string("Host: ") + host).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    if (http10) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f.headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    f.result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type) f.type = type;
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return f;
}

std::shared_ptr<const ShareSource> source(const std::vector<std::string>& lines) {
    auto s = std::make_shared<ShareSource>();
    auto table = test::makeTable(lines);
    s->snapshot.table = table;
    s->snapshot.visible = table->filterRows();
    s->snapshot.stored = table->storedRows();
    s->snapshot.header = true;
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
    ASSERT_EQ(server.start("127.0.0.1", 0), "");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    Fetched f = fetch(base + "/gridlark");
    EXPECT_EQ(f.result, CURLE_OK);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.type, "text/plain; charset=utf-8");
    EXPECT_EQ(f.body, "\"name\",\"qty\"\r\n\"b\",\"7\"\r\n\"a\",\"100\"");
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
    EXPECT_EQ(std::count(f.body.begin(), f.body.end(), '\n'), 50000);
    EXPECT_NE(f.body.find("\"49999\"\t\"some text of row 49999\""), std::string::npos);

    server.stop();
    EXPECT_NE(fetch(base + "/gridlark").result, CURLE_OK);
}

// Listening on loopback, the share answers only requests that name this computer: a web page
// that makes the browser ask 127.0.0.1 under a name of its own (DNS rebinding) is refused. A
// condition holding "=" reaches the filter whole; an HTTP/1.0 client gets no chunked framing.
TEST(ShareServer, AnswersThisComputerOnlyAndEveryClientInItsOwnTerms) {
    ShareServer server;
    server.setSource(source({"name,qty", "b,7", "a,100"}));
    ASSERT_EQ(server.start("127.0.0.1", 0), "");
    const std::string port = std::to_string(server.port());
    const std::string base = "http://127.0.0.1:" + port;
    for (const std::string& host : {"localhost:" + port, "127.0.0.1:" + port, std::string("LOCALHOST")}) {
        EXPECT_EQ(fetch(base + "/gridlark?d=json", host.c_str()).status, 200) << host;
    }
    for (const std::string& host : {"attacker.example:" + port, std::string("127.0.0.1.attacker.example")}) {
        const Fetched f = fetch(base + "/gridlark?d=json", host.c_str());
        EXPECT_EQ(f.status, 403) << host;
        EXPECT_EQ(f.body.find("100"), std::string::npos);
    }
    EXPECT_EQ(fetch(base + "/gridlark?d=json&q=1=7").body, "[]");  // no name is 7 (the search "7" finds b)
    EXPECT_EQ(fetch(base + "/gridlark?q=2=7&d=json").body, R"([{"name":"b","qty":"7"}])");

    const Fetched old = fetch(base + "/gridlark?d=json", nullptr, true);
    EXPECT_EQ(old.result, CURLE_OK);
    EXPECT_EQ(old.body, R"([{"name":"b","qty":"7"},{"name":"a","qty":"100"}])");
    EXPECT_EQ(old.headers.find("chunked"), std::string::npos) << old.headers;
    EXPECT_NE(fetch(base + "/gridlark?d=json").headers.find("Transfer-Encoding: chunked"), std::string::npos);

    // Opened to other computers, any name is answered.
    server.stop();
    ASSERT_EQ(server.start("0.0.0.0", 0), "");
    EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/gridlark", "data.example").status, 200);
}

}  // namespace
}  // namespace gridlark::app
