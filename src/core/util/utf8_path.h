#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gridlark {

// File names travel through the engine as UTF-8; these convert at the file-system boundary
// (a no-op on Linux, a real conversion on Windows).
inline std::filesystem::path pathFromUtf8(std::string_view name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

inline std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace gridlark
