#pragma once

#include <string>
#include <string_view>

namespace gridlark::test {

// The bytes of a text in UTF-16, little- or big-endian, for building wide-encoded fixtures.
inline std::string utf16Bytes(std::u16string_view s, bool bigEndian) {
    std::string out;
    for (char16_t c : s) {
        const auto low = static_cast<char>(c & 0xFF);
        const auto high = static_cast<char>(c >> 8);
        out.push_back(bigEndian ? high : low);
        out.push_back(bigEndian ? low : high);
    }
    return out;
}
inline std::string u16le(std::u16string_view s) { return utf16Bytes(s, false); }
inline std::string u16be(std::u16string_view s) { return utf16Bytes(s, true); }

}  // namespace gridlark::test
