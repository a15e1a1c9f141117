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
        const __m128i v = load(p);
        __m128i hits = _mm_cmpeq_epi8(v, wanted_[0]);
        for (std::size_t k = 1; k < N; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, wanted_[k]));
        return maskOf(hits);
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

private:
#if defined(GRIDLARK_SSE2)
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

}  // namespace gridlark::block16
