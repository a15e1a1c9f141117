#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/reading/byte_source.h"

namespace gridlark {

// Writes a ZIP archive as a stream, entry after entry, each compressed with Deflate as its bytes
// come, so that no entry is ever held whole: local header (sizes follow the data in a data
// descriptor), the compressed bytes, then at the end the central directory. ZIP64 records are
// written where a size or an offset needs them; an entry expected to pass 4 GiB must say so when
// it begins. Errors of the sink propagate; a zlib failure throws std::runtime_error.
class ZipStream {
public:
    // `level`: zlib's compression level (1 fastest .. 9 smallest).
    explicit ZipStream(ByteSink& out, int level = 1);
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    void beginEntry(std::string name, bool large = false);
    void write(std::string_view bytes);
    void endEntry();
    // Ends the open entry, if any, and writes the central directory.
    void finish();

private:
    struct Entry {
        std::string name;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint64_t compressed = 0;
        std::uint32_t crc = 0;
        bool large = false;
    };
    void put(const void* data, std::size_t size);
    void deflateSome(bool finishing);

    ByteSink& out_;
    int level_;
    std::uint64_t written_ = 0;
    std::vector<Entry> entries_;
    bool open_ = false;
    struct Deflater;
    std::unique_ptr<Deflater> deflater_;
    std::uint16_t dosTime_ = 0;
    std::uint16_t dosDate_ = 0;
};

}  // namespace gridlark
