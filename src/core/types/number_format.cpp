/*
 * Writes numbers, byte sizes and durations as text with the caller's decimal mark and thousands
 * separator. std::to_chars produces plain digits regardless of locale, groupDigits inserts the
 * separators, and the size and duration functions choose a unit and pass the scaled value to
 * formatNumber.
 */
#include "core/types/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace gridlark {

namespace {

std::string groupDigits(std::string_view digits, char thousands) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    // "1234567" has a lead of 1 and becomes "1,234,567"; a length divisible by three starts with a
    // full group, so no separator stands at the front.
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits.substr(0, lead));
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(thousands);
        out.append(digits.substr(i, 3));
    }
    return out;
}

}  // namespace

std::string formatNumber(double value, int decimals, const NumberFormat& format) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
    // Room for the 309 integer digits of the largest double, a sign, a point and 89 decimals; a
    // longer result fails in to_chars and gives an empty text.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (ec != std::errc()) return {};
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    bool negative = false;
    // The sign is set aside because groupDigits counts every character as a digit: "-123" would
    // become "-,123".
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    std::string out = groupDigits(text.substr(0, dot), format.thousands);
    if (dot != std::string_view::npos) {
        out.push_back(format.decimal);
        out.append(text.substr(dot + 1));
    }
    // "-0.00" is shown as "0.00", as the pattern does.
    if (negative && out.find_first_not_of(std::string("0") + format.thousands + format.decimal) != std::string::npos) {
        out.insert(out.begin(), '-');
    }
    return out;
}

std::string formatInteger(std::int64_t value, const NumberFormat& format) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    if (value < 0) {
        std::string negative = "-";  // appended: GCC 12 warns falsely about "literal" + std::string
        // Dropping the sign from the text, not negating the value, keeps the smallest int64 from
        // overflowing.
        negative += groupDigits(text.substr(1), format.thousands);
        return negative;
    }
    return groupDigits(text, format.thousands);
}

std::string formatByteSize(std::uint64_t bytes, const NumberFormat& format) {
    constexpr std::uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    const double b = static_cast<double>(bytes);
    if (bytes >= kGB) return formatNumber(b / kGB, 2, format) + " GB";
    if (bytes >= kMB) return formatNumber(b / kMB, 2, format) + " MB";
    // The unit is chosen before rounding, so 1048575 bytes give "1,024.00 KB".
    if (bytes >= kKB) return formatNumber(b / kKB, 2, format) + " KB";
    if (bytes >= 1) return "1 KB";
    return {};
}

std::string formatDuration(double seconds, const NumberFormat& format) {
    if (seconds >= 86400) return formatNumber(seconds / 86400, 2, format) + " days";
    if (seconds >= 3600) return formatNumber(seconds / 3600, 2, format) + " hours";
    if (seconds >= 60) return formatNumber(seconds / 60, 2, format) + " minutes";
    // Negative and NaN values also land here, as they fail the three tests above.
    return formatNumber(seconds, 1, format) + " seconds";
}

}  // namespace gridlark
