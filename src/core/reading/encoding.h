#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace gridlark {

// One text encoding, identified by its code page. Objects are created once per code page, never
// freed and never changed, so any thread may use any of them at the same time.
//
// Text inside the engine is UTF-8. decode() turns source bytes into UTF-8 and reports invalid
// input instead of substituting; decodeWithFallback() then reads the bytes as Windows-1252,
// which maps every byte, so no byte is ever lost. encode() turns UTF-8 into this encoding,
// writing '?' for characters the encoding cannot represent. Byte-order marks are never part of
// the input or output of these functions: readers strip them and writers put them in front.
class Encoding {
public:
    enum class Kind { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE, SingleByte, Icu };

    virtual ~Encoding() = default;

    int codePage() const { return codePage_; }
    Kind kind() const { return kind_; }
    // Bytes per code unit: 2 for UTF-16, 4 for UTF-32, 1 otherwise. Line ends, quotes and
    // separators are whole code units of this width.
    int unitWidth() const;
    bool bigEndian() const { return kind_ == Kind::Utf16BE || kind_ == Kind::Utf32BE; }
    bool isUtf16() const { return kind_ == Kind::Utf16LE || kind_ == Kind::Utf16BE; }

    // The mark a writer puts in front (UTF-8, UTF-16, UTF-32); empty otherwise (UTF-7 too).
    std::span<const std::uint8_t> preamble() const;

    // Replaces `out` with the UTF-8 text of `bytes`; false (and `out` unspecified) when the
    // bytes are not valid in this encoding.
    virtual bool decode(std::string_view bytes, std::string& out) const = 0;
    // decode(), or on failure the bytes read as Windows-1252.
    void decodeWithFallback(std::string_view bytes, std::string& out) const;
    // Appends the encoded form of UTF-8 `text` to `out`. Invalid UTF-8 in `text` is read as
    // Windows-1252 first.
    virtual void encode(std::string_view text, std::string& out) const = 0;

protected:
    Encoding(int codePage, Kind kind) : codePage_(codePage), kind_(kind) {}

private:
    int codePage_;
    Kind kind_;
};

// The shared encoding of a code page, or nullptr when the code page is not supported. Code page
// 0 ("no explicit choice", the system ANSI pseudo code page) is a UTF-8 encoding without a mark.
const Encoding* encodingForCodePage(int codePage);

// As above, but an unsupported code page gives UTF-8: the per-code-page cache used by every
// routine that splits stored lines. Safe from any thread; the objects are never freed.
const Encoding& cachedEncoding(int codePage);

// The encoding in which a source's bytes are decoded: none or code page 0 give UTF-8; every
// other encoding is itself.
const Encoding& textEncodingOf(const Encoding* encoding);

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t cp);

// Converts a stream of bytes from one encoding to another in pieces. A character split across
// two pieces is carried over and converted whole with the next piece.
class StreamConverter {
public:
    StreamConverter(const Encoding& from, const Encoding& to);
    ~StreamConverter();
    StreamConverter(const StreamConverter&) = delete;
    StreamConverter& operator=(const StreamConverter&) = delete;

    // Appends the converted form of `piece` to `out`. With `last`, bytes of an unfinished
    // character at the end are converted as they are instead of being carried.
    void convert(std::string_view piece, bool last, std::string& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gridlark
