#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gridlark {

class FileMapping;

// A JSON file's text as UTF-8 for the tree index. A UTF-8 file is used where it lies (memory
// mapped under a read lease, so its bytes never change under the index); a file in any other
// encoding, or one that cannot be mapped, is read and converted into a buffer. The byte-order
// mark is not part of `bytes`.
struct JsonDocumentText {
    std::shared_ptr<const void> owner;
    std::string_view bytes;
    int codePage = 0;  // the encoding the file was read in
    std::uint64_t fileSize = 0;
    std::uint64_t dataStart = 0;                 // where `bytes` begin in the mapping
    std::shared_ptr<const FileMapping> mapping;  // null when the text is in a buffer
};

// Throws std::runtime_error when the file cannot be read.
JsonDocumentText readJsonDocument(const std::string& fileName, int codePage);

// Whether the file is JSON, as the loader decides when the source type is not given: a ".json"
// file always (a cut-off one is a JSON error, not text), any other one when it looks like one
// JSON object or array (after its byte-order mark). False when it cannot be read.
bool looksLikeJsonFile(const std::string& fileName, int codePage);

}  // namespace gridlark
