#pragma once

#include <cstdint>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

namespace gridlark {

// Asks for the cache line at p without waiting for it (nothing where the compiler has no way).
// Never faults, whatever p points at.
inline void prefetchLine(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
    (void)p;
#endif
}

// For a pass through memory in order: asks for the two cache lines 2 KiB past p. The
// processor's own read-ahead stops at the end of every 4 KiB page, so a pass through a mapped
// file otherwise waits at the start of each page (cutting the lines of a 1 GB file took
// 0.40-0.63 s without, 0.18-0.27 s with).
inline void prefetchAhead(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    prefetchLine(reinterpret_cast<const void*>(at + 2048));
    prefetchLine(reinterpret_cast<const void*>(at + 2048 + 64));
}

}  // namespace gridlark
