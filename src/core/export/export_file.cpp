/*
 * Picks the writer for an export format and, for JSON in another encoding, puts a converting sink
 * between that writer and the caller's sink. The delimited writers take the encoding themselves,
 * while the JSON writers and the tree emit UTF-8. A byte-order mark goes straight to the caller's
 * sink ahead of the text, and the converting sink needs finish() after its last write.
 */
#include "core/export/export_file.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "core/export/json_writer.h"
#include "core/export/row_sequence.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/preamble.h"

namespace gridlark {

namespace {

// Converts UTF-8 written to it into another encoding on the way to `target`; a character split
// between two writes is converted whole.
class EncodingSink final : public ByteSink {
public:
    EncodingSink(ByteSink& target, const Encoding& to)
        : target_(target), converter_(cachedEncoding(kCodePageUtf8), to) {}
    using ByteSink::write;
    void write(const void* data, std::size_t size) override {
        buffer_.clear();
        // The false flag says that more may follow: of an é cut as C3 | A9, the C3 waits in the
        // converter for the next write.
        converter_.convert({static_cast<const char*>(data), size}, false, buffer_);
        target_.write(buffer_);
    }
    // Call once, after the last write: it ends the stream and passes on what the converter still
    // holds, which the destructor does not do.
    void finish() {
        buffer_.clear();
        converter_.convert({}, true, buffer_);
        target_.write(buffer_);
    }

private:
    ByteSink& target_;
    StreamConverter converter_;
    std::string buffer_;
};

}  // namespace

bool writeExport(ExportFormat format, Table& table, const RowSequence& rows, const std::vector<int>& columns,
                 const std::vector<std::string>& names, const ExportProgress& progress, ControlAction* control,
                 ByteSink& sink, const Encoding* encoding, bool mark) {
    if (encoding && mark) {
        const auto preamble = encoding->preamble();
        sink.write(preamble.data(), preamble.size());
    }
    switch (format) {
        case ExportFormat::csv: return exportToCSV(table, rows, columns, progress, control, sink, encoding);
        case ExportFormat::txt: return exportToTXT(table, rows, columns, progress, control, sink, encoding);
        case ExportFormat::json:
        case ExportFormat::jsonArray2D: break;
        case ExportFormat::xlsx: throw std::logic_error("a workbook is written by exportToXLSX");
    }
    std::unique_ptr<EncodingSink> encoded;
    if (encoding && encoding->kind() != Encoding::Kind::Utf8) encoded = std::make_unique<EncodingSink>(sink, *encoding);
    ByteSink& target = encoded ? static_cast<ByteSink&>(*encoded) : sink;
    const bool written = format == ExportFormat::json
                             ? exportToJSON(table, rows, columns, names, progress, control, target)
                             : exportToJSONArray2D(table, rows, columns, progress, control, target);
    // Needed after a stopped export too, since the writer has still sent its closing bracket
    // through the converter.
    if (encoded) encoded->finish();
    return written;
}

bool writeJsonNodeExport(const JsonTree& tree, std::uint32_t node, const JsonWriteOptions& options, ByteSink& sink,
                         const Encoding* encoding) {
    if (!encoding || encoding->kind() == Encoding::Kind::Utf8) return tree.writeJson(sink, node, options);
    const auto preamble = encoding->preamble();
    // The mark is already in the target encoding, so it bypasses the converter.
    sink.write(preamble.data(), preamble.size());
    EncodingSink encoded(sink, *encoding);
    const bool written = tree.writeJson(encoded, node, options);
    encoded.finish();
    return written;
}

}  // namespace gridlark
