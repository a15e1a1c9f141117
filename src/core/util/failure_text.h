#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace gridlark {

// What a failed piece of work tells the user: the exception's own text, or for an allocation
// (or a thread the system had no room for) that failed "Not enough memory to <work>." (never the
// library's "std::bad_alloc").
inline std::string failureText(const std::exception& e, std::string_view work) {
    const auto* system = dynamic_cast<const std::system_error*>(&e);
    if (dynamic_cast<const std::bad_alloc*>(&e) ||
        (system && system->code() == std::errc::resource_unavailable_try_again)) {
        return "Not enough memory to " + std::string(work) + ".";
    }
    return e.what();
}

}  // namespace gridlark
