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
    server_->Get(R"(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        ShareQuery query;
        query.path = request.path;
        if (request.has_param("data")) query.data = request.get_param_value("data");
        if (request.has_param("d")) query.d = request.get_param_value("d");
        if (request.has_param("q")) query.q = request.get_param_value("q");
        ShareResponse answer = answerShareRequest(query, source(), port_, &stopping_);
        response.status = answer.status;
        if (!answer.stream) {
            response.set_content(answer.body, answer.contentType.c_str());
            return;
        }
        response.set_chunked_content_provider(
            answer.contentType, [stream = std::move(answer.stream)](std::size_t, httplib::DataSink& sink) {
                try {
                    ChunkSink chunks(sink);
                    if (!stream(chunks)) return false;
                    chunks.flush();
                } catch (const std::exception&) {
                    return false;  // the transfer ends without its last chunk
                }
                sink.done();
                return true;
            });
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
