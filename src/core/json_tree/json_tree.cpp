/*
 * Indexes JSON text without copying it: one pass numbers the values in document order and keeps a
 * kind, flags and byte offset for each, plus a record of parent, end and child count for each
 * object or array. A subtree is therefore a run of consecutive numbers, and navigation compares
 * those ends. Texts are decoded from the bytes on request, with edits kept beside them in a shared
 * map; writing and searching walk the same numbers. The visible rows form a list ordered by node
 * number. Bit counts linking nodes to container records must be built before navigating.
 */
#include "core/json_tree/json_tree.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/export/json_writer.h"
#include "core/filter/accent_folding.h"
#include "core/filter/text_compare.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/json_scanner.h"
#include "core/util/page_memory.h"
#include "core/util/parts.h"

namespace gridlark {

namespace {

// Multiplying kOnes by a byte value copies that byte into all eight positions; kHighs picks the
// top bit of each byte.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether any of the eight bytes is a quote, a backslash, below 0x20 or above 0x7F.
inline bool hasStringSpecial(std::uint64_t w) {
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t slash = w ^ (kOnes * '\\');
    // Subtracting 1 sets the top bit of a byte that is zero, that is, one that matched: 0x22 ^
    // 0x22 = 0, and 0 - 1 = 0xFF. A borrow can spill into the next byte, but only when a lower
    // byte has already matched, so the yes or no for the whole word stays exact.
    const std::uint64_t zeroQuote = (quote - kOnes) & ~quote;
    const std::uint64_t zeroSlash = (slash - kOnes) & ~slash;
    const std::uint64_t control = w - kOnes * 0x20;  // high bit set for bytes < 0x20 (or >= 0xA0 wraps)
    return ((zeroQuote | zeroSlash | control | w) & kHighs) != 0;
}

inline bool isWs(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the UTF-8 sequence at p (0 when the bytes there are not valid UTF-8).
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    // ASCII and continuation bytes both give 0, so a caller must handle ASCII first. A sequence
    // cut off by `end` gives 0 as well.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || static_cast<std::size_t>(end - p) < len) return 0;
    return isValidUtf8(std::string_view(reinterpret_cast<const char*>(p), len)) ? len : 0;
}

// Index just past the closing quote of the string token whose opening quote is at q.
std::size_t stringEnd(std::string_view s, std::size_t q) {
    std::size_t p = q + 1;
    for (;;) {
        const std::size_t hit = s.find_first_of("\"\\", p);
        // Without a closing quote the token runs to the end of the text, so callers get a usable
        // index in either case.
        if (hit == std::string_view::npos) return s.size();
        if (s[hit] == '"') return hit + 1;
        // Steps over the escaped character too, so that \" does not end the token. p may now lie
        // past the end; find_first_of then finds nothing and the size is returned.
        p = hit + 2;
    }
}

std::size_t skipWs(std::string_view s, std::size_t p) {
    while (p < s.size() && isWs(s[p])) ++p;
    return p;
}

// Finds the end of a token without checking it: a string ends after its closing quote, anything
// else before white space, a comma or a closing bracket. The builder has already validated the
// tokens this is used on.
std::size_t scalarEnd(std::string_view s, std::size_t p) {
    if (p >= s.size()) return p;
    if (s[p] == '"') return stringEnd(s, p);
    std::size_t e = p;
    while (e < s.size() && !isWs(s[e]) && s[e] != ',' && s[e] != '}' && s[e] != ']') ++e;
    return e;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits give at most 0xFFFF, so 0xFFFFFFFF can stand for "fewer than four hex digits
// here", including when the text ends early.
unsigned readHex4(std::string_view s, std::size_t p) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int h = p + k < s.size() ? hexValue(s[p + k]) : -1;
        if (h < 0) return 0xFFFFFFFFu;
        v = v << 4 | static_cast<unsigned>(h);
    }
    return v;
}

void appendRaw(std::string& out, std::string_view run, bool windows1252) {
    if (!windows1252) {
        out.append(run);
        return;
    }
    // The run is decoded into a string of its own and then appended, so what `out` already holds
    // is kept whatever the decoder does with its target.
    std::string decoded;
    cachedEncoding(1252).decodeWithFallback(run, decoded);
    out += decoded;
}

// The text of a string token's content (between its quotes): escapes resolved, bytes that are
// not UTF-8 read as Windows-1252. Stops after about `limit` bytes of output (0: no limit).
void decodeString(std::string_view content, bool windows1252, std::string& out, std::size_t limit, bool* cut) {
    std::size_t p = 0;
    while (p < content.size()) {
        if (limit && out.size() >= limit) {
            if (cut) *cut = true;
            return;
        }
        std::size_t slash = content.find('\\', p);
        if (slash == std::string_view::npos) slash = content.size();
        std::size_t runEnd = slash;
        // The check at the top of the loop guarantees out.size() < limit, so the subtraction
        // cannot wrap. With a limit of 10 and 7 bytes written, a run of 8 is cut to 3 bytes, or
        // fewer when that would split a character.
        if (limit && runEnd - p > limit - out.size()) {
            runEnd = p + (limit - out.size());
            // keep whole characters
            while (runEnd > p && (static_cast<unsigned char>(content[runEnd]) & 0xC0) == 0x80) --runEnd;
            appendRaw(out, content.substr(p, runEnd - p), windows1252);
            if (cut) *cut = true;
            return;
        }
        appendRaw(out, content.substr(p, runEnd - p), windows1252);
        p = slash;
        if (p >= content.size()) break;
        // A lone backslash at the very end has nothing to escape and is dropped.
        if (p + 1 >= content.size()) break;
        const char e = content[p + 1];
        p += 2;
        switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = readHex4(content, p);
                if (cp == 0xFFFFFFFFu) {
                    out += "\\u";
                    break;
                }
                p += 4;
                // A high surrogate needs a whole second escape of six characters after it. If that
                // one is not a low surrogate, p does not move and the second escape is decoded by
                // itself in the next round.
                if (cp >= 0xD800 && cp <= 0xDBFF && p + 6 <= content.size() && content[p] == '\\' &&
                    content[p + 1] == 'u') {
                    const unsigned low = readHex4(content, p + 2);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        p += 6;
                    }
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
                appendUtf8(out, static_cast<char32_t>(cp));
                break;
            }
            default: out += e; break;  // \" \\ \/
        }
    }
}

// Whether the text is a number as JSON writes it.
bool isJsonNumber(std::string_view s) {
    std::size_t p = 0;
    if (p < s.size() && s[p] == '-') ++p;
    if (p >= s.size()) return false;
    // A leading zero stands alone: "0.5" passes, while "05" stops at p = 1 and fails the final
    // length test. "+1", ".5" and "1." fail too.
    if (s[p] == '0') {
        ++p;
    } else if (s[p] >= '1' && s[p] <= '9') {
        while (p < s.size() && isDigit(s[p])) ++p;
    } else {
        return false;
    }
    if (p < s.size() && s[p] == '.') {
        ++p;
        if (p >= s.size() || !isDigit(s[p])) return false;
        while (p < s.size() && isDigit(s[p])) ++p;
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        ++p;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
        if (p >= s.size() || !isDigit(s[p])) return false;
        while (p < s.size() && isDigit(s[p])) ++p;
    }
    return p == s.size();
}

std::string withDotDecimal(std::string_view text, char decimal) {
    std::string t(text);
    // Each occurrence is replaced, so group separators are not understood: with a decimal comma,
    // "1.234,5" becomes "1.234.5", which isJsonNumber refuses. Text already written with a dot
    // passes unchanged.
    if (decimal != '.') std::replace(t.begin(), t.end(), decimal, '.');
    return t;
}

std::string lowerAsciiCopy(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lowerAscii(c);
    return r;
}

// A boolean's text: 1 true, 0 false, -1 not a boolean ("true"/"false" in any case, or a number).
int booleanOf(std::string_view text) {
    const std::string t = lowerAsciiCopy(text);
    if (t == "true") return 1;
    if (t == "false") return 0;
    if (isJsonNumber(t)) {
        for (char c : t) {
            if (c >= '1' && c <= '9') {
                // a non-zero digit before any exponent makes the number non-zero
                return 1;
            }
            // Digits after the exponent sign do not count: "0e5" is zero and gives 0, while "0.10"
            // has returned 1 before this point.
            if (c == 'e' || c == 'E') break;
        }
        return 0;
    }
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Building

class JsonTreeBuilder {
public:
    // Holds references only, so the tree and the options must outlive the builder.
    JsonTreeBuilder(JsonTree& tree, const JsonTreeBuildOptions& options) : t_(tree), options_(options) {}

    void run() {
        const std::string_view s = t_.bytes_;
        s_ = s.data();
        n_ = s.size();
        p_ = 0;
        if (n_ >= 3 && static_cast<unsigned char>(s_[0]) == 0xEF && static_cast<unsigned char>(s_[1]) == 0xBB &&
            static_cast<unsigned char>(s_[2]) == 0xBF)
            p_ = 3;
        // Starting room of one node per ten bytes: 1,000 bytes of text reserve 116 nodes and 35
        // container records.
        const std::size_t guess = n_ / 10 + 16;
        t_.kinds_.reserve(guess);
        t_.offsetLow_.reserve(guess);
        t_.containers_.reserve(guess / 6 + 16);
        nextPreview_ = options_.preview ? options_.firstPreview : 0xFFFFFFFFu;
        try {
            parse();
            // Three outcomes can be told apart afterwards: complete, failed (error_ is set), or
            // stopped by the progress callback (not complete, but no error). buildJsonCellTree
            // relies on this difference.
            t_.complete_ = !stopped_;
        } catch (const Fault& f) {
            t_.error_ = "Invalid JSON at byte " + std::to_string(f.offset) + ": " + f.message;
            t_.errorOffset_ = f.offset;
        }
        // What was read stays: containers left open end where the reading stopped.
        while (!open_.empty()) close();
        t_.kinds_.shrink();
        t_.offsetLow_.shrink();
        t_.containers_.shrink();
        // Must follow the closing of the containers and the last change to kinds_, because it
        // counts containers from kinds_; going from a node to its container record depends on the
        // result.
        t_.buildRanks();
        if (options_.progress) options_.progress(t_.nodeCount(), p_);
    }

private:
    // Thrown by fail and caught in run. The message is a copy, because the nesting error passes
    // the c_str of a temporary string.
    struct Fault {
        std::uint64_t offset;
        std::string message;
    };
    // A container whose closing bracket has not been read: its index in containers_ and the
    // children counted so far. Both the count and the end reach the tree's record only in close.
    struct Open {
        std::uint32_t record;
        std::uint32_t count;
        bool object;
    };

    [[noreturn]] void fail(std::size_t at, const char* message) { throw Fault{at, message}; }

    void skip() {
        while (p_ < n_ && isWs(s_[p_])) ++p_;
    }

    std::uint32_t addNode(JsonNodeKind kind, std::uint8_t flags, std::size_t at) {
        const auto node = static_cast<std::uint32_t>(t_.kinds_.size());
        // Node numbers must stay below kNone, which marks "no node" throughout the index.
        if (node == JsonTree::kNone - 1) fail(at, "The document has more nodes than can be shown.");
        t_.kinds_.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | flags));
        // Only the low 32 bits are stored. For each 4 GiB boundary passed, wraps_ gets the number
        // of the first node beyond it: a node at byte 5,000,000,000 stores 705,032,704, and wraps_
        // then has one entry. This needs offsets that never go down, which holds because nodes are
        // added in document order.
        t_.offsetLow_.push_back(static_cast<std::uint32_t>(at));
        while ((static_cast<std::uint64_t>(at) >> 32) > t_.wraps_.size()) t_.wraps_.push_back(node);
        if ((node + 1) % 2000 == 0) {
            // A refusal only sets the flag. The node is still added, and the loops in root and
            // parse leave at their next check, so the index stays consistent.
            if (options_.progress && !options_.progress(node + 1, p_)) stopped_ = true;
        }
        return node;
    }

    // After a whole value was taken in: a copy of the index so far when one is due.
    void maybePreview() {
        // root calls this after raising the parent's child count, so a snapshot never holds a
        // child its parent has not counted. A document that is a single scalar does not get here.
        const std::uint32_t count = t_.nodeCount();
        if (count < nextPreview_) return;
        options_.preview(snapshot());
        // The next preview is set from the current count, and 0xFFFFFFFF means no more. With
        // previews every 1,000 nodes and a limit of 5,000, one taken at 4,500 is the last, since
        // 5,500 is over the limit.
        nextPreview_ =
            count + options_.previewEvery <= options_.previewLimit ? count + options_.previewEvery : 0xFFFFFFFFu;
    }

    // A copy of the index so far; open containers end at the last node read.
    std::shared_ptr<JsonTree> snapshot() const {
        // The text is shared through owner_ and bytes_; only the index arrays are copied. The open
        // containers are closed in the copy alone, so the builder goes on unaffected, and their
        // records are listed in the copy's open_ so that isContinuing can report them.
        auto copy = std::make_shared<JsonTree>();
        copy->owner_ = t_.owner_;
        copy->bytes_ = t_.bytes_;
        const std::size_t count = t_.kinds_.size();
        copy->kinds_.copyFrom(t_.kinds_, count);
        copy->offsetLow_.copyFrom(t_.offsetLow_, count);
        copy->wraps_ = t_.wraps_;
        copy->containers_.copyFrom(t_.containers_, t_.containers_.size());
        for (const Open& o : open_) {
            JsonTree::Container& c = copy->containers_[o.record];
            c.end = static_cast<std::uint32_t>(count);
            c.childCount = o.count;
            copy->open_.push_back(o.record);
        }
        copy->buildRanks();
        return copy;
    }

    // The string token at p_ (its opening quote); returns the flags it needs.
    std::uint8_t scanString(bool key) {
        const std::size_t start = p_;
        ++p_;
        bool escaped = false;
        bool rewrite = false;
        for (;;) {
            // Skips eight plain bytes at a time. memcpy is used because the position may be
            // unaligned. A block with a special byte, or the last seven bytes or fewer, is handled
            // one character at a time below, after which the fast loop is tried again.
            while (p_ + 8 <= n_) {
                std::uint64_t w;
                std::memcpy(&w, s_ + p_, 8);
                if (hasStringSpecial(w)) break;
                p_ += 8;
            }
            // n_ is the end of the current root's part, so a string cannot run on into the next
            // one. The error points at the opening quote.
            if (p_ >= n_) fail(start, "Missing a closing quotation mark in string.");
            const auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                ++p_;
                break;
            }
            if (c == '\\') {
                escaped = true;
                if (p_ + 1 >= n_) fail(start, "Missing a closing quotation mark in string.");
                const char e = s_[p_ + 1];
                if (e == 'u') {
                    // Checking the four digits here means that later decoding of an accepted token
                    // finds them complete. Surrogate pairing is not checked; decodeString replaces
                    // lone halves.
                    for (int k = 2; k < 6; ++k) {
                        if (p_ + k >= n_ || hexValue(s_[p_ + k]) < 0)
                            fail(p_, "Incorrect hex digit after \\u escape in string.");
                    }
                    p_ += 6;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                           e == 't') {
                    p_ += 2;
                } else {
                    fail(p_, "Invalid escape character in string.");
                }
                continue;
            }
            if (c < 0x20) {
                rewrite = true;  // a raw control character: written escaped
                ++p_;
                continue;
            }
            if (c >= 0x80) {
                const std::size_t len = utf8Length(reinterpret_cast<const unsigned char*>(s_ + p_),
                                                   reinterpret_cast<const unsigned char*>(s_ + n_));
                if (len == 0) {
                    rewrite = true;  // not UTF-8: read as Windows-1252
                    ++p_;
                } else {
                    p_ += len;
                }
                continue;
            }
            ++p_;
        }
        // The escaped flag tells readers that the content must be decoded; the rewrite flag tells
        // the writer that the raw token cannot be copied out. A raw tab in a value sets both,
        // while a written \n sets only the escaped flag and is copied as it stands.
        std::uint8_t flags = 0;
        if (key) {
            if (escaped || rewrite) flags |= JsonTree::kKeyEscaped;
            if (rewrite) flags |= JsonTree::kKeyRewrite;
        } else {
            if (escaped || rewrite) flags |= JsonTree::kValueEscaped;
            if (rewrite) flags |= JsonTree::kValueRewrite;
        }
        return flags;
    }

    // Reads as far as the number goes and leaves the rest to the caller: for "01" it stops after
    // the 0, and the 1 is then refused as a missing comma or a second root. The kind follows the
    // notation, so 1.0 and 1e3 are floating although their values are whole.
    JsonNodeKind scanNumber() {
        const std::size_t start = p_;
        bool floating = false;
        if (s_[p_] == '-') ++p_;
        if (p_ >= n_ || !isDigit(s_[p_])) fail(start, "Invalid value.");
        if (s_[p_] == '0') {
            ++p_;
        } else {
            while (p_ < n_ && isDigit(s_[p_])) ++p_;
        }
        if (p_ < n_ && s_[p_] == '.') {
            floating = true;
            ++p_;
            if (p_ >= n_ || !isDigit(s_[p_])) fail(p_, "Missing fraction part in number.");
            while (p_ < n_ && isDigit(s_[p_])) ++p_;
        }
        if (p_ < n_ && (s_[p_] == 'e' || s_[p_] == 'E')) {
            floating = true;
            ++p_;
            if (p_ < n_ && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (p_ >= n_ || !isDigit(s_[p_])) fail(p_, "Missing exponent in number.");
            while (p_ < n_ && isDigit(s_[p_])) ++p_;
        }
        return floating ? JsonNodeKind::floating : JsonNodeKind::integer;
    }

    void literal(const char* word, std::size_t len) {
        // Looks only at the word's own characters. In "nullx" the word is accepted and the x fails
        // in whatever is read next.
        if (n_ - p_ < len || std::memcmp(s_ + p_, word, len) != 0) fail(p_, "Invalid value.");
        p_ += len;
    }

    // The value at p_; `at` is where its node starts (its key for a member).
    void value(std::uint8_t flags, std::size_t at) {
        if (p_ >= n_) fail(p_, "Invalid value.");
        const char c = s_[p_];
        if (c == '{' || c == '[') {
            // Checked before the node is made, so a refused container leaves neither a node nor a
            // record.
            if (open_.size() >= static_cast<std::size_t>(JsonScanner::kMaxDepth))
                fail(p_, ("nesting deeper than " + std::to_string(JsonScanner::kMaxDepth) + " levels.").c_str());
            const bool object = c == '{';
            const std::uint32_t node = addNode(object ? JsonNodeKind::object : JsonNodeKind::array, flags, at);
            // Records are made in node order, so a container's record number equals the number of
            // containers before its node. rank(node) gives that same number, which is how
            // writeJson finds a record from a node. Inserting or reordering records would break
            // this.
            const auto record = static_cast<std::uint32_t>(t_.containers_.size());
            // The parent must be taken from open_ before the new container is pushed there. The
            // end stays 0 until close or a snapshot sets it.
            t_.containers_.push_back({node, open_.empty() ? JsonTree::kNone : open_.back().record, 0});
            open_.push_back({record, 0, object});
            ++p_;
            // Returns with the container still open; the loop in root reads its contents. Nesting
            // therefore uses open_ and not the call stack.
            return;
        }
        if (c == '"') {
            // The string is scanned before its node is added, so a broken string leaves no node
            // behind.
            flags |= scanString(false);
            addNode(JsonNodeKind::string, flags, at);
            return;
        }
        const std::size_t start = p_;
        JsonNodeKind kind;
        if (c == '-' || isDigit(c)) {
            kind = scanNumber();
        } else if (c == 't') {
            literal("true", 4);
            kind = JsonNodeKind::boolean;
        } else if (c == 'f') {
            literal("false", 5);
            kind = JsonNodeKind::boolean;
        } else if (c == 'n') {
            literal("null", 4);
            kind = JsonNodeKind::null;
        } else {
            fail(start, "Invalid value.");
        }
        addNode(kind, flags, at);
    }

    void close() {
        const Open o = open_.back();
        open_.pop_back();
        JsonTree::Container& c = t_.containers_[o.record];
        // Nodes added since the container opened are its descendants, so the current node count is
        // the exclusive end of its subtree. For containers cut short by an error or a stop, run
        // calls this with what was read so far.
        c.end = t_.nodeCount();
        c.childCount = o.count;
    }

    void parse() {
        if (options_.rootEnds.empty()) {
            document();
            return;
        }
        // With several roots, n_ is lowered to each part's end in turn, so a value cannot read
        // beyond its own part. Offsets keep counting from the start of the whole text, and n_ is
        // restored after the last part.
        const std::size_t total = n_;
        for (const std::uint64_t end : options_.rootEnds) {
            n_ = std::min<std::size_t>(end, total);
            document();
            if (stopped_) return;
            p_ = n_;
        }
        n_ = total;
    }

    // One value from p_ to n_.
    void document() {
        skip();
        if (p_ >= n_) fail(p_, "The document is empty.");
        root();
        if (stopped_) return;
        // Kept so that the gap before a following value can be searched for a line break, which
        // selects the error message.
        const std::size_t end = p_;
        skip();
        if (p_ < n_) {
            // Another value on a later line: JSON Lines, which the table views read as a table.
            const bool nextLine = std::memchr(s_ + end, '\n', p_ - end) || std::memchr(s_ + end, '\r', p_ - end);
            const char c = s_[p_];
            const bool value = c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' ||
                               c == 'f' || c == 'n';
            fail(p_, nextLine && value ? "The document root must not be followed by other values (one JSON value a "
                                         "line is JSON Lines: the views Tabular and Table and Tree read it as a table)."
                                       : "The document root must not be followed by other values.");
        }
    }

    // One value at the top and everything in it.
    void root() {
        // Reads iteratively: value opens a container or adds a scalar, and the loop works on the
        // innermost open container until none is left. A scalar root never enters the loop.
        value(0, p_);
        while (!open_.empty() && !stopped_) {
            Open& o = open_.back();
            skip();
            const char closing = o.object ? '}' : ']';
            if (p_ >= n_)
                fail(p_, o.object ? "Missing a comma or '}' after an object member."
                                  : "Missing a comma or ']' after an array element.");
            // A closing bracket with no child yet is an empty container. After a comma no closing
            // bracket is looked for, so "[1,]" fails as an invalid value and {"a":1,} as a missing
            // member name.
            if (s_[p_] == closing && o.count == 0) {
                ++p_;
                close();
                continue;
            }
            if (o.count > 0) {
                if (s_[p_] == closing) {
                    ++p_;
                    close();
                    continue;
                }
                if (s_[p_] != ',')
                    fail(p_, o.object ? "Missing a comma or '}' after an object member."
                                      : "Missing a comma or ']' after an array element.");
                ++p_;
                skip();
            }
            // Counted once its node is made (a value that fails to read is no child).
            const std::size_t level = open_.size() - 1;
            if (o.object) {
                if (p_ >= n_ || s_[p_] != '"') fail(p_, "Missing a name for object member.");
                const std::size_t keyStart = p_;
                const std::uint8_t keyFlags = scanString(true);
                skip();
                if (p_ >= n_ || s_[p_] != ':') fail(p_, "Missing a colon after a name of object member.");
                ++p_;
                skip();
                // The node starts at its key, not its value; valueStart finds the value again from
                // there.
                value(static_cast<std::uint8_t>(JsonTree::kMember | keyFlags), keyStart);
            } else {
                value(0, p_);
            }
            // Reached by index because value may have pushed a new container: that can move the
            // vector and leave `o` dangling, and open_.back() would then be the child.
            ++open_[level].count;
            maybePreview();
        }
    }

    JsonTree& t_;
    const JsonTreeBuildOptions& options_;
    const char* s_ = nullptr;
    std::size_t n_ = 0;
    std::size_t p_ = 0;
    std::vector<Open> open_;
    bool stopped_ = false;
    std::uint32_t nextPreview_ = 0xFFFFFFFFu;
};

// The tree only views `bytes` and holds `owner`, which must keep them alive and unchanged for as
// long as the tree or one of its previews is in use.
std::shared_ptr<JsonTree> buildJsonTree(std::shared_ptr<const void> owner, std::string_view bytes,
                                        const JsonTreeBuildOptions& options) {
    auto tree = std::make_shared<JsonTree>();
    tree->owner_ = std::move(owner);
    tree->bytes_ = bytes;
    JsonTreeBuilder(*tree, options).run();
    return tree;
}

std::shared_ptr<JsonTree> buildJsonTree(std::string text) {
    // The string moves into shared storage before the view is taken; a view of the parameter would
    // dangle after the return. The owner pointer shares the same count, so the tree keeps the
    // string alive.
    auto held = std::make_shared<std::string>(std::move(text));
    const std::string_view bytes = *held;
    return buildJsonTree(std::shared_ptr<const void>(held, held.get()), bytes);
}

JsonCellTree buildJsonCellTree(const std::vector<JsonCell>& cells,
                               const std::function<bool(std::uint64_t nodes)>& progress) {
    JsonCellTree out;
    std::vector<const JsonCell*> kept;
    for (const JsonCell& c : cells) kept.push_back(&c);
    // Removes one cell from `kept` and adds a sentence to the error text. The column is read
    // before the erase, because `index` refers to `kept` as it is now.
    const auto leaveOut = [&](std::size_t index, const std::string& why) {
        if (!out.error.empty()) out.error += ' ';
        out.error += "Column " + std::to_string(kept[index]->column) + ": " + why;
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(index));
    };
    // The cells one after the other, a line feed between them; a cell that does not read as
    // one whole value is left out and the rest read again (a rare case, so no cleverness).
    for (;;) {
        std::string text;
        std::vector<std::uint64_t> starts;
        for (const JsonCell* c : kept) {
            starts.push_back(text.size());
            text += c->text;
            text += '\n';
        }
        const auto cellAt = [&](std::uint64_t offset) {
            // The last start not greater than the offset is the cell's. With starts 0 and 3,
            // offset 4 belongs to cell 1, and offset 2, the line feed where an unfinished first
            // cell fails, to cell 0. The first start is 0, so the subtraction cannot go below
            // zero.
            return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) -
                   1;
        };
        // With no cells left the caller still gets a tree, an empty one, and not null.
        if (kept.empty()) {
            out.tree = std::make_shared<JsonTree>();
            out.columns.clear();
            return out;
        }
        JsonTreeBuildOptions options;
        if (progress) options.progress = [&](std::uint64_t nodes, std::uint64_t) { return progress(nodes); };
        // Cells "{}" and "[1]" make the text "{}\n[1]\n": starts 0 and 3, ends 2 and 6.
        for (std::size_t i = 1; i < starts.size(); ++i) options.rootEnds.push_back(starts[i] - 1);
        options.rootEnds.push_back(text.size() - 1);  // each before its line feed
        auto held = std::make_shared<std::string>(std::move(text));
        const std::string_view bytes = *held;
        std::shared_ptr<JsonTree> tree = buildJsonTree(std::shared_ptr<const void>(held, held.get()), bytes, options);
        // The partial tree is returned with `columns` empty, so its roots are not tied to columns.
        if (!tree->complete() && tree->error().empty()) {  // stopped
            out.tree = std::move(tree);
            return out;
        }
        if (!tree->error().empty()) {
            const std::size_t bad = cellAt(tree->errorOffset());
            const std::string& message = tree->error();
            // "Invalid JSON at byte N: why" with N counted in the cell.
            const std::size_t colon = message.find(": ");
            // Each round drops one cell and starts over, so the loop ends after at most one round
            // more than there are cells. A fault at byte 7 of the joined text, in a cell starting
            // at 5, is reported as byte 2.
            leaveOut(bad, "Invalid JSON at byte " + std::to_string(tree->errorOffset() - starts[bad]) +
                              (colon == std::string::npos ? std::string() : message.substr(colon)));
            continue;
        }
        // Each cell is one value (the build saw to that); it must be an object or an array.
        std::size_t cell = 0;
        // kept.size() means that no scalar root was found. Only the first one is dropped here;
        // another shows up in the next round.
        std::size_t scalar = kept.size();
        for (std::uint32_t r = 0; r != JsonTree::kNone; r = tree->nextSibling(r), ++cell) {
            if (!tree->isContainer(r)) {
                scalar = cell;
                break;
            }
        }
        if (scalar < kept.size()) {
            leaveOut(scalar, "Not a JSON object or array.");
            continue;
        }
        out.tree = std::move(tree);
        for (const JsonCell* c : kept) out.columns.push_back(c->column);
        return out;
    }
}

std::string jsonRowKeyPath(const std::string& keyPath, std::int64_t element) {
    // "items[]" with element 3 gives "items[3]"; a path that does not end in "[]" comes back
    // unchanged.
    if (keyPath.size() < 2 || keyPath.compare(keyPath.size() - 2, 2, "[]") != 0) return keyPath;
    return keyPath.substr(0, keyPath.size() - 2) + "[" + std::to_string(element) + "]";
}

std::int64_t JsonCellTree::columnOf(std::uint32_t node) const {
    if (!tree || node >= tree->nodeCount()) return -1;
    std::uint32_t index = 0;
    for (std::uint32_t r = 0; r != JsonTree::kNone; r = tree->nextSibling(r), ++index) {
        // Roots are visited in ascending order, so the first one whose subtree ends after the node
        // contains it. A tree left by a stopped build has no columns, and the answer is then -1.
        if (node < tree->subtreeEnd(r)) return index < columns.size() ? columns[index] : -1;
    }
    return -1;
}

std::uint32_t JsonCellTree::rootOf(std::int64_t column) const {
    if (!tree || tree->empty()) return JsonTree::kNone;
    std::uint32_t r = 0;
    // Roots and columns run in step, one column for each root. If a column occurs twice, the first
    // root is returned.
    for (std::size_t index = 0; index < columns.size() && r != JsonTree::kNone; ++index, r = tree->nextSibling(r)) {
        if (columns[index] == column) return r;
    }
    return JsonTree::kNone;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::size_t JsonTree::valueStart(std::uint32_t node) const {
    const std::size_t at = offset(node);
    if (!isMember(node)) return at;
    // A member's offset is its key, so the key token, white space and the colon are stepped over:
    // for `"a" : 1` at 0, the key ends at 3, the colon is at 4 and the value at 6.
    std::size_t p = skipWs(bytes_, stringEnd(bytes_, at));
    if (p < bytes_.size() && bytes_[p] == ':') ++p;
    return skipWs(bytes_, p);
}

std::string JsonTree::key(std::uint32_t node) const {
    if (!isMember(node)) return {};
    const std::size_t at = offset(node);
    const std::size_t end = stringEnd(bytes_, at);
    // Takes off both quotes. The builder made a member node only after reading its whole key, so
    // both are there.
    const std::string_view content = bytes_.substr(at + 1, end - at - 2);
    if (!(kinds_[node] & kKeyEscaped)) return std::string(content);
    std::string out;
    // The rewrite flag alone does not call for Windows-1252, since a raw control character sets it
    // too; only content that is not valid UTF-8 is read that way.
    decodeString(content, (kinds_[node] & kKeyRewrite) && !isValidUtf8(content), out, 0, nullptr);
    return out;
}

std::string_view JsonTree::rawValue(std::uint32_t node) const {
    const std::size_t start = valueStart(node);
    // A container gives just its opening bracket; its contents are reached through its child
    // nodes.
    if (isContainer(node)) return bytes_.substr(start, 1);
    return bytes_.substr(start, scalarEnd(bytes_, start) - start);
}

std::string JsonTree::valueText(std::uint32_t node, std::size_t limit, bool* cut) const {
    return valueTextOf(edits_.get(), node, limit, cut);
}

std::string JsonTree::valueTextOf(const JsonEdits* edits, std::uint32_t node, std::size_t limit, bool* cut) const {
    if (cut) *cut = false;
    if (isContainer(node)) return {};
    if (edits) {
        const auto e = edits->find(node);
        // An edited text replaces the file's and is returned whole, whatever the limit. writeJson
        // passes null edits to get at the text in the file.
        if (e != edits->end()) return e->second;
    }
    const std::string_view raw = rawValue(node);
    if (kind(node) != JsonNodeKind::string) return std::string(raw);
    const std::string_view content = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string_view();
    if (!(kinds_[node] & kValueEscaped)) {
        if (limit && content.size() > limit) {
            // Backs up to the start of a character: with a limit of 2, the three bytes of "aé" are
            // cut to "a", because byte 2 is the second half of the é.
            std::size_t end = limit;
            while (end > 0 && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) --end;
            if (cut) *cut = true;
            return std::string(content.substr(0, end));
        }
        return std::string(content);
    }
    std::string out;
    decodeString(content, (kinds_[node] & kValueRewrite) && !isValidUtf8(content), out, limit, cut);
    return out;
}

// Keeps one bit for each node, set for containers, and for each word of 64 nodes the number of
// containers before it. If only nodes 0 and 70 are containers, the counts are 0 and 1. Rank and
// select then touch one word of bits instead of walking the nodes.
void JsonTree::buildRanks() {
    const std::size_t n = kinds_.size();
    const std::size_t words = (n + 63) / 64;
    // Starts from fresh arrays, so a second call replaces the counts and does not append to them.
    containerBits_ = PodArray<std::uint64_t>();
    ranks_ = PodArray<std::uint32_t>();
    containerBits_.reserve(words);
    ranks_.reserve(words);
    std::uint32_t count = 0;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t bits = 0;
        const std::size_t end = std::min(n, w * 64 + 64);
        for (std::size_t i = w * 64; i < end; ++i) {
            const auto k = static_cast<JsonNodeKind>(kinds_[i] & kKindMask);
            if (k == JsonNodeKind::object || k == JsonNodeKind::array) bits |= std::uint64_t{1} << (i - w * 64);
        }
        containerBits_.push_back(bits);
        ranks_.push_back(count);
        count += static_cast<std::uint32_t>(__builtin_popcountll(bits));
    }
}

std::uint32_t JsonTree::containerNode(std::uint32_t record) const {
    // The word holding the record's bit: the last whose count of earlier containers is <= record.
    const std::uint32_t* first = ranks_.begin();
    // Words without containers repeat the count of the word after them. For counts 0, 1, 1, 2,
    // record 1 lies in the third word, and taking the last match skips the empty second word.
    const std::uint32_t* it = std::upper_bound(first, ranks_.end(), record) - 1;
    std::uint64_t bits = containerBits_[static_cast<std::size_t>(it - first)];
    // Each step clears the lowest set bit. With record 5 and 3 containers before the word, two
    // bits are cleared and the lowest one left is the wanted node.
    for (std::uint32_t skip = record - *it; skip > 0; --skip) bits &= bits - 1;
    return static_cast<std::uint32_t>((it - first) * 64 + __builtin_ctzll(bits));
}

std::uint32_t JsonTree::parentContainer(std::uint32_t node) const {
    // Starts at the nearest container opened before the node and climbs past those that have
    // already ended. In [[1],2] the value 2 is node 3: the inner array ends at 3, so its parent,
    // which ends at 4, is the answer. kNone means the node is a root.
    std::uint32_t c = containerBefore(node);
    while (c != kNone && containers_[c].end <= node) c = containers_[c].parent;
    return c;
}

std::uint32_t JsonTree::subtreeEnd(std::uint32_t node) const {
    // The end is exclusive, so a scalar's subtree is the node alone.
    if (!isContainer(node)) return node + 1;
    return containers_[containerOf(node)].end;
}

std::uint32_t JsonTree::parent(std::uint32_t node) const {
    const std::uint32_t c = parentContainer(node);
    return c == kNone ? kNone : containerNode(c);
}

std::uint32_t JsonTree::nextSibling(std::uint32_t node) const {
    const std::uint32_t end = subtreeEnd(node);
    const std::uint32_t c = parentContainer(node);
    const std::uint32_t limit = c == kNone ? nodeCount() : containers_[c].end;
    // The node after a subtree is the next sibling as long as it lies inside the parent; at the
    // parent's end it belongs to something further out. Roots are bounded by the node count
    // instead.
    return end < limit ? end : kNone;
}

std::uint32_t JsonTree::childCount(std::uint32_t node) const {
    if (!isContainer(node)) return 0;
    return containers_[containerOf(node)].childCount;
}

std::uint64_t JsonTree::valueCount(std::uint32_t node) const {
    if (!isContainer(node)) return 1;
    const std::uint32_t end = containers_[containerOf(node)].end;
    // Nodes in the subtree less the containers among them, the node itself included.
    // {"a":1,"b":[2,3]} has 5 nodes and 2 containers, so 3 values.
    return (end - node) - (rank(end) - rank(node));
}

std::uint32_t JsonTree::positionInParent(std::uint32_t node) const {
    const std::uint32_t p = parent(node);
    if (p == kNone) {
        std::uint32_t position = 0;
        // Roots have no parent to go through, so the position is counted among the roots.
        for (std::uint32_t r = 0; r != kNone && r < node; r = nextSibling(r)) ++position;
        return position;
    }
    std::uint32_t found = 0;
    // Walks the siblings from the first, so the cost grows with the position. The callback returns
    // true to go on and false to stop.
    forEachChild(p, [&](std::uint32_t child, std::uint32_t position) {
        if (child != node) return true;
        found = position;
        return false;
    });
    return found;
}

std::string JsonTree::path(std::uint32_t node) const {
    std::vector<std::string> parts;
    // Collects the parts from the node up to its root and reverses them below: for
    // {"items":[{"id":1}]} the innermost node gives "items[0].id". A root adds no part, so its own
    // path is empty.
    for (std::uint32_t n = node; n != kNone;) {
        const std::uint32_t p = parent(n);
        if (isMember(n)) {
            parts.push_back(key(n));
        } else if (p != kNone) {
            std::string index(1, '[');
            index += std::to_string(positionInParent(n));
            index += ']';
            parts.push_back(std::move(index));
        }
        n = p;
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        // Names are joined by a dot, indexes are not. An empty name can be tested like this too,
        // because a string's element at its size is the null character.
        if (!out.empty() && (*it)[0] != '[') out += '.';
        out += *it;
    }
    return out;
}

std::uint32_t JsonTree::nodeAt(std::string_view text) const {
    if (empty()) return kNone;
    // The search starts at the first root, so a path without parts gives node 0 and later roots
    // cannot be reached this way.
    std::uint32_t node = 0;
    for (const JsonPathPart& part : parseJsonPath(text)) {
        if (!isContainer(node)) return kNone;
        std::uint32_t next = kNone;
        if (part.isIndex) {
            if (kind(node) != JsonNodeKind::array) return kNone;
            forEachChild(node, [&](std::uint32_t child, std::uint32_t position) {
                if (position != part.index) return true;
                next = child;
                return false;
            });
        } else {
            if (kind(node) != JsonNodeKind::object) return kNone;
            forEachChild(node, [&](std::uint32_t child, std::uint32_t) {
                // Compares decoded keys, so an escaped name matches its plain form. When a name
                // occurs twice, the first member wins.
                if (key(child) != part.name) return true;
                next = child;
                return false;
            });
        }
        if (next == kNone) return kNone;
        node = next;
    }
    return node;
}

std::uint32_t JsonTree::rootCount() const {
    std::uint32_t count = 0;
    for (std::uint32_t r = empty() ? kNone : 0; r != kNone; r = nextSibling(r)) ++count;
    return count;
}

bool JsonTree::isContinuing(std::uint32_t node) const {
    // open_ is filled only in snapshots taken during a build, so the answer is false for each
    // container of a finished tree.
    if (open_.empty() || !isContainer(node)) return false;
    const std::uint32_t c = containerOf(node);
    return std::find(open_.begin(), open_.end(), c) != open_.end();
}

std::size_t JsonTree::indexBytes() const {
    return kinds_.bytes() + offsetLow_.bytes() + containers_.bytes() + containerBits_.bytes() + ranks_.bytes() +
           wraps_.size() * sizeof(std::uint32_t);
}

// ---------------------------------------------------------------------------------------------
// Editing and writing

std::string JsonTree::setValueText(std::uint32_t node, const std::string& text, char decimal) {
    const auto quoted = "'" + text + "'";
    switch (kind(node)) {
        case JsonNodeKind::object:
        case JsonNodeKind::array: return "Objects and arrays cannot be edited.";
        case JsonNodeKind::integer:
        case JsonNodeKind::floating:
            // The converted text is only tested; the edit keeps what was typed, and writeJson
            // converts it again with its own `decimal`.
            if (!isJsonNumber(withDotDecimal(text, decimal))) return quoted + " is not a valid number.";
            break;
        case JsonNodeKind::boolean:
            if (booleanOf(text) < 0) return quoted + " is not a valid boolean value.";
            break;
        case JsonNodeKind::null:
            if (lowerAsciiCopy(text) != "null") return quoted + " is not null; a null value keeps null.";
            break;
        case JsonNodeKind::string: break;
    }
    // The map is copied and then swapped in, never changed in place, so whoever shares the
    // previous map, such as a writer given it as options.edits, still sees the old edits. An empty
    // return means the edit was taken.
    auto copy = edits_ ? std::make_shared<JsonEdits>(*edits_) : std::make_shared<JsonEdits>();
    (*copy)[node] = text;
    edits_ = std::move(copy);
    return {};
}

namespace {

// Gathers output and hands it to the sink in blocks of about 64 KiB. text() is a reference into
// the object that stays valid across flushes, because the buffer is cleared and not replaced. What
// was added last reaches the sink only through flush.
class JsonOut {
public:
    explicit JsonOut(ByteSink& sink) : sink_(sink) { buffer_.reserve(kFlush + 4096); }
    std::string& text() { return buffer_; }
    void maybeFlush() {
        if (buffer_.size() >= kFlush) flush();
    }
    void flush() {
        if (!buffer_.empty()) sink_.write(buffer_);
        written_ += buffer_.size();
        buffer_.clear();
    }
    std::uint64_t written() const { return written_ + buffer_.size(); }

private:
    static constexpr std::size_t kFlush = 1 << 16;
    ByteSink& sink_;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

}  // namespace

bool JsonTree::writeJson(ByteSink& sink, std::uint32_t node, const JsonWriteOptions& options) const {
    if (empty() || (node != kNone && node >= nodeCount())) return false;
    // Edits passed in the options take the place of the tree's own; the two are not merged.
    const JsonEdits* edits = options.edits ? options.edits.get() : edits_.get();
    const std::atomic<bool>* cancel = options.cancel;
    const char decimal = options.decimal;
    JsonOut out(sink);
    std::string& buf = out.text();
    std::string scratch;

    const auto writeKey = [&](std::uint32_t n) {
        if (!isMember(n)) {
            // A node without a key, such as a later root written inside an object, gets an empty
            // name so that the output stays an object with named members.
            buf += "\"\"";
            return;
        }
        const std::size_t at = offset(n);
        // A key is copied with its quotes and escapes as the file has them; only one holding raw
        // control characters or bytes that are not UTF-8 is encoded anew.
        if (!(kinds_[n] & kKeyRewrite)) {
            buf.append(bytes_.substr(at, stringEnd(bytes_, at) - at));
        } else {
            appendJsonString(buf, key(n));
        }
    };
    const auto writeScalar = [&](std::uint32_t n) {
        const auto e = edits ? edits->find(n) : JsonEdits::const_iterator();
        if (edits && e != edits->end()) {
            const std::string& t = e->second;
            // An edit is written in the node's original kind, and as a quoted string when it does
            // not fit. `decimal` has to match how it was typed: "1,5" comes out as 1.5 with a
            // decimal comma, but as the string "1,5" with a dot.
            switch (kind(n)) {
                case JsonNodeKind::integer:
                case JsonNodeKind::floating: {
                    const std::string dotted = withDotDecimal(t, decimal);
                    if (isJsonNumber(dotted))
                        buf += dotted;
                    else
                        appendJsonString(buf, t);
                    return;
                }
                case JsonNodeKind::boolean: {
                    const int b = booleanOf(t);
                    if (b < 0)
                        appendJsonString(buf, t);
                    else
                        buf += b ? "true" : "false";
                    return;
                }
                case JsonNodeKind::null:
                    if (lowerAsciiCopy(t) == "null")
                        buf += "null";
                    else
                        appendJsonString(buf, t);
                    return;
                default: appendJsonString(buf, t); return;
            }
        }
        if (kind(n) == JsonNodeKind::string && (kinds_[n] & kValueRewrite)) {
            // Null edits are passed to decode the text in the file; an edit for this node has
            // already returned above.
            appendJsonString(buf, valueTextOf(nullptr, n, 0, nullptr));
        } else {
            buf.append(rawValue(n));
        }
    };

    // An open container in the output: the node number where it ends, whether its children need
    // keys, and whether the next child is the first and so takes no comma.
    struct Frame {
        std::uint32_t end;
        bool object;
        bool first;
    };
    std::vector<Frame> stack;
    std::uint64_t values = 0;
    bool stopped = false;
    // Writes the subtree of `first` as a value (its key is written by the caller).
    const auto writeSubtree = [&](std::uint32_t first) {
        const std::uint32_t last = subtreeEnd(first);
        for (std::uint32_t i = first; i < last; ++i) {
            // One node may end several containers, so closing repeats until the innermost one
            // contains node i. In [[1],2] the inner array closes when node 3 is reached.
            while (!stack.empty() && i >= stack.back().end) {
                buf += stack.back().object ? '}' : ']';
                stack.pop_back();
            }
            if (!stack.empty()) {
                Frame& f = stack.back();
                if (!f.first) buf += ',';
                f.first = false;
                if (f.object) {
                    writeKey(i);
                    buf += ':';
                }
            }
            if (isContainer(i)) {
                // The rank of a container node is its record number.
                const Container& c = containers_[rank(i)];
                const bool object = kind(i) == JsonNodeKind::object;
                buf += object ? '{' : '[';
                stack.push_back({c.end, object, true});
            } else {
                writeScalar(i);
                // Progress and cancel are looked at once every 65,536 scalars to keep the loop
                // cheap.
                if ((++values & 0xFFFF) == 0) {
                    if ((options.progress && !options.progress(values)) ||
                        (cancel && cancel->load(std::memory_order_relaxed))) {
                        stopped = true;
                        return;
                    }
                }
            }
            out.maybeFlush();
        }
        // Containers that end together with the subtree are not closed in the loop, since no later
        // node comes to trigger it.
        while (!stack.empty()) {
            buf += stack.back().object ? '}' : ']';
            stack.pop_back();
        }
    };

    // Writes the subtree of a node in place of the container's members or elements: a root
    // taken apart (its children written into a container that is already open).
    const auto writeChildrenOf = [&](std::uint32_t root, bool object, bool& first) {
        // `first` belongs to the caller and lives across calls, so the comma between the last
        // child of one root and the first child of the next is written too.
        forEachChild(root, [&](std::uint32_t child, std::uint32_t) {
            if (!first) buf += ',';
            first = false;
            if (object) {
                writeKey(child);
                buf += ':';
            }
            writeSubtree(child);
            return !stopped;
        });
    };

    if (options.form == JsonWriteForm::value) {
        const std::uint32_t n = node == kNone ? 0 : node;
        if (isContainer(n)) {
            writeSubtree(n);
        } else {
            writeScalar(n);
            ++values;
        }
    } else if (options.form == JsonWriteForm::rootChildren) {
        bool allObjects = true;
        bool allArrays = true;
        for (std::uint32_t r = 0; r != kNone; r = nextSibling(r)) {
            allObjects = allObjects && kind(r) == JsonNodeKind::object;
            allArrays = allArrays && kind(r) == JsonNodeKind::array;
        }
        // Roots of one container kind are merged: {"a":1} and {"b":2} become {"a":1,"b":2}. Mixed
        // roots become the elements of an array: [1] and {"b":2} give [[1],{"b":2}]. Equal names
        // from different roots are all kept.
        if (allObjects || allArrays) {
            buf += allObjects ? '{' : '[';
            bool first = true;
            for (std::uint32_t r = 0; r != kNone && !stopped; r = nextSibling(r)) writeChildrenOf(r, allObjects, first);
            buf += allObjects ? '}' : ']';
        } else {
            buf += '[';
            for (std::uint32_t r = 0; r != kNone && !stopped; r = nextSibling(r)) {
                if (r != 0) buf += ',';
                if (isContainer(r)) {
                    writeSubtree(r);
                } else {
                    writeScalar(r);
                }
            }
            buf += ']';
        }
    } else if (node == kNone || node == 0) {
        if (!isContainer(0) && !isMember(0)) {
            buf += valueTextOf(edits, 0, 0, nullptr);  // a scalar document: its text alone
        } else {
            writeSubtree(0);
        }
    } else {
        const std::uint32_t p = parent(node);
        // A node written by itself is wrapped to stay a document of its own: an array element x
        // becomes [x], a member k becomes {"k":x}.
        const bool inArray = p != kNone && kind(p) == JsonNodeKind::array && !isMember(node);
        buf += inArray ? '[' : '{';
        if (!inArray) {
            writeKey(node);
            buf += ':';
        }
        writeSubtree(node);
        buf += inArray ? ']' : '}';
    }
    // The sink may already hold blocks flushed earlier; what is still in the buffer is dropped. A
    // caller must treat the output as incomplete when false is returned.
    if (stopped) return false;
    out.flush();
    if (options.progress && !options.progress(values)) return false;
    return true;
}

std::string JsonTree::toJson(std::uint32_t node, char decimal, JsonWriteForm form) const {
    StringSink sink;
    JsonWriteOptions options;
    options.decimal = decimal;
    options.form = form;
    // The result is not passed on: an empty tree or a node out of range simply gives an empty
    // string.
    writeJson(sink, node, options);
    return std::move(sink.bytes);
}

// ---------------------------------------------------------------------------------------------
// Searching

bool JsonTree::matches(std::uint32_t node, std::string_view needle, bool foldAccents, std::string& scratch,
                       std::string& folded) const {
    if (isContainer(node)) return false;
    // `needle` must already be lower-cased or folded the way find prepares it, since only the
    // node's text is converted here.
    const bool asciiNeedle = isAsciiText(needle);
    const auto e = edits_ ? edits_->find(node) : JsonEdits::const_iterator();
    std::string_view text;
    if (edits_ && e != edits_->end()) {
        // An edited node is searched by its new text, so the text in the file no longer matches.
        text = e->second;
    } else {
        text = rawValue(node);
        if (kind(node) == JsonNodeKind::string) {
            text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();
            if (kinds_[node] & kValueEscaped) {
                scratch.clear();
                decodeString(text, (kinds_[node] & kValueRewrite) && !isValidUtf8(text), scratch, 0, nullptr);
                text = scratch;
            }
        }
    }
    // ASCII text stays ASCII when lower-cased, so a needle with other characters cannot occur in
    // it. This avoids building a converted copy for such texts.
    if (isAsciiText(text)) return asciiNeedle && asciiContains(text, needle);
    if (foldAccents) {
        foldInto(text, folded, true);
    } else {
        lowerInto(text, folded);
    }
    return folded.find(needle) != std::string::npos;
}

std::uint32_t JsonTree::find(std::string_view typed, std::uint32_t from, bool foldAccents,
                             const std::atomic<bool>* cancel) const {
    if (empty()) return kNone;
    std::string needle;
    if (foldAccents) {
        foldInto(typed, needle, true);
    } else {
        lowerInto(typed, needle);
    }
    // An empty needle would be found in every text, so it counts as no match.
    if (needle.empty()) return kNone;
    if (from >= nodeCount()) from = 0;
    const std::uint32_t subEnd = subtreeEnd(from);
    // Steps: the subtree of `from`, then the nodes before it, then the nodes after it.
    const std::int64_t subtree = subEnd - from;
    const std::int64_t before = from;
    const std::int64_t span = nodeCount();
    // Step 0 is `from` itself. With from = 10, a subtree ending at 15 and 100 nodes, steps 0 to 4
    // are nodes 10 to 14, steps 5 to 14 are nodes 0 to 9, and steps 15 to 99 are the nodes of the
    // same number. Each node is visited once.
    const auto nodeAtStep = [&](std::int64_t step) -> std::uint32_t {
        if (step < subtree) return static_cast<std::uint32_t>(from + step);
        if (step < subtree + before) return static_cast<std::uint32_t>(step - subtree);
        return static_cast<std::uint32_t>(step);
    };
    constexpr std::int64_t kBlock = 16384;
    std::atomic<std::int64_t> nextBlock{0};
    // The lowest matching step so far; `span` stands for no match. Comparing steps and not times
    // makes the result the same however many threads take part.
    std::atomic<std::int64_t> best{span};
    const auto scan = [&](unsigned) {
        std::string scratch;
        std::string folded;
        for (;;) {
            const std::int64_t start = nextBlock.fetch_add(1, std::memory_order_relaxed) * kBlock;
            // Blocks are handed out in rising order, so once one starts at or after the best
            // match, later ones cannot improve on it. Blocks before it are still scanned, which
            // keeps the first match exact.
            if (start >= best.load(std::memory_order_relaxed)) return;
            const std::int64_t stop = std::min(start + kBlock, span);
            for (std::int64_t step = start; step < stop; ++step) {
                if (cancel && (step & 1023) == 0 && cancel->load(std::memory_order_relaxed)) return;
                if (!matches(nodeAtStep(step), needle, foldAccents, scratch, folded)) continue;
                std::int64_t seen = best.load(std::memory_order_relaxed);
                // Only ever lowers `best`. When another thread changed it in between, the exchange
                // reloads `seen` and the comparison is made again.
                while (step < seen && !best.compare_exchange_weak(seen, step, std::memory_order_relaxed)) {
                }
                break;
            }
        }
    };
    runParts(partCount(span, 200000), scan);
    // After a cancel some earlier steps may not have been scanned, so even a match already found
    // is not returned.
    if (cancel && cancel->load()) return kNone;
    const std::int64_t step = best.load();
    return step < span ? nodeAtStep(step) : kNone;
}

// ---------------------------------------------------------------------------------------------
// Node texts

namespace {

JsonTreeColor colorOf(JsonNodeKind kind) {
    switch (kind) {
        case JsonNodeKind::integer:
        case JsonNodeKind::floating: return JsonTreeColor::number;
        case JsonNodeKind::boolean: return JsonTreeColor::boolean;
        case JsonNodeKind::null: return JsonTreeColor::null;
        default: return JsonTreeColor::text;
    }
}

std::string shownValue(const JsonTree& tree, std::uint32_t node, std::size_t limit) {
    bool cut = false;
    std::string text = tree.valueText(node, limit, &cut);
    // Null characters are shown as spaces, so the text cannot seem to end early where it is
    // treated as null-terminated.
    std::replace(text.begin(), text.end(), '\0', ' ');
    if (cut) text += "...";
    return text;
}

}  // namespace

std::vector<JsonTreePiece> jsonTreePieces(const JsonTree& tree, std::uint32_t node, std::uint32_t position,
                                          std::size_t limit) {
    std::vector<JsonTreePiece> pieces;
    const JsonNodeKind kind = tree.kind(node);
    const bool container = tree.isContainer(node);
    const std::uint32_t parent = tree.parent(node);
    // An element is a child without a key. Roots have no parent and are not elements, so they show
    // no position.
    const bool element = !tree.isMember(node) && parent != JsonTree::kNone;
    const std::string more = tree.isContinuing(node) ? "..." : "";
    const auto decoration = [&](std::string text) { pieces.push_back({std::move(text), JsonTreeColor::decoration}); };
    // An object at position 2 shows " {2} ", or " {2...} " while it is still being read; an array
    // shows the same with square brackets.
    if (container && element) {
        const std::string pos = std::to_string(position);
        decoration(kind == JsonNodeKind::object ? " {" + pos + more + "} " : " [" + pos + more + "] ");
        return pieces;
    }
    if (!container && element) {
        std::string text(1, '[');
        text += std::to_string(position);
        text += "] ";
        decoration(std::move(text));
        pieces.push_back({shownValue(tree, node, limit), colorOf(kind)});
        return pieces;
    }
    if (tree.isMember(node)) pieces.push_back({tree.key(node), JsonTreeColor::key, parent == JsonTree::kNone});
    if (container) {
        if (kind == JsonNodeKind::object) {
            decoration(" { " + more + "} ");
        } else {
            decoration(" [count = " + std::to_string(tree.childCount(node)) + more + "] ");
        }
        return pieces;
    }
    std::string value = shownValue(tree, node, limit);
    // An empty value drops the separator but still adds its own, empty piece.
    if (!value.empty() && tree.isMember(node)) pieces.push_back({" : ", JsonTreeColor::key});
    pieces.push_back({std::move(value), colorOf(kind)});
    return pieces;
}

std::string jsonTreeNodeText(const JsonTree& tree, std::uint32_t node, std::uint32_t position) {
    std::string text;
    const bool element = !tree.isMember(node) && tree.parent(node) != JsonTree::kNone;
    // Unlike the pieces, this gives bare text without decoration: the position for a container
    // element, the uncut value for a scalar, the key for other containers. A container root has no
    // key and so reads "(empty)".
    if (tree.isContainer(node) && element) {
        text = std::to_string(position);
    } else if (!tree.isContainer(node)) {
        text = tree.valueText(node);
        std::replace(text.begin(), text.end(), '\0', ' ');
    } else {
        text = tree.key(node);
    }
    return text.empty() ? "(empty)" : text;
}

// ---------------------------------------------------------------------------------------------
// Rows

void JsonTreeRows::reset(std::shared_ptr<const JsonTree> tree, bool hideRoots) {
    tree_ = std::move(tree);
    hideRoots_ = hideRoots;
    rows_.clear();
    if (!tree_ || tree_->empty()) return;
    std::uint32_t position = 0;
    // Starts with the roots alone at depth 0. With hidden roots their children take that place,
    // and each keeps its position within its own root, so positions can repeat among the top rows.
    for (std::uint32_t r = 0; r != JsonTree::kNone; r = tree_->nextSibling(r)) {
        if (!hideRoots_) {
            rows_.push_back({r, position++, 0});
            continue;
        }
        tree_->forEachChild(r, [&](std::uint32_t child, std::uint32_t at) {
            rows_.push_back({child, at, 0});
            return true;
        });
    }
}

namespace {
// Blocks of at least this size come from page memory. Allocation and release must apply the same
// test to the same n, or a block would go back to the wrong allocator.
constexpr std::size_t kPageBlockBytes = 1u << 20;
}

template <class T>
T* JsonTreeRows::PageAllocator<T>::allocate(std::size_t n) {
    if (n * sizeof(T) < kPageBlockBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(allocatePages(n * sizeof(T), kPagesPopulated));
}

template <class T>
void JsonTreeRows::PageAllocator<T>::deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kPageBlockBytes) {
        std::allocator<T>().deallocate(p, n);
    } else {
        releasePages(p, n * sizeof(T));
    }
}

// The member definitions are in this source file, so the instance other files need is made here.
template struct JsonTreeRows::PageAllocator<JsonTreeRows::Row>;

void JsonTreeRows::replaceTree(std::shared_ptr<const JsonTree> tree) {
    // The old tree is kept alive to the end, since it tells which containers were still open and
    // how many children were known.
    const std::shared_ptr<const JsonTree> old = std::move(tree_);
    tree_ = std::move(tree);
    // Rows are carried over only when the new tree is a later state of the same document. A
    // shrunken tree, an empty list or hidden roots start afresh, which collapses the rows.
    if (!old || rows_.empty() || !tree_ || tree_->nodeCount() < old->nodeCount() || hideRoots_) {
        reset(tree_, hideRoots_);
        return;
    }
    // Node numbers, positions and depths of the rows stay; what was read since are the later
    // children of the containers that were still being read (and later roots). From the last
    // row back, so that inserting never moves a row still to be visited.
    for (std::size_t r = rows_.size(); r-- > 0;) {
        const Row row = rows_[r];
        // A collapsed container needs nothing, because expand reads its children from the new
        // tree.
        if (!old->isContinuing(row.node) || !isExpanded(r)) continue;
        const std::uint32_t had = old->childCount(row.node);
        // New children go after the last visible descendant, not directly below the container. If
        // 3 children were known and there are now 5, positions 3 and 4 are inserted there.
        std::size_t end = r + 1;
        while (end < rows_.size() && rows_[end].depth > row.depth) ++end;
        RowVector added;
        added.reserve(tree_->childCount(row.node) - had);
        tree_->forEachChild(row.node, [&](std::uint32_t child, std::uint32_t position) {
            if (position >= had) added.push_back({child, position, row.depth + 1});
            return true;
        });
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(end), added.begin(), added.end());
    }
    // Finds the last root shown, so that roots read since can be added after it with positions
    // that go on from its own.
    std::uint32_t last = JsonTree::kNone;
    std::uint32_t position = 0;
    for (const Row& row : rows_) {
        if (row.depth == 0) {
            last = row.node;
            position = row.position;
        }
    }
    for (std::uint32_t r = last == JsonTree::kNone ? JsonTree::kNone : tree_->nextSibling(last); r != JsonTree::kNone;
         r = tree_->nextSibling(r)) {
        rows_.push_back({r, ++position, 0});
    }
}

bool JsonTreeRows::canExpand(std::size_t row) const {
    return row < rows_.size() && tree_->isContainer(rows_[row].node) && tree_->childCount(rows_[row].node) > 0;
}

std::size_t JsonTreeRows::expand(std::size_t row) {
    if (!canExpand(row) || isExpanded(row)) return 0;
    // A copy, because the insertion below may move the rows.
    const Row parent = rows_[row];
    const std::size_t count = tree_->childCount(parent.node);
    // Makes room for the children in one insertion, so the rows after them move only once; the
    // empty rows are then filled in place.
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(row) + 1, count, Row{});
    Row* out = rows_.data() + row + 1;
    Row* const last = out + count;
    tree_->forEachChild(parent.node, [&](std::uint32_t child, std::uint32_t position) {
        if (out == last) return false;
        *out++ = {child, position, parent.depth + 1};
        return true;
    });
    const std::size_t made = static_cast<std::size_t>(out - (rows_.data() + row + 1));
    // If the walk gave fewer children than the count promised, the unused rows are removed.
    if (made < count) {  // never leave rows without a node
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row + 1 + made),
                    rows_.begin() + static_cast<std::ptrdiff_t>(row + 1 + count));
    }
    return made;
}

std::size_t JsonTreeRows::collapse(std::size_t row) {
    if (row >= rows_.size()) return 0;
    // Descendants are the following rows that lie deeper; the first row at the same or a smaller
    // depth ends them.
    std::size_t end = row + 1;
    while (end < rows_.size() && rows_[end].depth > rows_[row].depth) ++end;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row) + 1, rows_.begin() + static_cast<std::ptrdiff_t>(end));
    return end - row - 1;
}

void JsonTreeRows::expandAll(std::size_t row) {
    if (!canExpand(row)) return;
    // Children already shown would otherwise appear twice. `row` stays valid because only rows
    // after it are removed.
    collapse(row);
    const std::uint32_t node = rows_[row].node;
    const std::uint32_t end = tree_->subtreeEnd(node);
    RowVector added;
    // The whole subtree becomes visible, one row for each node below this one.
    added.reserve(end - node - 1);
    struct Frame {
        std::uint32_t end;
        std::uint32_t next;  // position of the next child
    };
    // The bottom frame is the container itself and is never popped, since i stays below its end.
    // The stack's size is thus the depth below the row: 1 for direct children, 2 for theirs.
    std::vector<Frame> stack{{end, 0}};
    const std::uint32_t baseDepth = rows_[row].depth;
    for (std::uint32_t i = node + 1; i < end; ++i) {
        while (i >= stack.back().end) stack.pop_back();
        added.push_back({i, stack.back().next++, baseDepth + static_cast<std::uint32_t>(stack.size())});
        if (tree_->isContainer(i)) stack.push_back({tree_->subtreeEnd(i), 0});
    }
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(row) + 1, added.begin(), added.end());
}

void JsonTreeRows::expandLevels(std::size_t row, int levels, std::size_t maxPerLevel) {
    if (row >= rows_.size() || levels <= 0) return;
    const std::uint32_t baseDepth = rows_[row].depth;
    // The row and its following siblings (the top rows of a cell tree can be many: as many as a
    // level may open).
    std::size_t opened = 0;
    // rows_.size() is read anew in each round because expand adds rows. The rows just added are
    // deeper than baseDepth and are passed over.
    for (std::size_t r = row; r < rows_.size() && rows_[r].depth >= baseDepth; ++r) {
        if (rows_[r].depth != baseDepth || !canExpand(r) || isExpanded(r)) continue;
        expand(r);
        // The limit holds for this first level only when roots are hidden; otherwise the row and
        // all its later siblings are opened.
        if (hideRoots_ && maxPerLevel && ++opened >= maxPerLevel) break;
    }
    // Each further level goes over the rows again and opens those one step deeper, up to
    // maxPerLevel a level. With levels = 2, the row and its siblings open first, and then their
    // children.
    for (int level = 1; level < levels; ++level) {
        const std::uint32_t depth = baseDepth + static_cast<std::uint32_t>(level);
        std::size_t done = 0;
        for (std::size_t r = row; r < rows_.size() && rows_[r].depth >= baseDepth; ++r) {
            if (rows_[r].depth != depth || !canExpand(r) || isExpanded(r)) continue;
            expand(r);
            if (maxPerLevel && ++done >= maxPerLevel) break;
        }
    }
}

void JsonTreeRows::collapseAll() { reset(tree_, hideRoots_); }

std::size_t JsonTreeRows::rowOf(std::uint32_t node) const {
    // A binary search works because rows stay in ascending node order: a parent precedes its
    // children, and insertions keep document order. A node inside a collapsed container gives
    // npos.
    const auto it =
        std::lower_bound(rows_.begin(), rows_.end(), node, [](const Row& r, std::uint32_t n) { return r.node < n; });
    return it != rows_.end() && it->node == node ? static_cast<std::size_t>(it - rows_.begin()) : std::string::npos;
}

std::size_t JsonTreeRows::parentRow(std::size_t row) const {
    if (row >= rows_.size()) return std::string::npos;
    const std::uint32_t p = tree_->parent(rows_[row].node);
    // Under a hidden root the top rows do have a parent, but it has no row, so rowOf gives npos.
    return p == JsonTree::kNone ? std::string::npos : rowOf(p);
}

std::size_t JsonTreeRows::reveal(std::uint32_t node) {
    if (!tree_ || node >= tree_->nodeCount()) return std::string::npos;
    std::vector<std::uint32_t> chain;
    for (std::uint32_t p = tree_->parent(node); p != JsonTree::kNone; p = tree_->parent(p)) chain.push_back(p);
    if (hideRoots_) {
        if (chain.empty()) return std::string::npos;  // a hidden root itself
        // The last entry is the root; it has no row and its children are already shown.
        chain.pop_back();
    }
    // Goes from the outermost ancestor inward, because an ancestor has a row only after the one
    // above it is expanded. Those already open are left as they are.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::size_t r = rowOf(*it);
        if (r == std::string::npos) return r;
        expand(r);
    }
    return rowOf(node);
}

}  // namespace gridlark
