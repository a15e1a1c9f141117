#include "core/reading/split_line.h"

#include <bit>

#include "core/reading/code_units.h"
#include "core/reading/preamble.h"
#include "core/util/byte_block.h"

namespace gridlark {

namespace {

// Single-byte units. Each 16-byte block is compared once; the separators and quotes found in
// it are then taken in order from the bit mask.
std::size_t scanBytes(std::string_view line, unsigned char separator, bool utf8, std::vector<FieldSpan>& spans) {
    const auto* base = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    std::uint32_t quotes = 0;
    std::size_t start = 0;
    const auto closeField = [&](std::size_t pos) {
        std::size_t len = pos - start;
        std::size_t from = start;
        if (quotes == 2) {
            // Between the opening quote and the field's last character; in UTF-8 that
            // character may take several bytes.
            from = start + 1;
            std::size_t last = pos - 1;
            if (utf8) {
                while (last > from && (base[last] & 0xC0) == 0x80) --last;
            }
            len = last > from ? last - from : 0;
        }
        spans.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(len), quotes,
                         static_cast<std::uint32_t>(pos)});
    };
    const auto visit = [&](std::size_t pos) {
        if (base[pos] == '"') {
            if (++quotes == 1) start = pos;
        } else if ((quotes & 1) == 0) {  // a separator outside quotes
            closeField(pos);
            start = pos + 1;
            quotes = 0;
        }
    };
    std::size_t block = 0;
    const block16::AnyOf<2> special({static_cast<unsigned char>(separator), '"'});
    for (; block + block16::kSize <= n; block += block16::kSize) {
        for (unsigned mask = special.mask(base + block); mask != 0; mask &= mask - 1) {
            visit(block + static_cast<std::size_t>(std::countr_zero(mask)));
        }
    }
    for (std::size_t pos = block; pos < n; ++pos) {
        if (base[pos] == separator || base[pos] == '"') visit(pos);
    }
    // The line end closes the last field, unless a quote is still open.
    if ((quotes & 1) == 0) closeField(n);
    return spans.size();
}

template <int W, bool BE>
std::size_t scan(std::string_view line, std::uint32_t separator, std::vector<FieldSpan>& spans) {
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size() - line.size() % W;  // a trailing partial unit is ignored
    std::uint32_t quotes = 0;
    std::size_t start = 0;
    for (std::size_t pos = 0;; pos += W) {
        const bool atEnd = pos >= n;
        const std::uint32_t c = atEnd ? separator : unitAt<W, BE>(p + pos);
        if (c == separator && (quotes & 1) == 0) {
            std::size_t len = pos - start;
            std::size_t from = start;
            if (quotes == 2 && len >= 2 * W) {
                from = start + W;
                len -= 2 * W;
            } else if (quotes == 2) {
                len = 0;
            }
            spans.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(len), quotes,
                             static_cast<std::uint32_t>(pos)});
            start = pos + W;
            quotes = 0;
        } else if (c == 34) {
            if (++quotes == 1) start = pos;
        }
        if (atEnd) break;
    }
    return spans.size();
}

}  // namespace

std::size_t scanFields(std::string_view line, std::uint8_t separator, const Encoding& encoding,
                       std::vector<FieldSpan>& spans) {
    spans.clear();
    const int unitWidth = encoding.unitWidth();
    const bool bigEndian = encoding.bigEndian();
    if (unitWidth == 2)
        return bigEndian ? scan<2, true>(line, separator, spans) : scan<2, false>(line, separator, spans);
    if (unitWidth == 4)
        return bigEndian ? scan<4, true>(line, separator, spans) : scan<4, false>(line, separator, spans);
    return scanBytes(line, separator, encoding.kind() == Encoding::Kind::Utf8, spans);
}

std::string_view decodeField(std::string_view line, const FieldSpan& span, const Encoding& encoding, bool validUtf8,
                             std::string& scratch) {
    const std::string_view bytes = line.substr(span.begin, span.length);
    if (span.quotes <= 2 && encoding.kind() == Encoding::Kind::Utf8 && (validUtf8 || isValidUtf8(bytes))) {
        return bytes;
    }
    encoding.decodeWithFallback(bytes, scratch);
    if (span.quotes > 2) dequoteField(scratch);
    return scratch;
}

void dequoteField(std::string& text) {
    if (text.empty() || text.front() != '"') return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '"') {
            out.push_back('"');
            ++i;
            continue;
        }
        text = std::move(out);  // closing quote: what follows is dropped
        return;
    }
    // No closing quote: the text stays as it was.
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
