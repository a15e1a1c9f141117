#pragma once

#include <ctime>

namespace gridlark {

// The local calendar time of `when`, thread-safe on every platform.
inline std::tm localTime(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

}  // namespace gridlark
