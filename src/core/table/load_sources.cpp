#include "core/table/load_sources.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/net/url_download.h"
#include "core/reading/encoding_services.h"
#include "core/reading/json_reader.h"
#include "core/reading/preamble.h"
#include "core/reading/text_file.h"
#include "core/table/table.h"
#include "core/types/choices.h"
#include "core/types/extensions.h"
#include "core/types/number_format.h"
#include "core/util/failure_text.h"
#include "core/util/parts.h"
#include "core/util/utf8_path.h"

namespace gridlark {

namespace {

// Rows whose reader cut their field ends are split this many at a time as they are read: a
// batch's bytes (some 100 KB of ordinary rows) are still in the cache then.
constexpr std::size_t kSettleBatch = 1024;

std::string baseName(const std::string& file) { return pathToUtf8(pathFromUtf8(file).filename()); }

bool hasJsonExtension(const std::string& file) { return isJsonExtension(fileExtension(file)); }

// The code page of a reader's byte-order mark, or kNoEncoding without one.
int markCodePage(TextFile& reader) { return reader.dataStart() > 0 ? reader.encoding().codePage() : kNoEncoding; }

std::string readingText(std::int64_t rows) { return "Reading " + formatInteger(rows) + " rows..."; }

// A further source read on its own thread into a private buffer.
struct FurtherSource {
    std::string fileName;
    std::unique_ptr<TextFile> reader;
    bool isJson = false;
    LineBuffer lines;
    SplitRowBuffer rows;  // a JSON source's rows
    std::string error;
    std::thread thread;
};

class BufferSink final : public JsonRowSink {
public:
    explicit BufferSink(SplitRowBuffer& rows) : rows_(rows) {}
    void header(const std::vector<std::string>&) override {}  // further sources repeat the header
    void row(std::vector<std::string>& cells) override { rows_.add(cells); }

private:
    SplitRowBuffer& rows_;
};

JsonScanner scannerOf(TextFile& reader) {
    return JsonScanner(reader.stream(), reader.dataStart(), reader.dataStart() > 0 ? &reader.encoding() : nullptr);
}

JsonReadOptions jsonOptions(const DataInfo& info, const std::string& fileName, std::atomic<bool>& cancel) {
    JsonReadOptions o;
    o.jsonLines = isJsonLinesExtension(fileExtension(fileName));
    o.findArray = info.autoFindArrayJSON;
    o.path = info.jsonKeyPath;
    o.decimal = static_cast<char>(info.decimal);
    o.cancel = &cancel;
    return o;
}

// Rows of the first JSON source go straight into the table (on the pipeline's thread); the
// observer hears of the header, the first rows and progress.
class FirstJsonSink final : public JsonRowSink {
public:
    FirstJsonSink(LoadObserver& observer, Table& table, bool withHeader)
        : observer_(observer), table_(table), withHeader_(withHeader) {}

    void parsingStarted(std::uint64_t) override { observer_.statusText(0, "Parsing JSON..."); }
    void readingStarted() override { observer_.statusText(0, "Reading..."); }
    void header(const std::vector<std::string>& names) override {
        if (!withHeader_) return;  // appended to rows that have their header
        if (!headerAdded_) {
            table_.addSplitRow({});  // row 0; its cells are the names the observer sets
            headerAdded_ = true;
        }
        observer_.jsonHeader(names);
    }
    void row(std::vector<std::string>& cells) override {
        table_.addSplitRow(cells);
        counted();
    }
    void packedRow(std::string_view text, const std::uint32_t* ends, std::size_t count) override {
        table_.addPackedRow(text, ends, count);
        counted();
    }

private:
    void counted() {
        ++rows_;
        if (rows_ == 1) observer_.firstRowAdded();
        if (rows_ == 50 || rows_ == 100 || (rows_ < 800000 && rows_ % 50000 == 0)) observer_.rowsAvailable();
        if (rows_ % 50000 == 0) observer_.statusText(0, readingText(rows_));
    }

    LoadObserver& observer_;
    Table& table_;
    bool withHeader_;
    bool headerAdded_ = false;
    std::int64_t rows_ = 0;
};

void readFirstJson(Table& table, TextFile& reader, const LoadRequest& request, std::atomic<bool>& cancel,
                   LoadObserver& observer, LoadResult& result) {
    const bool firstFile = !request.tableHadData;
    JsonScanner scanner = scannerOf(reader);
    FirstJsonSink sink(observer, table, firstFile);
    JsonReadOptions o = jsonOptions(request.info, request.files.front(), cancel);
    o.tabular = request.info.jsonViewType == JSONViewType::jvTabular;
    o.checkHeaderRow = firstFile;
    try {
        JsonReadResult read;
        {
            PipelinedRowSink pipeline(sink);
            try {
                read = readJSON(scanner, pipeline, o);
            } catch (...) {
                pipeline.finish();  // the rows read before the fault stay
                throw;
            }
            pipeline.finish();
        }
        result.keyPath = read.keyPath;
        result.isArray2D = read.isArray2D;
        observer.statusText(4, "KeyPath: " + read.path);
        observer.jsonRead(read.isArray2D, read.keyPath);
    } catch (const std::exception& e) {
        observer.readError(failureText(e, "read the file"));
    }
}

// The later parts of a large mapped text, cut on threads of their own while the load's thread
// cuts the first part and appends its rows. Each part starts right after a line feed near its
// share of the text, on the guess that no quoted field holds that line feed; the part before it
// shows whether the guess holds, as its reader must come to a line that starts exactly there.
// Where it does not, that reader reads on to the end and the parts after it are dropped: the
// rows are always the ones a single reader gives, in its order.
class LaterParts {
public:
    LaterParts(TextFile& reader, const LoadRequest& request, std::atomic<bool>& cancel) : cancel_(cancel) {
        const std::uint64_t size = reader.totalSizeBytes();
        const unsigned parts = static_cast<unsigned>(std::min<std::uint64_t>(
            partCount(static_cast<std::int64_t>(size), static_cast<std::int64_t>(request.partsFrom)),
            size / std::max<std::uint64_t>(request.partsFrom / 2, 1)));
        if (parts < 2) return;
        std::vector<std::size_t> starts;
        for (unsigned k = 1; k < parts; ++k) {
            const std::size_t at = reader.lineStartNear(static_cast<std::size_t>(size * k / parts));
            if (at == std::string_view::npos || at <= reader.nextLineAt() || (!starts.empty() && at <= starts.back()))
                break;
            starts.push_back(at);
        }
        const std::string_view text = reader.mappedText();
        const double lineBytes = averageLineBytes(text.substr(std::min(reader.nextLineAt(), text.size())));
        for (std::size_t k = 0; k < starts.size(); ++k) {
            auto part = std::make_unique<Part>();
            part->start = starts[k];
            part->reader = reader.partFrom(starts[k]);
            if (!part->reader) {  // not a mapped text of one-byte units after all: no parts
                parts_.clear();
                return;
            }
            // Room for the part's records at once (made on its thread), with a sixteenth to spare:
            // a record run that grows as it goes would leave up to half its room unused.
            const std::size_t bytes = (k + 1 < starts.size() ? starts[k + 1] : text.size()) - starts[k];
            part->expected = static_cast<std::size_t>(static_cast<double>(bytes) / lineBytes * 1.0625) + 1024;
            parts_.push_back(std::move(part));
        }
        try {
            for (std::size_t k = 0; k < parts_.size(); ++k) {
                const std::size_t stop = k + 1 < parts_.size() ? parts_[k + 1]->start : std::string_view::npos;
                parts_[k]->thread = std::thread([this, k, stop] { run(k, stop); });
            }
        } catch (const std::system_error&) {
            dropFrom(0);  // no thread to be had: the load's thread reads alone
        }
    }
    ~LaterParts() { dropFrom(0); }
    LaterParts(const LaterParts&) = delete;
    LaterParts& operator=(const LaterParts&) = delete;

    // Where the first part ends (npos when there are no parts).
    std::size_t firstStop() const { return parts_.empty() ? std::string_view::npos : parts_.front()->start; }
    // Lines read by the parts so far, for progress.
    std::int64_t linesRead() const {
        std::int64_t n = 0;
        for (const auto& p : parts_) n += p->read.load(std::memory_order_relaxed);
        return n;
    }
    // Drops every part from k on; waits for their threads.
    void dropFrom(std::size_t k) {
        for (std::size_t i = k; i < parts_.size(); ++i) parts_[i]->dropped.store(true, std::memory_order_relaxed);
        for (std::size_t i = k; i < parts_.size(); ++i) {
            if (parts_[i]->thread.joinable()) parts_[i]->thread.join();
        }
        parts_.resize(std::min(k, parts_.size()));
    }
    // Appends the rows of the parts in order, once the first part has ended (its reader's next
    // line at `firstNext`). False when a line of the first part ran over the first part's start:
    // every part is dropped and the first reader reads on. Returns the parts' lines with an
    // unclosed quote in `unclosed`, and adds their rows to `added`.
    bool join(Table& table, int codePage, std::size_t firstNext, std::int64_t& added, std::uint64_t& unclosed) {
        if (parts_.empty()) return true;
        if (firstNext != parts_.front()->start) {
            dropFrom(0);
            return false;
        }
        for (std::size_t k = 0; k < parts_.size(); ++k) {
            Part& p = *parts_[k];
            p.thread.join();
            if (!p.error.empty()) {
                dropFrom(k);
                throw std::runtime_error(p.error);
            }
            if (cancel_.load()) break;
            added += static_cast<std::int64_t>(p.lines.size());
            unclosed += p.reader->unclosedQuoteLines();
            table.addLines(p.lines, codePage);
            if (!p.landed) break;  // this part read on to the end
        }
        dropFrom(0);
        return true;
    }

private:
    // Bytes a line (with its line end) from a sample of the text's first megabyte.
    static double averageLineBytes(std::string_view text) {
        const std::string_view sample = text.substr(0, 1u << 20);
        const auto lines = std::count(sample.begin(), sample.end(), '\n');
        return lines > 0 ? static_cast<double>(sample.size()) / static_cast<double>(lines) : 64.0;
    }

    struct Part {
        std::size_t start = 0;
        std::unique_ptr<TextFile> reader;
        std::size_t expected = 0;  // lines, guessed from the text's first lines
        LineBuffer lines;
        std::atomic<std::int64_t> read{0};
        std::atomic<bool> dropped{false};
        bool landed = false;  // a line of this part's reader started exactly at the next part
        std::string error;
        std::thread thread;
    };

    void run(std::size_t k, std::size_t stop) {
        Part& p = *parts_[k];
        TextFile& reader = *p.reader;
        reader.stopAt(stop);
        std::string_view line;
        std::int64_t n = 0;
        // The lines' field ends are kept as they are cut and settled a batch at a time, while
        // the batch's bytes are still in the cache (see LineBuffer::settleSlots).
        const std::uint8_t separator = reader.separator();
        const Encoding& encoding = reader.encoding();  // the first source's, as the table keeps it
        reader.keepLineSlots(true);
        try {
            p.lines.reserve(p.expected);
            p.lines.reserveSlots(p.expected);
            for (;;) {
                while (!cancel_.load(std::memory_order_relaxed) && !p.dropped.load(std::memory_order_relaxed) &&
                       reader.readLine(line)) {
                    p.lines.addInPlace(line, reader.lineSlot());
                    if ((++n & (kSettleBatch - 1)) == 0) p.lines.settleSlots(separator, encoding);
                    if ((n & 0xFFF) == 0) p.read.store(n, std::memory_order_relaxed);
                }
                p.lines.settleSlots(separator, encoding);
                if (stop == std::string_view::npos || cancel_.load() || p.dropped.load()) break;
                if (reader.nextLineAt() == stop) {
                    p.landed = true;
                    break;
                }
                // A line ran over the next part's start: the parts after this one guessed wrong.
                for (std::size_t i = k + 1; i < parts_.size(); ++i)
                    parts_[i]->dropped.store(true, std::memory_order_relaxed);
                stop = std::string_view::npos;
                reader.stopAt(stop);
            }
        } catch (const std::exception& e) {
            p.error = failureText(e, "read the file");
        }
        p.read.store(n, std::memory_order_relaxed);
    }

    std::atomic<bool>& cancel_;
    std::vector<std::unique_ptr<Part>> parts_;
};

// Rows whose field ends the reader cut as it read them, split a batch at a time while their
// bytes are in the cache (Table::settleRows).
class SettledRows {
public:
    SettledRows(Table& table, TextFile& reader) : table_(table), separator_(reader.separator()) {
        reader.keepLineSlots(true);
        slots_.reserve(kSettleBatch);
    }
    void add(std::int64_t row, std::uint64_t slot) {
        if (slots_.empty() || from_ + static_cast<std::int64_t>(slots_.size()) != row) {
            settle();
            from_ = row;
        }
        slots_.push_back(slot);
        if (slots_.size() == kSettleBatch) settle();
    }
    void settle() {
        if (!slots_.empty()) table_.settleRows(from_, slots_, separator_);
        slots_.clear();
    }

private:
    Table& table_;
    std::uint8_t separator_;
    std::int64_t from_ = 0;
    std::vector<std::uint64_t> slots_;
};

// Returns the lines with an unclosed quote that parts of the text read on other threads found
// (the reader counts its own).
std::uint64_t readFirstText(Table& table, TextFile& reader, const LoadRequest& request, std::atomic<bool>& cancel,
                            LoadObserver& observer) {
    const int codePage = reader.encoding().codePage();
    const std::uint64_t size = reader.totalSizeBytes();
    std::string_view line;
    std::int64_t read = 0;   // lines of this source
    std::int64_t added = 0;  // rows this load added
    int shownPercent = -1;
    std::uint64_t nextPercentAt = 0;  // position at which the percentage changes next
    // Rows of a mapped file point into the mapping, which the table then keeps.
    const bool inPlace = reader.mapLines();
    if (inPlace) table.holdBytes(reader.lineOwner(), size);
    std::uint64_t partsUnclosed = 0;
    std::unique_ptr<LaterParts> parts;
    // With parts, the first one's share of the text stands for the whole in the percentage.
    std::uint64_t share = size;
    SettledRows settled(table, reader);
    try {
        for (;;) {
            while (!cancel.load(std::memory_order_relaxed) && reader.readLine(line)) {
                ++read;
                if (read == 1) {
                    // The parts start once the first line (the header) is read, and so mapped.
                    if (inPlace && size >= request.partsFrom) {
                        parts = std::make_unique<LaterParts>(reader, request, cancel);
                        reader.stopAt(parts->firstStop());
                        if (parts->firstStop() != std::string_view::npos) share = parts->firstStop();
                    }
                    if (request.tableHadData) continue;
                }
                settled.add(inPlace ? table.addRowInPlace(line, codePage) : table.addRow(line, codePage),
                            reader.lineSlot());
                ++added;
                if (added == 1) observer.firstRowAdded();
                if (added == 100 || added == 800000) observer.rowsAvailable();
                // The percentage is worked out only when the position passes the next step (a
                // division per line would cost a tenth of a second over ten million lines).
                if (reader.position() < nextPercentAt) continue;
                const std::uint64_t at = std::min<std::uint64_t>(reader.position(), share);
                const int percent = share ? static_cast<int>(at * 100 / share) : 100;
                nextPercentAt = share ? (static_cast<std::uint64_t>(percent) + 1) * share / 100 +
                                            ((static_cast<std::uint64_t>(percent) + 1) * share % 100 != 0)
                                      : ~std::uint64_t{0};
                if (percent != shownPercent) {
                    shownPercent = percent;
                    observer.statusText(0, readingText(read + (parts ? parts->linesRead() : 0)));
                }
            }
            settled.settle();
            if (!parts || cancel.load()) break;
            const bool joined = parts->join(table, codePage, reader.nextLineAt(), added, partsUnclosed);
            parts.reset();
            if (joined) break;
            // A quoted field ran over the first part's end: this reader reads on alone.
            reader.stopAt(std::string_view::npos);
            share = size;
        }
    } catch (const std::exception& e) {
        parts.reset();
        observer.readError(failureText(e, "read the file"));
    }
    return partsUnclosed;
}

// Reads a further source into its buffers: JSON cells by position under the first source's
// columns, text lines without the first (it repeats the header).
void readFurther(FurtherSource& s, const DataInfo& info, std::atomic<bool>& cancel) {
    try {
        if (s.isJson) {
            JsonScanner scanner = scannerOf(*s.reader);
            BufferSink sink(s.rows);
            JsonReadOptions o = jsonOptions(info, s.fileName, cancel);
            o.tabular = false;
            o.checkHeaderRow = false;
            readJSON(scanner, sink, o);
            return;
        }
        const bool inPlace = s.reader->mapLines();
        if (inPlace) s.lines.hold(s.reader->lineOwner(), s.reader->totalSizeBytes());
        // A mapped text's lines are settled a batch at a time as they are cut (see LaterParts).
        const std::uint8_t separator = s.reader->separator();
        const Encoding& encoding = s.reader->encodeView();  // as the table keeps the source
        s.reader->keepLineSlots(inPlace);
        std::string_view line;
        bool first = true;
        std::size_t n = 0;
        while (!cancel.load(std::memory_order_relaxed) && s.reader->readLine(line)) {
            if (first) {
                first = false;
                continue;
            }
            if (inPlace) {
                s.lines.addInPlace(line, s.reader->lineSlot());
                if ((++n & (kSettleBatch - 1)) == 0) s.lines.settleSlots(separator, encoding);
            } else {
                s.lines.add(line);
            }
        }
        if (inPlace) s.lines.settleSlots(separator, encoding);
    } catch (const std::exception& e) {
        s.error = failureText(e, "read the file");
    }
}

// Downloads the address into `file` with the status texts of a download; returns whether the
// load goes on (false: cancelled). Throws "Download error." with the reason on any failure.
bool downloadSource(const std::string& url, DownloadedFile& file, std::atomic<bool>& cancel, LoadObserver& observer,
                    const NumberFormat& format) {
    observer.statusText(0, "Preparing to download...");
    observer.statusText(1, url);
    observer.statusText(2, "");
    long lastPercent = -1;
    std::string lastSize;
    const DownloadResult got = downloadUrl(
        url, file,
        [&](std::uint64_t received, std::uint64_t total) {
            if (total > 0) {
                const long percent =
                    std::lround(std::nearbyint(static_cast<double>(received) * 100.0 / static_cast<double>(total)));
                if (percent == lastPercent) return;
                lastPercent = percent;
                observer.statusText(0, "Downloading... " + std::to_string(percent) + "%");
                observer.statusText(2, "Size: " + formatByteSize(total, format));
            } else {
                const std::string size = formatByteSize(received, format);
                if (size == lastSize) return;
                lastSize = size;
                observer.statusText(0, "Downloading... " + size);
            }
        },
        &cancel);
    if (got.cancelled || cancel) return false;
    observer.statusText(1, got.url);
    if (!got.ok()) {
        observer.statusText(0, "Download error.");
        std::string why = got.error.empty() ? "The server answered " + std::to_string(got.status) + "." : got.error;
        throw std::runtime_error("Download error.\n" + why + "\n" + got.url);
    }
    observer.statusText(0, "Downloaded successfully!");
    return true;
}

}  // namespace

LoadResult loadSources(Table& table, const LoadRequest& request, std::atomic<bool>& cancel, LoadObserver& observer) {
    const auto started = std::chrono::steady_clock::now();
    LoadResult result;
    // An address is downloaded first and is the only source; the table knows it by the address.
    const std::size_t n = request.sourceIsUrl ? std::min<std::size_t>(request.files.size(), 1) : request.files.size();
    if (n == 0) return result;
    DownloadedFile downloaded;
    if (request.sourceIsUrl && !downloadSource(request.files.front(), downloaded, cancel, observer,
                                               numberFormatFor(static_cast<char>(request.info.decimal)))) {
        result.cancelled = true;
        return result;
    }
    const std::string firstPath = request.sourceIsUrl ? downloaded.path() : request.files.front();
    const std::uint8_t separator = request.info.separator;

    // Memory made ahead for rows still to come is given back when the load ends, however it ends.
    struct EndAppends {
        Table& table;
        ~EndAppends() { table.store().endAppends(); }
    } endAppends{table};

    std::vector<std::unique_ptr<FurtherSource>> further;
    const auto stopFurther = [&] {
        cancel = true;
        for (auto& f : further) {
            if (f->thread.joinable()) f->thread.join();
        }
    };
    try {
        for (std::size_t i = 1; i < n; ++i) {
            auto source = std::make_unique<FurtherSource>();
            source->fileName = request.files[i];
            // Further sources go by their own byte-order mark (UTF-8 without one).
            source->reader = TextFile::open(request.files[i], separator, kNoEncoding);
            // A .json file is JSON whatever its content (a cut-off export is an error, not a
            // table of fragments); other names are sniffed.
            source->isJson = request.sourceType == SourceType::stUnknown
                                 ? hasJsonExtension(request.files[i]) ||
                                       isJSONStream(source->reader->stream(), markCodePage(*source->reader))
                                 : hasJsonExtension(request.files[i]);
            ++result.sourcesProcessed;
            further.push_back(std::move(source));
        }
        for (auto& f : further) {
            FurtherSource* s = f.get();
            s->thread = std::thread([s, &request, &cancel] { readFurther(*s, request.info, cancel); });
        }

        const std::string& firstName = request.files.front();
        auto reader = TextFile::open(firstPath, separator, request.codePage);
        const bool json =
            request.sourceType == SourceType::stJSON ||
            (request.sourceType == SourceType::stUnknown && ((!request.sourceIsUrl && hasJsonExtension(firstName)) ||
                                                             isJSONStream(reader->stream(), markCodePage(*reader))));
        if (json && request.info.jsonViewType == JSONViewType::jvTree) {
            throw std::runtime_error(
                "The Tree view shows JSON files; a JSON document from an address opens as a table "
                "(Tabular, or Table and Tree).");
        }
        result.firstIsJson = json;
        result.firstCodePage = reader->encoding().codePage();
        if (json) observer.jsonStarted();

        observer.statusText(1, "[1/" + std::to_string(n) + "] Processing file: " + baseName(firstName));
        observer.statusText(5, std::string(encodingName(result.firstCodePage)) + "      ");
        table.setActiveFileName(firstName);
        const std::uint64_t size = reader->totalSizeBytes();
        observer.statusText(2,
                            "Size: " + formatByteSize(size, numberFormatFor(static_cast<char>(request.info.decimal))));
        result.bytes += size;
        ++result.sourcesProcessed;

        if (json) {
            readFirstJson(table, *reader, request, cancel, observer, result);
        } else {
            result.unclosedQuoteLines += readFirstText(table, *reader, request, cancel, observer);
            result.unclosedQuoteLines += reader->unclosedQuoteLines();
        }

        // Further sources join in source order once they are all read.
        for (auto& f : further) {
            if (f->thread.joinable()) f->thread.join();
        }
        for (auto& f : further) {
            if (cancel.load()) break;
            if (!f->error.empty()) observer.readError(f->error);
            result.bytes += f->reader->totalSizeBytes();
            table.setActiveFileName(f->fileName);
            if (f->isJson) {
                table.addSplitRows(f->rows);
            } else {
                table.addLines(f->lines, f->reader->encodeView().codePage());
                result.unclosedQuoteLines += f->reader->unclosedQuoteLines();
            }
        }
    } catch (...) {
        stopFurther();
        throw;
    }
    result.cancelled = cancel.load();
    result.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return result;
}

std::string unclosedQuoteText(std::uint64_t lines) {
    if (lines == 0) return {};
    return std::to_string(lines) + " lines with an unclosed quote were read as plain text";
}

void DirectLoadObserver::firstRowAdded() {
    if (table_.columns().empty()) table_.addColumns(0);
}

void DirectLoadObserver::jsonStarted() { table_.setSourceIsJSON(true); }

void DirectLoadObserver::jsonRead(bool isArray2D, const std::string&) { table_.setArray2D(isArray2D); }

void DirectLoadObserver::jsonHeader(const std::vector<std::string>& names) {
    table_.setHeaderCells(names);
    if (!table_.columns().empty()) table_.addColumns(0);
}

}  // namespace gridlark
