#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#include <xmmintrin.h>
#endif

namespace gridlark {

// Asks for the cache line holding `p` to be brought in for reading, without waiting for it and
// without a fault on any address.
inline void prefetchRead(const void* p) {
#if defined(_MSC_VER) && !defined(__clang__)
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
    __builtin_prefetch(p, 0, 3);
#endif
}

}  // namespace gridlark
