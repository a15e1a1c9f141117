#pragma once

#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace gridlark::test {

// `text` as gzip members of at most `piece` bytes of text each, one after another.
inline std::string gzipped(const std::string& text, std::size_t piece) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        const std::string part = text.substr(at, piece);
        std::string member(deflateBound(&z, static_cast<uLong>(part.size())) + 32, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
        z.avail_in = static_cast<uInt>(part.size());
        z.next_out = reinterpret_cast<Bytef*>(member.data());
        z.avail_out = static_cast<uInt>(member.size());
        deflate(&z, Z_FINISH);
        member.resize(z.total_out);
        deflateEnd(&z);
        out += member;
    }
    return out;
}

// A small HTTP server on 127.0.0.1 (a free port) for download tests: /ok.csv with a length,
// /chunked.csv without one, /slow.csv (ten seconds of rows), /moved → /ok.csv, /gzip.csv (the
// rows gzip-encoded, in three members), /cut-gzip.csv (the same cut short), /silent (accepts and
// sends nothing until the fixture ends), anything else 404 with an error page.
class HttpFixture {
public:
    static constexpr const char* kCsv = "id,name\n1,Anna\n2,Bao\n";
    // Rows of the gzip answers.
    static std::string longCsv() {
        std::string text = "id,name\n";
        for (int i = 0; i < 10000; ++i) text += std::to_string(i) + ",name " + std::to_string(i * 7919 % 10007) + "\n";
        return text;
    }

    HttpFixture() {
        // (Not a text type: the server would compress it once more.)
        server_.Get("/gzip.csv", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzipped(longCsv(), 60000), "application/octet-stream");
        });
        server_.Get("/cut-gzip.csv", [](const httplib::Request&, httplib::Response& res) {
            const std::string whole = gzipped(longCsv(), 1 << 30);
            res.set_header("Content-Encoding", "gzip");
            res.set_content(whole.substr(0, whole.size() / 2), "application/octet-stream");
        });
        server_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, std::chrono::seconds(20), [this] { return ending_; });
            res.set_content(kCsv, "application/octet-stream");
        });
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
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        released_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool ending_ = false;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace gridlark::test
