/*
 * Streams a ZIP archive into a sink without ever seeking back. An entry's header goes out before
 * its sizes and checksum are known; those follow the compressed data in a descriptor and are
 * repeated in the central directory. The order of calls is beginEntry, any number of writes, the
 * next beginEntry or finish; both close an open entry through endEntry. One zlib stream serves the
 * entries in turn, and written_ counts the bytes sent, from which the offsets in the directory are
 * taken.
 */
#include "core/export/zip_stream.h"

#include <zlib.h>

#include <ctime>
#include <stdexcept>

#include "core/util/local_time.h"

namespace gridlark {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kDeflate = 8;
constexpr std::size_t kOutChunk = 1 << 16;

// ZIP fields are little-endian; shifting instead of copying memory gives that order on any host.
// kLocalHeader comes out as the bytes 50 4B 03 04.
void le16(std::string& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void le64(std::string& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// z starts zeroed, which makes zlib use its default allocators. zlib's state refers back to this
// z_stream, so it has to stay at one address while in use.
struct ZipStream::Deflater {
    z_stream z{};
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kOutChunk);
};

ZipStream::ZipStream(ByteSink& out, int level) : out_(out), level_(level) {
    const std::tm t = localTime(std::time(nullptr));
    // DOS time keeps seconds in steps of two: 13:45:30 is 13 << 11 | 45 << 5 | 15 = 28079. The
    // date counts years from 1980, so earlier clocks are raised to that year. All entries share
    // this one stamp.
    dosTime_ = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    dosDate_ = static_cast<std::uint16_t>(((std::max(1980, t.tm_year + 1900) - 1980) << 9) | ((t.tm_mon + 1) << 5) |
                                          t.tm_mday);
}

// Frees zlib's memory only; without a call to finish the archive has no directory.
ZipStream::~ZipStream() {
    if (deflater_) deflateEnd(&deflater_->z);
}

// The archive's bytes have to pass through here, or the recorded offsets would no longer match the
// sink.
void ZipStream::put(const void* data, std::size_t size) {
    out_.write(data, size);
    written_ += size;
}

void ZipStream::beginEntry(std::string name, bool large) {
    if (open_) endEntry();
    Entry e;
    e.name = std::move(name);
    // Taken before the header is written, because the directory has to point at the header's first
    // byte.
    e.offset = written_;
    e.large = large;
    std::string h;
    le32(h, kLocalHeader);
    le16(h, large ? 45 : 20);  // version needed
    le16(h, kFlagDescriptor | kFlagUtf8);
    le16(h, kDeflate);
    le16(h, dosTime_);
    le16(h, dosDate_);
    le32(h, 0);                   // crc: in the descriptor
    // All ones send a reader to the ZIP64 field behind the name: 2 bytes of id, 2 of length and
    // two 8-byte sizes, 20 in all. Those sizes are zero here because the real ones come in the
    // descriptor.
    le32(h, large ? kMax32 : 0);  // compressed size
    le32(h, large ? kMax32 : 0);  // size
    le16(h, static_cast<std::uint16_t>(e.name.size()));
    le16(h, large ? 20 : 0);
    h += e.name;
    if (large) {
        le16(h, kZip64Extra);
        le16(h, 16);
        le64(h, 0);
        le64(h, 0);
    }
    put(h.data(), h.size());
    entries_.push_back(std::move(e));
    if (!deflater_) {
        deflater_ = std::make_unique<Deflater>();
        // Negative window bits select raw deflate data without zlib's own header and checksum, as
        // ZIP requires.
        if (deflateInit2(&deflater_->z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            // Dropped before the throw so that the destructor does not end a stream that never
            // started.
            deflater_.reset();
            throw std::runtime_error("Cannot start compressing the workbook");
        }
    } else {
        deflateReset(&deflater_->z);
    }
    open_ = true;
}

// Repeats while the output buffer comes back full, since zlib may then hold more. Without
// finishing, leftover space means that the input is used up; with it, the loop goes on until zlib
// reports the end of the stream.
void ZipStream::deflateSome(bool finishing) {
    z_stream& z = deflater_->z;
    Entry& e = entries_.back();
    int result;
    do {
        z.next_out = deflater_->buffer.data();
        z.avail_out = static_cast<uInt>(deflater_->buffer.size());
        result = deflate(&z, finishing ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR) throw std::runtime_error("Cannot compress the workbook");
        const std::size_t produced = deflater_->buffer.size() - z.avail_out;
        if (produced > 0) {
            put(deflater_->buffer.data(), produced);
            e.compressed += produced;
        }
    } while (z.avail_out == 0 || (finishing && result != Z_STREAM_END));
}

void ZipStream::write(std::string_view bytes) {
    // Bytes offered while no entry is open are dropped silently.
    if (!open_ || bytes.empty()) return;
    Entry& e = entries_.back();
    z_stream& z = deflater_->z;
    // zlib counts in 32-bit pieces.
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
        // Checksum and size cover the uncompressed bytes; the checksum is carried from piece to
        // piece.
        e.crc = static_cast<std::uint32_t>(
            crc32(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n)));
        e.size += n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(n);
        // Consumes the whole piece before returning, so the caller may reuse its buffer after
        // write.
        deflateSome(false);
        bytes.remove_prefix(n);
    }
}

void ZipStream::endEntry() {
    if (!open_) return;
    deflater_->z.next_in = nullptr;
    deflater_->z.avail_in = 0;
    deflateSome(true);
    open_ = false;
    const Entry& e = entries_.back();
    // A small entry has promised 32-bit sizes in its descriptor, and its header is already out, so
    // it can no longer switch to the ZIP64 form.
    if (!e.large && (e.size > kMax32 || e.compressed > kMax32)) {
        throw std::runtime_error("The workbook part \"" + e.name + "\" is larger than 4 GiB");
    }
    std::string d;
    le32(d, kDataDescriptor);
    le32(d, e.crc);
    // The width has to agree with the header: 8-byte sizes only where the ZIP64 field was
    // announced.
    if (e.large) {
        le64(d, e.compressed);
        le64(d, e.size);
    } else {
        le32(d, static_cast<std::uint32_t>(e.compressed));
        le32(d, static_cast<std::uint32_t>(e.size));
    }
    put(d.data(), d.size());
}

void ZipStream::finish() {
    endEntry();
    const std::uint64_t directoryOffset = written_;
    for (const Entry& e : entries_) {
        // The comparison includes 0xFFFFFFFF itself, because that value in a 32-bit field means
        // "see the ZIP64 field".
        const bool big = e.size >= kMax32 || e.compressed >= kMax32 || e.offset >= kMax32;
        std::string extra;
        if (big) {
            // Holds just the values that did not fit, in this fixed order. A small entry at offset
            // 5 GiB has only the offset: 8 bytes, 12 with id and length.
            std::string fields;
            if (e.size >= kMax32) le64(fields, e.size);
            if (e.compressed >= kMax32) le64(fields, e.compressed);
            if (e.offset >= kMax32) le64(fields, e.offset);
            le16(extra, kZip64Extra);
            le16(extra, static_cast<std::uint16_t>(fields.size()));
            extra += fields;
        }
        std::string h;
        le32(h, kCentralHeader);
        le16(h, big || e.large ? 45 : 20);  // made by
        le16(h, big || e.large ? 45 : 20);  // needed
        le16(h, kFlagDescriptor | kFlagUtf8);
        le16(h, kDeflate);
        le16(h, dosTime_);
        le16(h, dosDate_);
        le32(h, e.crc);
        le32(h, static_cast<std::uint32_t>(std::min(e.compressed, kMax32)));
        le32(h, static_cast<std::uint32_t>(std::min(e.size, kMax32)));
        le16(h, static_cast<std::uint16_t>(e.name.size()));
        le16(h, static_cast<std::uint16_t>(extra.size()));
        le16(h, 0);  // comment
        le16(h, 0);  // disk
        le16(h, 0);  // internal attributes
        le32(h, 0);  // external attributes
        le32(h, static_cast<std::uint32_t>(std::min(e.offset, kMax32)));
        h += e.name;
        h += extra;
        put(h.data(), h.size());
    }
    const std::uint64_t directorySize = written_ - directoryOffset;
    const bool zip64 = directoryOffset >= kMax32 || entries_.size() >= 0xFFFF;
    std::string end;
    if (zip64) {
        const std::uint64_t zip64EndOffset = written_;
        le32(end, kZip64End);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        le64(end, 44);
        le16(end, 45);
        le16(end, 45);
        le32(end, 0);
        le32(end, 0);
        le64(end, entries_.size());
        le64(end, entries_.size());
        le64(end, directorySize);
        le64(end, directoryOffset);
        // The locator lets a reader, who starts from the end of the archive, find the ZIP64 record
        // by its offset.
        le32(end, kZip64Locator);
        le32(end, 0);
        le64(end, zip64EndOffset);
        le32(end, 1);
    }
    // Written in either case, with values too large for their fields capped at the all-ones
    // marker.
    le32(end, kEnd);
    le16(end, 0);
    le16(end, 0);
    le16(end, static_cast<std::uint16_t>(std::min<std::size_t>(entries_.size(), 0xFFFF)));
    le16(end, static_cast<std::uint16_t>(std::min<std::size_t>(entries_.size(), 0xFFFF)));
    le32(end, static_cast<std::uint32_t>(std::min(directorySize, kMax32)));
    le32(end, static_cast<std::uint32_t>(std::min(directoryOffset, kMax32)));
    le16(end, 0);
    put(end.data(), end.size());
}

}  // namespace gridlark
