#include "core/reading/split_line.h"

#include "core/reading/preamble.h"

namespace gridlark {

namespace {

template <int W, bool BE>
inline std::uint32_t unitAt(const unsigned char* p) {
    if constexpr (W == 1) {
        return p[0];
    } else if constexpr (W == 2) {
        return BE ? (std::uint32_t(p[0]) << 8) | p[1] : p[0] | (std::uint32_t(p[1]) << 8);
    } else {
        return BE ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]
                  : p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
    }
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
            spans.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(len), quotes});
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

std::size_t scanFields(std::string_view line, std::uint8_t separator, int unitWidth, bool bigEndian,
                       std::vector<FieldSpan>& spans) {
    spans.clear();
    if (unitWidth == 2) return bigEndian ? scan<2, true>(line, separator, spans) : scan<2, false>(line, separator, spans);
    if (unitWidth == 4) return bigEndian ? scan<4, true>(line, separator, spans) : scan<4, false>(line, separator, spans);
    return scan<1, false>(line, separator, spans);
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
    fields.clear();
    if (separator == 0) {
        fields.emplace_back();
        enc.decodeWithFallback(line, fields.back());
    } else {
        thread_local std::vector<FieldSpan> spans;
        scanFields(line, separator, enc.unitWidth(), enc.bigEndian(), spans);
        fields.resize(spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            const FieldSpan& s = spans[i];
            enc.decodeWithFallback(line.substr(s.begin, s.length), fields[i]);
            if (s.quotes > 2) dequoteField(fields[i]);
        }
    }
    if (minimum >= 0 && fields.size() < static_cast<std::size_t>(minimum)) {
        fields.resize(static_cast<std::size_t>(minimum));
    }
    return fields.size();
}

}  // namespace gridlark
