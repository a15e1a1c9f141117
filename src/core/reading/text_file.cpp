#include "core/reading/text_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "core/reading/code_units.h"
#include "core/reading/preamble.h"
#include "core/util/byte_block.h"
#include "core/util/prefetch.h"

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
    capacity_ = 0;
    return true;
}

void TextFile::reset(int codePage) {
    buffer_ = std::make_unique<std::uint8_t[]>(bufferSize_);
    capacity_ = bufferSize_;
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
    if (capacity_ > 4 * bufferSize_) {  // a long line is behind us
        buffer_ = std::make_unique<std::uint8_t[]>(bufferSize_);
        capacity_ = bufferSize_;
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
    // A file read as a stream that ends before the length it had when opened was cut short.
    if ((mapping_ && mapping_->damaged()) || (!found && !mapping_ && source_->position() < source_->size())) {
        line = {};
        throw std::runtime_error("The file was changed or cut short while it was read.");
    }
    if (found) {
        ++linesRead_;
        if (line.size() > maxLineBytes_) {
            line = {};
            lineTooLong();
        }
    }
    return found;
}

void TextFile::lineTooLong() const {
    const std::string limit =
        maxLineBytes_ == kMaxLineBytes ? std::string("2 GB") : std::to_string(maxLineBytes_) + " bytes";
    if (part_) throw std::runtime_error("A line is longer than " + limit + ".");
    throw std::runtime_error("Line " + std::to_string(linesRead_) + " is longer than " + limit + ".");
}

bool TextFile::more(std::size_t keepFrom) {
    const std::size_t kept = length_ - keepFrom;
    // The line being read is longer than any row may be: stop before its buffer grows further.
    if (kept > maxLineBytes_) {
        ++linesRead_;  // the line being read
        lineTooLong();
    }
    if (kept + bufferSize_ > capacity_) {
        const std::size_t grown = std::max(2 * capacity_, kept + bufferSize_);
        auto bigger = std::make_unique<std::uint8_t[]>(grown);
        std::memcpy(bigger.get(), data_ + keepFrom, kept);
        buffer_ = std::move(bigger);
        capacity_ = grown;
    } else if (kept > 0) {
        std::memmove(buffer_.get(), data_ + keepFrom, kept);
    }
    data_ = buffer_.get();
    const std::size_t got = source_->read(buffer_.get() + kept, bufferSize_);
    length_ = kept + got;
    offset_ = 0;
    eof_ = got != bufferSize_;
    position_ += got;
    return got > 0;
}

namespace {

constexpr std::size_t kNone = ~std::size_t{0};

// The first unit at or after `from` that is a line end (or a quote, when `quotes`), or kNone.
template <int W, bool BE>
std::size_t nextSpecial(const std::uint8_t* d, std::size_t from, std::size_t length, bool quotes) {
    if constexpr (W == 1) {
        const std::uint8_t* p = findSpecial(d + from, d + length, quotes);
        return p == d + length ? kNone : static_cast<std::size_t>(p - d);
    } else {
        for (std::size_t i = from; i + W <= length; i += W) {
            const std::uint32_t u = unitAt<W, BE>(d + i);
            if (u == kLF || u == kCR || (quotes && u == kQuote)) return i;
        }
        return kNone;
    }
}

// The first quote unit in [from, to), or kNone.
template <int W, bool BE>
std::size_t nextQuote(const std::uint8_t* d, std::size_t from, std::size_t to) {
    if constexpr (W == 1) {
        if (from >= to) return kNone;
        const void* p = std::memchr(d + from, kQuote, to - from);
        return p == nullptr ? kNone : static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - d);
    } else {
        for (std::size_t i = from; i + W <= to; i += W) {
            if (unitAt<W, BE>(d + i) == kQuote) return i;
        }
        return kNone;
    }
}

// True when [from, to) holds a line-end unit.
template <int W, bool BE>
bool holdsLineEnd(const std::uint8_t* d, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i + W <= to; i += W) {
        const std::uint32_t u = unitAt<W, BE>(d + i);
        if (u == kLF || u == kCR) return true;
    }
    return false;
}

// Where a line is in its cutting: outside quotes, inside a quoted field, or just past a quote
// inside one (a closing quote, or the first of a doubled pair).
enum class Cut : std::uint8_t { plain, quoted, quoteSeen };

struct CutState {
    Cut at = Cut::plain;
    std::size_t openAt = 0;  // the opening quote of the quoted field
};

// Scans the line that starts at `start` from `at` for its end. True: `at` is the line end.
// False: the text in [start, length) holds no line end; `at` is where to go on once more text
// follows (whole code units scanned). With `final` no more text follows: a quoted field still
// open then was no quoted field, as it is when it is still open `limit` bytes after its quote.
template <int W, bool BE>
bool cutLine(const std::uint8_t* d, std::size_t start, std::size_t& at, std::size_t length, bool final,
             std::uint32_t separator, std::size_t limit, CutState& s, std::uint64_t& unclosed) {
    const bool quotes = separator != 0;
    for (;;) {
        switch (s.at) {
            case Cut::plain: {
                const std::size_t p = nextSpecial<W, BE>(d, at, length, quotes);
                if (p == kNone) {
                    at += (length - at) / W * W;
                    return false;
                }
                if (unitAt<W, BE>(d + p) != kQuote) {
                    at = p;
                    return true;
                }
                at = p + W;
                if (p == start || unitAt<W, BE>(d + p - W) == separator) {  // a field's first character
                    s.at = Cut::quoted;
                    s.openAt = p;
                }
                break;
            }
            case Cut::quoted: {
                const std::size_t cap = std::min(length, s.openAt + W + limit);
                const std::size_t p = nextQuote<W, BE>(d, at, cap);
                if (p != kNone) {
                    at = p + W;
                    s.at = Cut::quoteSeen;
                } else if (cap < length || final) {
                    // Never closed: the quote was an ordinary character.
                    ++unclosed;
                    s.at = Cut::plain;
                    at = s.openAt + W;
                } else {
                    at += (length - at) / W * W;
                    return false;
                }
                break;
            }
            case Cut::quoteSeen:
                if (at + W > length) {
                    if (!final) return false;
                    s.at = Cut::plain;  // the quote closed the field at the end of the text
                } else if (const std::uint32_t next = unitAt<W, BE>(d + at); next == kQuote) {
                    at += W;  // a doubled quote
                    s.at = Cut::quoted;
                } else if (next != separator && next != kLF && next != kCR &&
                           holdsLineEnd<W, BE>(d, s.openAt + W, at - W)) {
                    // A quote over several lines whose "closing" quote has text right after it
                    // pairs two stray quotes: it opened no field.
                    ++unclosed;
                    s.at = Cut::plain;
                    at = s.openAt + W;
                } else {
                    s.at = Cut::plain;  // closed; what follows up to the separator is plain text
                }
                break;
        }
    }
}

// The end of the line of single-byte units that starts at `start`, when the line's quotes all
// pair up plainly (see block16::PairedQuotes; a quoted field may hold line ends): then the first
// line end outside quotes is the one the rule machine finds, and 64 bytes cost a few
// instructions. False (and `end` as it was) for any other line, for a line longer than `limit`
// and for one that the text in [start, length) does not end; cutLine then takes it from its
// start.
// With Slots, `slot` is the line's slot as TextFile::lineSlot() gives it (0 where the line does
// not fit one): the separators outside quotes before the line end are where its fields end.
template <bool Slots>
bool cutPairedLine(const std::uint8_t* d, std::size_t start, std::size_t length, std::uint8_t separator,
                   std::size_t limit, std::size_t& end, std::uint64_t& slot) {
    const block16::AnyOf<1> quote({kQuote});
    const block16::AnyOf<1> sep({separator});
    const block16::AnyOf<2> lineEnds({kLF, kCR});
    block16::PairedQuotes pairs;
    std::uint64_t fields = 1, fieldEnds = 0;
    for (std::size_t b = start; b < length && b - start <= limit; b += 64) {
        const std::size_t left = length - b;
        const block16::Block64 block(d + b, left);
        const std::uint64_t quotes = block.mask(quote);
        const std::uint64_t ends =
            block.mask(lineEnds) & (left < 64 ? (std::uint64_t{1} << left) - 1 : ~std::uint64_t{0});
        const std::uint64_t in = pairs.inside(quotes);
        const std::uint64_t outside = ends & ~in;
        // The bits up to the line end, or all: what follows the line end is the next line's.
        const std::uint64_t within = outside ? (outside ^ (outside - 1)) : ~std::uint64_t{0};
        const std::uint64_t separators = block.mask(sep);
        if (!pairs.take(quotes, separators, ends, in, within)) return false;
        if constexpr (Slots) {
            for (std::uint64_t cuts = separators & ~in & within; cuts != 0; cuts &= cuts - 1) {
                const std::size_t at = b - start + static_cast<std::size_t>(std::countr_zero(cuts));
                if (fields < TextFile::kSlotFields && at <= 0xFF) fieldEnds |= std::uint64_t{at} << (8 * fields);
                ++fields;
            }
        }
        if (outside) {
            const std::size_t at = b + static_cast<std::size_t>(std::countr_zero(outside));
            if (at - start > limit) return false;
            end = at;
            if constexpr (Slots) slot = fields <= TextFile::kSlotFields && at - start <= 0xFF ? fieldEnds | fields : 0;
            return true;
        }
    }
    return false;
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
    if (offset_ >= stop_) return false;
    std::size_t start = offset_;
    std::size_t at = offset_;
    if constexpr (W == 1) {
        prefetchAhead(data_ + start);
        lineSlot_ = 0;
        if (separator_ != 0 && separator_ != kQuote &&
            (lineSlots_ ? cutPairedLine<true>(data_, start, length_, separator_, quotedSpanLimit_, at, lineSlot_)
                        : cutPairedLine<false>(data_, start, length_, separator_, quotedSpanLimit_, at, lineSlot_))) {
            line = std::string_view(reinterpret_cast<const char*>(data_ + start), at - start);
            pendingEnd_ = data_[at];
            offset_ = at + 1;
            return true;
        }
    }
    CutState state;
    for (;;) {
        const bool final = mapping_ != nullptr || exhausted_;
        if (cutLine<W, BE>(data_, start, at, length_, final, separator_, quotedSpanLimit_, state,
                           unclosedQuoteLines_)) {
            line = std::string_view(reinterpret_cast<const char*>(data_ + start), at - start);
            pendingEnd_ = unitAt<W, BE>(data_ + at);
            offset_ = at + W;
            return true;
        }
        if (final) {  // the last line, without a line end (a partial unit at the very end included)
            line = std::string_view(reinterpret_cast<const char*>(data_ + start), length_ - start);
            offset_ = length_;
            exhausted_ = true;
            return true;
        }
        // The line goes on past the buffer: keep it and read more behind it.
        if (!more(start)) exhausted_ = true;
        at -= start;
        state.openAt -= std::min(state.openAt, start);
        start = 0;
    }
}

std::size_t TextFile::lineStartNear(std::size_t offset) const {
    if (data_ == nullptr || encoding_->unitWidth() != 1) return std::string_view::npos;
    for (std::size_t at = offset; at < length_;) {
        const void* lf = std::memchr(data_ + at, kLF, length_ - at);
        if (lf == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - data_) + 1;
        // A line end right after is the line feed's partner (no line starts there) or an empty
        // line; a place away from line ends is the likelier guess.
        if (at < length_ && data_[at] != kLF && data_[at] != kCR) return at;
    }
    return std::string_view::npos;
}

std::unique_ptr<TextFile> TextFile::partFrom(std::size_t offset) const {
    if (!mapping_ || data_ == nullptr || encoding_->unitWidth() != 1 || offset > length_) return nullptr;
    return std::unique_ptr<TextFile>(new TextFile(*this, offset));
}

TextFile::TextFile(const TextFile& whole, std::size_t offset)
    : source_(whole.source_),
      fileName_(whole.fileName_),
      mapping_(whole.mapping_),
      data_(whole.data_),
      bufferSize_(whole.bufferSize_),
      quotedSpanLimit_(whole.quotedSpanLimit_),
      maxLineBytes_(whole.maxLineBytes_),
      part_(true),
      length_(whole.length_),
      offset_(offset),
      eof_(true),
      exhausted_(offset >= whole.length_),
      totalSize_(whole.totalSize_),
      position_(whole.position_),
      dataStart_(whole.dataStart_),
      encoding_(whole.encoding_),
      separator_(whole.separator_) {}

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
