/*
 * Reads a JSON table by running the scanner over the source with one of two row readers as event
 * handler, trying the given path, then the first array, then the root.
 */
#include "core/reading/json_reader.h"

#include "core/reading/json_row_readers.h"

namespace gridlark {

JsonReadResult readJSON(JsonScanner& scanner, JsonRowSink& sink, const JsonReadOptions& options) {
    JsonReadResult result;
    sink.parsingStarted(scanner.size());
    json_detail::TabularReader tabular(sink, options);
    json_detail::TableAndTreeReader tree(sink, options);
    JsonEventHandler& handler = options.tabular ? static_cast<JsonEventHandler&>(tabular) : tree;

    scanner.setLines(options.jsonLines || scanner.looksLikeLines());
    JsonScanner::Result found = JsonScanner::Result::NotFound;
    try {
        if (!options.path.empty()) found = scanner.scan({JsonTarget::Kind::Path, options.path}, handler);
        // A scan that ends in NotFound has forwarded no events, so the same handler can serve the
        // next attempt.
        if (found == JsonScanner::Result::NotFound && options.findArray && scanner.firstCharacter() != '[') {
            found = scanner.scan({JsonTarget::Kind::FirstArray, {}}, handler);
        }
        if (found == JsonScanner::Result::NotFound) found = scanner.scan({JsonTarget::Kind::Root, {}}, handler);
    } catch (const JsonError&) {
        // The tabular reader may still hold rows back; they reach the sink before the error goes
        // on.
        if (options.tabular) tabular.finish();
        throw;
    }
    if (found == JsonScanner::Result::Stopped) {
        result.cancelled = true;
        if (options.tabular) {
            tabular.finish();
        } else {
            tree.finishCancelled();
        }
    }
    result.rows = options.tabular ? tabular.rows() : tree.rows();
    result.isArray2D = options.tabular ? tabular.isArray2D() : tree.isArray2D();
    result.keyPath = scanner.foundPath();
    result.path = options.path.empty() ? result.keyPath : options.path;
    // Done after path is set, so only keyPath gets the suffix: an array found at "a[0]" gives
    // keyPath "a[0][]" and, with no path given, path "a[0]".
    if (scanner.foundArray() && !result.keyPath.empty() && result.keyPath.back() == ']') result.keyPath += "[]";
    return result;
}

}  // namespace gridlark
