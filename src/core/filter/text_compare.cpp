#include "core/filter/text_compare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <bit>
#include <memory>

#include "core/reading/encoding.h"
#include "core/types/extensions.h"
#include "core/util/byte_block.h"

namespace gridlark {

void lowerInto(std::string_view s, std::string& out) {
    if (isAsciiText(s)) {
        asciiLowerInto(s, out);
        return;
    }
    out.clear();
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        char32_t cp;
        const std::size_t len = nextCodePoint(p, end, cp);
        if (cp == kInvalidCodePoint) {
            out.push_back(static_cast<char>(*p));
        } else if (cp < 0x80) {
            out.push_back(cp >= 'A' && cp <= 'Z' ? static_cast<char>(cp - 'A' + 'a') : static_cast<char>(cp));
        } else {
            appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
        }
        p += len;
    }
}

std::string lowerFast(std::string_view s) {
    std::string out;
    lowerInto(s, out);
    return out;
}

// The collator of the user's locale; each thread keeps its own (null when ICU has none).
icu::Collator* threadCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        return U_FAILURE(status) ? nullptr : std::move(c);
    }();
    return collator.get();
}

// Whether two texts of printable ASCII are equal in the collation exactly when their bytes are:
// true unless the locale ignores punctuation and spaces (alternate "shifted") or compares with
// less than tertiary strength.
bool collationEqualityIsBytewise() {
    icu::Collator* c = threadCollator();
    if (!c) return true;
    UErrorCode status = U_ZERO_ERROR;
    const bool nonIgnorable = c->getAttribute(UCOL_ALTERNATE_HANDLING, status) == UCOL_NON_IGNORABLE;
    const bool tertiary = c->getAttribute(UCOL_STRENGTH, status) >= UCOL_TERTIARY;
    return U_SUCCESS(status) && nonIgnorable && tertiary;
}

// Texts in the user's locale order.
int compareTexts(std::string_view a, std::string_view b) {
    icu::Collator* collator = threadCollator();
    if (!collator || (isAsciiText(a) && isAsciiText(b) && a == b)) return a < b ? -1 : a == b ? 0 : 1;
    UErrorCode status = U_ZERO_ERROR;
    const auto r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                         icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Whether lower-casing the text turns a character outside ASCII into an ASCII letter (İ → i,
// the Kelvin sign → k); only then does an ASCII operand need the text lower-cased whole.
bool hasAsciiLowering(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const auto at = [&](std::size_t i) {
        return (p[i] == 0xC4 && i + 1 < n && p[i + 1] == 0xB0) ||
               (p[i] == 0xE2 && i + 2 < n && p[i + 1] == 0x84 && p[i + 2] == 0xAA);
    };
    std::size_t i = 0;
    // Candidates: C4 B0 or E2 84 at positions i, i + 1 (confirmed one by one).
    const block16::PairsOf<2> candidate({{{0xC4, 0xB0}, {0xE2, 0x84}}});
    for (; i + block16::kSize + 1 <= n; i += block16::kSize) {
        for (unsigned mask = candidate.mask(p + i); mask != 0; mask &= mask - 1) {
            if (at(i + static_cast<std::size_t>(std::countr_zero(mask)))) return true;
        }
    }
    for (; i < n; ++i) {
        if (p[i] >= 0xC4 && at(i)) return true;
    }
    return false;
}

// Whether `text` holds `lower` (lower-case ASCII) in any case. Sixteen positions at a time: a
// position is a candidate when its first and last characters match the needle's (letters with
// either case), and candidates are then compared whole.
bool asciiContains(std::string_view text, std::string_view lower) {
    const std::size_t m = lower.size();
    if (m == 0 || text.size() < m) return false;
    const std::size_t last = text.size() - m;  // the last starting position
    std::size_t i = 0;
    const block16::EqualIgnoringCase first(lower[0]), final(lower[m - 1]);
    for (; i + block16::kSize <= last + 1; i += block16::kSize) {
        for (unsigned mask = first.mask(text.data() + i) & final.mask(text.data() + i + m - 1); mask != 0;
             mask &= mask - 1) {
            if (asciiMatchAt(text, i + static_cast<std::size_t>(std::countr_zero(mask)), lower)) return true;
        }
    }
#if defined(GRIDLARK_SSE2)
    // Fewer starting positions left than a block (most cells are short): one more block where
    // its bytes, read past the text's end, stay within the page; the positions beyond the last
    // are dropped from the mask.
    if (i <= last && block16::withinPage(text.data() + i, block16::kSize + m - 1)) {
        for (unsigned mask = first.maskPastEnd(text.data() + i) & final.maskPastEnd(text.data() + i + m - 1) &
                             ((2u << (last - i)) - 1);
             mask != 0; mask &= mask - 1) {
            if (asciiMatchAt(text, i + static_cast<std::size_t>(std::countr_zero(mask)), lower)) return true;
        }
        return false;
    }
#endif
    for (; i <= last; ++i) {
        if (asciiMatchAt(text, i, lower)) return true;
    }
    return false;
}

}  // namespace gridlark
