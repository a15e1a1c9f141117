#include "core/types/cell_values.h"

#include <gtest/gtest.h>

#include "core/types/choices.h"

namespace gridlark {
namespace {

DateTimeValue at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    DateTimeValue v;
    v.year = y, v.month = mo, v.day = d, v.hour = h, v.minute = mi, v.second = s;
    v.hasDate = v.hasTime = true;
    return v;
}

// Day serials (days since 30 December 1899, the fraction the time of day) both ways: what the
// filter compares and what the grid shows must be the same day and second.
TEST(CellValues, DateSerialsRoundTrip) {
    struct Case {
        DateTimeValue value;
        double serial;
    } cases[] = {
        {at(1899, 12, 30), 0},
        {at(1900, 1, 1), 2},
        {at(1899, 12, 29), -1},
        {at(1970, 1, 1), 25569},
        {at(2000, 2, 29), 36585},
        {at(2024, 12, 25, 12), 45651.5},
        {at(2024, 12, 25, 18, 30, 15), 45651 + (18 * 3600 + 30 * 60 + 15) / 86400.0},
        {at(1, 1, 1), -693593},
        {at(9999, 12, 31, 23, 59, 59), 2958465 + 86399 / 86400.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_DOUBLE_EQ(dateTimeToSerial(c.value), c.serial);
        const DateTimeValue back = serialToDateTime(c.serial);
        EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second),
                  std::tie(c.value.year, c.value.month, c.value.day, c.value.hour, c.value.minute, c.value.second));
    }
    // A time that rounds up to the next midnight stays on its own day.
    const DateTimeValue late = serialToDateTime(45651.9999999);
    EXPECT_EQ(std::tie(late.day, late.hour, late.minute, late.second), std::make_tuple(25, 23, 59, 59));
}

TEST(CellValues, DatePatternInForceAndEncodingNames) {
    EXPECT_EQ(resolvedDateFormat("", "dd.mm.yyyy"), "dd.mm.yyyy");
    EXPECT_EQ(resolvedDateFormat("mm-dd-yy", "dd.mm.yyyy"), "mm-dd-yy");
    EXPECT_EQ(resolvedDateFormat("", kDefaultDateFormat), "mm/dd/yyyy");
    EXPECT_STREQ(encodingName(0), "UTF-8");  // no explicit choice decodes as UTF-8
    EXPECT_STREQ(encodingName(65001), "UTF-8");
    EXPECT_STREQ(encodingName(1252), "Windows-1252");
    EXPECT_STREQ(encodingName(12345), "");
}

}  // namespace
}  // namespace gridlark
