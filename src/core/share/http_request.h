#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gridlark {

// The head of one HTTP request as the share reads it: the request line and the two headers it
// acts on. Everything else a client sends in the head is read past.
struct HttpHead {
    std::string method;   // as sent ("GET")
    std::string target;   // as sent ("/gridlark?q=a%20b")
    std::string path;     // the target before "?", percent-decoded once
    std::string version;  // "HTTP/1.1", "HTTP/1.0"
    std::string host;     // the Host header, trimmed (empty: none)
    bool hasHost = false;
    bool close = false;  // the connection ends after the answer (HTTP/1.0, or "Connection: close")
};

enum class HeadStatus {
    incomplete,  // more bytes are needed
    complete,    // `head` holds the request; its head took `used` bytes
    malformed,   // not HTTP: answer 400 and close
    tooLarge,    // a head beyond kMaxHeadBytes: answer 431 and close
};

// Heads longer than this are refused, so that a client cannot make the share hold any amount.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;

// Reads the head at the start of `bytes` (a request's line and headers up to the empty line;
// bare LF line ends are taken too). Requests sent one after another in one write are read one
// at a time: the next starts at `used`.
HeadStatus parseHttpHead(std::string_view bytes, HttpHead& head, std::size_t& used);

}  // namespace gridlark
