#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// GRIDLARK_NO_SIMD builds the portable form on any processor (its test does).
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(GRIDLARK_NO_SIMD)
#include <emmintrin.h>
#define GRIDLARK_SSE2 1
#endif

namespace gridlark::block16 {

// The scans of the readers, the writers and the filter look at sixteen bytes at a time for a
// few byte values and go on with the mask of where they are: bit i stands for byte i of the
// block. With SSE2 each mask costs a load and a compare or two; elsewhere a plain loop gives the
// same masks, so a build for another processor changes only this file. Every function reads
// exactly the sixteen bytes at `p`.

inline constexpr std::size_t kSize = 16;

#if defined(GRIDLARK_SSE2)
inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline unsigned maskOf(__m128i hits) { return static_cast<unsigned>(_mm_movemask_epi8(hits)); }

// The few reads that may run past the end of an object (see withinPage) are exempt from the
// address sanitizer, which would report the bytes beyond.
#if defined(__GNUC__) || defined(__clang__)
#define GRIDLARK_READS_PAST_END __attribute__((no_sanitize_address))
#elif defined(_MSC_VER)
#define GRIDLARK_READS_PAST_END __declspec(no_sanitize_address)
#else
#define GRIDLARK_READS_PAST_END
#endif
#endif

// Copies the sixteen bytes at p to `out`; with SSE2 they may run past the end of p's object where
// they lie in readable memory (see withinPage).
#if defined(GRIDLARK_SSE2)
GRIDLARK_READS_PAST_END inline void copyPastEnd(char* out, const char* p) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#else
inline void copyPastEnd(char* out, const char* p) { std::memcpy(out, p, kSize); }
#endif

// Whether the `n` bytes from p lie in the 4 KiB page of p (the smallest page of the systems we
// run on): reading them cannot fault when p itself may be read, even where they run past the
// end of the object p points into. Callers drop what they find beyond it.
inline bool withinPage(const void* p, std::size_t n) {
    return (reinterpret_cast<std::uintptr_t>(p) & 4095u) + n <= 4096u;
}

// Bytes equal to any of N values.
template <std::size_t N>
class AnyOf {
public:
    explicit AnyOf(const std::array<unsigned char, N>& values) {
        for (std::size_t k = 0; k < N; ++k) {
#if defined(GRIDLARK_SSE2)
            wanted_[k] = _mm_set1_epi8(static_cast<char>(values[k]));
#else
            wanted_[k] = values[k];
#endif
        }
    }
    unsigned mask(const void* p) const {
#if defined(GRIDLARK_SSE2)
        return maskOf(hits(load(p)));
#else
        const auto* b = static_cast<const unsigned char*>(p);
        unsigned m = 0;
        for (std::size_t i = 0; i < kSize; ++i) {
            for (std::size_t k = 0; k < N; ++k) {
                if (b[i] == wanted_[k]) m |= 1u << i;
            }
        }
        return m;
#endif
    }

    // mask(p), and the same with the sixteen bytes at p copied to `out` on the way. With SSE2 they
    // may run past the end of p's object where they lie in readable memory (see withinPage).
#if defined(GRIDLARK_SSE2)
    GRIDLARK_READS_PAST_END unsigned maskPastEnd(const char* p) const {
        return maskOf(hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    GRIDLARK_READS_PAST_END unsigned copyMasked(char* out, const char* p) const {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        return maskOf(hits(v));
    }
#else
    unsigned maskPastEnd(const char* p) const { return mask(p); }
    unsigned copyMasked(char* out, const char* p) const {
        std::memcpy(out, p, kSize);
        return mask(p);
    }
#endif

#if defined(GRIDLARK_SSE2)
    // Copies the first `n` (1 to 15) bytes at p to `out` as one 16-byte move when none of them is
    // one of the values (nor, with `Controls`, a byte below 0x20) and all sixteen lie in p's page
    // (see withinPage); `out` must have room for sixteen. False, with nothing written, otherwise.
    template <bool Controls = false>
    GRIDLARK_READS_PAST_END bool copyShortWithout(char* out, const char* p, std::size_t n) const {
        if (!withinPage(p, kSize)) return false;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i found = hits(v);
        if constexpr (Controls) {
            const __m128i control = _mm_set1_epi8(0x1F);
            found = _mm_or_si128(found, _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
        }
        if (maskOf(found) & ((1u << n) - 1)) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        return true;
    }
#endif

private:
#if defined(GRIDLARK_SSE2)
    __m128i hits(__m128i v) const {
        __m128i found = _mm_cmpeq_epi8(v, wanted_[0]);
        for (std::size_t k = 1; k < N; ++k) found = _mm_or_si128(found, _mm_cmpeq_epi8(v, wanted_[k]));
        return found;
    }
    __m128i wanted_[N];
#else
    unsigned char wanted_[N];
#endif
};

// Positions where two bytes follow each other: bit i set when p[i], p[i + 1] is one of N pairs.
// Reads the seventeen bytes at p.
template <std::size_t N>
class PairsOf {
public:
    struct Pair {
        unsigned char first, second;
    };
    explicit PairsOf(const std::array<Pair, N>& pairs) {
        for (std::size_t k = 0; k < N; ++k) {
#if defined(GRIDLARK_SSE2)
            first_[k] = _mm_set1_epi8(static_cast<char>(pairs[k].first));
            second_[k] = _mm_set1_epi8(static_cast<char>(pairs[k].second));
#else
            first_[k] = pairs[k].first;
            second_[k] = pairs[k].second;
#endif
        }
    }
    unsigned mask(const void* p) const {
#if defined(GRIDLARK_SSE2)
        const __m128i a = load(p);
        const __m128i b = load(static_cast<const char*>(p) + 1);
        __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(a, first_[0]), _mm_cmpeq_epi8(b, second_[0]));
        for (std::size_t k = 1; k < N; ++k) {
            hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(a, first_[k]), _mm_cmpeq_epi8(b, second_[k])));
        }
        return maskOf(hits);
#else
        const auto* b = static_cast<const unsigned char*>(p);
        unsigned m = 0;
        for (std::size_t i = 0; i < kSize; ++i) {
            for (std::size_t k = 0; k < N; ++k) {
                if (b[i] == first_[k] && b[i + 1] == second_[k]) m |= 1u << i;
            }
        }
        return m;
#endif
    }

private:
#if defined(GRIDLARK_SSE2)
    __m128i first_[N], second_[N];
#else
    unsigned char first_[N], second_[N];
#endif
};

// Bytes equal to an ASCII character in either letter case: `lower` is a lower-case letter (its
// upper-case form matches too) or any other character (matched as it is).
class EqualIgnoringCase {
public:
    explicit EqualIgnoringCase(char lower) : letter_(lower >= 'a' && lower <= 'z') {
#if defined(GRIDLARK_SSE2)
        fold_ = _mm_set1_epi8(letter_ ? 0x20 : 0);
        wanted_ = _mm_set1_epi8(lower);
#else
        wanted_ = static_cast<unsigned char>(lower);
#endif
    }
    unsigned mask(const void* p) const {
#if defined(GRIDLARK_SSE2)
        return maskOf(_mm_cmpeq_epi8(_mm_or_si128(load(p), fold_), wanted_));
#else
        const auto* b = static_cast<const unsigned char*>(p);
        unsigned m = 0;
        for (std::size_t i = 0; i < kSize; ++i) {
            if ((letter_ ? (b[i] | 0x20) : b[i]) == wanted_) m |= 1u << i;
        }
        return m;
#endif
    }

#if defined(GRIDLARK_SSE2)
    // mask(p) where the sixteen bytes may run past the end of the object (see withinPage).
    GRIDLARK_READS_PAST_END unsigned maskPastEnd(const void* p) const {
        const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(p));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, fold_), wanted_)));
    }
#endif

private:
    bool letter_;
#if defined(GRIDLARK_SSE2)
    __m128i fold_, wanted_;
#else
    unsigned char wanted_;
#endif
};

// Bytes below 0x20 (control characters).
inline unsigned controlMask(const void* p) {
#if defined(GRIDLARK_SSE2)
    const __m128i control = _mm_set1_epi8(0x1F);
    return maskOf(_mm_cmpeq_epi8(_mm_max_epu8(load(p), control), control));
#else
    const auto* b = static_cast<const unsigned char*>(p);
    unsigned m = 0;
    for (std::size_t i = 0; i < kSize; ++i) {
        if (b[i] < 0x20) m |= 1u << i;
    }
    return m;
#endif
}

// Bytes with the top bit set (not ASCII).
inline unsigned highBitMask(const void* p) {
#if defined(GRIDLARK_SSE2)
    return maskOf(load(p));
#else
    const auto* b = static_cast<const unsigned char*>(p);
    unsigned m = 0;
    for (std::size_t i = 0; i < kSize; ++i) {
        if (b[i] & 0x80) m |= 1u << i;
    }
    return m;
#endif
}

// Sixty-four bytes at a time: the bytes at `p`, or the `left` (fewer than 64) that are there
// followed by zeros, as masks (bit i for byte i).
class Block64 {
public:
    Block64(const unsigned char* p, std::size_t left) : at_(p) {
        if (left < 64) {
            std::memset(tail_, 0, sizeof tail_);
            std::memcpy(tail_, p, left);
            at_ = tail_;
        }
    }
    template <std::size_t N>
    std::uint64_t mask(const AnyOf<N>& finder) const {
        std::uint64_t m = 0;
        for (unsigned k = 0; k < 4; ++k) m |= static_cast<std::uint64_t>(finder.mask(at_ + kSize * k)) << (kSize * k);
        return m;
    }

private:
    const unsigned char* at_;
    alignas(16) unsigned char tail_[64];
};

// Bit i set when an odd number of the bits 0..i of `x` are set.
inline std::uint64_t prefixXor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The double quotes of a delimited text taken 64 bytes at a time as plain switches between
// outside and inside a quoted field, with a check that the field rules make the same of them:
// every quote opens a field at its first byte (the text's first, or one after a separator
// outside quotes), doubles the quote that closed just before it, or closes a field just before a
// separator, a doubling quote or one of the `enders` (bytes that end a field as a separator
// does, such as a line end). While every block passes, the separators and enders outside
// quotes are where the rules cut the text. Other texts (a quote inside a plain field, text
// after a closing quote) are left to the rules.
class PairedQuotes {
public:
    // Bit i: the block is inside quotes after its byte i.
    std::uint64_t inside(std::uint64_t quotes) const { return prefixXor(quotes) ^ carry_; }
    // Checks the bits of `within` of the next block (`in` = inside(quotes)) and goes on past it.
    bool take(std::uint64_t quotes, std::uint64_t separators, std::uint64_t enders, std::uint64_t in,
              std::uint64_t within) {
        const std::uint64_t opening = quotes & in;
        const std::uint64_t closing = quotes & ~in;
        const std::uint64_t cuts = separators & ~in;
        const std::uint64_t follows = cuts | opening | (enders & ~in);
        constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
        const bool ok = !(opening & within & ~((cuts << 1) | startsField_ | (closing << 1) | quoteClosed_)) &&
                        !(quoteClosed_ & ~follows) && !(closing & within & ~(follows >> 1) & ~kTop);
        carry_ = std::uint64_t{0} - (in >> 63);
        startsField_ = cuts >> 63;
        quoteClosed_ = closing >> 63;
        return ok;
    }
    // After the last block: a quoted field is still open.
    bool open() const { return carry_ != 0; }

private:
    std::uint64_t carry_ = 0;        // all ones when the next block starts inside quotes
    std::uint64_t startsField_ = 1;  // bit 0: the next block's first byte starts a field
    std::uint64_t quoteClosed_ = 0;  // bit 0: the byte before the next block closed a quoted field
};

}  // namespace gridlark::block16
