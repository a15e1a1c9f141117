/*
 * Turns a decoded path and its parameters into an answer, either a ready body or a function that
 * writes the rows later. readShareParameters fills the query from the request target,
 * shareHostAllowed judges the Host header, and answerShareRequest picks the format and prepares
 * the stream. Filtering and export happen only when that stream is called, not while the answer is
 * built.
 */
#include "core/share/share_request.h"

#include <algorithm>
#include <stdexcept>

#include "core/export/delimited_writer.h"
#include "core/export/json_writer.h"
#include "core/export/row_sequence.h"
#include "core/types/extensions.h"

namespace gridlark {

namespace {

std::string trimmedLower(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return asciiLower(text.substr(first, last - first + 1));
}

// Gives -1 for a character that is no hex digit, which percentDecoded tests before combining two
// digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape that is cut short or has a wrong digit, such as "%4" or "%zz", is copied as it
        // stands. Decoded bytes are not looked at again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

void readShareParameters(std::string_view target, ShareQuery& query) {
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return;
    std::string_view rest = target.substr(mark + 1);
    // A fragment is dropped first, so it cannot end up in the last value.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t equals = pair.find('=');
        const auto formDecoded = [](std::string_view text) {
            std::string plain(text);
            // Plus signs must be replaced before decoding: "a+b" becomes "a b", while "1%2B1"
            // keeps its plus as "1+1".
            std::replace(plain.begin(), plain.end(), '+', ' ');
            return percentDecoded(plain);
        };
        // Without "=" the whole pair is the name and the value is empty.
        const std::string name = formDecoded(pair.substr(0, equals));
        const std::string value =
            equals == std::string_view::npos ? std::string() : formDecoded(pair.substr(equals + 1));
        std::optional<std::string>* slot = name == "data" ? &query.data
                                           : name == "d"  ? &query.d
                                           : name == "q"  ? &query.q
                                                          : nullptr;
        // A slot counts as taken once set, even to an empty value, so "data=&data=json" leaves
        // data empty.
        if (slot && !*slot) *slot = value;
    }
}

bool shareHostAllowed(std::string_view host) {
    if (host.empty()) return true;
    std::string_view name = host;
    // A closing bracket at the end means the last colon belongs to the IPv6 address: "[::1]" is
    // kept whole, while "[::1]:8080" is split into "[::1]" and "8080".
    if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos && host.back() != ']') {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        name = host.substr(0, colon);
    }
    const std::string lower = asciiLower(name);
    return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]";
}

ShareResponse answerShareRequest(const ShareQuery& query, std::shared_ptr<const ShareSource> source, int port,
                                 const std::atomic<bool>* cancel) {
    ShareResponse response;
    try {
        const std::string path = asciiLower(query.path);
        if (path.empty()) return response;
        if (path.find("/gridlark") == std::string::npos) {
            response.body =
                "URL is wrong. It may be include \"/gridlark\". Example: http://localhost:" + std::to_string(port) +
                "/gridlark?data=json";
            return response;
        }
        // A blank data falls through to d: data " " with d "JSON" gives "json". A non-blank data
        // wins even if its word is no known format.
        const std::string format =
            trimmedLower(query.data && !trimmedLower(*query.data).empty() ? *query.data : query.d.value_or(""));
        const std::string condition = query.q ? percentDecoded(*query.q) : std::string();
        if (format == "json") response.contentType = "application/json; charset=utf-8";
        // No table (the data was closed) or no visible column: still a document of the format
        // asked for, an empty JSON array for JSON.
        if (!source || !source->snapshot.table || source->columns.empty()) {
            if (format == "json") response.body = "[]";
            return response;
        }
        // The captured shared pointer keeps the source alive until the stream is gone. The cancel
        // flag is captured as a plain pointer, so it must outlive the stream.
        response.stream = [source, format, condition, cancel](ByteSink& sink) {
            Table& table = *source->snapshot.table;
            std::vector<std::int64_t> list;
            // With no condition and every row shown, a range up to the stored count replaces a
            // list of row numbers.
            const bool all = condition.empty() && source->snapshot.allRows();
            if (!condition.empty()) {
                list = runFilter(table, {}, condition, source->types, source->options, cancel).rows;
            } else if (!all) {
                list = source->snapshot.rows();
            }
            const RowSequence rows = all ? RowSequence::upTo(source->snapshot.stored) : RowSequence(list);
            if (format == "json") return exportToJSON(table, rows, source->columns, source->names, {}, nullptr, sink);
            if (format == "txt") return exportToTXT(table, rows, source->columns, {}, nullptr, sink, nullptr);
            // Any format word other than "json" and "txt", including none, ends up as CSV.
            return exportToCSV(table, rows, source->columns, {}, nullptr, sink, nullptr);
        };
    } catch (const std::exception& e) {
        // The stream is cleared so that the body counts as the answer, and the content type is set
        // back because it may already say JSON.
        response.stream = nullptr;
        response.contentType = "text/plain; charset=utf-8";
        response.body = e.what();
    }
    return response;
}

}  // namespace gridlark
