#include "core/types/cell_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/types/choices.h"

namespace gridlark {
namespace {

DateTimeValue at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    DateTimeValue v;
    v.year = y, v.month = mo, v.day = d, v.hour = h, v.minute = mi, v.second = s;
    v.hasDate = v.hasTime = true;
    return v;
}

// Numbers read from cells are the doubles a full decimal conversion gives, bit for bit, whether
// they take the short path (up to 15 digits, no exponent) or not: random digits, a decimal mark
// anywhere, signs, leading zeros, the comma as mark, and the forms around the short path's edge.
TEST(CellValues, NumbersReadAsTheFullConversionReadsThem) {
    const auto full = [](std::string text, char decimal) {
        for (char& c : text) {
            if (c == decimal) c = '.';
        }
        return std::strtod(text.c_str(), nullptr);
    };
    std::mt19937_64 random(27);
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "+7",
                                      "0.1",
                                      "-0.0",
                                      "123456789012345",
                                      "1234567890123456",
                                      "0.000000000000001",
                                      "99999999999999.9",
                                      "9007199254740993",
                                      "1e5",
                                      "2.5E-3",
                                      "000000000000000000042.5",
                                      "745.29",
                                      "-376.18",
                                      "5.",
                                      ".5",
                                      "-.5",
                                      " 12 ",
                                      "\t-3.25"};
    for (int i = 0; i < 20000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 17);
        std::string text = random() % 3 == 0 ? "-" : random() % 5 == 0 ? "+" : "";
        const int point = static_cast<int>(random() % static_cast<unsigned>(digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0) text += '.';
            text += static_cast<char>('0' + random() % 10);
        }
        texts.push_back(text);
    }
    for (const char decimal : {'.', ','}) {
        for (std::string text : texts) {
            for (char& c : text) {
                if (c == '.') c = decimal;
            }
            const auto value = parseDetectionFloat(text, decimal);
            ASSERT_TRUE(value.has_value()) << text;
            const double expected = full(text, decimal);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(expected)) << text;
            // The plain reader (what a column of such cells is read with) answers for a sign,
            // digits and one mark, up to 15 digits, and gives the same double.
            const auto digits = std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
            const bool plainForm = digits <= 15 && text.find_first_of(" \teE") == std::string::npos;
            double plain = 0;
            ASSERT_EQ(parsePlainDecimal(text, decimal, plain), plainForm) << text;
            if (plainForm) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(plain), std::bit_cast<std::uint64_t>(expected)) << text;
            }
        }
    }
    for (const char* text : {"12a", "", "-", "+", ".", "-.", "1.2.3", "1-2", "--1", "1 2", "0x10"}) {
        EXPECT_FALSE(parseDetectionFloat(text, '.').has_value()) << text;
        double plain = 0;
        EXPECT_FALSE(parsePlainDecimal(text, '.', plain)) << text;
    }
    EXPECT_FALSE(parseDetectionFloat("1,5", '.').has_value());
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
