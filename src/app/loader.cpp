#include "app/loader.h"

#include <QFileInfo>
#include <chrono>
#include <vector>

#include "core/reading/encoding_services.h"
#include "core/reading/json_reader.h"
#include "core/reading/preamble.h"
#include "core/reading/text_file.h"
#include "core/table/table.h"
#include "core/types/choices.h"
#include "core/types/extensions.h"
#include "core/types/number_format.h"

namespace gridlark::app {

namespace {

QString baseName(const QString& file) { return QFileInfo(file).fileName(); }

QString encodingName(int codePage) {
    const int row = encodingTableIndex(codePage == kCodePageAnsi ? kCodePageUtf8 : codePage);
    return row >= 0 ? QString::fromLatin1(kEncodingTable[static_cast<std::size_t>(row)].name) : QString();
}

// A further source read on its own thread into a private buffer.
struct FurtherSource {
    QString fileName;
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

JsonReadOptions jsonOptions(const DataInfo& info, std::atomic<bool>& cancel) {
    JsonReadOptions o;
    o.findArray = info.autoFindArrayJSON;
    o.path = info.jsonKeyPath;
    o.decimal = static_cast<char>(info.decimal);
    o.cancel = &cancel;
    return o;
}

bool hasJsonExtension(const QString& file) {
    return QFileInfo(file).suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0;
}

// Rows of the first JSON source go straight into the table (on the pipeline's thread); the
// window hears of the header, the first rows and progress through the loader's signals.
class FirstJsonSink final : public JsonRowSink {
public:
    FirstJsonSink(Loader& loader, quint64 id, Table& table, bool withHeader)
        : loader_(loader), id_(id), table_(table), withHeader_(withHeader) {}

    void parsingStarted(std::uint64_t) override { emit loader_.statusText(id_, 0, QStringLiteral("Parsing JSON...")); }
    void readingStarted() override { emit loader_.statusText(id_, 0, QStringLiteral("Reading...")); }
    void header(const std::vector<std::string>& names) override {
        if (!withHeader_) return;  // appended to rows that have their header
        if (!headerAdded_) {
            table_.addSplitRow({});  // row 0; its cells are the names the window sets
            headerAdded_ = true;
        }
        QStringList list;
        list.reserve(static_cast<int>(names.size()));
        for (const std::string& n : names) list << QString::fromStdString(n);
        emit loader_.jsonHeader(id_, list);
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
        if (rows_ == 1) emit loader_.firstRowAdded(id_);
        if (rows_ == 50 || rows_ == 100 || (rows_ < 800000 && rows_ % 50000 == 0)) emit loader_.rowsAvailable(id_);
        if (rows_ % 50000 == 0) {
            emit loader_.statusText(
                id_, 0,
                QStringLiteral("Reading %1 rows...").arg(QString::fromStdString(formatInteger(rows_, NumberFormat()))));
        }
    }

    Loader& loader_;
    quint64 id_;
    Table& table_;
    bool withHeader_;
    bool headerAdded_ = false;
    std::int64_t rows_ = 0;
};

}  // namespace

Loader::Loader(QObject* parent) : QObject(parent) { qRegisterMetaType<LoadSummary>(); }

Loader::~Loader() {
    cancel_ = true;
    wait();
}

void Loader::wait() {
    if (worker_.joinable()) worker_.join();
}

quint64 Loader::start(std::shared_ptr<Table> table, LoadRequest request) {
    cancel_ = true;
    wait();
    cancel_ = false;
    running_ = true;
    const quint64 id = ++nextId_;
    worker_ = std::thread([this, id, table = std::move(table), request = std::move(request)]() mutable {
        run(id, std::move(table), std::move(request));
        running_ = false;
    });
    return id;
}

void Loader::run(quint64 id, std::shared_ptr<Table> table, LoadRequest request) {
    const auto started = std::chrono::steady_clock::now();
    LoadSummary summary;
    summary.loadId = id;
    const int n = static_cast<int>(request.files.size());
    if (n == 0) {
        emit finished(summary);
        return;
    }
    // Further sources rely on their byte-order marks; the first uses the window's encoding when
    // it is alone.
    const int readerCodePage = n < 2 ? request.codePage : kNoEncoding;
    const std::uint8_t separator = request.info.separator;

    std::vector<std::unique_ptr<FurtherSource>> further;
    const auto stopFurther = [&] {
        cancel_ = true;
        for (auto& f : further) {
            if (f->thread.joinable()) f->thread.join();
        }
    };
    try {
        if (!request.sourceIsUrl) {
            for (int i = 1; i < n; ++i) {
                auto source = std::make_unique<FurtherSource>();
                source->fileName = request.files[i];
                source->reader = TextFile::open(request.files[i].toStdString(), separator, readerCodePage);
                source->isJson =
                    request.sourceType == SourceType::stUnknown
                        ? isJSONStream(source->reader->stream(), source->reader->dataStart() > 0
                                                                     ? source->reader->encoding().codePage()
                                                                     : kNoEncoding)
                        : hasJsonExtension(request.files[i]);
                ++summary.sourcesProcessed;
                further.push_back(std::move(source));
            }
            for (auto& f : further) {
                FurtherSource* s = f.get();
                s->thread = std::thread([s, this, &request] {
                    try {
                        if (s->isJson) {
                            // Cells by position under the first source's columns.
                            JsonScanner scanner = scannerOf(*s->reader);
                            BufferSink sink(s->rows);
                            JsonReadOptions o = jsonOptions(request.info, cancel_);
                            o.tabular = false;
                            o.checkHeaderRow = false;
                            readJSON(scanner, sink, o);
                            return;
                        }
                        const bool inPlace = s->reader->mapLines();
                        if (inPlace) s->lines.hold(s->reader->lineOwner(), s->reader->totalSizeBytes());
                        std::string_view line;
                        bool first = true;
                        while (!cancel_.load(std::memory_order_relaxed) && s->reader->readLine(line)) {
                            if (first) {  // repeats the header of the first source
                                first = false;
                                continue;
                            }
                            if (inPlace) {
                                s->lines.addInPlace(line);
                            } else {
                                s->lines.add(line);
                            }
                        }
                    } catch (const std::exception& e) {
                        s->error = e.what();
                    }
                });
            }
        }

        // The first source.
        const QString firstName = request.files.first();
        auto reader = TextFile::open(firstName.toStdString(), separator, readerCodePage);
        const bool json =
            request.sourceType == SourceType::stJSON ||
            (request.sourceType == SourceType::stUnknown &&
             isJSONStream(reader->stream(),
                          static_cast<int>(reader->dataStart()) > 0 ? reader->encoding().codePage() : kNoEncoding));
        if (json && request.info.jsonViewType == JSONViewType::jvTree) {
            throw std::runtime_error(
                "Showing JSON as a tree is not available in this build yet; open it as a table "
                "(Tabular, or Table and Tree) instead.");
        }
        summary.firstIsJson = json;
        if (json) emit jsonStarted(id);

        emit statusText(id, 1, QStringLiteral("[1/%1] Processing file: %2").arg(n).arg(baseName(firstName)));
        emit statusText(id, 5, encodingName(reader->encoding().codePage()) + QStringLiteral("      "));
        table->setActiveFileName(firstName.toStdString());
        const std::uint64_t size = reader->totalSizeBytes();
        emit statusText(id, 2, QStringLiteral("Size: ") + QString::fromStdString(formatByteSize(size)));
        summary.bytes += size;
        ++summary.sourcesProcessed;

        if (json) {
            readFirstJson(id, *table, *reader, request);
        } else {
            const int codePage = reader->encoding().codePage();
            const NumberFormat format;
            std::string_view line;
            std::int64_t read = 0;   // lines of this source
            std::int64_t added = 0;  // rows this load added
            int shownPercent = -1;
            std::uint64_t nextPercentAt = 0;  // position at which the percentage changes next
            // Rows of a mapped file point into the mapping, which the table then keeps.
            const bool inPlace = reader->mapLines();
            if (inPlace) table->holdBytes(reader->lineOwner(), size);
            try {
                while (!cancel_.load(std::memory_order_relaxed) && reader->readLine(line)) {
                    ++read;
                    if (read == 1 && request.tableHadData) continue;
                    if (inPlace) {
                        table->addRowInPlace(line, codePage);
                    } else {
                        table->addRow(line, codePage);
                    }
                    ++added;
                    if (added == 1) emit firstRowAdded(id);
                    if (added == 100 || added == 800000) emit rowsAvailable(id);
                    // The percentage is worked out only when the position passes the next step (a
                    // division per line would cost a tenth of a second over ten million lines).
                    if (reader->position() < nextPercentAt) continue;
                    const int percent = size ? static_cast<int>(reader->position() * 100 / size) : 100;
                    nextPercentAt = size ? (static_cast<std::uint64_t>(percent) + 1) * size / 100 +
                                               ((static_cast<std::uint64_t>(percent) + 1) * size % 100 != 0)
                                         : ~std::uint64_t{0};
                    if (percent != shownPercent) {
                        shownPercent = percent;
                        emit statusText(id, 0,
                                        QStringLiteral("Reading %1 rows...")
                                            .arg(QString::fromStdString(formatInteger(read, format))));
                    }
                }
            } catch (const std::exception& e) {
                emit readError(id, QString::fromUtf8(e.what()));
            }
        }

        // Further sources join in source order once they are all read.
        for (auto& f : further) {
            if (f->thread.joinable()) f->thread.join();
        }
        for (auto& f : further) {
            if (cancel_.load()) break;
            if (!f->error.empty()) emit readError(id, QString::fromStdString(f->error));
            summary.bytes += f->reader->totalSizeBytes();
            table->setActiveFileName(f->fileName.toStdString());
            if (f->isJson) {
                table->addSplitRows(f->rows);
            } else {
                table->addLines(f->lines, f->reader->encodeView().codePage());
            }
        }
    } catch (const std::exception& e) {
        stopFurther();
        emit failed(id, QString::fromUtf8(e.what()));
        return;
    }
    summary.cancelled = cancel_.load();
    summary.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    emit finished(summary);
}

void Loader::readFirstJson(quint64 id, Table& table, TextFile& reader, const LoadRequest& request) {
    const bool firstFile = !request.tableHadData;
    JsonScanner scanner = scannerOf(reader);
    FirstJsonSink sink(*this, id, table, firstFile);
    JsonReadOptions o = jsonOptions(request.info, cancel_);
    o.tabular = request.info.jsonViewType == JSONViewType::jvTabular;
    o.checkHeaderRow = firstFile;
    try {
        JsonReadResult result;
        {
            PipelinedRowSink pipeline(sink);
            try {
                result = readJSON(scanner, pipeline, o);
            } catch (...) {
                pipeline.finish();  // the rows read before the fault stay
                throw;
            }
            pipeline.finish();
        }
        emit statusText(id, 4, QStringLiteral("KeyPath: ") + QString::fromStdString(result.path));
        emit jsonRead(id, result.isArray2D, QString::fromStdString(result.keyPath));
    } catch (const std::exception& e) {
        emit readError(id, QString::fromUtf8(e.what()));
    }
}

}  // namespace gridlark::app
