#include "app/loader.h"

#include <QFileInfo>
#include <chrono>
#include <vector>

#include "core/reading/encoding_services.h"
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
    LineBuffer lines;
    std::string error;
    std::thread thread;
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
                ++summary.sourcesProcessed;
                further.push_back(std::move(source));
            }
            for (auto& f : further) {
                FurtherSource* s = f.get();
                s->thread = std::thread([s, this] {
                    try {
                        std::string_view line;
                        bool first = true;
                        while (!cancel_.load(std::memory_order_relaxed) && s->reader->readLine(line)) {
                            if (first) {  // repeats the header of the first source
                                first = false;
                                continue;
                            }
                            s->lines.add(line);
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
        const bool json = request.sourceType == SourceType::stJSON ||
                          (request.sourceType == SourceType::stUnknown &&
                           isJSONStream(reader->stream(), static_cast<int>(reader->dataStart()) > 0
                                                              ? reader->encoding().codePage()
                                                              : kNoEncoding));
        if (json) throw std::runtime_error("Reading JSON files is not available in this build yet.");

        emit statusText(id, 1, QStringLiteral("[1/%1] Processing file: %2").arg(n).arg(baseName(firstName)));
        emit statusText(id, 5, encodingName(reader->encoding().codePage()) + QStringLiteral("      "));
        table->setActiveFileName(firstName.toStdString());
        const std::uint64_t size = reader->totalSizeBytes();
        emit statusText(id, 2, QStringLiteral("Size: ") + QString::fromStdString(formatByteSize(size)));
        summary.bytes += size;
        ++summary.sourcesProcessed;

        const int codePage = reader->encoding().codePage();
        const NumberFormat format;
        std::string_view line;
        std::int64_t read = 0;   // lines of this source
        std::int64_t added = 0;  // rows this load added
        int shownPercent = -1;
        try {
            while (!cancel_.load(std::memory_order_relaxed) && reader->readLine(line)) {
                ++read;
                if (read == 1 && request.tableHadData) continue;
                table->addRow(line, codePage);
                ++added;
                if (added == 1) emit firstRowAdded(id);
                const int percent = size ? static_cast<int>(reader->position() * 100 / size) : 100;
                if (percent != shownPercent) {
                    shownPercent = percent;
                    emit statusText(id, 0, QStringLiteral("Reading %1 rows...")
                                               .arg(QString::fromStdString(formatInteger(read, format))));
                }
                if (added == 100 || added == 800000) emit rowsAvailable(id);
            }
        } catch (const std::exception& e) {
            emit readError(id, QString::fromUtf8(e.what()));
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
            table->addLines(f->lines, f->reader->encodeView().codePage());
        }
    } catch (const std::exception& e) {
        stopFurther();
        emit failed(id, QString::fromUtf8(e.what()));
        return;
    }
    summary.cancelled = cancel_.load();
    summary.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
    emit finished(summary);
}

}  // namespace gridlark::app
