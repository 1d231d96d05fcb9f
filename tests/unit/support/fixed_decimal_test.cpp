// Two-decimal numbers as the C locale writes them, whatever locale the process has set.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "support/fixed_decimal.h"

namespace orva {
namespace {

// printf in the C locale is the measure; a locale whose decimal point is a comma must not change
// a byte.
TEST(FixedDecimal, WritesWhatPrintfWritesInTheCLocaleWhateverTheLocale)
{
    const double values[] = {0.0, -0.0, 1234.5, -1234.5, 0.005, 0.015, 2.675, 99999999999.994, 1e15, -7.0,
                             1e-9, 123456789.125};
    std::string expectedPlain[std::size(values)], expectedPadded[std::size(values)];
    for (std::size_t i = 0; i < std::size(values); ++i) {
        char text[400];
        std::snprintf(text, sizeof text, "%.2f", values[i]);
        expectedPlain[i] = text;
        std::snprintf(text, sizeof text, "% 13.2f", values[i]);
        expectedPadded[i] = text;
    }

    const char* const locales[] = {"C", "de_DE.UTF-8"};
    for (const char* name : locales) {
        SCOPED_TRACE(name);
        if (std::setlocale(LC_ALL, name) == nullptr) {
            std::printf("locale %s is not installed: only the C locale is checked\n", name);
            continue;
        }
        char printed[16];
        std::snprintf(printed, sizeof printed, "%.2f", 1234.5);
        if (std::string(name) != "C") EXPECT_STREQ(printed, "1234,50") << "the locale has no decimal comma";
        for (std::size_t i = 0; i < std::size(values); ++i) {
            SCOPED_TRACE(expectedPlain[i]);
            char out[64];
            EXPECT_EQ(FormatFixed2(values[i], out, sizeof out), expectedPlain[i].size());
            EXPECT_EQ(std::string(out), expectedPlain[i]);
            EXPECT_EQ(FormatFixed2Padded(values[i], 13), expectedPadded[i]);
        }
    }
    std::setlocale(LC_ALL, "C");
}

TEST(FixedDecimal, TextThatDoesNotFitIsMeasuredAndNotWritten)
{
    char out[8] = "xxxxxxx";
    EXPECT_EQ(FormatFixed2(1234.5, out, 8), 7u);       // "1234.50" and its NUL fit exactly
    EXPECT_STREQ(out, "1234.50");
    EXPECT_EQ(FormatFixed2(12345.5, out, 8), 8u);
    EXPECT_STREQ(out, "");
    // A number wider than its field keeps all its digits, as printf does.
    EXPECT_EQ(FormatFixed2Padded(-12345678901.5, 13), "-12345678901.50");
    EXPECT_EQ(FormatFixed2Padded(std::numeric_limits<double>::quiet_NaN(), 13), "          nan");
}

}  // namespace
}  // namespace orva
