#include "app/share_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/reading/byte_source.h"
#include "core/share/http_request.h"

namespace gridlark::app {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHeadTimeout = std::chrono::seconds(10);  // for a whole request head
constexpr int kSendTimeoutSeconds = 30;                  // a client that reads nothing for this long is dropped
constexpr int kListenQueue = 1500;
constexpr std::size_t kMaxConnections = 8192;

void setBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Writes all of `bytes` to a blocking socket (false: the client is gone or stopped reading).
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// A body written to the connection as it is made: in chunks of about 64 KiB (HTTP/1.1), or as
// it stands up to the connection's end (HTTP/1.0).
class SocketSink final : public ByteSink {
public:
    SocketSink(int fd, bool chunked) : fd_(fd), chunked_(chunked) {}
    using ByteSink::write;
    void write(const void* data, std::size_t size) override {
        buffer_.append(static_cast<const char*>(data), size);
        if (buffer_.size() >= kChunk) flush();
    }
    void flush() {
        if (buffer_.empty()) return;
        if (chunked_) {
            char size[24];
            const int n = std::snprintf(size, sizeof size, "%zx\r\n", buffer_.size());
            buffer_.insert(0, size, static_cast<std::size_t>(n));
            buffer_ += "\r\n";
        }
        if (!sendAll(fd_, buffer_)) throw std::runtime_error("the client is gone");
        buffer_.clear();
    }
    bool end() { return !chunked_ || sendAll(fd_, "0\r\n\r\n"); }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    int fd_;
    bool chunked_;
    std::string buffer_;
};

}  // namespace

struct ShareServer::Shared {
    std::mutex mutex;
    std::shared_ptr<const ShareSource> source;
    std::set<int> answering;  // connections a responder owns: shut down when the share stops
    // Connections whose answer is done, with the bytes they sent beyond it, back to the loop.
    std::vector<std::pair<int, std::string>> returned;
    std::atomic<bool> stopping{false};
    std::atomic<int> responders{0};
    int maxResponders = 512;
    int port = 0;
    bool loopbackOnly = true;
    // The loop's wake-up pipe: open while anybody (a responder that ends late) may write to it.
    int wakeRead = -1, wake = -1;

    ~Shared() {
        if (wakeRead >= 0) ::close(wakeRead);
        if (wake >= 0) ::close(wake);
    }

    std::shared_ptr<const ShareSource> currentSource() {
        std::lock_guard lock(mutex);
        return source;
    }
    void wakeLoop() const {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &byte, 1);
    }
};

namespace {

// Answers one request on `fd` (blocking); false when the connection is to end.
bool answer(ShareServer::Shared& shared, int fd, const HttpHead& head) {
    const bool http10 = head.version == "HTTP/1.0";
    const auto respond = [&](int status, std::string_view type, std::string_view body) {
        std::string out = head.version + " " + std::to_string(status) + " " + reason(status) + "\r\n";
        out += "Content-Type: " + std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        if (head.close) out += "Connection: close\r\n";
        out += "\r\n";
        if (head.method != "HEAD") out += body;
        return sendAll(fd, out) && !head.close;
    };
    if (head.method != "GET" && head.method != "HEAD") return respond(405, "text/plain; charset=utf-8", "GET only.");
    if (shared.loopbackOnly && head.hasHost && !shareHostAllowed(head.host)) {
        return respond(403, "text/plain; charset=utf-8", "Forbidden: this share answers requests for localhost only.");
    }
    ShareQuery query;
    query.path = head.path;
    readShareParameters(head.target, query);
    ShareResponse response = answerShareRequest(query, shared.currentSource(), shared.port, &shared.stopping);
    if (!response.stream || head.method == "HEAD") {
        return respond(response.status, response.contentType, response.stream ? std::string_view() : response.body);
    }
    // HTTP/1.0 knows no chunks: its body ends where the connection closes.
    std::string out = head.version + " " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += http10 ? "Connection: close\r\n" : "Transfer-Encoding: chunked\r\n";
    if (!http10 && head.close) out += "Connection: close\r\n";
    out += "\r\n";
    if (!sendAll(fd, out)) return false;
    SocketSink sink(fd, !http10);
    try {
        if (!response.stream(sink)) return false;  // the transfer ends broken
        sink.flush();
    } catch (const std::exception&) {
        return false;
    }
    return sink.end() && !http10 && !head.close;
}

// A responder's thread: answers the request whose head is `head`, then any further complete
// requests in `pending`, in order; hands the connection back to the loop, or closes it.
void respond(std::shared_ptr<ShareServer::Shared> shared, int fd, HttpHead head, std::string pending) {
    setBlocking(fd, true);
    const timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    bool keep = shared->responders.load() <= shared->maxResponders
                    ? answer(*shared, fd, head)
                    : (sendAll(fd, head.version + " 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                                                  "close\r\n\r\n"),
                       false);
    while (keep && !shared->stopping) {
        std::size_t used = 0;
        const HeadStatus status = parseHttpHead(pending, head, used);
        if (status == HeadStatus::incomplete) break;
        if (status != HeadStatus::complete) {
            keep = false;
            break;
        }
        pending.erase(0, used);
        keep = answer(*shared, fd, head);
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->answering.erase(fd);
        if (keep && !shared->stopping) {
            setBlocking(fd, false);
            shared->returned.emplace_back(fd, std::move(pending));
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    } else {
        shared->wakeLoop();
    }
    --shared->responders;
}

}  // namespace

ShareServer::ShareServer() = default;

ShareServer::~ShareServer() {
    stop();
    // Responders end at their next read or write once their connection is shut down; the
    // program does not end under them (they read the tables and the encodings it frees).
    for (const std::shared_ptr<Shared>& old : retired_) {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (old->responders.load() > 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ShareServer::setSource(std::shared_ptr<const ShareSource> source) {
    std::lock_guard lock(mutex_);
    source_ = source;
    if (shared_) {
        std::lock_guard sharedLock(shared_->mutex);
        shared_->source = std::move(source);
    }
}

std::shared_ptr<const ShareSource> ShareServer::source() const {
    std::lock_guard lock(mutex_);
    return source_;
}

std::string ShareServer::start(const std::string& host, int port, int responders) {
    stop();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        return "Could not bind to " + host;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        // SO_REUSEADDR alone: a restart may take the port again at once, but a second program
        // can never listen on it beside us (SO_REUSEPORT would share the port and split the
        // requests between the two).
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kListenQueue) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        return port == 0
                   ? "Could not bind to " + host
                   : "Could not bind socket to " + host + ":" + std::to_string(port) + " (in use, or not allowed)";
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return "Could not start the share";
    }
    listen_ = fd;
    shared_ = std::make_shared<Shared>();
    shared_->wakeRead = wake[0];
    shared_->wake = wake[1];
    shared_->source = source();
    shared_->port = port_;
    shared_->maxResponders = responders;
    shared_->loopbackOnly = host == "127.0.0.1" || host == "localhost" || host == "::1";
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return {};
}

// Waits on the listening socket and on every connection that has no responder: accepts, reads
// request heads as their bytes come, drops clients whose head is late, and hands each complete
// request to a responder thread.
void ShareServer::loop() {
    struct Idle {
        int fd;
        std::string in;
        Clock::time_point deadline;
    };
    std::vector<Idle> idle;
    std::vector<pollfd> polled;
    const auto closeIdle = [](Idle& c) {
        ::close(c.fd);
        c.fd = -1;
    };
    const std::shared_ptr<Shared> shared = shared_;
    while (!shared->stopping) {
        {
            std::lock_guard lock(shared->mutex);
            for (auto& [fd, pending] : shared->returned)
                idle.push_back({fd, std::move(pending), Clock::now() + kHeadTimeout});
            shared->returned.clear();
        }
        polled.assign({{listen_, POLLIN, 0}, {shared->wakeRead, POLLIN, 0}});
        for (const Idle& c : idle) polled.push_back({c.fd, POLLIN, 0});
        // Bytes a returned connection sent already (a pipelined request) are read without waiting.
        const bool ready = std::any_of(idle.begin(), idle.end(), [](const Idle& c) { return !c.in.empty(); });
        if (::poll(polled.data(), polled.size(), ready ? 0 : 1000) < 0 && errno != EINTR) break;
        if (shared->stopping) break;
        if (polled[1].revents & POLLIN) {
            char drain[256];
            while (::read(shared->wakeRead, drain, sizeof drain) > 0) {
            }
        }
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < idle.size(); ++i) {
            Idle& c = idle[i];
            const short events = polled[i + 2].revents;
            bool gone = false;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[16384];
                for (;;) {
                    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        c.in.append(buffer, static_cast<std::size_t>(n));
                        if (c.in.size() > kMaxHeadBytes * 4) break;
                        continue;
                    }
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) gone = true;
                    break;
                }
            }
            HttpHead head;
            std::size_t used = 0;
            const HeadStatus status = c.in.empty() ? HeadStatus::incomplete : parseHttpHead(c.in, head, used);
            if (status == HeadStatus::complete) {
                const int fd = c.fd;
                c.fd = -1;
                {
                    std::lock_guard lock(shared->mutex);
                    shared->answering.insert(fd);
                }
                ++shared->responders;
                try {
                    std::thread(respond, shared, fd, std::move(head), c.in.substr(used)).detach();
                } catch (const std::system_error&) {  // no thread to be had: the client is dropped
                    std::lock_guard lock(shared->mutex);
                    shared->answering.erase(fd);
                    --shared->responders;
                    ::close(fd);
                }
                continue;
            }
            if (status == HeadStatus::malformed || status == HeadStatus::tooLarge) {
                const char* answer = status == HeadStatus::malformed
                                         ? "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                         : "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
                                           "Connection: close\r\n\r\n";
                [[maybe_unused]] const ssize_t n = ::send(c.fd, answer, std::strlen(answer), MSG_NOSIGNAL);
                closeIdle(c);
                continue;
            }
            if (gone || now > c.deadline) closeIdle(c);
        }
        idle.erase(std::remove_if(idle.begin(), idle.end(), [](const Idle& c) { return c.fd < 0; }), idle.end());
        if (polled[0].revents & POLLIN) {
            for (;;) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                if (idle.size() + static_cast<std::size_t>(shared->responders.load()) >= kMaxConnections) {
                    ::close(fd);
                    continue;
                }
                int yes = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                idle.push_back({fd, {}, now + kHeadTimeout});
            }
        }
    }
    for (Idle& c : idle) closeIdle(c);
    std::lock_guard lock(shared->mutex);
    for (auto& [fd, pending] : shared->returned) ::close(fd);
    shared->returned.clear();
}

void ShareServer::stop() {
    if (!shared_) return;
    shared_->stopping = true;
    shared_->wakeLoop();
    if (thread_.joinable()) thread_.join();
    {
        // Responders end at their next write or read; nobody waits for them.
        std::lock_guard lock(shared_->mutex);
        for (const int fd : shared_->answering) ::shutdown(fd, SHUT_RDWR);
    }
    ::close(listen_);
    listen_ = -1;
    retired_.push_back(std::move(shared_));  // its pipe closes with the last responder
    std::erase_if(retired_, [](const std::shared_ptr<Shared>& old) { return old->responders.load() == 0; });
    running_ = false;
}

}  // namespace gridlark::app
