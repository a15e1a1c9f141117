#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/share/share_request.h"

namespace gridlark::app {

// The HTTP share: answers GET requests (answerShareRequest). One thread waits on every
// connection at once and reads the requests' heads as their bytes come (a client that sends no
// complete head within 10 s is dropped), so idle or slow clients hold no thread; each complete
// request is answered on a thread of its own, which streams the body as the writer produces it
// (chunked for HTTP/1.1, up to the connection's end for HTTP/1.0) and takes further requests
// the client sent in the same write, in order. A client that stops reading for 30 s is dropped;
// a writer failure ends the transfer without its last chunk, so the client sees it broken.
// Requests read the source published last (a snapshot: publishing another, closing the data or
// loading a new table never frees what a running request reads).
class ShareServer {
public:
    ShareServer();
    ~ShareServer();  // stops, and waits for the responders that are still ending
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    void setSource(std::shared_ptr<const ShareSource> source);
    // Listens on `host` (127.0.0.1 keeps the data on this computer, and then only requests that
    // name this computer are answered; 0.0.0.0 opens it to others) and `port` (0: a free port),
    // with a listen queue of 1500; answers at most `responders` requests at once (later ones
    // get 503 until one ends). Returns "" or the reason it cannot listen.
    std::string start(const std::string& host, int port, int responders = 512);
    // Stops listening and ends every connection at once; never waits for a client.
    void stop();
    bool running() const { return running_; }
    int port() const { return port_; }

    struct Shared;  // what the connections' threads share with the server (see the source)

private:
    std::shared_ptr<const ShareSource> source() const;
    void loop();

    std::shared_ptr<Shared> shared_;
    std::vector<std::shared_ptr<Shared>> retired_;  // stopped, with responders that may still run
    std::thread thread_;
    mutable std::mutex mutex_;
    std::shared_ptr<const ShareSource> source_;
    std::atomic<bool> running_{false};
    int port_ = 0;
    int listen_ = -1;
};

}  // namespace gridlark::app
