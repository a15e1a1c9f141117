#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/file_mapping.h"

namespace gridlark {

// Reads a delimited source line by line as raw bytes, without decoding.
//
// A line ends at a carriage return or a line feed; CR LF and LF CR each end one line, while
// CR CR or LF LF give an empty line between them. When a separator is set, line ends inside a
// quoted field belong to the line, so quoted cells may span lines. The field rules are those of
// scanFields(): a double quote opens a quoted field only as a field's first character, a doubled
// quote inside it is one quote and the next single quote closes it. A quoted field that is still
// open when the text ends, or quotedSpanLimit() bytes after its quote, opened none: its quote is
// an ordinary character, the line ends at its next line end, and unclosedQuoteLines() counts it.
// So one stray quote never swallows the rest of a file. Lines and quoted cells may cross
// buffer borders.
//
// A byte-order mark at the start overrides the encoding the caller gives, and is not part of
// the first line. UTF-16 and UTF-32 sources are scanned in whole code units: a line end, a quote
// or a separator is a code unit of that value, so characters whose bytes happen to equal 10, 13
// or 34 never cut a line, and every line is a whole number of code units. A UTF-16 or UTF-32
// source without a mark is read from byte 0.
//
// The lines of a file opened by open() may be read from a memory map of it (mapLines()): they
// are then views into the mapping that stay valid for as long as lineOwner() is held, so rows
// can keep them without a copy.
//
// Used by one thread at a time.
class TextFile {
public:
    static constexpr std::size_t kBufferSize = 256 * 1024;
    static constexpr std::size_t kQuotedSpanLimit = 64u << 20;

    // Reader on a source the caller keeps alive. codePage kNoEncoding means "system ANSI"
    // (decoded as UTF-8) unless the source has a mark. `bufferSize` is rounded up to a multiple
    // of 4 (tests use tiny buffers to put every border under load).
    TextFile(ByteSource& source, int codePage, std::uint8_t separator, std::size_t bufferSize = kBufferSize);
    // Reader that owns its source.
    TextFile(std::unique_ptr<ByteSource> source, int codePage, std::uint8_t separator,
             std::size_t bufferSize = kBufferSize);
    // Opens a file for reading; throws std::system_error when it cannot be opened.
    static std::unique_ptr<TextFile> open(const std::string& fileName, std::uint8_t separator, int codePage);
    // Reads the lines of a file given to open() through a memory map of it, where the platform
    // allows, so that they stay valid (see linesStayValid()). Call before the first readLine();
    // stream() still reads the file itself. Returns linesStayValid().
    bool mapLines();

    // Next line as raw bytes, without its line end; the view stays valid until the next call
    // (or, for a mapped file, while lineOwner() is held). An empty line is an empty view with
    // the result true. False when no line is left. Throws std::runtime_error when a mapped file
    // is cut short while it is read.
    bool readLine(std::string_view& line);
    // The same, copied.
    bool readLn(std::string& line);
    // The next line decoded to UTF-8 in encodeView(); bytes that are not valid there are read
    // as Windows-1252.
    bool readLnText(std::string& text);

    // Cutting a large mapped text in parts at once (one-byte units only). A line start near
    // `offset` (an offset in the text after its mark): the first place at or after it that
    // follows a line feed and holds no line end, or npos. Whether a line really starts there
    // depends on the quotes before it; the part before tells (see stopAt()).
    std::size_t lineStartNear(std::size_t offset) const;
    // A reader of this mapped text's lines from `offset` to its end, on the same mapping, for a
    // thread of its own; null when the text is not mapped or not of one-byte units. Call after
    // the first readLine(). Its lines are the ones this reader gives from there on, provided a
    // line of this reader starts exactly at `offset` (what stopAt() shows).
    std::unique_ptr<TextFile> partFrom(std::size_t offset) const;
    // For a mapped text: readLine() gives no line that starts at or after `offset` (npos: no
    // stop); the next line would then start at nextLineAt(): exactly `offset` when a line starts
    // there, later when a line ran over it (a quoted field holding its line end).
    void stopAt(std::size_t offset) { stop_ = offset; }
    // The mapped text after its mark (empty until the first readLine() of a mapped file).
    std::string_view mappedText() const {
        return mapping_ && data_ ? std::string_view(reinterpret_cast<const char*>(data_), length_) : std::string_view();
    }
    std::size_t nextLineAt() const { return offset_; }

    // The field ends of the lines as they are cut, for readers that store them at once. With
    // keepLineSlots(true), lineSlot() is, for the line the last readLine() gave, its field count
    // (1 to kSlotFields) in the low byte and the end of each field but the last (the separator
    // after it) in the bytes above, in order: exactly the ends the field splitter finds. Only
    // for a line of one-byte units of at most 255 bytes that was cut 64 bytes at a time (its
    // quotes pair up plainly) and has at most kSlotFields fields; 0 for any other line.
    static constexpr std::size_t kSlotFields = 8;
    void keepLineSlots(bool on) { lineSlots_ = on; }
    std::uint64_t lineSlot() const { return lineSlot_; }

    // Lines in which a quote at a field's start was read as an ordinary character, because the
    // quoted field it would open never closed.
    std::uint64_t unclosedQuoteLines() const { return unclosedQuoteLines_; }
    std::size_t quotedSpanLimit() const { return quotedSpanLimit_; }
    // Tests set a small limit (rounded up to a multiple of 4).
    void setQuotedSpanLimit(std::size_t bytes) { quotedSpanLimit_ = (std::max<std::size_t>(bytes, 4) + 3) / 4 * 4; }

    // The longest line read: a row holds at most this many bytes (its length and field ends are
    // 32-bit, and the grid's texts hold 2 GB). A longer line, or a source that never ends one,
    // ends the read with "Line N is longer than 2 GB." instead of a wrong row or all memory.
    static constexpr std::size_t kMaxLineBytes = (std::size_t{1} << 31) - 1;
    void setMaxLineBytes(std::size_t bytes) { maxLineBytes_ = bytes; }  // for tests

    // True once a buffer fill came back short; lines may still wait in that last buffer.
    bool eof() const { return eof_; }
    // Bytes read from the source into the buffer so far (after the mark); progress is
    // position() / totalSizeBytes().
    std::uint64_t position() const { return mapping_ ? offset_ : position_; }
    // True when lines are views into a mapping of the file that outlive the next readLine().
    bool linesStayValid() const { return mapping_ != nullptr; }
    // Keeps the bytes of every line read so far alive (null unless linesStayValid()).
    std::shared_ptr<const void> lineOwner() const { return mapping_; }
    std::uint64_t totalSizeBytes() const { return totalSize_; }
    // Where the text starts: the length of the byte-order mark found, or 0.
    std::uint64_t dataStart() const { return dataStart_; }

    const Encoding& encoding() const { return *encoding_; }
    // The encoding the source's bytes are decoded in (UTF-8 for the ANSI pseudo code page).
    const Encoding& encodeView() const { return textEncodingOf(encoding_); }
    void setEncoding(int codePage);
    bool isUnicode() const { return encoding_->isUtf16(); }
    bool isUnicodeBE() const { return encoding_->kind() == Encoding::Kind::Utf16BE; }
    std::uint8_t separator() const { return separator_; }
    ByteSource& stream() { return *source_; }

    const std::string& keyPath() const { return keyPath_; }
    void setKeyPath(std::string path) { keyPath_ = std::move(path); }

private:
    TextFile(const TextFile& whole, std::size_t offset);  // see partFrom()
    void reset(int codePage);
    bool fill();
    bool more(std::size_t keepFrom);
    template <int W, bool BE>
    bool readLineUnits(std::string_view& line);

    std::unique_ptr<ByteSource> owned_;
    ByteSource* source_;
    std::string fileName_;  // given to open(): the file mapLines() maps
    std::shared_ptr<FileMapping> mapping_;
    std::unique_ptr<PageWarmer> warmer_;  // large mapped files: pages brought in ahead of reading
    std::size_t reported_ = 0;            // reader position last told to the warmer
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;            // of buffer_: bufferSize_, more while a long line is read
    const std::uint8_t* data_ = nullptr;  // the buffer, or the mapped text
    std::size_t bufferSize_;
    std::size_t quotedSpanLimit_ = kQuotedSpanLimit;
    std::size_t maxLineBytes_ = kMaxLineBytes;
    std::uint64_t linesRead_ = 0;  // by this reader (a part's count starts at its own start)
    bool part_ = false;            // a reader made by partFrom(): its line numbers are not the file's
    [[noreturn]] void lineTooLong() const;
    std::uint64_t unclosedQuoteLines_ = 0;
    std::size_t length_ = 0;              // valid bytes in the buffer
    std::size_t offset_ = 0;              // read position in the buffer
    std::size_t stop_ = ~std::size_t{0};  // see stopAt()
    bool eof_ = false;
    bool exhausted_ = false;        // a fill brought nothing: no line is left after the buffer
    std::uint32_t pendingEnd_ = 0;  // line end just passed (10 or 13), its partner may follow
    std::uint64_t totalSize_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t dataStart_ = 0;
    const Encoding* encoding_ = nullptr;
    std::uint8_t separator_ = 0;
    bool lineSlots_ = false;
    std::uint64_t lineSlot_ = 0;
    std::string keyPath_;
};

}  // namespace gridlark
