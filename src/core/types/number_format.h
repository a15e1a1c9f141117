#pragma once

#include <cstdint>
#include <string>

namespace gridlark {

// The decimal mark and thousands separator used for every number text the program shows.
// An explicit value passed to whoever formats or parses numbers: worker threads never read a
// mutable process-wide setting. A load takes its decimal mark from DataInfo::decimal.
struct NumberFormat {
    char decimal = '.';
    char thousands = ',';
};

// The status texts' format for a load's decimal mark: with a decimal comma, groups are
// separated by points ("1.234,50").
inline NumberFormat numberFormatFor(char decimal) {
    return decimal == ',' ? NumberFormat{',', '.'} : NumberFormat{'.', ','};
}

// Formats like the pattern "#,##0" followed by `decimals` fixed digits ("#,##0.00" for 2):
// groups of three, at least one integer digit, rounded to the nearest representable value.
std::string formatNumber(double value, int decimals, const NumberFormat& format = {});
std::string formatInteger(std::int64_t value, const NumberFormat& format = {});

// Size text for status lines: GB / MB / KB with two decimals, "1 KB" for 1 to 1023 bytes, and
// the empty text for 0.
std::string formatByteSize(std::uint64_t bytes, const NumberFormat& format = {});

// Duration text: days / hours / minutes with two decimals, seconds with one. The unit is chosen
// before rounding, so 59.96 s gives "60.0 seconds".
std::string formatDuration(double seconds, const NumberFormat& format = {});

}  // namespace gridlark
