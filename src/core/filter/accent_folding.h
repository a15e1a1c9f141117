#pragma once

#include <string>
#include <string_view>

namespace gridlark {

// Replaces the Vietnamese letters of the folding table by their base letter, keeping the case
// (ệ → e, Đ → D); every other character stays, other accented letters (ä, ñ) and combining marks
// included. The text is processed up to its first NUL.
std::string removeAccentMarks(std::string_view text);

// removeAccentMarks into `out`, reusing its room; with `lowerCase` each code point is
// lower-cased first (what folding the lower-cased text gives, in one pass). The text ends at its
// first NUL; bytes that are not UTF-8 stay as they are.
void foldInto(std::string_view text, std::string& out, bool lowerCase);

}  // namespace gridlark
