#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/filter/filter_engine.h"
#include "core/table/table.h"

namespace gridlark {

class ByteSink;

// What the share serves: a snapshot of the table the grid shows, with what a request needs to
// read it on a server thread (the visible data columns in display order, the JSON member names,
// the column types and the filter options for `q`), all taken on the thread that owns the table.
struct ShareSource {
    TableSnapshot snapshot;
    std::vector<int> columns;
    std::vector<std::string> names;
    std::vector<DataType> types;
    FilterOptions options;
};

// One GET request: its path and the query parameters as the server decoded them.
struct ShareQuery {
    std::string path;
    std::optional<std::string> data;
    std::optional<std::string> d;
    std::optional<std::string> q;
};

struct ShareResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;  // the whole answer, unless `stream` writes it
    // Writes the table's rows as the chosen format (false: the writer failed, the transfer is to
    // end broken). Runs on the server's thread, reading only the source it captured.
    std::function<bool(ByteSink&)> stream;
};

// The answer to a request of the share: a path holding "/gridlark" (any case) serves the rows as
// CSV, or JSON / text for `data` (or `d` when `data` is absent or blank) "json" / "txt"; with a
// non-empty `q` (decoded once more) only the rows that condition keeps, found by a filter run of
// the request's own, else the shown rows in display order. Any other path answers with the
// wrong-URL text naming `port`. Errors are answered, never raised.
ShareResponse answerShareRequest(const ShareQuery& query, std::shared_ptr<const ShareSource> source, int port,
                                 const std::atomic<bool>* cancel);

// Percent-decodes `text` once ("+" stays as it is).
std::string percentDecoded(std::string_view text);

// Reads the parameters `data`, `d` and `q` of a request target ("/gridlark?q=1=77&d=json") into
// `query`: a parameter's value is everything after its first "=" up to the next "&", decoded
// once as a form value ("+" a blank, %XX its byte); the first of equal names counts.
void readShareParameters(std::string_view target, ShareQuery& query);

// Whether a request's Host header names this computer: "localhost", "127.0.0.1" or "[::1]"
// (any case), with or without a port; a request without one (HTTP/1.0) counts as such. A share
// that listens on loopback only answers only these, so that a web page cannot reach it under a
// name of its own that resolves to 127.0.0.1 (DNS rebinding).
bool shareHostAllowed(std::string_view host);

}  // namespace gridlark
