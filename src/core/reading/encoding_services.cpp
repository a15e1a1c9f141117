/*
 * Sniffs what a source holds from a short stretch of its bytes, and writes or converts text
 * through Encoding objects. The sniffing functions put the source's position back through
 * PositionGuard, so they can run in any order before the data is read. convertStream instead reads
 * on from the current position and leaves the source where its last read ended.
 */
#include "core/reading/encoding_services.h"

#include <array>
#include <vector>

#include "core/reading/preamble.h"

namespace gridlark {

namespace {

constexpr std::uint64_t kSniffJSON = 255;
constexpr std::size_t kSniffSeparator = 1024;
constexpr std::size_t kConvertChunk = 1024 * 1024;

// Zero is blank so that the padding bytes of UTF-16 and UTF-32 are skipped: a little-endian "{" is
// 7B 00, and a scan from either end still finds 7B.
bool isBlank(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 13 || c == 32; }

// Restores a source's position when it goes out of scope.
class PositionGuard {
public:
    explicit PositionGuard(ByteSource& s) : source_(s), position_(s.position()) {}
    ~PositionGuard() {
        // Destructors are noexcept, so an exception leaving seek() here would terminate the
        // process.
        try {
            source_.seek(position_);
        } catch (...) {
        }
    }

private:
    ByteSource& source_;
    std::uint64_t position_;
};

}  // namespace

int detectStreamEncoding(ByteSource& source, int defaultCodePage) {
    PositionGuard guard(source);
    std::array<std::uint8_t, 6> head{};
    source.seek(0);
    const std::size_t n = source.read(head.data(), head.size());
    if (n < 2) return defaultCodePage;
    return encodingFromPreamble(std::span(head.data(), n), defaultCodePage);
}

bool isJSONStream(ByteSource& source, int markCodePage) {
    const std::uint64_t size = source.size();
    if (size == 0) return false;
    PositionGuard guard(source);
    const std::uint64_t start = preambleOf(markCodePage).size();
    if (start >= size) return false;
    // Opening byte: within the first 255 bytes of the source.
    std::array<std::uint8_t, kSniffJSON> head{};
    source.seek(start);
    // The mark counts towards the 255 bytes: after a three-byte mark at most 252 are read. The
    // inner min keeps the unsigned subtraction from wrapping.
    const std::size_t headLength = source.read(
        head.data(),
        static_cast<std::size_t>(std::min<std::uint64_t>(kSniffJSON - std::min(start, kSniffJSON), size - start)));
    std::uint8_t open = 0;
    for (std::size_t i = 0; i < headLength; ++i) {
        if (isBlank(head[i])) continue;
        open = head[i];
        break;
    }
    if (open != '{' && open != '[') return false;
    const std::uint8_t close = open == '{' ? '}' : ']';
    // Closing byte: within the last 255 bytes, never before the start.
    const std::uint64_t tailLength = std::min<std::uint64_t>(kSniffJSON, size);
    std::array<std::uint8_t, kSniffJSON> tail{};
    source.seek(size - tailLength);
    const std::size_t got = source.read(tail.data(), static_cast<std::size_t>(tailLength));
    for (std::size_t i = got; i-- > 0;) {
        if (isBlank(tail[i])) continue;
        return tail[i] == close;
    }
    return false;
}

// Counts quotes until the first pair is complete: in "a";b the count is 2 when ; arrives, so ; is
// returned. A tab is accepted only while no quote has been seen.
std::optional<std::uint8_t> findSeparator(std::string_view utf8) {
    unsigned quotes = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (quotes > 0 && quotes % 2 == 0) return c;
        if (quotes == 0 && c == 9) return c;
        if (c == 34) ++quotes;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> detectSeparator(ByteSource& source, const Encoding& encoding) {
    if (source.size() == 0) return std::nullopt;
    PositionGuard guard(source);
    std::string bytes(kSniffSeparator, '\0');
    bytes.resize(source.read(bytes.data(), bytes.size()));
    std::string utf8;
    StreamConverter converter(encoding, cachedEncoding(kCodePageUtf8));
    converter.convert(bytes, false, utf8);  // a character cut at byte 1,024 is left out
    return findSeparator(utf8);
}

// The result counts encoded bytes, not those of `text`: é is two bytes in UTF-8 but adds one in
// Windows-1252.
std::size_t writeTextToStream(ByteSink& sink, std::string_view text, const Encoding& encoding) {
    std::string bytes;
    encoding.encode(text, bytes);
    sink.write(bytes);
    return bytes.size();
}

std::uint64_t convertStream(ByteSource& source, ByteSink& target, const Encoding& from, const Encoding& to,
                            std::int64_t limit) {
    const auto mark = to.preamble();
    if (!mark.empty()) target.write(mark.data(), mark.size());
    const std::uint64_t size = source.size();
    // `end` is an offset from the source's beginning, so position 3 with limit 100 leaves 97 bytes
    // to read.
    const std::uint64_t end = limit <= 0 ? size : std::min<std::uint64_t>(static_cast<std::uint64_t>(limit), size);
    std::uint64_t done = 0;
    const std::uint64_t startPos = source.position();
    const std::uint64_t available = end > startPos ? end - startPos : 0;
    std::string chunk;
    std::string out;
    // One converter serves the whole loop because it holds the bytes of a character split between
    // chunks.
    StreamConverter converter(from, to);
    while (done < available) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kConvertChunk, available - done));
        chunk.resize(want);
        const std::size_t got = source.read(chunk.data(), want);
        chunk.resize(got);
        done += got;
        // A short read also ends the input, even an empty one, so that bytes still carried are
        // flushed. A character cut by `limit` is likewise converted as it is.
        const bool last = got < want || done >= available;
        out.clear();
        converter.convert(chunk, last, out);
        target.write(out);
        if (got < want) break;
    }
    return done;
}

}  // namespace gridlark
