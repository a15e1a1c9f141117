#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/reading/encoding.h"

namespace gridlark {

// Lower-casing and comparing cell texts as the filter does: UTF-8 in, code point by code point;
// bytes that are not UTF-8 are kept as they are. Any thread may call these.

inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// The code point starting at p and its length in bytes; a byte that starts no valid UTF-8
// sequence gives kInvalidCodePoint and length 1 (callers keep such bytes as they are).
inline std::size_t nextCodePoint(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    const unsigned char c = *p;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    const std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (static_cast<std::size_t>(end - p) < len ||
        !isValidUtf8(std::string_view(reinterpret_cast<const char*>(p), len))) {
        cp = kInvalidCodePoint;
        return 1;
    }
    cp = len == 2   ? ((c & 0x1F) << 6) | (p[1] & 0x3F)
         : len == 3 ? ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)
                    : ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return len;
}

inline bool isAsciiText(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}
inline bool isPrintableAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower case (simple case mapping of the whole Unicode range) into `out`, reusing its room.
void lowerInto(std::string_view s, std::string& out);
std::string lowerFast(std::string_view s);

// Whether two texts of printable ASCII are equal in the collation exactly when their bytes are:
// true unless the locale ignores punctuation and spaces (alternate "shifted") or compares with
// less than tertiary strength.
// Asked once per tested cell: worked out once per thread.
bool collationEqualityIsBytewise();
inline bool asciiEqualityIsBytewise() {
    thread_local const bool bytewise = collationEqualityIsBytewise();
    return bytewise;
}
// Texts in the user's locale order: -1, 0, 1. Each thread keeps its own collator.
int compareTexts(std::string_view a, std::string_view b);

// Whether lower-casing the text turns a character outside ASCII into an ASCII letter (İ → i,
// the Kelvin sign → k); only then does an ASCII operand need the text lower-cased whole.
bool hasAsciiLowering(std::string_view s);

// `lower` is lower-case ASCII; `text` from `at` is compared as if lower-cased.
inline bool asciiMatchAt(std::string_view text, std::size_t at, std::string_view lower) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (lowerAscii(text[at + i]) != lower[i]) return false;
    }
    return true;
}
// Whether `text` holds `lower` (lower-case ASCII) in any case.
bool asciiContains(std::string_view text, std::string_view lower);

}  // namespace gridlark
