/*
 * Loads a JSON file as one UTF-8 view plus an owner that keeps the viewed bytes alive, and tells
 * by extension or content whether a file is JSON. UTF-8 text is viewed in place through a mapping
 * when possible; otherwise it is read from the data start and, if need be, decoded into a shared
 * string.
 */
#include "core/json_tree/json_document.h"

#include "core/reading/encoding.h"
#include "core/reading/encoding_services.h"
#include "core/reading/file_mapping.h"
#include "core/reading/preamble.h"
#include "core/reading/text_file.h"
#include "core/types/extensions.h"

namespace gridlark {

JsonDocumentText readJsonDocument(const std::string& fileName, int codePage) {
    auto reader = TextFile::open(fileName, 0, codePage);
    JsonDocumentText text;
    const Encoding& encoding = reader->encoding();
    text.codePage = encoding.codePage();
    text.fileSize = reader->totalSizeBytes();
    const std::uint64_t start = reader->dataStart();
    if (encoding.kind() == Encoding::Kind::Utf8) {
        // A mapping counts only when its size equals what the reader reported; otherwise the
        // buffered read below takes over.
        if (auto mapping = FileMapping::open(fileName); mapping && mapping->bytes().size() == text.fileSize) {
            text.bytes = mapping->bytes().substr(static_cast<std::size_t>(start));
            text.dataStart = start;
            text.mapping = mapping;
            text.owner = std::move(mapping);
            return text;
        }
    }
    std::string raw(static_cast<std::size_t>(text.fileSize - start), '\0');
    ByteSource& source = reader->stream();
    source.seek(start);
    std::size_t got = 0;
    // A read may give fewer bytes than asked, so this goes on until the buffer is full or a read
    // gives 0; resize then drops the unread tail.
    while (got < raw.size()) {
        const std::size_t n = source.read(raw.data() + got, raw.size() - got);
        if (n == 0) break;
        got += n;
    }
    raw.resize(got);
    auto held = std::make_shared<std::string>();
    if (encoding.kind() == Encoding::Kind::Utf8) {
        *held = std::move(raw);
    } else {
        encoding.decodeWithFallback(raw, *held);
    }
    text.bytes = *held;
    text.owner = std::shared_ptr<const void>(held, held.get());
    return text;
}

bool looksLikeJsonFile(const std::string& fileName, int codePage) {
    if (asciiLower(fileExtension(fileName)) == ".json") return true;  // whatever its content
    try {
        auto reader = TextFile::open(fileName, 0, codePage);
        return isJSONStream(reader->stream(), reader->dataStart() > 0 ? reader->encoding().codePage() : kNoEncoding);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace gridlark
