/*
 * Splits the raw bytes of a connection into one request head at a time. The parser first looks for
 * the empty line that ends the head and only then reads the lines before it, so a partial head
 * leaves both output arguments untouched. The request line goes through strict checks, and the
 * decoded path comes from percentDecoded. A caller reads the head only when the result is
 * complete, since a malformed one may have filled part of it.
 */
#include "core/share/http_request.h"

#include "core/share/share_request.h"
#include "core/types/cell_values.h"
#include "core/types/extensions.h"

namespace gridlark {

namespace {

// Accepts only bytes 33 to 126, so blanks, control characters, DEL and non-ASCII bytes are
// refused, as is empty text.
bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127) return false;
    }
    return true;
}

}  // namespace

HeadStatus parseHttpHead(std::string_view bytes, HttpHead& head, std::size_t& used) {
    // Blank lines before a request are allowed (RFC 9112, 2.2).
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n')) ++start;
    std::size_t end = std::string_view::npos;
    std::size_t after = 0;
    // Each LF is tested for an empty line right behind it. For "GET / HTTP/1.1\r\n\r\n" the LF at
    // 15 matches, giving end 15 and after 18; the CR at 14 is stripped later with its line.
    for (std::size_t i = bytes.find('\n', start); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            end = i;
            after = i + 2;
            break;
        }
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
            end = i;
            after = i + 3;
            break;
        }
    }
    if (end == std::string_view::npos) {
        return bytes.size() - start > kMaxHeadBytes ? HeadStatus::tooLarge : HeadStatus::incomplete;
    }
    // A complete head can arrive in a single read, so the limit is needed here as well.
    if (after - start > kMaxHeadBytes) return HeadStatus::tooLarge;
    head = HttpHead{};
    std::string_view rest = bytes.substr(start, end - start);
    bool first = true;
    while (!rest.empty() || first) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            first = false;
            const std::size_t a = line.find(' ');
            const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            // Exactly two blanks must separate the three parts; a missing or an extra one is
            // refused.
            if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) {
                return HeadStatus::malformed;
            }
            const std::string_view method = line.substr(0, a), target = line.substr(a + 1, b - a - 1),
                                   version = line.substr(b + 1);
            if (!isToken(method) || !isToken(target) || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
                return HeadStatus::malformed;
            }
            head.method = method;
            head.target = target;
            head.version = version;
            // The cut at "?" comes before decoding, so an encoded "%3F" stays part of the path.
            head.path = percentDecoded(target.substr(0, target.find('?')));
            head.close = version == "HTTP/1.0";
            continue;
        }
        const std::size_t colon = line.find(':');
        // A blank before the colon or at the start of the line (a folded header) fails the token
        // check.
        if (colon == std::string_view::npos || colon == 0 || !isToken(line.substr(0, colon))) {
            return HeadStatus::malformed;
        }
        const std::string name = asciiLower(line.substr(0, colon));
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        if (name == "host") {
            if (head.hasHost) return HeadStatus::malformed;  // two Host headers (RFC 9112, 3.2)
            head.hasHost = true;
            head.host = value;
        } else if (name == "connection") {
            const std::string lower = asciiLower(value);
            if (lower.find("close") != std::string::npos) head.close = true;
        }
    }
    used = after;
    return HeadStatus::complete;
}

}  // namespace gridlark
