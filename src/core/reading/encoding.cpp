/*
 * Converts text between UTF-8, the common form in the middle, and the Unicode forms and code
 * pages. An Encoding decodes bytes to UTF-8, replacing its output and possibly refusing, and
 * encodes UTF-8 to bytes, appending to its output. encodingForCodePage builds an object on first
 * request and keeps it in a locked registry; cachedEncoding puts a per-thread shortcut in front.
 * Bytes that decode refuses, and text that should be UTF-8 but is not, are read as Windows-1252.
 * StreamConverter joins two encodings and holds back a character cut between two pieces.
 */
#include "core/reading/encoding.h"

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/reading/preamble.h"
#include "core/util/byte_block.h"

#if defined(GRIDLARK_HAVE_SIMDJSON)
#include <simdjson.h>
#endif

namespace gridlark {

namespace detail {
// Indexed by the byte value minus 128; makeEncoding copies it into the upper half of its table.
extern const char16_t kMacCroatianHigh[128];
}

namespace {

// icuNameOf has no name for this page, so makeEncoding builds it from the table above.
constexpr int kCodePageMacCroatian = 10082;

// ---------------------------------------------------------------------------------------------
// UTF-8 helpers

inline bool allAscii8(const unsigned char* p) {
    std::uint64_t v;
    // Copying reads eight bytes at any alignment.
    std::memcpy(&v, p, 8);
    // Each 80 tests the top bit of one byte, so the machine's byte order does not matter.
    return (v & 0x8080808080808080ull) == 0;
}

}  // namespace

// Overlong forms, surrogates, values above U+10FFFF and a sequence cut at the end are refused; an
// empty text is valid. takeCodePoint reads without checks and depends on this.
bool isValidUtf8(std::string_view bytes) {
#if defined(GRIDLARK_HAVE_SIMDJSON)
    // A line or more: checked in SIMD blocks, letters of other scripts as fast as ASCII (a
    // third less time than the loop below on lines of ~100 bytes).
    if (bytes.size() >= 64) return simdjson::validate_utf8(bytes.data(), bytes.size());
#endif
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (end - p >= static_cast<std::ptrdiff_t>(block16::kSize)) {
            // ASCII up to the block's first byte with the top bit set is skipped at once: text
            // that mixes ASCII with other letters has a few ASCII bytes between them.
            const unsigned mask = block16::highBitMask(p);
            if (mask == 0) {
                p += block16::kSize;
                continue;
            }
            // The lowest set bit marks the first such byte: a mask of binary 1000 moves p by 3.
            // The sequence starting there is then checked below.
            p += std::countr_zero(mask);
        } else if (end - p >= 8 && allAscii8(p)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        char32_t cp;
        // C0 and C1 could only start overlong forms, so the range begins at C2 and two-byte
        // sequences need no range check afterwards.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte without a lead, C0, C1, or F5 and above.
            return false;
        }
        // Has to come before the loop, which reads p[i] without looking at the end.
        if (end - p < len) return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 would give 0, ED A0 80 the
        // surrogate U+D800, and F4 90 80 80 the value 0x110000.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        p += len;
    }
    return true;
}

// Checks nothing itself: callers must replace surrogates first and stay within U+10FFFF. U+20AC
// becomes E2 82 AC, and U+1F600 becomes F0 9F 98 80.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

// Reads valid UTF-8 as code points; invalid sequences are read byte by byte as Windows-1252.
template <typename Sink>
void forEachCodePoint(std::string_view text, Sink&& sink);

// Declared early because its table comes out of the registry further down.
void windows1252ToUtf8(std::string_view bytes, std::string& out);

// The code point of valid UTF-8 at p; p moves past it.
inline char32_t takeCodePoint(const unsigned char*& p) {
    // The lead byte alone decides the length and the bytes after it are read unchecked, so the
    // text must have passed isValidUtf8.
    const unsigned char c = *p;
    if (c < 0x80) {
        ++p;
        return c;
    }
    char32_t cp;
    if (c < 0xE0) {
        cp = static_cast<char32_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
        p += 2;
    } else if (c < 0xF0) {
        cp = static_cast<char32_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        p += 3;
    } else {
        cp = static_cast<char32_t>(((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
        p += 4;
    }
    return cp;
}

template <typename Sink>
void forEachCodePoint(std::string_view text, Sink&& sink) {
    // One bad sequence sends the whole text through Windows-1252, valid characters included: C3 A9
    // FF reaches sink as U+00C3, U+00A9 and U+00FF.
    if (!isValidUtf8(text)) {
        std::string fixed;
        windows1252ToUtf8(text, fixed);
        // The converted text is valid UTF-8, so the recursion goes one level deep.
        forEachCodePoint(std::string_view(fixed), sink);
        return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) sink(takeCodePoint(p));
}

// ---------------------------------------------------------------------------------------------

class Utf8Encoding final : public Encoding {
public:
    // The number is passed in because the ANSI page uses this class too and has to keep its own.
    explicit Utf8Encoding(int codePage) : Encoding(codePage, Kind::Utf8) {}
    bool decode(std::string_view bytes, std::string& out) const override {
        if (!isValidUtf8(bytes)) return false;
        out.assign(bytes);
        return true;
    }
    void encode(std::string_view text, std::string& out) const override {
        if (isValidUtf8(text)) {
            out.append(text);
        } else {
            // The Windows-1252 reading is itself written as UTF-8, so what is appended is valid in
            // either case.
            windows1252ToUtf8(text, out);
        }
    }
};

class Utf16Encoding final : public Encoding {
public:
    Utf16Encoding(int codePage, bool be) : Encoding(codePage, be ? Kind::Utf16BE : Kind::Utf16LE), be_(be) {}
    bool decode(std::string_view bytes, std::string& out) const override {
        out.clear();
        out.reserve(bytes.size() + 3);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t n = bytes.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            char32_t u = unit(p + 2 * i);
            if (u < 0x80) {
                out.push_back(static_cast<char>(u));
                continue;
            }
            // A surrogate without its other half is replaced, not the whole text refused.
            if (u >= 0xD800 && u <= 0xDBFF) {
                // At the last unit lo is 0, which is no low surrogate, so the high one is
                // replaced.
                const char32_t lo = i + 1 < n ? unit(p + 2 * (i + 1)) : 0;
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                } else {
                    // i is not moved on, so the unit that followed is read on its own in the next
                    // round.
                    u = 0xFFFD;
                }
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                u = 0xFFFD;
            }
            appendUtf8(out, u);
        }
        // A byte left of a unit cut short (the file's last) stays visible, as other undecodable
        // units are.
        if (bytes.size() % 2 != 0) appendUtf8(out, 0xFFFD);
        return true;
    }
    void encode(std::string_view text, std::string& out) const override {
        if (!isValidUtf8(text)) {
            std::string fixed;
            windows1252ToUtf8(text, fixed);
            encode(fixed, out);
            return;
        }
        // Every UTF-8 byte gives at most two bytes (a four-byte character one surrogate pair).
        const std::size_t start = out.size();
        // The most that can be needed is taken up front, so the loops write through o without
        // checks; the last resize cuts out back to what was used.
        out.resize(start + text.size() * 2);
        char* o = out.data() + start;
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = p + text.size();
        // Writes one code unit in this encoding's byte order.
        const auto put = [&](char32_t u) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            *o++ = be_ ? hi : lo;
            *o++ = be_ ? lo : hi;
        };
        while (p < end) {
#if defined(__SSE2__)
            // Runs of ASCII, sixteen characters at a time: each byte widened to a code unit.
            const __m128i zero = _mm_setzero_si128();
            while (end - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                // A non-ASCII byte among the next sixteen ends the fast loop. One character is
                // then taken below, and the fast loop is tried again.
                if (_mm_movemask_epi8(v) != 0) break;
                // Interleaving with zeros puts the zero first for big-endian: A is 00 41 there and
                // 41 00 in little-endian. The first eight characters go to o, the other eight to o
                // + 16.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                                 be_ ? _mm_unpacklo_epi8(zero, v) : _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16),
                                 be_ ? _mm_unpackhi_epi8(zero, v) : _mm_unpackhi_epi8(v, zero));
                o += 32;
                p += 16;
            }
            // The fast loop may have used up the text, and takeCodePoint must not read at the end.
            if (p == end) break;
#endif
            const char32_t cp = takeCodePoint(p);
            if (cp >= 0x10000) {
                // U+1F600 less 0x10000 is 0xF600: the upper bits, 0x3D, give D83D and the lower
                // ten, 0x200, give DE00.
                put(0xD800 + ((cp - 0x10000) >> 10));
                put(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                put(cp);
            }
        }
        out.resize(static_cast<std::size_t>(o - out.data()));
    }

private:
    char32_t unit(const unsigned char* p) const {
        return be_ ? static_cast<char32_t>((p[0] << 8) | p[1]) : static_cast<char32_t>(p[0] | (p[1] << 8));
    }
    bool be_;
};

class Utf32Encoding final : public Encoding {
public:
    Utf32Encoding(int codePage, bool be) : Encoding(codePage, be ? Kind::Utf32BE : Kind::Utf32LE), be_(be) {}
    bool decode(std::string_view bytes, std::string& out) const override {
        out.clear();
        out.reserve(bytes.size() + 3);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        // Rounded down to whole units: of 10 bytes, 8 are decoded and the other 2 become one
        // U+FFFD.
        const std::size_t whole = bytes.size() / 4 * 4;
        for (std::size_t i = 0; i < whole; i += 4) {
            const char32_t u =
                be_ ? (char32_t(p[i]) << 24) | (char32_t(p[i + 1]) << 16) | (char32_t(p[i + 2]) << 8) | p[i + 3]
                    : (char32_t(p[i + 3]) << 24) | (char32_t(p[i + 2]) << 16) | (char32_t(p[i + 1]) << 8) | p[i];
            // A value beyond Unicode refuses the whole text, where a surrogate costs one character
            // only. out may already hold the part before it.
            if (u > 0x10FFFF) return false;
            appendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);  // a lone surrogate is replaced
        }
        if (whole != bytes.size()) appendUtf8(out, 0xFFFD);  // a unit cut short, as in UTF-16
        return true;
    }
    void encode(std::string_view text, std::string& out) const override {
        forEachCodePoint(text, [&](char32_t cp) {
            // Held with the most significant byte first, so little-endian output takes them in
            // reverse.
            const char b[4] = {static_cast<char>(cp >> 24), static_cast<char>((cp >> 16) & 0xFF),
                               static_cast<char>((cp >> 8) & 0xFF), static_cast<char>(cp & 0xFF)};
            if (be_) {
                out.append(b, 4);
            } else {
                out.push_back(b[3]);
                out.push_back(b[2]);
                out.push_back(b[1]);
                out.push_back(b[0]);
            }
        });
    }

private:
    bool be_;
};

// A code page of one byte per character, decoded through a 256-entry table built once.
class SingleByteEncoding final : public Encoding {
public:
    // `map[b]` is the character of byte b, or U+FFFF when the byte is undefined.
    SingleByteEncoding(int codePage, const std::array<char16_t, 256>& map) : Encoding(codePage, Kind::SingleByte) {
        // Fills both directions at once: table_ for decoding and reverse_ for encoding.
        for (int b = 0; b < 256; ++b) {
            Entry& e = table_[b];
            if (map[b] == 0xFFFF) {
                // Length 0 marks an undefined byte, which decode tests for.
                e.len = 0;
                continue;
            }
            std::string s;
            appendUtf8(s, map[b]);
            e.len = static_cast<std::uint8_t>(s.size());
            std::memcpy(e.utf8, s.data(), s.size());
            // emplace keeps the entry already there, so if two bytes stand for one character, the
            // lower byte is the one written.
            reverse_.emplace(map[b], static_cast<std::uint8_t>(b));
        }
    }
    bool decode(std::string_view bytes, std::string& out) const override {
        out.clear();
        out.reserve(bytes.size() + bytes.size() / 4);
        std::size_t i = 0;
        const std::size_t n = bytes.size();
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        while (i < n) {
            // Runs of ASCII are copied as they are (every table here maps them to themselves).
            std::size_t j = i;
            while (j + 8 <= n && allAscii8(p + j)) j += 8;
            while (j < n && p[j] < 0x80) ++j;
            out.append(bytes.data() + i, j - i);
            if (j >= n) break;
            const Entry& e = table_[p[j]];
            // One undefined byte refuses the whole text. The part before it is already in out, and
            // decodeWithFallback clears that.
            if (e.len == 0) return false;
            out.append(e.utf8, e.len);
            i = j + 1;
        }
        return true;
    }
    void encode(std::string_view text, std::string& out) const override {
        forEachCodePoint(text, [&](char32_t cp) {
            if (cp < 0x80) {
                out.push_back(static_cast<char>(cp));
                return;
            }
            const auto it = reverse_.find(cp);
            if (it != reverse_.end()) {
                out.push_back(static_cast<char>(it->second));
            } else if (!encodeDecomposed(cp, out)) {
                // Reached when the character has no byte of its own and no decomposition this page
                // can hold.
                out.push_back('?');
            }
        });
    }
    // Decoding through the table never fails for Windows-1252, whose five undefined bytes map
    // to the C1 controls of the same number.
    void decodeTotal(std::string_view bytes, std::string& out) const {
        // Appends to out without clearing it, unlike decode.
        for (unsigned char c : bytes) {
            const Entry& e = table_[c];
            if (e.len) {
                out.append(e.utf8, e.len);
            } else {
                appendUtf8(out, c);
            }
        }
    }

private:
    // A character without a byte of its own may still be written as a base character followed
    // by combining marks the code page has (Vietnamese in Windows-1258: U+1EBF as U+00EA U+0301).
    // The marks of its canonical decomposition are folded into the base wherever the result has
    // a byte; the rest follow as combining marks.
    bool encodeDecomposed(char32_t cp, std::string& out) const {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status)) return false;
        icu::UnicodeString parts;
        // A character that cannot be taken apart is left to the caller, which writes a question
        // mark.
        if (!nfd->getDecomposition(static_cast<UChar32>(cp), parts) || parts.length() == 0) return false;
        UChar32 base = parts.char32At(0);
        std::string marks;
        // For U+1EBF the parts are e, U+0302 and U+0301. In Windows-1258, e with U+0302 composes
        // to U+00EA, which has a byte and becomes the base. That with U+0301 composes to U+1EBF,
        // which has none, so U+0301 is kept as a mark.
        for (int32_t i = parts.moveIndex32(0, 1); i < parts.length(); i = parts.moveIndex32(i, 1)) {
            const UChar32 mark = parts.char32At(i);
            // Negative when the two do not compose.
            const UChar32 composed = nfc->composePair(base, mark);
            if (composed >= 0 && reverse_.count(static_cast<char32_t>(composed))) {
                base = composed;
                continue;
            }
            const auto m = reverse_.find(static_cast<char32_t>(mark));
            // Nothing has been added to out so far, so giving up leaves no half-written character
            // behind.
            if (m == reverse_.end()) return false;
            marks.push_back(static_cast<char>(m->second));
        }
        char baseByte;
        if (base < 0x80) {
            baseByte = static_cast<char>(base);
        } else {
            const auto b = reverse_.find(static_cast<char32_t>(base));
            if (b == reverse_.end()) return false;
            baseByte = static_cast<char>(b->second);
        }
        // The base goes first, since combining marks apply to the character before them.
        out.push_back(baseByte);
        out += marks;
        return true;
    }

    // The UTF-8 form is made once per byte, so decoding only copies it. One char16_t takes at most
    // three bytes, which fit in the four.
    struct Entry {
        char utf8[4];
        std::uint8_t len;
    };
    std::array<Entry, 256> table_{};
    std::unordered_map<char32_t, std::uint8_t> reverse_;
};

// ICU converters are not thread-safe: each thread keeps its own, opened on first use and closed
// when the thread ends.
class ThreadConverters {
public:
    ~ThreadConverters() {
        for (auto& [name, cnv] : converters_) ucnv_close(cnv);
    }
    // Gives a converter in its initial state, or null when ICU cannot open the name. A failure is
    // not stored, so the next call tries again. The converter stays owned by this object and must
    // not be closed by the caller.
    UConverter* get(const char* name) {
        auto it = converters_.find(name);
        if (it != converters_.end()) {
            // Drops any shift state or partial character left by the last conversion.
            ucnv_reset(it->second);
            return it->second;
        }
        UErrorCode status = U_ZERO_ERROR;
        UConverter* cnv = ucnv_open(name, &status);
        if (U_FAILURE(status)) return nullptr;
        // Stopping at undecodable bytes makes ucnv_toUChars fail, which is how IcuEncoding::decode
        // comes to refuse. The other direction substitutes a question mark, as SingleByteEncoding
        // does.
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        // ICU calls do nothing when status already holds a failure, so it is cleared to let the
        // next setting be applied.
        status = U_ZERO_ERROR;
        ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
        status = U_ZERO_ERROR;
        ucnv_setSubstChars(cnv, "?", 1, &status);
        converters_.emplace(name, cnv);
        return cnv;
    }

private:
    std::map<std::string, UConverter*> converters_;
};

UConverter* threadConverter(const char* name) {
    // One set per thread, so a conversion needs no lock.
    thread_local ThreadConverters converters;
    return converters.get(name);
}

// Appends to out. Unpaired surrogates become U+FFFD here, because appendUtf8 would encode them as
// they are.
void utf16ToUtf8(const std::u16string& units, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        appendUtf8(out, u);
    }
}

// Appends to units. Text that is not UTF-8 arrives as Windows-1252 characters, so no unpaired
// surrogate is written.
void utf8ToUtf16(std::string_view text, std::u16string& units) {
    forEachCodePoint(text, [&](char32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    });
}

// Serves the pages that have no one-byte table, going through UTF-16, the form ICU works in. It
// holds only the name, so threads can share one object while each uses its own converter.
class IcuEncoding final : public Encoding {
public:
    IcuEncoding(int codePage, std::string name) : Encoding(codePage, Kind::Icu), name_(std::move(name)) {}
    bool decode(std::string_view bytes, std::string& out) const override {
        out.clear();
        if (bytes.empty()) return true;
        UConverter* cnv = threadConverter(name_.c_str());
        if (!cnv) return false;
        // One unit per byte and one for the terminator. If the text needed more, ICU would report
        // a failure and decode would refuse.
        std::u16string units(bytes.size() + 1, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                                        bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        if (U_FAILURE(status)) return false;
        units.resize(static_cast<std::size_t>(n));
        utf16ToUtf8(units, out);
        return true;
    }
    void encode(std::string_view text, std::string& out) const override {
        if (text.empty()) return;
        UConverter* cnv = threadConverter(name_.c_str());
        if (!cnv) return;
        std::u16string units;
        utf8ToUtf16(text, units);
        // Bytes can outnumber units: UTF-7 writes U+00E9 as +AOk-, five bytes for one unit. The
        // added 16 covers this in short texts.
        std::string bytes(units.size() * 4 + 16, '\0');
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n =
            ucnv_fromUChars(cnv, bytes.data(), static_cast<int32_t>(bytes.size()),
                            reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), &status);
        if (U_FAILURE(status)) return;
        out.append(bytes.data(), static_cast<std::size_t>(n));
    }
    // StreamConverter opens a converter of its own by this name.
    const std::string& icuName() const { return name_; }

private:
    std::string name_;
};

// ICU names of the code pages that are converted through ICU or whose tables come from it.
const char* icuNameOf(int codePage) {
    // A page not listed gives null, and makeEncoding then gives null too. The UTF-8, UTF-16 and
    // UTF-32 pages are dealt with there before this is asked.
    switch (codePage) {
        case 20127: return "US-ASCII";
        case 65000: return "UTF-7";
        case 437: return "IBM437";
        case 850: return "IBM850";
        case 874: return "windows-874";
        case 932: return "windows-932";
        case 936: return "windows-936";
        case 949: return "windows-949";
        case 950: return "windows-950";
        case 1250: return "windows-1250";
        case 1251: return "windows-1251";
        case 1252: return "windows-1252";
        case 1253: return "windows-1253";
        case 1254: return "windows-1254";
        case 1255: return "windows-1255";
        case 1256: return "windows-1256";
        case 1257: return "windows-1257";
        case 1258: return "windows-1258";
        case 28591: return "ISO-8859-1";
        default: return nullptr;
    }
}

// Builds the byte table of a single-byte ICU code page; false when ICU cannot open it or it is
// not single-byte. Bytes below 0x80 are ASCII, as on Windows (ICU's IBM tables swap a few
// control characters).
bool singleByteTable(const char* name, std::array<char16_t, 256>& map) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &status);
    if (U_FAILURE(status)) return false;
    // Multi-byte pages and UTF-7 fail this test, and map is then left as it was.
    const bool single = ucnv_getMaxCharSize(cnv) == 1;
    if (single) {
        // With ICU's default callback an undefined byte would come back as U+FFFD and pass for a
        // real character.
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        for (int b = 0; b < 256; ++b) {
            if (b < 0x80 && std::strcmp(name, "US-ASCII") != 0) {
                map[b] = static_cast<char16_t>(b);
                continue;
            }
            status = U_ZERO_ERROR;
            // A byte that failed may leave state behind that would spoil the next one.
            ucnv_reset(cnv);
            const char in = static_cast<char>(b);
            UChar out[4];
            const int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &status);
            // A table entry holds one unit, so a byte giving none or several counts as undefined.
            map[b] = (U_FAILURE(status) || n != 1) ? char16_t(0xFFFF) : static_cast<char16_t>(out[0]);
        }
    }
    ucnv_close(cnv);
    return single;
}

// Gives null for a page that is not supported. It runs with the registry locked, so nothing in it
// may call encodingForCodePage or cachedEncoding: the mutex is not recursive and the thread would
// block itself.
std::unique_ptr<Encoding> makeEncoding(int codePage) {
    switch (codePage) {
        case kCodePageAnsi:
        // Both pages share the class, but the number passed on lets preamble() leave out the mark
        // for ANSI.
        case kCodePageUtf8: return std::make_unique<Utf8Encoding>(codePage);
        case kCodePageUtf16LE: return std::make_unique<Utf16Encoding>(codePage, false);
        case kCodePageUtf16BE: return std::make_unique<Utf16Encoding>(codePage, true);
        case kCodePageUtf32LE: return std::make_unique<Utf32Encoding>(codePage, false);
        case kCodePageUtf32BE: return std::make_unique<Utf32Encoding>(codePage, true);
        case kCodePageMacCroatian: {
            std::array<char16_t, 256> map{};
            for (int b = 0; b < 128; ++b) map[b] = static_cast<char16_t>(b);
            for (int b = 0; b < 128; ++b) map[128 + b] = detail::kMacCroatianHigh[b];
            return std::make_unique<SingleByteEncoding>(codePage, map);
        }
        default: break;
    }
    const char* name = icuNameOf(codePage);
    if (!name) return nullptr;
    std::array<char16_t, 256> map{};
    // The table is tried first; a page that is not one byte per character goes on to the ICU
    // converters.
    if (singleByteTable(name, map)) return std::make_unique<SingleByteEncoding>(codePage, map);
    UErrorCode status = U_ZERO_ERROR;
    // Opened only to learn whether ICU has the page, so a missing one gives null here instead of
    // an object whose decode keeps failing. The threads open their own converters later.
    UConverter* probe = ucnv_open(name, &status);
    if (U_FAILURE(status)) return nullptr;
    ucnv_close(probe);
    return std::make_unique<IcuEncoding>(codePage, name);
}

// Guards the map in registry(). Entries are added and not removed, so a pointer handed out stays
// valid after the lock is released.
std::mutex g_registryMutex;
std::map<int, std::unique_ptr<Encoding>>& registry() {
    static std::map<int, std::unique_ptr<Encoding>> encodings;
    return encodings;
}

const SingleByteEncoding& windows1252() {
    // Looked up once, then used without the lock. The cast holds only while makeEncoding gives
    // this page a byte table, so it must not become an IcuEncoding.
    static const auto* enc = static_cast<const SingleByteEncoding*>(encodingForCodePage(kCodePageWindows1252));
    return *enc;
}

void windows1252ToUtf8(std::string_view bytes, std::string& out) { windows1252().decodeTotal(bytes, out); }

}  // namespace

int Encoding::unitWidth() const {
    // This is the size of a code unit, not of a character: multi-byte pages such as 932 count as
    // 1, just like UTF-8.
    switch (kind_) {
        case Kind::Utf16LE:
        case Kind::Utf16BE: return 2;
        case Kind::Utf32LE:
        case Kind::Utf32BE: return 4;
        default: return 1;
    }
}

std::span<const std::uint8_t> Encoding::preamble() const {
    // UTF-7 is written as a code page is, without a mark (readers still recognise one).
    if (codePage_ == kCodePageAnsi || codePage_ == kCodePageUtf7) return {};
    return preambleOf(codePage_);
}

void Encoding::decodeWithFallback(std::string_view bytes, std::string& out) const {
    if (decode(bytes, out)) return;
    // A refused decode may have left the first part of the text in out.
    out.clear();
    windows1252ToUtf8(bytes, out);
}

const Encoding* encodingForCodePage(int codePage) {
    // Held while the encoding is built as well, so two threads asking for the same page do not
    // both make one.
    std::lock_guard lock(g_registryMutex);
    auto& encodings = registry();
    const auto it = encodings.find(codePage);
    if (it != encodings.end()) return it->second.get();
    std::unique_ptr<Encoding> made = makeEncoding(codePage);
    // Taken before the move below empties made.
    const Encoding* result = made.get();
    // An unsupported page is not stored, so it is tried afresh at the next request.
    if (made) encodings.emplace(codePage, std::move(made));
    return result;
}

const Encoding& cachedEncoding(int codePage) {
    // Most calls ask for the same code page again: a per-thread last-hit slot avoids the lock.
    thread_local int lastCodePage = -2;
    thread_local const Encoding* last = nullptr;
    if (codePage == lastCodePage && last) return *last;
    const Encoding* enc = encodingForCodePage(codePage);
    // An unsupported page gives UTF-8, and the slot remembers that under the number asked for, so
    // a repeat skips the lock. The codePage() of the result then differs from the argument.
    if (!enc) enc = encodingForCodePage(kCodePageUtf8);
    lastCodePage = codePage;
    last = enc;
    return *enc;
}

const Encoding& textEncodingOf(const Encoding* encoding) {
    // No encoding and the ANSI page both come out as plain UTF-8, so callers need not test for
    // either.
    if (!encoding || encoding->codePage() == kCodePageAnsi) return cachedEncoding(kCodePageUtf8);
    return *encoding;
}

// ---------------------------------------------------------------------------------------------

struct StreamConverter::Impl {
    // Only referenced: both encodings must outlive the converter, as those in the registry do.
    const Encoding& from;
    const Encoding& to;
    UConverter* icu = nullptr;  // streaming state for ICU source encodings
    // Bytes of a character cut by the end of the last piece, at most three between calls.
    std::string carry;
    // A member rather than a local, so its memory is reused from piece to piece.
    std::string utf8;
};

StreamConverter::StreamConverter(const Encoding& from, const Encoding& to)
    : impl_(std::make_unique<Impl>(Impl{from, to, nullptr, {}, {}})) {
    if (from.kind() == Encoding::Kind::Icu) {
        UErrorCode status = U_ZERO_ERROR;
        // Not taken from threadConverter: that one is reset at each use, while this one has to
        // keep its state between pieces.
        impl_->icu = ucnv_open(static_cast<const IcuEncoding&>(from).icuName().c_str(), &status);
        if (U_FAILURE(status)) impl_->icu = nullptr;
    }
}

StreamConverter::~StreamConverter() {
    if (impl_->icu) ucnv_close(impl_->icu);
}

namespace {

// Number of bytes at the end of `b` that start a character not complete in `b`.
std::size_t incompleteTail(std::string_view b, const Encoding& enc) {
    const std::size_t n = b.size();
    switch (enc.kind()) {
        case Encoding::Kind::Utf8: {
            const auto* p = reinterpret_cast<const unsigned char*>(b.data());
            // A cut character has its lead byte among the last three. At the end of E2 82 the lead
            // is found at back = 2 and needs 3 bytes, so 2 are held back; after E2 82 AC it is
            // found at 3 and nothing is.
            for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
                const unsigned char c = p[n - back];
                if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
                const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                return need > back ? back : 0;
            }
            // No lead was found: the piece is empty, ends a whole four-byte character, or ends in
            // stray continuation bytes. Waiting would help none of these.
            return 0;
        }
        case Encoding::Kind::Utf16LE:
        case Encoding::Kind::Utf16BE: {
            // An odd byte is half a unit, and a high surrogate before it waits for its partner
            // too. The little-endian bytes 41 00 3D D8 00 hold back 3: the unit D83D and the odd
            // 00.
            std::size_t tail = n % 2;
            if (n - tail >= 2) {
                const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + n - tail - 2;
                const unsigned u = enc.bigEndian() ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
                if (u >= 0xD800 && u <= 0xDBFF) tail += 2;
            }
            return tail;
        }
        case Encoding::Kind::Utf32LE:
        case Encoding::Kind::Utf32BE: return n % 4;
        // One-byte pages have nothing to cut, and ICU converters keep a cut character themselves.
        default: return 0;
    }
}

}  // namespace

// Pieces must come in order, with last set on the final one. The result is appended to out.
void StreamConverter::convert(std::string_view piece, bool last, std::string& out) {
    Impl& s = *impl_;
    if (s.icu) {
        std::u16string units(piece.size() * 2 + 16, u'\0');
        UChar* target = reinterpret_cast<UChar*>(units.data());
        const char* source = piece.data();
        UErrorCode status = U_ZERO_ERROR;
        // last is ICU's flush flag: while it is false, a character cut at the end stays in the
        // converter until the next piece.
        ucnv_toUnicode(s.icu, &target, reinterpret_cast<UChar*>(units.data()) + units.size(), &source,
                       piece.data() + piece.size(), nullptr, last, &status);
        // ICU has moved target past the last unit it wrote.
        units.resize(static_cast<std::size_t>(target - reinterpret_cast<UChar*>(units.data())));
        s.utf8.clear();
        utf16ToUtf8(units, s.utf8);
        s.to.encode(s.utf8, out);
        return;
    }
    s.carry.append(piece);
    // Nothing can follow the last piece, so a cut character is decoded as it stands: it becomes
    // U+FFFD in UTF-16 and UTF-32, while in UTF-8 it makes decode refuse.
    const std::size_t keep = last ? 0 : incompleteTail(s.carry, s.from);
    const std::string_view whole(s.carry.data(), s.carry.size() - keep);
    // The fallback is decided call by call: an undecodable byte turns this stretch to
    // Windows-1252, not the ones before or after.
    s.from.decodeWithFallback(whole, s.utf8);
    s.to.encode(s.utf8, out);
    // whole is a view into carry, so the bytes may be dropped only after decoding.
    s.carry.erase(0, s.carry.size() - keep);
}

}  // namespace gridlark
