#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace gridlark::test {

// A small HTTP server on 127.0.0.1 (a free port) for download tests: /ok.csv with a length,
// /chunked.csv without one, /slow.csv (ten seconds of rows), /moved → /ok.csv, anything else 404
// with an error page.
class HttpFixture {
public:
    static constexpr const char* kCsv = "id,name\n1,Anna\n2,Bao\n";

    HttpFixture() {
        server_.Get("/ok.csv",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content(kCsv, "text/csv"); });
        server_.Get("/chunked.csv", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/csv", [](std::size_t, httplib::DataSink& sink) {
                const std::string text = kCsv;
                sink.write(text.data(), text.size());
                sink.done();
                return true;
            });
        });
        // Rows for ten seconds: a download that is still running when a test stops it.
        server_.Get("/slow.csv", [](const httplib::Request&, httplib::Response& res) {
            // (Not a text type: the server would hold the rows back to compress them.)
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset == 0) sink.write("id\n", 3);
                                                 if (offset > 500 * 4) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                                 sink.write("123\n", 4);
                                                 return true;
                                             });
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok.csv"); });
        server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>not here</html>", "text/html");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~HttpFixture() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace gridlark::test
