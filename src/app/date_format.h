#pragma once

#include <string>

namespace gridlark::app {

// The platform's short date pattern in the notation of the date-format list ("mm/dd/yyyy"):
// the pattern in force when the user chose none.
std::string platformShortDateFormat();

}  // namespace gridlark::app
