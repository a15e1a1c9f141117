// gridlark-cli: the Gridlark engine without a window — loads files as one table exactly as the
// program does, filters or searches them, and writes the visible table as CSV, TXT or JSON.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/share_server.h"
#include "core/export/delimited_writer.h"
#include "core/export/export_file.h"
#include "core/export/file_sink.h"
#include "core/export/json_writer.h"
#include "core/export/row_sequence.h"
#include "core/export/xlsx_writer.h"
#include "core/filter/filter_engine.h"
#include "core/filter/row_order.h"
#include "core/json_tree/json_document.h"
#include "core/json_tree/json_tree.h"
#include "core/net/url_download.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/encoding_services.h"
#include "core/reading/file_mapping.h"
#include "core/reading/json_reader.h"
#include "core/reading/preamble.h"
#include "core/reading/text_file.h"
#include "core/table/detection.h"
#include "core/table/load_sources.h"
#include "core/table/row_parser.h"
#include "core/table/table.h"
#include "core/types/choices.h"
#include "core/types/extensions.h"
#include "core/util/failure_text.h"
#include "core/util/recent_list.h"

#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace {

using namespace gridlark;

// A command line becomes one table and then one output: main() answers help and version, parse()
// turns the arguments into Options, and run() takes these through load(), the filter, the sort and
// the writer. The order matters, since filter and sort read the column types that load() detects,
// and the sort works on the rows the filter left. Two paths branch off: the tree view bypasses the
// table altogether, and serving replaces the writing. Bad arguments travel as UsageError and give
// exit code 2, other failures as standard exceptions and give 1. File output goes through
// writeOutput(), which shares the temporary name with the signal handler.
constexpr const char* kUsage =
    "Usage: gridlark-cli [OPTIONS] FILE...\n"
    "\n"
    "Loads CSV, TXT and JSON files as one table, as the Gridlark desktop program does (further\n"
    "files appended, their first line dropped, JSON rows matched by position), applies a filter\n"
    "or a search, and writes the visible table to standard output or a file.\n"
    "\n"
    "Options:\n"
    "  --encoding E        encoding of the first file: a code page number or a name of the encoding\n"
    "                      list (further files go by their byte-order mark, else UTF-8)\n"
    "  --type T            json, csv or txt: how the first file is read, whatever its name and\n"
    "                      content (default: .json/.jsonl/.ndjson names and JSON content are JSON)\n"
    "  --separator S       comma, semicolon, tab, space, none, one character, or #N\n"
    "  --no-header         the first line is data\n"
    "  --no-order-column   no \"No.\" column (filter column numbers shift by one)\n"
    "  --file-column       add the file-name column; --full-path with full paths\n"
    "  --detect N          8, 200, all or none (data-type detection depth)\n"
    "  --date-format F     date pattern such as dd/mm/yyyy\n"
    "  --decimal point|comma\n"
    "  --json-view V       tabular (default), table-tree, or tree: the first file as the tree\n"
    "                      viewer indexes it, written back as compact JSON (numbers as written,\n"
    "                      members in order); with --info its node count, build time and memory\n"
    "  --tree-path P       with --json-view tree: only the node at P (a.b[2].c), as the viewer's\n"
    "                      copy gives it ({\"c\":...} for a member, [...] for an element)\n"
    "  --json-path P       path of the JSON table, such as data.items or data[2]\n"
    "  --find-array        look for the first array when no path is given or found\n"
    "  --filter C=TEXT     text of the filter box of grid column C (repeatable)\n"
    "  --search TEXT       search text (takes precedence over --filter)\n"
    "  --remove-accents    accent-insensitive matching of Vietnamese letters\n"
    "  --sort C[:desc],... sort the visible rows by grid column C (then by the next key for ties);\n"
    "                      TEXT columns by lower-cased text, others by value; 0 is file order\n"
    "  --columns C,C,...   visible grid columns in this order (default all)\n"
    "  --format F          csv (default), txt, json, json2d, xlsx (a workbook: needs -o; at most\n"
    "                      1,048,576 rows, the rest reported on standard error)\n"
    "  --out-encoding E    output encoding, written with its byte-order mark (default UTF-8 without)\n"
    "  -o FILE             output file (written under a temporary name, renamed on success; a\n"
    "                      device or pipe such as /dev/null is written straight)\n"
    "  --serve PORT        serve the visible table over HTTP as the program's share does\n"
    "                      (http://127.0.0.1:PORT/gridlark?d=csv|json|txt&q=CONDITION) until Ctrl+C\n"
    "  --bind ADDRESS      the address to serve on (default 127.0.0.1; 0.0.0.0 opens it to others)\n"
    "  --info              print rows, columns, each field and its type, and the encoding\n"
    "  --stats             print load, full-pass, filter and write times, rows in and out and\n"
    "                      peak resident memory to standard error\n"
    "  --help, --version\n";

// Not derived from std::exception, so that main() can tell a wrong command line (exit code 2, with
// a hint at --help) from a failure while working (exit code 1). run() throws it too, for column
// numbers that can only be checked once the table is loaded.
struct UsageError {
    std::string message;
};

// A whole number argument (digits, within int's range), or a usage error saying `usage`.
int numberArg(const std::string& text, const std::string& usage) {
    // The whole text has to be consumed: "12" gives 12, while "12x" stops early and an overlong
    // number reports a range error, and both are refused. The sign is tested apart because
    // from_chars would accept a leading minus; callers therefore never get a negative number.
    int n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || text[0] == '-' || text[0] == '+' || error != std::errc() || end != text.data() + text.size())
        throw UsageError{usage};
    return n;
}

// Digits alone are taken as a code page number, everything else as a name compared without regard
// to case. The result is a code page in both cases, and unknown input ends in a UsageError rather
// than in a default.
int codePageOf(const std::string& text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int codePage = numberArg(text, "an encoding is a code page number or a name of the encoding list");
        // A code page neither the encoding list nor ICU knows would be read as something else.
        if (!encodingForCodePage(codePage)) throw UsageError{"code page " + text + " is not known"};
        return codePage;
    }
    for (const EncodingRow& row : kEncodingTable) {
        // Rows of the list without a name are passed over, so they can be chosen by number only.
        if (row.name[0] != 0 && equalsIgnoreCase(row.name, text)) return row.codePage;
    }
    throw UsageError{"unknown encoding '" + text + "'"};
}

// Gives the separator as its byte value, with 0 for "none"; parse() derives hasSeparator from that
// 0. The words are tried first, so a custom separator is only what none of them matches.
std::uint8_t separatorOf(const std::string& text) {
    const std::string s = asciiLower(text);
    if (s == "comma") return 44;
    if (s == "semicolon") return 59;
    if (s == "tab") return 9;
    if (s == "space") return 32;
    if (s == "none") return 0;
    // Takes the text as typed, not the lower-cased copy, so that a letter used as separator keeps
    // its case.
    if (const auto custom = parseCustomSeparator(text)) return *custom;
    throw UsageError{"invalid separator '" + text + "'"};
}

// What the command line asked for, filled by parse() and only read afterwards. Column numbers in
// filters, columns and sort are grid columns as typed; whether they exist is checked in run(),
// when the table is known.
struct Options {
    std::vector<std::string> files;
    DataInfo info;
    int encoding = kNoEncoding;
    // Tells a chosen separator from the default one, so that the tab default for text files does
    // not replace an explicit choice, "none" included.
    bool separatorGiven = false;
    std::vector<std::pair<int, std::string>> filters;
    std::string search;
    bool removeAccents = false;
    std::vector<int> columns;
    std::vector<SortKey> sort;
    std::string format = "csv";
    // Negative means no encoding was asked for; the writer then gets no encoding and writes no
    // byte-order mark.
    int outEncoding = -1;
    std::string output;
    int serve = -1;  // the share's port; -1: no serving
    std::string bind = "127.0.0.1";
    // The --info switch; the underscore keeps it apart from the load options in info.
    bool info_ = false;
    SourceType sourceType = SourceType::stUnknown;  // --type
    bool stats = false;
    std::string treePath;
    // Kept beside treePath so that a path that was given counts as given whatever its text is.
    bool hasTreePath = false;
};

// Seconds since `from`.
double since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Seconds for each stage, printed by printStats(). A stage that did not run stays at 0, such as
// the sort without --sort.
struct Timings {
    double load = 0;      // reading every source into the table
    double fullPass = 0;  // splitting every row and detecting the data types
    double filter = 0;
    double sort = 0;
    double write = 0;
};

// Reads the arguments from left to right, so a later option overrides an earlier one, while files,
// filters, columns and sort keys add up. Checks that involve several options stand after the loop,
// because their order on the command line is free.
Options parse(int argc, char** argv) {
    Options o;
    // Takes the next argument as the option's value and moves the loop's index past it. The value
    // may itself begin with a dash: "--search -5" searches for "-5".
    const auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) throw UsageError{std::string("option ") + argv[i] + " needs a value"};
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--encoding") {
            o.encoding = codePageOf(value(i));
        } else if (a == "--separator") {
            o.info.separator = separatorOf(value(i));
            o.info.hasSeparator = o.info.separator != 0;
            o.separatorGiven = true;
        } else if (a == "--no-header") {
            o.info.hasHeaderRow = false;
        } else if (a == "--no-order-column") {
            o.info.addColumnOrder = false;
        } else if (a == "--file-column") {
            o.info.addColumnFileName = true;
        } else if (a == "--full-path") {
            o.info.addColumnFileName = true;
            o.info.fullPath = true;
        } else if (a == "--detect") {
            const std::string d = value(i);
            // -1 stands for all rows and 0 for no detection, as load() reads them; -2 is only a
            // mark for an unknown word and is refused on the next line.
            o.info.topRowDetectData = d == "all" ? -1 : d == "none" ? 0 : d == "8" ? 8 : d == "200" ? 200 : -2;
            if (o.info.topRowDetectData == -2) throw UsageError{"--detect takes 8, 200, all or none"};
        } else if (a == "--date-format") {
            o.info.dateFormat = value(i);
        } else if (a == "--decimal") {
            const std::string d = value(i);
            if (d != "point" && d != "comma") throw UsageError{"--decimal takes point or comma"};
            o.info.decimal = d == "comma" ? 44 : 46;
        } else if (a == "--type") {
            const std::string t = value(i);
            if (t != "json" && t != "csv" && t != "txt") throw UsageError{"--type takes json, csv or txt"};
            o.sourceType = t == "json" ? SourceType::stJSON : t == "csv" ? SourceType::stCSV : SourceType::stTXT;
        } else if (a == "--json-view") {
            const std::string v = value(i);
            if (v != "tabular" && v != "table-tree" && v != "tree")
                throw UsageError{"--json-view takes tabular, table-tree or tree"};
            o.info.setJSONViewType(v == "tabular" ? JSONViewType::jvTabular
                                   : v == "tree"  ? JSONViewType::jvTree
                                                  : JSONViewType::jvTableAndTree);
        } else if (a == "--tree-path") {
            o.treePath = value(i);
            o.hasTreePath = true;
        } else if (a == "--json-path") {
            o.info.jsonKeyPath = value(i);
        } else if (a == "--find-array") {
            o.info.autoFindArrayJSON = true;
        } else if (a == "--filter") {
            const std::string f = value(i);
            // Only the first equals sign divides: "2=a=b" is the text "a=b" for column 2. A
            // missing column number is refused, an empty text after the sign is not.
            const std::size_t eq = f.find('=');
            if (eq == std::string::npos || eq == 0) throw UsageError{"--filter takes C=TEXT"};
            o.filters.emplace_back(numberArg(f.substr(0, eq), "--filter takes C=TEXT (C a column number)"),
                                   f.substr(eq + 1));
        } else if (a == "--search") {
            o.search = value(i);
        } else if (a == "--remove-accents") {
            o.removeAccents = true;
        } else if (a == "--columns") {
            const std::string list = value(i);
            // The bound includes the list's size so that an empty last item is still visited and
            // refused: for "3," the second round starts at 2, the size, and numberArg() gets an
            // empty text. For "3,1" the rounds start at 0 and 2, and the next start, 4, ends the
            // loop.
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                o.columns.push_back(
                    numberArg(list.substr(start, comma - start), "--columns takes C,C,... (column numbers)"));
                start = comma + 1;
            }
        } else if (a == "--format") {
            o.format = value(i);
            if (o.format != "csv" && o.format != "txt" && o.format != "json" && o.format != "json2d" &&
                o.format != "xlsx") {
                throw UsageError{"unknown format '" + o.format + "'"};
            }
        } else if (a == "--sort") {
            const std::string list = value(i);
            // Walks the list as --columns does, with an optional direction cut off each item
            // before its number is read: "3:desc,1" gives column 3 descending, then column 1 for
            // ties. The order of the keys is their rank.
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                std::string item = list.substr(start, comma - start);
                SortKey key;
                if (const std::size_t colon = item.find(':'); colon != std::string::npos) {
                    const std::string direction = asciiLower(item.substr(colon + 1));
                    if (direction != "desc" && direction != "asc") throw UsageError{"--sort takes C[:desc],..."};
                    key.descending = direction == "desc";
                    item.resize(colon);
                }
                if (item.empty() || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    throw UsageError{"--sort takes C[:desc],..."};
                key.gridColumn = numberArg(item, "--sort takes C[:desc],...");
                o.sort.push_back(key);
                start = comma + 1;
            }
        } else if (a == "--out-encoding") {
            o.outEncoding = codePageOf(value(i));
        } else if (a == "-o") {
            o.output = value(i);
        } else if (a == "--info") {
            o.info_ = true;
        } else if (a == "--serve") {
            const std::string port = value(i);
            // The length is tested before std::stoi runs, so the number has at most five digits
            // and cannot overflow; 65535 is the highest port there is.
            if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(port) > 65535) {
                throw UsageError{"--serve takes a port number (0: any free port)"};
            }
            o.serve = std::stoi(port);
        } else if (a == "--bind") {
            o.bind = value(i);
        } else if (a == "--stats") {
            // Reached only when no known option matched, so everything else with a leading dash is
            // an error. A file whose name begins with a dash has to be given with a path, such as
            // "./-a.csv".
            o.stats = true;
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"unknown option '" + a + "'"};
        } else {
            // Absolute, so that the full-path file-name column names the file wherever it was run.
            o.files.push_back(isHttpUrl(a) ? a : std::filesystem::absolute(a).lexically_normal().string());
        }
    }
    if (o.files.empty()) throw UsageError{"no input file"};
    if (o.format == "xlsx" && o.output.empty())
        throw UsageError{"--format xlsx needs -o FILE (a workbook is not text)"};
    // Text files are split at tabs unless a separator was given. An explicit --type decides before
    // the name does: a ".txt" file read with --type csv keeps the default separator. Only the
    // first file counts.
    if (!o.separatorGiven &&
        (o.sourceType == SourceType::stTXT ||
         (o.sourceType == SourceType::stUnknown && asciiLower(fileExtension(o.files.front())) == ".txt"))) {
        o.info.separator = 9;
    }
    return o;
}

// Loads every file through the program's own load routine; then splits every row and detects
// the data types, as the program's background pass does (JSON rows arrive split: their types
// are detected the same way). Returns what the load reported.
LoadResult load(Table& table, const Options& o, Timings& timings) {
    const auto started = std::chrono::steady_clock::now();
    table.setDataInfo(o.info);
    table.setSeparator(o.info.separator);
    LoadRequest request;
    request.files = o.files;
    request.info = o.info;
    request.sourceType = o.sourceType;
    // The encoding the open-options dialog proposes: the given one, else the first file's mark.
    // An http(s) address is downloaded and read alone; its encoding comes from its mark.
    request.sourceIsUrl = isHttpUrl(o.files.front());
    request.codePage = o.encoding != kNoEncoding ? o.encoding
                       : request.sourceIsUrl     ? kNoEncoding
                                                 : detectFileEncoding(o.files.front(), kCodePageUtf8);
    // The load routine wants a flag to watch; nothing here raises it, so a load runs to its end or
    // leaves through an exception.
    std::atomic<bool> cancel{false};
    // Progress goes nowhere; a read error ends the tool as a failure to read the file.
    class Observer final : public DirectLoadObserver {
    public:
        using DirectLoadObserver::DirectLoadObserver;
        void readError(const std::string& message) override { throw std::runtime_error(message); }
    } observer(table);
    const LoadResult result = loadSources(table, request, cancel, observer);
    // Rows may have been stored while the column list is still empty; the columns have to be there
    // before the pass below splits the rows.
    if (table.storedRows() > 0 && table.columns().empty()) table.addColumns(0);
    timings.load = since(started);
    const auto pass = std::chrono::steady_clock::now();
    // Must come before detection: the pass can report that rows outgrew the columns, and these are
    // then extended so that the types are detected over all of them.
    if (parseRows(table, 0, nullptr).widened) table.addColumns(0);
    const std::int64_t depth = o.info.topRowDetectData;
    // With --detect none the depth is 0 and the columns keep the types the load left them with; 8,
    // 200 or -1 for all rows go to detectionRange(), which turns the depth into a first and a last
    // row.
    if (depth != 0) {
        const auto [first, last] = detectionRange(table, 0, depth);
        const std::string dateFormat = resolvedDateFormat(o.info.dateFormat, kDefaultDateFormat);
        applyDataTypes(
            table, detectDataTypes(table, first, last, {dateFormat, static_cast<char>(o.info.decimal)}, true, nullptr));
    }
    timings.fullPass = since(pass);
    return result;
}

// The highest resident memory of the process so far, not the current use, so it covers every stage
// before the call. Where the figure is not to be had the result is 0.
double peakResidentMiB() {
#if defined(__unix__)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
#endif
    return 0;
}

// Goes to standard error because standard output may be carrying the exported table.
void printStats(const Timings& t, std::int64_t rowsIn, std::int64_t rowsOut) {
    std::fprintf(
        stderr,
        "load: %.3f s\nfull pass: %.3f s\nfilter: %.3f s\nsort: %.3f s\nwrite: %.3f s\nrows in: %lld\nrows out: %lld\n"
        "peak memory: %.0f MiB\n",
        t.load, t.fullPass, t.filter, t.sort, t.write, static_cast<long long>(rowsIn), static_cast<long long>(rowsOut),
        peakResidentMiB());
}

// Set by the signal handlers of serve() and polled by its loop. An atomic, since a handler may run
// at any point of the program or on another thread.
std::atomic<bool> interrupted{false};

// The temporary output removed when Ctrl+C or SIGTERM ends the program while it is written: a
// half file is never left behind, as after any other failure.
char partialOnSignal[4096];

// Runs as a signal handler, so it keeps to calls that are allowed there and reads the name from a
// plain array instead of a string. Restoring the default action and raising the signal again lets
// the process end by that signal, which a calling shell can see, instead of with an ordinary exit
// code.
extern "C" void removePartialAndEnd(int signal) {
    if (partialOnSignal[0]) ::unlink(partialOnSignal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Writes the output to `target` (standard output when empty) through `body`, which is given the
// file: under a temporary name renamed over the target when complete (OutputFile), the name
// removed on a termination signal. Errors name the target.
template <class Body>
void writeOutput(const std::string& target, const Body& body) {
    if (target.empty()) {
        // Standard output has no temporary name and no commit, so what was written before a
        // failure has already gone out.
        body(stdout);
        return;
    }
    OutputFile output(target);
    const std::string partial = output.writingPath().string();
    // When both names are equal the target is written straight, as with /dev/null, and must not be
    // unlinked by the handler. A path that does not fit the array with its terminator is left out
    // as well; signals then keep their usual effect.
    const bool removable = partial != target && partial.size() < sizeof partialOnSignal;
    if (removable) {
        // The name is complete before the handlers are installed, so a signal arriving in between
        // never finds half a path.
        std::memcpy(partialOnSignal, partial.c_str(), partial.size() + 1);
        std::signal(SIGINT, removePartialAndEnd);
        std::signal(SIGTERM, removePartialAndEnd);
    }
    // Undoes the arming on every way out, exceptions included. The handlers go first and the name
    // last, the reverse of the arming, so no handler stays installed for a name that is finished
    // with.
    struct Disarm {
        bool armed;
        ~Disarm() {
            if (!armed) return;
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            partialOnSignal[0] = 0;
        }
    } disarm{removable};
    try {
        body(output.file());
    } catch (const std::exception& e) {
        const std::string what = e.what();
        // The sink's "Cannot write the output: reason" said with the file it was meant for.
        if (what.rfind("Cannot write the output", 0) == 0)
            throw std::runtime_error("Cannot write file \"" + target + "\"" + what.substr(23));
        throw;
    }
    // Reached only when the body returned without an exception, so a failed export does not take
    // the target's place.
    output.commit();
}

// Serves `rows` of the table (display order) until Ctrl+C or SIGTERM.
int serve(Table& table, const std::vector<std::int64_t>& rows, const std::vector<int>& columns,
          const std::vector<DataType>& types, const FilterOptions& options, const Options& o) {
    // Everything the server answers from is filled in before it starts: the rows in display order,
    // the columns, their names and types, and the filter options for conditions in a request.
    auto source = std::make_shared<ShareSource>();
    source->snapshot.table = std::shared_ptr<Table>(&table, [](Table*) {});  // outlives the server here
    source->snapshot.visible.setRows(rows, table.storedRows());
    source->snapshot.stored = table.storedRows();
    source->columns = columns;
    source->names = jsonMemberNames(table, columns);
    source->types = types;
    source->options = options;
    app::ShareServer server;
    server.setSource(source);
    // Failure to start comes back as a text, empty on success; it is thrown so that main() reports
    // it like other failures.
    const std::string error = server.start(o.bind, o.serve);
    if (!error.empty()) throw std::runtime_error(error);
    // From here on the signals only set the flag. The loop below sees it within about 100 ms and
    // stops the server in normal code, where a handler could not do so.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    // An IPv6 address stands in brackets in an address, as its colons would read as the port's.
    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    // The port is asked of the server, not of the options, because --serve 0 lets it take any free
    // one.
    std::fprintf(stderr, "gridlark-cli: serving http://%s:%d/gridlark (Ctrl+C ends)\n", host.c_str(), server.port());
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}

// The first file as the tree viewer indexes it: written back as JSON, or its figures.
int runTree(const Options& o) {
    const auto started = std::chrono::steady_clock::now();
    // JSON by its byte-order mark, else UTF-8, as the table views read it.
    const JsonDocumentText text = readJsonDocument(o.files.front(), kNoEncoding);
    // Only a mapped file can be read ahead; the building that follows goes through the whole text.
    if (text.mapping) text.mapping->prefetch(0, static_cast<std::size_t>(text.fileSize));
    const std::shared_ptr<JsonTree> tree = buildJsonTree(text.owner, text.bytes);
    const double built = since(started);
    if (!tree->error().empty()) std::fprintf(stderr, "gridlark-cli: %s\n", tree->error().c_str());
    // Figures are printed even for a document with an error, which then shows in the exit code.
    // Without --info an error returns before writeOutput() is entered, so no output file is begun.
    if (o.info_) {
        std::printf("nodes: %u\nbuild: %.3f s\nindex memory: %.1f MiB (%.1f bytes a node)\nfile: %.1f MiB\n",
                    tree->nodeCount(), built, static_cast<double>(tree->indexBytes()) / 1048576.0,
                    tree->empty() ? 0.0 : static_cast<double>(tree->indexBytes()) / tree->nodeCount(),
                    static_cast<double>(text.fileSize) / 1048576.0);
        if (o.stats) std::printf("peak memory: %.0f MiB\n", peakResidentMiB());
        return tree->error().empty() ? 0 : 1;
    }
    if (!tree->error().empty()) return 1;
    // kNone stands for the whole document here, but it is also what nodeAt() returns for a path
    // that leads nowhere. The check therefore belongs inside the branch: without it a mistyped
    // path would write everything.
    std::uint32_t node = JsonTree::kNone;
    if (o.hasTreePath) {
        node = tree->nodeAt(o.treePath);
        if (node == JsonTree::kNone) throw std::runtime_error("No node at path \"" + o.treePath + "\".");
    }
    writeOutput(o.output, [&](std::FILE* file) {
        BackgroundFileSink sink(file);
        JsonWriteOptions options;
        options.decimal = static_cast<char>(o.info.decimal);
        tree->writeJson(sink, node, options);
        // Has to be done before writeOutput() commits, as the sink writes the file on a second
        // thread.
        sink.finish();
    });
    if (o.stats)
        std::fprintf(stderr, "build: %.3f s\ntotal: %.3f s\npeak memory: %.0f MiB\n", built, since(started),
                     peakResidentMiB());
    return 0;
}

// Loads, selects, orders and writes, in that order. "types" is indexed by grid column, as are the
// numbers the user types, while "columns" holds data columns; Table::dataColumnOf() translates
// between them.
int run(const Options& o) {
    if (o.info.jsonViewType == JSONViewType::jvTree) return runTree(o);
    if (o.hasTreePath) throw UsageError{"--tree-path needs --json-view tree"};
    Table table;
    Timings timings;
    const LoadResult loaded = load(table, o, timings);
    const std::vector<DataType> types = columnTypes(table);
    if (loaded.unclosedQuoteLines > 0) {
        std::fprintf(stderr, "gridlark-cli: %s\n", unclosedQuoteText(loaded.unclosedQuoteLines).c_str());
    }

    // Answers from the loaded table and returns, so filters, sorting and output options have no
    // effect together with --info.
    if (o.info_) {
        std::printf("%lld\n%d\n", static_cast<long long>(table.rowCount()), table.colCount());
        // Skips the order column, which is the first field when there is one and does not come
        // from the file.
        for (std::size_t c = table.hasColumnOrder() ? 1 : 0; c < table.fields().size(); ++c) {
            std::printf("%s\t%s\n", table.fields()[c].fieldName.c_str(), dataTypeName(table.fields()[c].dataType));
        }
        std::printf("%s\n", encodingName(loaded.firstCodePage));
        if (table.sourceIsJSON()) std::printf("KeyPath: %s\n", loaded.keyPath.c_str());
        if (o.stats) printStats(timings, table.rowCount(), 0);
        return 0;
    }

    std::vector<std::int64_t> rows;
    FilterOptions filterOptions;
    filterOptions.removeAccents = o.removeAccents;
    filterOptions.format = {o.info.dateFormat, static_cast<char>(o.info.decimal)};
    std::vector<Condition> conditions;
    // A search replaces the boxes entirely: with --search the --filter options are not even
    // checked for existing columns.
    if (o.search.empty()) {
        std::vector<FilterBox> boxes;
        for (const auto& [column, text] : o.filters) {
            if (column < 0 || static_cast<std::size_t>(column) >= types.size())
                throw UsageError{"no grid column " + std::to_string(column)};
            boxes.push_back({column, text});
        }
        conditions = conditionsOfBoxes(boxes, types, filterOptions).conditions;
    }
    const auto filterStarted = std::chrono::steady_clock::now();
    // Without a filter, a search or a sort every stored row is written in store order, which
    // the writers take without a list (an XLSX export or the share still get one).
    const bool allRows = o.search.empty() && conditions.empty() && o.sort.empty() && o.serve < 0 && o.format != "xlsx";
    if (!o.search.empty() || !conditions.empty()) {
        rows = runFilter(table, conditions, o.search, types, filterOptions, nullptr).rows;
    } else if (!allRows && o.sort.empty()) {  // a sort makes the list from its order
        rows = table.filterWithSortIndex(nullptr);
    }
    timings.filter = since(filterStarted);
    if (!o.sort.empty()) {
        for (const SortKey& key : o.sort) {
            // Only the upper end needs a test, as parse() let no negative number through. Every
            // key is checked before any sorting starts.
            if (key.gridColumn >= static_cast<int>(types.size()))
                throw UsageError{"no grid column " + std::to_string(key.gridColumn)};
        }
        const auto sortStarted = std::chrono::steady_clock::now();
        // The sort works on the table's visible rows, so a filter result has to be put there
        // first. The list is moved away and "rows" is filled again two lines on.
        if (!o.search.empty() || !conditions.empty()) table.filterRows().setRows(std::move(rows), table.storedRows());
        const std::vector<std::int64_t> order = sortVisibleRows(table, types, o.sort, filterOptions, nullptr);
        // The order holds positions within the visible rows, not row numbers; this call turns them
        // into the row numbers that the writers and the share take.
        rows = table.filterWithSortIndex(&order);
        timings.sort = since(sortStarted);
    }
    const auto writeStarted = std::chrono::steady_clock::now();
    std::vector<int> columns;
    if (o.columns.empty()) {
        for (int c = 0; c < table.colCount(); ++c) columns.push_back(c);
    } else {
        for (int c : o.columns) {
            // With the "No." column shown, grid column 1 is the first data column. A grid column
            // without data behind it and one past the end are both refused. The given order is
            // kept, and so are repeated columns.
            const int data = table.dataColumnOf(c);
            if (data < 0 || data >= table.colCount())
                throw UsageError{"no data column at grid column " + std::to_string(c)};
            columns.push_back(data);
        }
    }

    // Serving takes the place of writing, so -o and --format play no part. The list of rows is
    // filled in this case, because allRows excludes serving.
    if (o.serve >= 0) return serve(table, rows, columns, types, filterOptions, o);

    writeOutput(o.output, [&](std::FILE* file) {
        // The file is written on a second thread while the writer formats the rows.
        BackgroundFileSink sink(file);
        // The same pointer decides two things in writeExport(): which encoding is used and, by
        // being set, that a byte-order mark is written.
        const Encoding* out = o.outEncoding >= 0 ? &cachedEncoding(o.outEncoding) : nullptr;
        if (o.format == "xlsx") {
            XlsxOptions options;
            options.decimal = static_cast<char>(o.info.decimal);
            const XlsxResult written = exportToXLSX(table, rows, columns, options, {}, nullptr, sink);
            // No row or no column: an empty file is no workbook, so none is left.
            if (!written.written) throw std::runtime_error("Can not read data.");
            if (written.rowsBeyondLimit > 0) {
                std::cerr << "gridlark-cli: " << written.rowsBeyondLimit
                          << " rows beyond the sheet limit were not written\n";
            }
            if (written.columnsBeyondLimit > 0) {
                std::cerr << "gridlark-cli: " << written.columnsBeyondLimit
                          << " columns beyond the sheet limit were not written\n";
            }
            if (written.textsCut > 0) {
                std::cerr << "gridlark-cli: " << written.textsCut
                          << " texts were cut to the 32,767 characters a cell holds\n";
            }
        } else {
            const ExportFormat format = o.format == "csv"    ? ExportFormat::csv
                                        : o.format == "txt"  ? ExportFormat::txt
                                        : o.format == "json" ? ExportFormat::json
                                                             : ExportFormat::jsonArray2D;
            // Only JSON objects repeat the column names as member names; the other formats are
            // given an empty list.
            const std::vector<std::string> names =
                format == ExportFormat::json ? jsonMemberNames(table, columns) : std::vector<std::string>();
            // The short form stands for all stored rows without building a list of them, which
            // matters for large tables.
            const RowSequence sequence = allRows ? RowSequence::upTo(table.storedRows()) : RowSequence(rows);
            const bool written =
                writeExport(format, table, sequence, columns, names, {}, nullptr, sink, out, out != nullptr);
            // A table without columns is still a JSON document: an empty array.
            if (!written && columns.empty() && (format == ExportFormat::json || format == ExportFormat::jsonArray2D)) {
                sink.write(std::string_view("[]"));
            }
        }
        // Ends the second thread's work on the file before the body returns and the file is
        // renamed.
        sink.finish();
    });
    timings.write = since(writeStarted);
    if (o.stats) {
        const std::int64_t written = allRows ? table.storedRows() : static_cast<std::int64_t>(rows.size());
        // Row 0 is the header line, written but not counted as data. With 100 stored rows and no
        // filter, 100 are written and 99 reported; a list counts the header only if it begins with
        // row 0.
        const bool header = table.hasHeaderRow() && written > 0 && (allRows || rows.front() == 0);
        printStats(timings, table.rowCount(), written - (header ? 1 : 0));
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Looked for ahead of parse(), so that both work without an input file and beside arguments
    // that parse() would refuse.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("gridlark-cli %s\n", GRIDLARK_VERSION);
            return 0;
        }
    }
    try {
        return run(parse(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "gridlark-cli: %s\nTry 'gridlark-cli --help'.\n", e.message.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gridlark-cli: %s\n", failureText(e, "load, filter or write the table").c_str());
        return 1;
    }
}
