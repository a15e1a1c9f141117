#include "app/share_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/share_fixture.h"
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

// libcurl calls this once for each piece of a body, so it must append, not assign. Returning
// anything but the full byte count makes libcurl abort the transfer.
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
    return test::shareSourceOf(test::makeTable(lines));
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

// A raw loopback connection to the share.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the share sends on `fd` until it closes the connection (or `seconds` pass).
std::string readUntilClosed(int fd, int seconds) {
    const timeval timeout{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

// Clients that connect and send nothing, send half a request, or ask for the whole table and
// read nothing hold no thread another client needs: a normal request is answered while 500 such
// clients are connected, and stopping the share ends them all at once.
TEST(ShareServer, IdleAndSlowClientsBlockNobody) {
    std::vector<std::string> lines{"n,text"};
    for (int i = 0; i < 200000; ++i) lines.push_back(std::to_string(i) + ",some text of row " + std::to_string(i));
    ShareServer server;
    server.setSource(source(lines));
    ASSERT_EQ(server.start("127.0.0.1", 0), "");
    std::vector<int> clients;
    for (int i = 0; i < 500; ++i) {
        const int fd = connectTo(server.port());
        ASSERT_GE(fd, 0) << i;
        if (i % 10 == 1) {
            const std::string half = "GET /gridlark HTTP/1.1\r\nHost: localhost";
            ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
        } else if (i % 10 == 2) {  // 50 downloads of the whole table that never read
            const std::string whole = "GET /gridlark?d=json HTTP/1.1\r\nHost: localhost\r\n\r\n";
            ASSERT_EQ(::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL), static_cast<ssize_t>(whole.size()));
        }
        clients.push_back(fd);
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the downloads fill their buffers
    for (int i = 0; i < 3; ++i) {
        const Fetched f = fetch(base + "/gridlark?q=1=199999&d=json");
        EXPECT_EQ(f.result, CURLE_OK);
        EXPECT_EQ(f.body, R"([{"n":"199999","text":"some text of row 199999"}])");
    }
    const auto stopping = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
    for (std::size_t i = 0; i < clients.size(); i += 50) {
        readUntilClosed(clients[i], 5);  // ended by the share: recv returns, it does not wait
    }
    for (const int fd : clients) ::close(fd);
}

// Requests sent one after another in one write are answered in order on the same connection;
// a malformed head is answered 400; one that names another host twice is refused.
TEST(ShareServer, PipelinedRequestsInOrder) {
    ShareServer server;
    server.setSource(source({"name,qty", "b,7", "a,100"}));
    ASSERT_EQ(server.start("127.0.0.1", 0), "");
    int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    const std::string both =
        "GET /gridlark?d=json&q=1=b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "GET /gridlark?d=json&q=1=a HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
    const std::string got = readUntilClosed(fd, 5);
    ::close(fd);
    const std::size_t first = got.find(R"({"name":"b","qty":"7"})");
    const std::size_t second = got.find(R"({"name":"a","qty":"100"})");
    ASSERT_NE(first, std::string::npos) << got;
    ASSERT_NE(second, std::string::npos) << got;
    EXPECT_LT(first, second);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u);

    for (const std::string& bad : {std::string("NOT HTTP AT ALL\r\n\r\n"),
                                   std::string("GET /gridlark HTTP/1.1\r\nHost: a\r\nHost: localhost\r\n\r\n")}) {
        fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bad.size()));
        EXPECT_EQ(readUntilClosed(fd, 5).rfind("HTTP/1.1 400 Bad Request", 0), 0u) << bad;
        ::close(fd);
    }
}

}  // namespace
}  // namespace gridlark::app
