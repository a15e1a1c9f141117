/*
 * Strips Vietnamese accents from UTF-8 text through a lookup table that is built on first use and
 * only read afterwards. A call walks the bytes once: ASCII goes straight through, other characters
 * are decoded, lower-cased on request, looked up by code point and written back as one base letter
 * or as UTF-8. removeAccentMarks is the same walk into a fresh string with the case kept.
 */
#include "core/filter/accent_folding.h"

#include <unicode/uchar.h>

#include "core/filter/text_compare.h"
#include "core/reading/encoding.h"

namespace gridlark {

namespace {

// The folding table: Vietnamese letters and their base letter, by code point over the two
// ranges that hold them (0 for a letter that stays).
struct FoldingTable {
    // The first range ends at ư (U+01B0), the second runs from Ạ to ỹ. Both bounds are inclusive,
    // hence the + 1 in the array sizes.
    static constexpr char32_t kLatinFirst = 0xC0, kLatinLast = 0x1B0;
    static constexpr char32_t kVietFirst = 0x1EA0, kVietLast = 0x1EF9;
    char latin[kLatinLast - kLatinFirst + 1] = {};
    char viet[kVietLast - kVietFirst + 1] = {};

    char baseOf(char32_t cp) const {
        if (cp >= kLatinFirst && cp <= kLatinLast) return latin[cp - kLatinFirst];
        if (cp >= kVietFirst && cp <= kVietLast) return viet[cp - kVietFirst];
        return 0;
    }
};

const FoldingTable& foldingTable() {
    static const FoldingTable table = [] {
        FoldingTable t;
        // A letter added to these lists must lie in one of the two ranges, since the index is not
        // checked.
        const auto add = [&t](char base, std::u32string_view letters) {
            for (char32_t c : letters) {
                (c <= FoldingTable::kLatinLast ? t.latin[c - FoldingTable::kLatinFirst]
                                               : t.viet[c - FoldingTable::kVietFirst]) = base;
            }
        };
        add('A', U"ÀÁẢÃẠĂẮẰẲẴẶÂẤẦẨẪẬ");
        add('a', U"àáảãạăắằẳẵặâấầẩẫậ");
        add('E', U"ÈÉẺẼẸÊẾỀỂỄỆ");
        add('e', U"èéẻẽẹêếềểễệ");
        add('I', U"ÌÍỈĨỊ");
        add('i', U"ìíỉĩị");
        add('O', U"ÒÓỎÕỌÔỐỒỔỖỘƠỚỜỞỠỢ");
        add('o', U"òóỏõọôốồổỗộơớờởỡợ");
        add('U', U"ÙÚỦŨỤƯỨỪỬỮỰ");
        add('u', U"ùúủũụưứừửữự");
        add('Y', U"ỲÝỶỸỴ");
        add('y', U"ỳýỷỹỵ");
        add('D', U"Đ");
        add('d', U"đ");
        return t;
    }();
    return table;
}

}  // namespace

void foldInto(std::string_view text, std::string& out, bool lowerCase) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    // `text` must not be a view into `out`, whose old content is gone from here on.
    out.clear();
    out.reserve(text.size());
    const FoldingTable& table = foldingTable();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            out.push_back(lowerCase ? lowerAscii(static_cast<char>(*p)) : static_cast<char>(*p));
            ++p;
            continue;
        }
        char32_t cp;
        const std::size_t len = nextCodePoint(p, end, cp);
        if (cp == kInvalidCodePoint) {
            out.push_back(static_cast<char>(*p));
        } else {
            // Lower-casing comes before the lookup: Ệ becomes ệ, then e.
            const char32_t letter = lowerCase ? static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))) : cp;
            if (const char base = table.baseOf(letter)) {
                out.push_back(base);
            } else if (letter < 0x80) {
                // Lower-casing can lead from outside ASCII into it: İ (U+0130) becomes a plain i,
                // which the table does not hold.
                out.push_back(static_cast<char>(letter));
            } else {
                appendUtf8(out, letter);
            }
        }
        p += len;
    }
}

std::string removeAccentMarks(std::string_view text) {
    std::string out;
    foldInto(text, out, false);
    return out;
}

}  // namespace gridlark
