#include "core/reading/split_line.h"

#include <bit>
#include <cstring>

#include "core/reading/code_units.h"
#include "core/reading/preamble.h"
#include "core/util/byte_block.h"

namespace gridlark {

namespace {

constexpr std::uint32_t kQuote = 34;

// The field rules as a machine fed with the positions of separators and quotes, in order, and
// the line end. Positions are in bytes; W is the width of a code unit.
template <int W, bool BE = false>
class FieldCutter {
public:
    FieldCutter(const unsigned char* line, std::vector<FieldSpan>& spans) : line_(line), spans_(spans) {}

    void event(std::size_t pos, bool quote) {
        switch (state_) {
            case State::plain:
                if (!quote) {
                    push(start_, pos - start_, FieldForm::plain, pos);
                    start_ = pos + W;
                } else if (pos == start_) {
                    state_ = State::quoted;
                    doubled_ = false;
                }
                return;
            case State::quoted:
                if (quote) {
                    state_ = State::quoteSeen;
                    closeAt_ = pos;
                }
                return;
            case State::quoteSeen:
                if (pos == closeAt_ + W) {
                    if (quote) {  // a doubled quote
                        state_ = State::quoted;
                        doubled_ = true;
                    } else {
                        closeQuoted(pos);
                    }
                    return;
                }
                if (holdsLineEnd()) {  // see finish()
                    broken_ = true;
                    return;
                }
                state_ = State::joined;
                [[fallthrough]];
            case State::joined:
                if (!quote) {
                    push(start_, pos - start_, FieldForm::joined, pos);
                    start_ = pos + W;
                    state_ = State::plain;
                }
                return;
        }
    }

    // The line end at `end`. False when a quoted field is still open, or when one over several
    // lines has text right after its closing quote (two stray quotes, not a field): it was no
    // quoted field, and the scan must go on from resumeAt() in the plain state.
    bool finish(std::size_t end) {
        if (broken_) {
            broken_ = false;
            state_ = State::plain;
            return false;
        }
        switch (state_) {
            case State::plain: push(start_, end - start_, FieldForm::plain, end); return true;
            case State::quoted: state_ = State::plain; return false;
            case State::quoteSeen:
                if (closeAt_ + W == end) {
                    closeQuoted(end);
                    return true;
                }
                if (holdsLineEnd()) {
                    state_ = State::plain;
                    return false;
                }
                [[fallthrough]];
            case State::joined: push(start_, end - start_, FieldForm::joined, end); return true;
        }
        return true;
    }
    std::size_t resumeAt() const { return start_ + W; }
    // A partial unit after the last whole one (the text's very last bytes, up to `end`) belongs
    // to the last field: a quoted one then has text after its closing quote.
    void extendLast(std::size_t end) {
        FieldSpan& last = spans_.back();
        if (last.form == FieldForm::plain && quotedAt_ != kNoQuote) {
            last.form = FieldForm::joined;
            last.begin = static_cast<std::uint32_t>(quotedAt_);
        }
        last.length = static_cast<std::uint32_t>(end - last.begin);
        last.rawEnd = static_cast<std::uint32_t>(end);
    }

private:
    enum class State : std::uint8_t { plain, quoted, quoteSeen, joined };

    void push(std::size_t from, std::size_t length, FieldForm form, std::size_t end) {
        quotedAt_ = kNoQuote;
        spans_.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(length),
                          static_cast<std::uint32_t>(end), form});
    }
    // The quoted field closed at closeAt_ ends at `end` (its separator or the line end).
    void closeQuoted(std::size_t end) {
        if (doubled_) {
            push(start_, end - start_, FieldForm::escaped, end);
        } else {
            push(start_ + W, closeAt_ - start_ - W, FieldForm::plain, end);
            quotedAt_ = start_;
        }
        start_ = end + W;
        state_ = State::plain;
    }

    // The quoted field's text before its closing quote holds a line end.
    bool holdsLineEnd() const {
        for (std::size_t i = start_ + W; i < closeAt_; i += W) {
            const std::uint32_t u = unitAt<W, BE>(line_ + i);
            if (u == 10 || u == 13) return true;
        }
        return false;
    }

    const unsigned char* line_;
    std::vector<FieldSpan>& spans_;
    bool broken_ = false;  // the current field turned out to be no quoted field
    State state_ = State::plain;
    static constexpr std::size_t kNoQuote = ~std::size_t{0};
    std::size_t quotedAt_ = kNoQuote;  // the opening quote of the last field, when a plain quoted one
    std::size_t start_ = 0;            // where the current field begins
    std::size_t closeAt_ = 0;          // the quote that may close the current quoted field
    bool doubled_ = false;
};

// The separators of a line of single-byte units whose quotes all pair up plainly (see
// block16::PairedQuotes), 64 bytes at a time: a few instructions a block instead of the rule
// machine's branch per separator and quote. Calls cut(end) for each separator outside quotes in
// order, then cut(n) for the line end, and returns true; false for any other line (after some
// calls, which the caller undoes), which the rule machine then cuts. Most lines of most files
// are such lines.
template <class Cut>
bool cutPairedQuotes(const unsigned char* base, std::size_t n, unsigned char separator, const Cut& cut) {
    const block16::AnyOf<1> quote({static_cast<unsigned char>(kQuote)});
    const block16::AnyOf<1> sep({separator});
    block16::PairedQuotes pairs;
    for (std::size_t b = 0; b < n; b += 64) {
        const std::size_t left = n - b;
        const block16::Block64 block(base + b, left);  // zeros past the end: neither quotes nor separators
        const std::uint64_t quotes = block.mask(quote);
        const std::uint64_t separators = block.mask(sep);
        const std::uint64_t in = pairs.inside(quotes);
        const std::uint64_t lineEnd = left < 64 ? std::uint64_t{1} << left : 0;
        if (!pairs.take(quotes, separators, lineEnd, in, ~std::uint64_t{0})) return false;
        for (std::uint64_t m = separators & ~in; m != 0; m &= m - 1)
            cut(b + static_cast<std::size_t>(std::countr_zero(m)));
    }
    if (pairs.open()) return false;
    cut(n);
    return true;
}

// The fields of such a line as spans; `spans` as it was when the line is not one.
bool scanPairedQuotes(const unsigned char* base, std::size_t n, unsigned char separator,
                      std::vector<FieldSpan>& spans) {
    const std::size_t first = spans.size();
    std::size_t start = 0;  // where the current field begins
    const auto push = [&](std::size_t end) {
        std::size_t begin = start, length = end - start;
        FieldForm form = FieldForm::plain;
        if (length > 0 && base[start] == kQuote) {
            // Quoted: it ends with its closing quote; doubled quotes inside need dequoting.
            if (std::memchr(base + start + 1, kQuote, length - 2) != nullptr) {
                form = FieldForm::escaped;
            } else {
                begin = start + 1;
                length -= 2;
            }
        }
        spans.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(length),
                         static_cast<std::uint32_t>(end), form});
        start = end + 1;
    };
    if (cutPairedQuotes(base, n, separator, push)) return true;
    spans.resize(first);
    return false;
}

// Single-byte units. Each 16-byte block is compared once; the separators and quotes found in
// it are then taken in order from the bit mask.
// `tryPaired`: a line whose quotes pair up plainly is cut 64 bytes at a time first.
std::size_t scanBytes(std::string_view line, unsigned char separator, std::vector<FieldSpan>& spans, bool* unclosed,
                      bool tryPaired) {
    const auto* base = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    if (tryPaired && separator != 0 && separator != kQuote && scanPairedQuotes(base, n, separator, spans))
        return spans.size();
    FieldCutter<1> cutter(base, spans);
    const block16::AnyOf<2> special({separator, static_cast<unsigned char>(kQuote)});
    for (std::size_t from = 0;;) {
        std::size_t block = from;
        for (; block + block16::kSize <= n; block += block16::kSize) {
            for (unsigned mask = special.mask(base + block); mask != 0; mask &= mask - 1) {
                const std::size_t pos = block + static_cast<std::size_t>(std::countr_zero(mask));
                cutter.event(pos, base[pos] == kQuote);
            }
        }
        for (std::size_t pos = block; pos < n; ++pos) {
            if (base[pos] == separator || base[pos] == kQuote) cutter.event(pos, base[pos] == kQuote);
        }
        if (cutter.finish(n)) break;
        if (unclosed) *unclosed = true;
        from = cutter.resumeAt();
    }
    return spans.size();
}

template <int W, bool BE>
std::size_t scanUnits(std::string_view line, std::uint32_t separator, std::vector<FieldSpan>& spans, bool* unclosed) {
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size() - line.size() % W;  // a trailing partial unit joins the last field
    FieldCutter<W, BE> cutter(p, spans);
    for (std::size_t from = 0;;) {
        for (std::size_t pos = from; pos < n; pos += W) {
            const std::uint32_t c = unitAt<W, BE>(p + pos);
            if (c == separator || c == kQuote) cutter.event(pos, c == kQuote);
        }
        if (cutter.finish(n)) break;
        if (unclosed) *unclosed = true;
        from = cutter.resumeAt();
    }
    if (n != line.size()) cutter.extendLast(line.size());
    return spans.size();
}

std::size_t scanAnyFields(std::string_view line, std::uint8_t separator, const Encoding& encoding,
                          std::vector<FieldSpan>& spans, bool* unclosed, bool tryPaired) {
    spans.clear();
    const int unitWidth = encoding.unitWidth();
    const bool bigEndian = encoding.bigEndian();
    if (unitWidth == 2) {
        return bigEndian ? scanUnits<2, true>(line, separator, spans, unclosed)
                         : scanUnits<2, false>(line, separator, spans, unclosed);
    }
    if (unitWidth == 4) {
        return bigEndian ? scanUnits<4, true>(line, separator, spans, unclosed)
                         : scanUnits<4, false>(line, separator, spans, unclosed);
    }
    return scanBytes(line, separator, spans, unclosed, tryPaired);
}

}  // namespace

std::size_t scanFields(std::string_view line, std::uint8_t separator, const Encoding& encoding,
                       std::vector<FieldSpan>& spans, bool* unclosed) {
    return scanAnyFields(line, separator, encoding, spans, unclosed, true);
}

std::size_t scanFieldsByRules(std::string_view line, std::uint8_t separator, const Encoding& encoding,
                              std::vector<FieldSpan>& spans, bool* unclosed) {
    return scanAnyFields(line, separator, encoding, spans, unclosed, false);
}

bool scanPairedFieldEnds(std::string_view line, std::uint8_t separator, std::vector<std::uint32_t>& ends) {
    if (separator == 0 || separator == kQuote) return false;
    const std::size_t first = ends.size();
    if (cutPairedQuotes(reinterpret_cast<const unsigned char*>(line.data()), line.size(), separator,
                        [&](std::size_t end) { ends.push_back(static_cast<std::uint32_t>(end)); }))
        return true;
    ends.resize(first);
    return false;
}

std::string_view decodeField(std::string_view line, const FieldSpan& span, const Encoding& encoding, bool validUtf8,
                             std::string& scratch) {
    const std::string_view bytes = line.substr(span.begin, span.length);
    if (span.form == FieldForm::plain) {
        if (encoding.kind() == Encoding::Kind::Utf8 && (validUtf8 || isValidUtf8(bytes))) return bytes;
        encoding.decodeWithFallback(bytes, scratch);
        return scratch;
    }
    // The text is the field's units without its quoting, decoded as one piece.
    thread_local std::string units;
    dequoteField(bytes, units, encoding.unitWidth(), encoding.bigEndian());
    encoding.decodeWithFallback(units, scratch);
    return scratch;
}

void dequoteField(std::string_view raw, std::string& out, int unitWidth, bool bigEndian) {
    const auto w = static_cast<std::size_t>(unitWidth);
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const auto isQuote = [&](std::size_t i) {
        if (i + w > raw.size()) return false;
        switch (unitWidth) {
            case 2: return (bigEndian ? unitAt<2, true>(p + i) : unitAt<2, false>(p + i)) == kQuote;
            case 4: return (bigEndian ? unitAt<4, true>(p + i) : unitAt<4, false>(p + i)) == kQuote;
            default: return p[i] == kQuote;
        }
    };
    out.clear();
    if (!isQuote(0)) {
        out.assign(raw);
        return;
    }
    for (std::size_t i = w; i < raw.size(); i += w) {
        if (!isQuote(i)) {
            out.append(raw.substr(i, w));
            continue;
        }
        if (isQuote(i + w)) {  // a doubled quote stands for one
            out.append(raw.substr(i, w));
            i += w;
            continue;
        }
        out.append(raw.substr(i + w));  // the closing quote: what follows it is kept as it stands
        return;
    }
    out.assign(raw);  // never closed: as it was
}

std::size_t splitLine(std::string_view line, std::vector<std::string>& fields, const Encoding* encoding,
                      std::uint8_t separator, int minimum) {
    const Encoding& enc = encoding ? *encoding : cachedEncoding(kCodePageUtf8);
    // Existing strings are reused: their buffers survive from one line to the next.
    if (separator == 0) {
        fields.resize(1);
        enc.decodeWithFallback(line, fields.front());
    } else {
        thread_local std::vector<FieldSpan> spans;
        scanFields(line, separator, enc, spans);
        fields.resize(spans.size());
        // Fields are cut at ASCII bytes, so a valid UTF-8 line has valid UTF-8 fields: one check
        // for the whole line instead of one per field.
        const bool validUtf8 = enc.kind() == Encoding::Kind::Utf8 && isValidUtf8(line);
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const std::string_view text = decodeField(line, spans[i], enc, validUtf8, fields[i]);
            if (text.data() != fields[i].data()) fields[i].assign(text);
        }
    }
    if (minimum >= 0 && fields.size() < static_cast<std::size_t>(minimum)) {
        fields.resize(static_cast<std::size_t>(minimum));
    }
    return fields.size();
}

}  // namespace gridlark
