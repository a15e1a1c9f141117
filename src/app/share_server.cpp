#include "app/share_server.h"

#include <httplib.h>

#include <chrono>

#include "core/reading/byte_source.h"

namespace gridlark::app {

namespace {

// Hands the writer's bytes to the connection in chunks of about 64 KiB.
class ChunkSink final : public ByteSink {
public:
    explicit ChunkSink(httplib::DataSink& sink) : sink_(sink) {}
    using ByteSink::write;
    void write(const void* data, std::size_t size) override {
        buffer_.append(static_cast<const char*>(data), size);
        if (buffer_.size() >= kChunk) flush();
    }
    void flush() {
        if (buffer_.empty()) return;
        if (!sink_.write(buffer_.data(), buffer_.size())) throw std::runtime_error("the client is gone");
        buffer_.clear();
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    httplib::DataSink& sink_;
    std::string buffer_;
};

// Writes a streamed answer to the connection; a writer that fails, or a client that is gone,
// ends the transfer broken (without its last chunk, or short of its end).
httplib::ContentProviderWithoutLength providerOf(std::function<bool(ByteSink&)> stream) {
    return [stream = std::move(stream)](std::size_t, httplib::DataSink& sink) {
        try {
            ChunkSink chunks(sink);
            if (!stream(chunks)) return false;
            chunks.flush();
        } catch (const std::exception&) {
            return false;
        }
        sink.done();
        return true;
    };
}

}  // namespace

ShareServer::ShareServer() = default;

ShareServer::~ShareServer() { stop(); }

void ShareServer::setSource(std::shared_ptr<const ShareSource> source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

std::shared_ptr<const ShareSource> ShareServer::source() const {
    std::lock_guard lock(mutex_);
    return source_;
}

std::string ShareServer::start(const std::string& host, int port, int threads) {
    stop();
    server_ = std::make_unique<httplib::Server>();
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    // SO_REUSEADDR alone: a restart may take the port again at once, but a second program can
    // never listen on it beside us (the library's default also allows SO_REUSEPORT, which would
    // share the port and split the requests between the two).
    server_->set_socket_options([](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
    server_->set_read_timeout(30, 0);
    server_->set_write_timeout(30, 0);
    // Listening on loopback keeps the data on this computer only if requests made under a
    // foreign host name (a web page's, resolved to 127.0.0.1) are refused.
    const bool loopbackOnly = host == "127.0.0.1" || host == "localhost" || host == "::1";
    server_->Get(R"(.*)", [this, loopbackOnly](const httplib::Request& request, httplib::Response& response) {
        if (loopbackOnly && !shareHostAllowed(request.get_header_value("Host"))) {
            response.status = 403;
            response.set_content("Forbidden: this share answers requests for localhost only.",
                                 "text/plain; charset=utf-8");
            return;
        }
        ShareQuery query;
        query.path = request.path;
        readShareParameters(request.target, query);
        ShareResponse answer = answerShareRequest(query, source(), port_, &stopping_);
        response.status = answer.status;
        if (!answer.stream) {
            response.set_content(answer.body, answer.contentType.c_str());
            return;
        }
        // HTTP/1.0 knows no chunks: its body ends where the connection closes.
        if (request.version == "HTTP/1.0") {
            response.set_content_provider(answer.contentType, providerOf(std::move(answer.stream)));
            return;
        }
        response.set_chunked_content_provider(answer.contentType, providerOf(std::move(answer.stream)));
    });
    stopping_ = false;
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
        if (port_ <= 0) return "Could not bind to " + host;
    } else if (server_->bind_to_port(host, port)) {
        port_ = port;
    } else {
        return "Could not bind socket to " + host + ":" + std::to_string(port) + " (in use, or not allowed)";
    }
    running_ = true;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Until the listening loop runs, the library's stop() would not reach it (and stopping would
    // wait for a loop that never ends): start returns once it runs.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

void ShareServer::stop() {
    if (!server_) return;
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    running_ = false;
}

}  // namespace gridlark::app
