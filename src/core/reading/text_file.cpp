#include "core/reading/text_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "core/reading/code_units.h"
#include "core/reading/preamble.h"
#include "core/util/byte_block.h"

namespace gridlark {

namespace {

constexpr std::uint8_t kQuote = 34;
constexpr std::uint8_t kLF = 10;
constexpr std::uint8_t kCR = 13;

// First byte in [p, end) that is a line end (or a quote, when `quotes`), or end.
inline const std::uint8_t* findSpecial(const std::uint8_t* p, const std::uint8_t* end, bool quotes) {
    const block16::AnyOf<3> special({kLF, kCR, quotes ? kQuote : kLF});
    while (end - p >= static_cast<std::ptrdiff_t>(block16::kSize)) {
        if (const unsigned mask = special.mask(p)) return p + std::countr_zero(mask);
        p += block16::kSize;
    }
    for (; p < end; ++p) {
        const std::uint8_t c = *p;
        if (c == kLF || c == kCR || (quotes && c == kQuote)) return p;
    }
    return end;
}

}  // namespace

TextFile::TextFile(ByteSource& source, int codePage, std::uint8_t separator, std::size_t bufferSize)
    : source_(&source), bufferSize_((std::max<std::size_t>(bufferSize, 4) + 3) / 4 * 4), separator_(separator) {
    reset(codePage);
}

TextFile::TextFile(std::unique_ptr<ByteSource> source, int codePage, std::uint8_t separator, std::size_t bufferSize)
    : owned_(std::move(source)),
      source_(owned_.get()),
      bufferSize_((std::max<std::size_t>(bufferSize, 4) + 3) / 4 * 4),
      separator_(separator) {
    reset(codePage);
}

std::unique_ptr<TextFile> TextFile::open(const std::string& fileName, std::uint8_t separator, int codePage) {
    auto reader = std::make_unique<TextFile>(std::make_unique<FileSource>(fileName), codePage, separator);
    reader->fileName_ = fileName;
    return reader;
}

bool TextFile::mapLines() {
    if (mapping_ || fileName_.empty() || data_ != nullptr) return linesStayValid();
    auto mapping = FileMapping::open(fileName_);
    if (!mapping || mapping->bytes().size() != totalSize_) return false;
    mapping_ = std::move(mapping);
    buffer_.reset();
    return true;
}

void TextFile::reset(int codePage) {
    buffer_ = std::make_unique<std::uint8_t[]>(bufferSize_);
    totalSize_ = source_->size();
    setEncoding(codePage == kNoEncoding ? kCodePageAnsi : codePage);
    std::array<std::uint8_t, 6> head{};
    source_->seek(0);
    const std::size_t n = source_->read(head.data(), head.size());
    source_->seek(0);
    const std::span<const std::uint8_t> bytes(head.data(), n);
    const int marked = encodingFromPreamble(bytes, kNoEncoding);
    if (marked != kNoEncoding) {
        setEncoding(marked);
        dataStart_ = preambleLength(bytes, marked);
    }
    source_->seek(dataStart_);
}

void TextFile::setEncoding(int codePage) { encoding_ = &cachedEncoding(codePage); }

bool TextFile::fill() {
    if (mapping_) {
        // The whole text is one buffer: lines never span, and are views into the mapping.
        if (data_ != nullptr) {
            exhausted_ = true;
            return false;
        }
        offset_ = 0;
        const std::string_view all = mapping_->bytes().substr(dataStart_);
        data_ = reinterpret_cast<const std::uint8_t*>(all.data());
        length_ = all.size();
        eof_ = true;
        position_ = length_;
        constexpr std::size_t kWarmFrom = 32u << 20;
        if (length_ >= kWarmFrom) warmer_ = PageWarmer::start(mapping_, dataStart_);
        if (length_ == 0) exhausted_ = true;
        return length_ > 0;
    }
    offset_ = 0;
    data_ = buffer_.get();
    length_ = source_->read(buffer_.get(), bufferSize_);
    eof_ = length_ != bufferSize_;
    position_ += length_;
    if (length_ == 0) exhausted_ = true;
    return length_ > 0;
}

bool TextFile::readLine(std::string_view& line) {
    line = {};
    bool found;
    switch (encoding_->kind()) {
        case Encoding::Kind::Utf16LE: found = readLineUnits<2, false>(line); break;
        case Encoding::Kind::Utf16BE: found = readLineUnits<2, true>(line); break;
        case Encoding::Kind::Utf32LE: found = readLineUnits<4, false>(line); break;
        case Encoding::Kind::Utf32BE: found = readLineUnits<4, true>(line); break;
        default: found = readLineUnits<1, false>(line); break;
    }
    // Pages that vanished under the mapping read as zeros: the line holds bytes the file never had.
    if (mapping_ && mapping_->damaged()) {
        line = {};
        throw std::runtime_error("The file was changed or cut short while it was read.");
    }
    return found;
}

namespace {

// Index of the next line end outside quotes in [from, length), counting the quotes passed in
// `quoteCount`; `length` when there is none in the buffer.
template <int W, bool BE>
std::size_t findLineEnd(const std::uint8_t* buffer, std::size_t from, std::size_t length, bool quotes,
                        std::uint32_t& quoteCount) {
    if constexpr (W == 1) {
        const std::uint8_t* end = buffer + length;
        for (const std::uint8_t* p = buffer + from;; ++p) {
            p = findSpecial(p, end, quotes);
            if (p == end) return length;
            if (*p == kQuote) {
                ++quoteCount;
            } else if ((quoteCount & 1) == 0) {
                return static_cast<std::size_t>(p - buffer);
            }  // else a line end inside quotes belongs to the line
        }
    } else {
        for (std::size_t i = from; i + W <= length; i += W) {
            const std::uint32_t u = unitAt<W, BE>(buffer + i);
            if (u == kQuote && quotes) {
                ++quoteCount;
            } else if ((u == kLF || u == kCR) && (quoteCount & 1) == 0) {
                return i;
            }
        }
        return length;  // a partial unit at the very end stays with the line
    }
}

}  // namespace

template <int W, bool BE>
bool TextFile::readLineUnits(std::string_view& line) {
    if (offset_ >= length_ && (exhausted_ || !fill())) return false;
    if (warmer_ && offset_ >= reported_ + (4u << 20)) {
        reported_ = offset_;
        warmer_->readerAt(dataStart_ + offset_);
    }
    if (pendingEnd_ != 0) {
        // The partner of the line end that closed the previous line belongs to it.
        const std::uint32_t partner = pendingEnd_ == kCR ? kLF : kCR;
        pendingEnd_ = 0;
        if (offset_ + W <= length_ && unitAt<W, BE>(data_ + offset_) == partner) {
            offset_ += W;
            if (offset_ >= length_ && (exhausted_ || !fill())) return false;
        }
    }
    const bool quotes = separator_ != 0;
    std::uint32_t quoteCount = 0;
    bool spanning = false;
    for (;;) {
        const std::size_t i = findLineEnd<W, BE>(data_, offset_, length_, quotes, quoteCount);
        const auto piece = std::string_view(reinterpret_cast<const char*>(data_ + offset_), i - offset_);
        if (i < length_) {
            pendingEnd_ = unitAt<W, BE>(data_ + i);
            offset_ = i + W;
            if (spanning) {
                carry_.append(piece);
                line = carry_;
            } else {
                line = piece;
            }
            return true;
        }
        if (mapping_) {  // the last line, without a line end
            line = piece;
            offset_ = length_;
            exhausted_ = true;
            return true;
        }
        if (!spanning) carry_.clear();
        spanning = true;
        carry_.append(piece);
        offset_ = length_;
        if (exhausted_ || !fill()) {
            line = carry_;
            return true;
        }
    }
}

bool TextFile::readLn(std::string& line) {
    std::string_view view;
    if (!readLine(view)) {
        line.clear();
        return false;
    }
    line.assign(view);
    return true;
}

bool TextFile::readLnText(std::string& text) {
    std::string_view view;
    if (!readLine(view)) {
        text.clear();
        return false;
    }
    encodeView().decodeWithFallback(view, text);
    return true;
}

}  // namespace gridlark
