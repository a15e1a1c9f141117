#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/share/share_request.h"

namespace httplib {
class Server;
}

namespace gridlark::app {

// The HTTP share: answers GET requests (answerShareRequest) on threads of a pool of its own,
// streaming each body in chunks as the writer produces it. Requests read the source published
// last (a snapshot: publishing another, closing the data or loading a new table never frees
// what a running request reads). A client that stops reading for 30 s is dropped; a writer
// failure ends the transfer without its last chunk, so the client sees it broken.
class ShareServer {
public:
    ShareServer();
    ~ShareServer();  // stops
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    void setSource(std::shared_ptr<const ShareSource> source);
    // Listens on `host` (127.0.0.1 keeps the data on this computer; 0.0.0.0 opens it to others)
    // and `port` (0: a free port); serves at most `threads` requests at once. Returns "" or the
    // reason it cannot listen.
    std::string start(const std::string& host, int port, int threads = 8);
    void stop();
    bool running() const { return running_; }
    int port() const { return port_; }

private:
    std::shared_ptr<const ShareSource> source() const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::shared_ptr<const ShareSource> source_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    int port_ = 0;
};

}  // namespace gridlark::app
