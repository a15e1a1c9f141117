#pragma once

#include <cstdint>

namespace gridlark {

// The code unit of W bytes (1, 2 or 4) at p, big-endian when BE. Line ends, quotes and separators
// of UTF-16 and UTF-32 text are whole units of this kind.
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

}  // namespace gridlark
