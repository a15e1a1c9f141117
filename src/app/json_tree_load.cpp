#include "app/json_tree_load.h"

#include <QMetaObject>
#include <QPointer>
#include <chrono>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/json_tree/json_document.h"
#include "core/json_tree/json_tree.h"
#include "core/reading/file_mapping.h"
#include "core/util/failure_text.h"

namespace gridlark::app {

namespace {
const int kTreeTypeId = qRegisterMetaType<std::shared_ptr<const gridlark::JsonTree>>();
const int kRowsTypeId = qRegisterMetaType<std::shared_ptr<gridlark::JsonTreeRows>>();
}  // namespace

JsonTreeLoad::JsonTreeLoad(QObject* parent) : QObject(parent) {
    (void)kTreeTypeId;
    (void)kRowsTypeId;
}

JsonTreeLoad::~JsonTreeLoad() { stop(); }

void JsonTreeLoad::cancel() { cancel_ = true; }

void JsonTreeLoad::abandon() {
    cancel_ = true;
    ++generation_;  // queued reports of the read compare their generation and are dropped
    running_ = false;
}

void JsonTreeLoad::stop() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

void JsonTreeLoad::start(const QString& fileName, int codePage) {
    stop();
    cancel_ = false;
    running_ = true;
    const quint64 generation = ++generation_;
    QPointer<JsonTreeLoad> self(this);
    // Runs `fn` on this object's thread unless a newer read replaced this one meanwhile.
    const auto post = [self, generation](auto fn) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, fn] {
                if (self && self->generation_ == generation) fn(*self);
            },
            Qt::QueuedConnection);
    };
    thread_ = std::thread([post, name = fileName.toStdString(), codePage, this] {
        const auto started = std::chrono::steady_clock::now();
        const auto elapsed = [&] {
            return static_cast<qint64>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count());
        };
        std::shared_ptr<const JsonTree> tree;
        std::shared_ptr<JsonTreeRows> rows;
        QString error;
        quint64 size = 0;
        int readCodePage = codePage;
        try {
            const JsonDocumentText text = readJsonDocument(name, codePage);
            size = text.fileSize;
            readCodePage = text.codePage;
            auto lastReport = started;
            // Pages of a big mapped file are brought in by a thread of their own ahead of the
            // reader (one call for the whole file would hold the process's memory map for its
            // duration, and the window would wait for it).
            std::unique_ptr<PageWarmer> warmer;
            if (text.mapping && text.fileSize >= (32u << 20)) warmer = PageWarmer::start(text.mapping, 0);
            JsonTreeBuildOptions options;
            options.progress = [&](std::uint64_t nodes, std::uint64_t offset) {
                if (warmer) warmer->readerAt(static_cast<std::size_t>(text.dataStart + offset));
                const auto now = std::chrono::steady_clock::now();
                if (now - lastReport >= std::chrono::milliseconds(100)) {
                    lastReport = now;
                    post([nodes](JsonTreeLoad& load) { emit load.progress(nodes); });
                }
                return !cancel_.load(std::memory_order_relaxed);
            };
            options.preview = [&](std::shared_ptr<JsonTree> p) {
                std::shared_ptr<const JsonTree> shown = std::move(p);
                post([shown](JsonTreeLoad& load) { emit load.preview(shown); });
            };
            auto built = buildJsonTree(text.owner, text.bytes, options);
            error = QString::fromStdString(built->error());
            tree = std::move(built);
            if (!cancel_.load()) {
                rows = std::make_shared<JsonTreeRows>();
                rows->reset(tree);
                rows->expandLevels(0, 2, 10);
            }
#if defined(__GLIBC__)
            // The index grew in steps while the document was read; what the allocator kept of the
            // smaller blocks is given back to the system.
            malloc_trim(0);
#endif
        } catch (const std::exception& e) {
            error = QString::fromStdString(failureText(e, "open the document"));
        }
        const bool cancelled = cancel_.load();
        const qint64 ms = elapsed();
        post([tree, rows, error, ms, size, readCodePage, cancelled](JsonTreeLoad& load) {
            load.running_ = false;
            emit load.finished(tree, rows, error, ms, size, readCodePage, cancelled);
        });
    });
}

}  // namespace gridlark::app
