#include "core/reading/json_scanner.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/reading/preamble.h"
#include "core/reading/rapidjson_stack.h"
#include "core/types/extensions.h"
#include "core/util/byte_block.h"

namespace gridlark {

// How every value is parsed: numbers handed over as written, and one value at a time (the
// caller checks what follows the document, or reads the next line's value).
constexpr unsigned kReadFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;

namespace {

// The text as RapidJSON's reader wants it: Peek/Take over a buffer refilled from the source,
// with a NUL after the last byte so that the end of the text reads as NUL. A UTF-16 or UTF-32
// source is converted to UTF-8 piece by piece on the way in.
class JsonInput {
public:
    using Ch = char;

    JsonInput(ByteSource& source, const Encoding* convertFrom, std::size_t bufferSize) : source_(source) {
        if (convertFrom) converter_ = std::make_unique<StreamConverter>(*convertFrom, cachedEncoding(kCodePageUtf8));
        // A small document gets a small buffer.
        const std::uint64_t left = source.size() > source.position() ? source.size() - source.position() : 0;
        chunk_ = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, std::max<std::uint64_t>(left, 64)));
        buffer_.resize(chunk_ + 1);
        current_ = end_ = buffer_.data();
        fill();
    }

    Ch Peek() const { return *current_; }
    Ch Take() {
        const Ch c = *current_;
        if (++current_ >= end_) refill();
        return c;
    }
    std::size_t Tell() const { return consumed_ + static_cast<std::size_t>(current_ - buffer_.data()); }
    bool atEnd() const { return current_ == end_ && eof_; }

    // The parser's fast paths (see the specializations below): the bytes from here that a
    // string takes as they are, up to the first quote, backslash or control character or the end
    // of the buffer; and moving past them. `ascii` is cleared when the run may hold a byte
    // above 127 (so that only such strings need a UTF-8 check).
    const char* here() const { return current_; }
    std::size_t plainRun(bool& ascii) const {
        const char* p = current_;
        const block16::AnyOf<2> quoteOrBackslash({'"', '\\'});
        unsigned high = 0;
        while (end_ - p >= static_cast<std::ptrdiff_t>(block16::kSize)) {
            high |= block16::highBitMask(p);
            if (const unsigned mask = quoteOrBackslash.mask(p) | block16::controlMask(p)) {
                ascii = high == 0;
                return static_cast<std::size_t>(p - current_) + static_cast<std::size_t>(std::countr_zero(mask));
            }
            p += block16::kSize;
        }
        // The zero byte after the buffer stops this loop at the latest.
        for (;;) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20) break;
            high |= c & 0x80;
            ++p;
        }
        ascii = high == 0;
        return static_cast<std::size_t>(p - current_);
    }
    void skip(std::size_t n) {
        current_ += n;
        if (current_ >= end_) refill();
    }
    // Takes the text of a JSON number from here. `text` views the buffer, or `scratch` when
    // the number runs past the end of the buffer; either way it is valid until the next call.
    // On a malformed number the stream stands where the fault is, for its offset.
    rapidjson::ParseErrorCode takeNumber(std::string_view& text) {
        struct InBuffer {
            const char* p;
            char peek() const { return *p; }
            void take() { ++p; }
        } fast{current_};
        // The zero byte after the buffer ends the scan there at the latest.
        const rapidjson::ParseErrorCode code = scanNumber(fast);
        if (fast.p < end_ || eof_) {
            text = std::string_view(current_, static_cast<std::size_t>(fast.p - current_));
            current_ += fast.p - current_;  // stays inside the buffer or on its end at the end of the text
            return code;
        }
        // The number may go on in the next buffer: byte by byte through the refills.
        struct Streamed {
            JsonInput& in;
            std::string& text;
            char peek() const { return in.Peek(); }
            void take() { text += in.Take(); }
        } slow{*this, scratch_};
        scratch_.clear();
        const rapidjson::ParseErrorCode slowCode = scanNumber(slow);
        text = scratch_;
        return slowCode;
    }

    void skipWhitespace() {
        for (;;) {
            const char c = *current_;
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            if (++current_ >= end_) {
                refill();
                if (current_ == end_) return;  // the end of the text
            }
        }
    }

    // Writing is only for in-place parsing, which is not used.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    // Past the last byte of the buffer: the next piece, or at the end of the text back onto
    // the NUL after the last byte.
    void refill() {
        if (current_ > end_ || eof_) {
            current_ = end_;
            return;
        }
        fill();
    }

    void fill() {
        consumed_ += static_cast<std::size_t>(end_ - buffer_.data());
        std::size_t n = 0;
        if (!converter_) {
            if (!eof_) {
                n = source_.read(buffer_.data(), chunk_);
                if (n == 0) eof_ = true;
            }
        } else {
            converted_.clear();
            while (converted_.empty() && !eof_) {
                raw_.resize(chunk_);
                const std::size_t got = source_.read(raw_.data(), raw_.size());
                raw_.resize(got);
                if (got == 0) eof_ = true;
                converter_->convert(raw_, eof_, converted_);
            }
            n = converted_.size();
            if (buffer_.size() < n + 1) buffer_.resize(n + 1);
            std::copy(converted_.begin(), converted_.end(), buffer_.begin());
        }
        buffer_[n] = '\0';
        current_ = buffer_.data();
        end_ = current_ + n;
    }

    // The grammar of a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    template <class Cursor>
    static rapidjson::ParseErrorCode scanNumber(Cursor& c) {
        const auto digit = [&c] { return c.peek() >= '0' && c.peek() <= '9'; };
        if (c.peek() == '-') c.take();
        if (c.peek() == '0') {
            c.take();
        } else if (digit()) {
            while (digit()) c.take();
        } else {
            return rapidjson::kParseErrorValueInvalid;
        }
        if (c.peek() == '.') {
            c.take();
            if (!digit()) return rapidjson::kParseErrorNumberMissFraction;
            while (digit()) c.take();
        }
        if (c.peek() == 'e' || c.peek() == 'E') {
            c.take();
            if (c.peek() == '+' || c.peek() == '-') c.take();
            if (!digit()) return rapidjson::kParseErrorNumberMissExponent;
            while (digit()) c.take();
        }
        return rapidjson::kParseErrorNone;
    }

    ByteSource& source_;
    std::string scratch_;  // a number that runs past the end of the buffer
    std::unique_ptr<StreamConverter> converter_;
    std::vector<char> buffer_;
    std::string raw_;
    std::string converted_;
    char* current_ = nullptr;
    char* end_ = nullptr;
    std::size_t consumed_ = 0;
    std::size_t chunk_;  // bytes read from the source at a time
    bool eof_ = false;
};

}  // namespace
}  // namespace gridlark

// RapidJSON copies a string one byte at a time unless it is told how to take whole runs of a
// stream type; these teach it for ours (the same as it does for its own in-memory streams).
namespace rapidjson {

template <>
inline void SkipWhitespace(gridlark::JsonInput& is) {
    is.skipWhitespace();
}
template <>
template <>
inline void Reader::ScanCopyUnescapedString(gridlark::JsonInput& is, Reader::StackStream<char>& os) {
    bool ascii = true;
    const std::size_t n = is.plainRun(ascii);
    if (n == 0) return;
    std::memcpy(os.Push(static_cast<SizeType>(n)), is.here(), n);
    is.skip(n);
}
}  // namespace rapidjson

namespace gridlark {
namespace {

// Receives RapidJSON's tokens: finds the table container, then forwards its tokens.
class Sax : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Sax> {
public:
    Sax(const JsonTarget& target, JsonEventHandler& handler) : handler_(handler), kind_(target.kind) {
        if (kind_ == JsonTarget::Kind::Path) parts_ = parseJsonPath(target.path);
    }

    enum class End { None, Found, NotFound, Stopped, TooDeep };
    End end = End::None;
    std::string foundPath;
    bool foundArray = false;

    bool Null() { return value(JsonToken::Null, "null"); }
    bool Bool(bool b) { return value(JsonToken::Boolean, b ? "true" : "false"); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        const std::string_view text(s, n);
        bool integer = true;
        for (const char c : text) {
            if (c == '.' || c == 'e' || c == 'E') {
                integer = false;
                break;
            }
        }
        return value(integer ? JsonToken::Integer : JsonToken::Float, text);
    }
    // The next string or name is known to be ASCII (no UTF-8 check needed).
    void nextIsAscii(bool ascii) { ascii_ = ascii; }
    bool String(const char* s, rapidjson::SizeType n, bool) { return value(JsonToken::String, utf8Of({s, n})); }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        const std::string_view text = utf8Of({s, n});
        s = text.data();
        n = static_cast<rapidjson::SizeType>(text.size());
        // Most names are short: kept in a small buffer of the handler's own.
        if (n <= sizeof shortName_) {
            std::memcpy(shortName_, s, n);
            name_ = std::string_view(shortName_, n);
        } else {
            longName_.assign(s, n);
            name_ = longName_;
        }
        return true;
    }
    bool StartObject() { return value(JsonToken::StartObject, {}); }
    bool StartArray() { return value(JsonToken::StartArray, {}); }
    bool EndObject(rapidjson::SizeType) { return close(JsonToken::EndObject); }
    bool EndArray(rapidjson::SizeType) { return close(JsonToken::EndArray); }

private:
    struct Frame {
        bool isArray;
        bool matches;            // the path so far equals the start of the wanted path
        std::uint64_t next = 0;  // position of the next element (arrays)
        std::size_t pathLength;  // length of the path text of this container
    };

    bool value(JsonToken token, std::string_view text) {
        const int depth = static_cast<int>(frames_.size());  // depth of this value
        const bool named = depth > 0 && !frames_.back().isArray;
        std::uint64_t index = 0;
        if (depth > 0 && frames_.back().isArray) index = frames_.back().next++;
        const bool start = isContainerStart(token);
        if (start && depth >= JsonScanner::kMaxDepth) {
            end = End::TooDeep;
            return false;
        }
        if (done_) {  // after the table: read on only to check the rest of the document
            if (start) frames_.push_back({token == JsonToken::StartArray, false, 0, 0});
            return true;
        }
        if (reading_) {
            if (start) frames_.push_back({token == JsonToken::StartArray, false, 0, 0});
            return forward(token, depth - tableDepth_, named, text);
        }
        // Looking for the table container. Path text of this value:
        const std::size_t parentLength = depth > 0 ? frames_.back().pathLength : 0;
        path_.resize(parentLength);
        if (depth > 0) {
            if (named) {
                if (!path_.empty()) path_ += '.';
                path_ += name_;
            } else {
                path_ += '[';
                path_ += std::to_string(index);
                path_ += ']';
            }
        }
        bool matches = depth == 0;
        bool found = false;
        if (kind_ == JsonTarget::Kind::FirstArray) {
            if (depth == 0) {
                if (token != JsonToken::StartObject) return notFound();  // only an object is searched
            } else if (depth == searchDepth_ + 1) {
                if (token == JsonToken::StartArray)
                    found = true;
                else if (token == JsonToken::StartObject)
                    searchDepth_ = depth;
            }
        } else {
            if (depth > 0 && depth <= static_cast<int>(parts_.size())) {
                const JsonPathPart& part = parts_[static_cast<std::size_t>(depth - 1)];
                matches = frames_.back().matches && (named ? !part.isIndex && asciiEqualsIgnoreCase(part.name, name_)
                                                           : part.isIndex && part.index == index);
            }
            if (start && matches && depth == static_cast<int>(parts_.size())) found = true;
            if (depth == 0 && !start) return loneScalar(token, text);
        }
        if (start) frames_.push_back({token == JsonToken::StartArray, matches, 0, path_.size()});
        if (!found) return true;
        reading_ = true;
        tableDepth_ = depth;
        foundPath = path_;
        foundArray = token == JsonToken::StartArray;
        return forward(token, 0, named, text);
    }

    bool close(JsonToken token) {
        frames_.pop_back();
        const int depth = static_cast<int>(frames_.size());
        if (done_) return true;
        if (reading_) {
            if (!forward(token, depth - tableDepth_, false, {})) return false;
            if (depth == tableDepth_) {
                // The table is read; the rest of the document is still read (and nothing of
                // it kept), so that text that makes the document malformed is an error.
                end = End::Found;
                done_ = true;
                reading_ = false;
            }
            return true;
        }
        if (kind_ == JsonTarget::Kind::FirstArray && depth == searchDepth_) return notFound();
        return true;
    }

    bool forward(JsonToken token, int depth, bool named, std::string_view text) {
        JsonEvent e{token, depth, named, named ? name_ : std::string_view(), text};
        if (!handler_.event(e)) {
            end = End::Stopped;
            return false;
        }
        return true;
    }

    bool notFound() {
        end = End::NotFound;
        return false;
    }

    // A string as UTF-8: bytes that are no UTF-8 are read as Windows-1252, as delimited text's
    // are, so that every cell and every export is valid UTF-8.
    std::string_view utf8Of(std::string_view text) {
        const bool ascii = ascii_;
        ascii_ = false;
        if (ascii || isValidUtf8(text)) return text;
        cachedEncoding(kCodePageUtf8).decodeWithFallback(text, fixed_);
        return fixed_;
    }

    // A document that is one scalar: read as an array holding it (a one-row table), when the
    // root is the table; a path finds nothing in it.
    bool loneScalar(JsonToken token, std::string_view text) {
        if (kind_ != JsonTarget::Kind::Root) return notFound();
        foundPath.clear();
        foundArray = true;
        if (!forward(JsonToken::StartArray, 0, false, {}) || !forward(token, 1, false, text) ||
            !forward(JsonToken::EndArray, 0, false, {})) {
            return false;
        }
        end = End::Found;
        done_ = true;
        return true;
    }

    JsonEventHandler& handler_;
    bool done_ = false;
    JsonTarget::Kind kind_;
    std::vector<JsonPathPart> parts_;
    std::vector<Frame> frames_;
    std::string_view name_;  // the current member name, in one of the two below
    char shortName_[48];
    std::string longName_;
    std::string fixed_;   // a string read as Windows-1252
    bool ascii_ = false;  // see nextIsAscii()
    std::string path_;
    bool reading_ = false;
    int tableDepth_ = 0;
    int searchDepth_ = 0;
};

}  // namespace
}  // namespace gridlark

namespace rapidjson {
// A string without escapes that ends inside the read buffer is handed over where it lies,
// instead of being copied onto the parser's stack first. The handler takes it before the stream
// moves past it (moving on may refill the buffer).
template <>
template <>
inline void Reader::ParseString<gridlark::kReadFlags>(gridlark::JsonInput& is, gridlark::Sax& handler, bool isKey) {
    is.Take();  // the opening quote
    bool plainAscii = true;
    const std::size_t n = is.plainRun(plainAscii);
    const char* const str = is.here();
    if (str[n] == '"') {  // the zero byte after the buffer is not a quote
        const auto length = static_cast<SizeType>(n);
        handler.nextIsAscii(plainAscii);
        const bool more = isKey ? handler.Key(str, length, true) : handler.String(str, length, true);
        is.skip(n + 1);
        if (RAPIDJSON_UNLIKELY(!more)) RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
        return;
    }
    // RapidJSON's own loop, except for surrogate escapes: one without its other half becomes
    // U+FFFD and the read goes on (its loop stops the whole read at a lone high half and writes
    // a lone low half as bytes that are no UTF-8).
    StackStream<char> stackStream(stack_);
    unsigned high = 0;  // a high-surrogate escape waiting for its low half
    bool ascii = true;  // no byte above 127 came from the text (escapes give valid UTF-8)
    const auto putPending = [&] {
        if (high != 0) UTF8<>::Encode(stackStream, 0xFFFDu);
        high = 0;
    };
    for (;;) {
        if (high == 0) {
            bool runAscii = true;
            const std::size_t n = is.plainRun(runAscii);
            ascii = ascii && runAscii;
            if (n != 0) {
                std::memcpy(stackStream.Push(static_cast<SizeType>(n)), is.here(), n);
                is.skip(n);
            }
        }
        const char c = is.Peek();
        if (c == '\\') {
            const std::size_t escapeOffset = is.Tell();
            is.Take();
            const char e = is.Peek();
            if (e == 'u') {
                is.Take();
                const unsigned codepoint = ParseHex4(is, escapeOffset);
                RAPIDJSON_PARSE_ERROR_EARLY_RETURN_VOID;
                if (high != 0 && codepoint >= 0xDC00 && codepoint <= 0xDFFF) {
                    UTF8<>::Encode(stackStream, (((high - 0xD800) << 10) | (codepoint - 0xDC00)) + 0x10000);
                    high = 0;
                    continue;
                }
                putPending();
                if (codepoint >= 0xD800 && codepoint <= 0xDBFF) {
                    high = codepoint;
                } else {
                    UTF8<>::Encode(stackStream, codepoint >= 0xDC00 && codepoint <= 0xDFFF ? 0xFFFDu : codepoint);
                }
                continue;
            }
            putPending();
            char unescaped = 0;
            switch (e) {
                case '"': unescaped = '"'; break;
                case '\\': unescaped = '\\'; break;
                case '/': unescaped = '/'; break;
                case 'b': unescaped = '\b'; break;
                case 'f': unescaped = '\f'; break;
                case 'n': unescaped = '\n'; break;
                case 'r': unescaped = '\r'; break;
                case 't': unescaped = '\t'; break;
                default: RAPIDJSON_PARSE_ERROR(kParseErrorStringEscapeInvalid, escapeOffset);
            }
            is.Take();
            stackStream.Put(unescaped);
            continue;
        }
        putPending();
        if (c == '"') {
            is.Take();
            stackStream.Put('\0');
            break;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            RAPIDJSON_PARSE_ERROR(c == '\0' ? kParseErrorStringMissQuotationMark : kParseErrorStringEscapeInvalid,
                                  is.Tell());
        }
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        stackStream.Put(is.Take());
    }
    const auto length = static_cast<SizeType>(stackStream.Length()) - 1;
    const char* const copied = stackStream.Pop();
    handler.nextIsAscii(ascii);
    const bool more = isKey ? handler.Key(copied, length, true) : handler.String(copied, length, true);
    if (RAPIDJSON_UNLIKELY(!more)) RAPIDJSON_PARSE_ERROR(kParseErrorTermination, is.Tell());
}

// Numbers are handed over as written: their text is taken in one run where it lies in the
// buffer, instead of being worked out as a value and copied twice on the way. Any number the
// grammar allows is taken, however large (its text is what the table shows).
template <>
template <>
inline void Reader::ParseNumber<gridlark::kReadFlags>(gridlark::JsonInput& is, gridlark::Sax& handler) {
    const std::size_t startOffset = is.Tell();
    std::string_view text;
    const ParseErrorCode code = is.takeNumber(text);
    if (code != kParseErrorNone) RAPIDJSON_PARSE_ERROR(code, is.Tell());
    if (!handler.RawNumber(text.data(), static_cast<SizeType>(text.size()), true)) {
        RAPIDJSON_PARSE_ERROR(kParseErrorTermination, startOffset);
    }
}
}  // namespace rapidjson

namespace gridlark {

std::vector<JsonPathPart> parseJsonPath(std::string_view path) {
    std::vector<JsonPathPart> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '.') {
            ++i;
            continue;
        }
        if (path[i] == '[') {
            const std::size_t close = path.find(']', i);
            if (close == std::string_view::npos) {  // not an index: the rest is a name
                parts.push_back({false, std::string(path.substr(i)), 0});
                break;
            }
            const std::string_view digits = path.substr(i + 1, close - i - 1);
            std::uint64_t index = 0;
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (digits.empty()) {
                // "[]" marks an array table; it names no component
            } else if (ec == std::errc() && ptr == digits.data() + digits.size()) {
                parts.push_back({true, {}, index});
            } else {
                parts.push_back({false, std::string(path.substr(i, close - i + 1)), 0});
            }
            i = close + 1;
            continue;
        }
        std::size_t stop = path.find_first_of(".[", i);
        if (stop == std::string_view::npos) stop = path.size();
        parts.push_back({false, std::string(path.substr(i, stop - i)), 0});
        i = stop;
    }
    return parts;
}

JsonScanner::JsonScanner(ByteSource& source, std::uint64_t dataStart, const Encoding* mark, std::size_t bufferSize)
    : source_(source), dataStart_(dataStart), mark_(mark), bufferSize_(std::max<std::size_t>(bufferSize, 1)) {}

char JsonScanner::firstCharacter() {
    const std::uint64_t keep = source_.position();
    source_.seek(dataStart_);
    char c = 0;
    {
        const bool convert = mark_ && mark_->unitWidth() > 1;
        JsonInput in(source_, convert ? mark_ : nullptr, bufferSize_);
        for (;;) {
            const char x = in.Peek();
            if (in.atEnd()) break;
            if (x != 0 && x != 9 && x != 10 && x != 13 && x != 32) {
                c = x;
                break;
            }
            in.Take();
        }
    }
    source_.seek(keep);
    return c;
}

namespace {

// Moves past white space and NUL bytes; true when the text ends there.
bool onlyBlankLeft(JsonInput& in) {
    in.skipWhitespace();
    return in.atEnd();  // any other byte, a NUL too, is text after the document
}

// Reads a whole document: one value, then nothing but white space.
rapidjson::ParseResult parseDocument(rapidjson::Reader& reader, JsonInput& in, Sax& sax) {
    rapidjson::ParseResult result = reader.Parse<kReadFlags>(in, sax);
    if (!result.IsError() && !onlyBlankLeft(in)) result.Set(rapidjson::kParseErrorDocumentRootNotSingular, in.Tell());
    return result;
}

// Reads JSON Lines: the values one after another, as the elements of one array.
rapidjson::ParseResult parseLines(rapidjson::Reader& reader, JsonInput& in, Sax& sax) {
    if (!sax.StartArray()) return {rapidjson::kParseErrorTermination, 0};
    while (!onlyBlankLeft(in)) {
        const rapidjson::ParseResult result = reader.Parse<kReadFlags>(in, sax);
        if (result.IsError()) return result;
    }
    if (!sax.EndArray(0)) return {rapidjson::kParseErrorTermination, in.Tell()};
    return {};
}

}  // namespace

void JsonScanner::setLines(bool lines) { lines_ = lines; }

bool JsonScanner::looksLikeLines() {
    // The first value must end within this many bytes, and another value start on a later line.
    constexpr std::size_t kProbe = 1u << 20;
    const std::uint64_t keep = source_.position();
    source_.seek(dataStart_);
    bool lines = false;
    {
        const bool convert = mark_ && mark_->unitWidth() > 1;
        JsonInput in(source_, convert ? mark_ : nullptr, std::min(bufferSize_, kProbe));
        // The reader is recursive: the probe stops at the depth the scan allows, so that a text
        // of a million opening brackets ends here as it ends the scan, not the stack.
        struct Probe : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Probe> {
            const JsonInput* in = nullptr;
            int depth = 0;
            bool Default() { return in->Tell() < kProbe; }
            bool StartObject() { return ++depth <= kMaxDepth && Default(); }
            bool StartArray() { return ++depth <= kMaxDepth && Default(); }
            bool EndObject(rapidjson::SizeType) { return --depth, Default(); }
            bool EndArray(rapidjson::SizeType) { return --depth, Default(); }
        } probe;
        probe.in = &in;
        rapidjson::Reader reader;
        if (!reader.Parse<kReadFlags>(in, probe).IsError()) {
            bool lineEnd = false;
            for (char c = in.Peek(); !in.atEnd() && (c == ' ' || c == '\t' || c == '\n' || c == '\r'); c = in.Peek()) {
                lineEnd = lineEnd || c == '\n' || c == '\r';
                in.Take();
            }
            const char c = in.Peek();
            lines = lineEnd && !in.atEnd() &&
                    (c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
                     c == 'n');
        }
    }
    source_.seek(keep);
    return lines;
}

std::uint64_t JsonScanner::lineAt(std::uint64_t offset) {
    source_.seek(dataStart_);
    const bool convert = mark_ && mark_->unitWidth() > 1;
    JsonInput in(source_, convert ? mark_ : nullptr, bufferSize_);
    std::uint64_t line = 1;
    for (std::uint64_t i = 0; i < offset && !in.atEnd(); ++i) {
        if (in.Take() == '\n') ++line;
    }
    return line;
}

JsonScanner::Result JsonScanner::scan(const JsonTarget& target, JsonEventHandler& handler) {
    source_.seek(dataStart_);
    foundPath_.clear();
    foundArray_ = false;
    const bool convert = mark_ && mark_->unitWidth() > 1;
    JsonInput in(source_, convert ? mark_ : nullptr, bufferSize_);
    Sax sax(target, handler);
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = lines_ ? parseLines(reader, in, sax) : parseDocument(reader, in, sax);
    const auto error = [&](std::size_t offset, const std::string& what) {
        if (!lines_) return JsonError("Invalid JSON at byte " + std::to_string(offset) + ": " + what);
        return JsonError("Invalid JSON at line " + std::to_string(lineAt(offset)) + ", byte " + std::to_string(offset) +
                         ": " + what);
    };
    if (sax.end == Sax::End::Found || sax.end == Sax::End::Stopped) {
        foundPath_ = sax.foundPath;
        foundArray_ = sax.foundArray;
        // Text after the table that breaks the document (a second root, a stray bracket, a
        // bad value further on) is an error; the rows read stay with the caller.
        if (sax.end == Sax::End::Found && result.IsError()) {
            throw error(result.Offset(), rapidjson::GetParseError_En(result.Code()));
        }
        return sax.end == Sax::End::Found ? Result::Found : Result::Stopped;
    }
    if (sax.end == Sax::End::TooDeep) {
        throw error(in.Tell(), "nesting deeper than " + std::to_string(kMaxDepth) + " levels.");
    }
    if (sax.end == Sax::End::NotFound) return Result::NotFound;
    if (result.IsError()) throw error(result.Offset(), rapidjson::GetParseError_En(result.Code()));
    return Result::NotFound;  // the whole text was read without meeting the container
}

// ---------------------------------------------------------------------------------------------

namespace {

// Significant digits of a number's mantissa as written (leading zeros and trailing zeros of the
// digits not counted).
std::size_t significantDigits(std::string_view raw) {
    std::size_t first = std::string_view::npos, last = 0, at = 0;
    for (const char c : raw) {
        if (c == 'e' || c == 'E') break;
        if (c < '0' || c > '9') continue;
        if (c != '0') {
            if (first == std::string_view::npos) first = at;
            last = at;
        }
        ++at;
    }
    return first == std::string_view::npos ? 0 : last - first + 1;
}

}  // namespace

std::string_view formatJsonNumber(std::string_view raw, bool isInteger, char decimal, std::string& scratch) {
    if (isInteger) return raw;
    // A text of at most 16 characters that is no integer holds a point or an exponent: at most
    // 15 digits.
    if (raw.size() > 16 && significantDigits(raw) > 15) {
        // The 15-digit form would change the number: it stays as written, with the decimal mark.
        if (decimal == '.') return raw;
        scratch.assign(raw);
        std::replace(scratch.begin(), scratch.end(), '.', decimal);
        return scratch;
    }
    // Plain fractions with few digits print as themselves less trailing zeros; that is what the
    // general form with 15 significant digits gives for them, without a round trip.
    const bool negative = !raw.empty() && raw[0] == '-';
    const std::string_view body = raw.substr(negative ? 1 : 0);
    std::size_t dot = std::string_view::npos;
    bool exponent = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '.')
            dot = i;
        else if (body[i] == 'e' || body[i] == 'E')
            exponent = true;
    }
    if (dot != std::string_view::npos && !exponent) {
        const std::string_view intPart = body.substr(0, dot);
        std::string_view frac = body.substr(dot + 1);
        const std::size_t written = frac.size();
        while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
        const bool zeroInt = intPart == "0";
        const std::size_t leadingZeros = zeroInt ? frac.find_first_not_of('0') : 0;
        const std::size_t significant = zeroInt
                                            ? (leadingZeros == std::string_view::npos ? 0 : frac.size() - leadingZeros)
                                            : intPart.size() + frac.size();
        const bool allZero = zeroInt && frac.empty();
        if (significant <= 15 && (allZero || !zeroInt || leadingZeros <= 3)) {
            if (decimal == '.' && !frac.empty() && frac.size() == written) return raw;  // as written
            scratch.clear();
            if (negative) scratch += '-';
            scratch.append(intPart);
            if (!frac.empty()) {
                scratch += decimal;
                scratch.append(frac);
            }
            return scratch;
        }
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return raw;
    char buffer[64];
    const auto [end, ec2] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    if (ec2 != std::errc()) return raw;
    scratch.assign(buffer, end);
    if (decimal != '.') {
        for (char& c : scratch) {
            if (c == '.') c = decimal;
        }
    }
    return scratch;
}

// ---------------------------------------------------------------------------------------------

struct JsonTextWriter::Impl {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
};

JsonTextWriter::JsonTextWriter() : impl_(new Impl) {}
JsonTextWriter::~JsonTextWriter() { delete impl_; }

void JsonTextWriter::clear() {
    impl_->buffer.Clear();
    impl_->writer.Reset(impl_->buffer);
}
void JsonTextWriter::startObject() { impl_->writer.StartObject(); }
void JsonTextWriter::endObject() { impl_->writer.EndObject(); }
void JsonTextWriter::startArray() { impl_->writer.StartArray(); }
void JsonTextWriter::endArray() { impl_->writer.EndArray(); }
void JsonTextWriter::key(std::string_view name) {
    impl_->writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()), true);
}

void JsonTextWriter::value(const JsonEvent& e) {
    auto& w = impl_->writer;
    const auto n = static_cast<rapidjson::SizeType>(e.text.size());
    switch (e.token) {
        case JsonToken::StartObject: w.StartObject(); break;
        case JsonToken::EndObject: w.EndObject(); break;
        case JsonToken::StartArray: w.StartArray(); break;
        case JsonToken::EndArray: w.EndArray(); break;
        case JsonToken::String: w.String(e.text.data(), n, true); break;
        case JsonToken::Integer:
        case JsonToken::Float: w.RawValue(e.text.data(), e.text.size(), rapidjson::kNumberType); break;
        case JsonToken::Boolean: w.Bool(e.text == "true"); break;
        case JsonToken::Null: w.Null(); break;
    }
}

void JsonTextWriter::token(const JsonEvent& e) {
    if (e.named && !isContainerEnd(e.token)) key(e.name);
    value(e);
}

std::string_view JsonTextWriter::text() const { return {impl_->buffer.GetString(), impl_->buffer.GetSize()}; }

}  // namespace gridlark
