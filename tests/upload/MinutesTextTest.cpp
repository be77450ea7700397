// The one m:ss form of a time that the window, its log and the command line show: a time left
// is rounded up, so that it reads 0:00 only when nothing is left; any other to the nearest second.
#include "upload/UploadMessages.h"

#include <gtest/gtest.h>

using namespace updater;

TEST(MinutesText, RoundsAsAskedAndCarriesIntoTheMinutes) {
    using enum SecondsRounding;
    struct Case {
        uint64_t ms;
        SecondsRounding rounding;
        const char* text;
    } cases[] = {
        {0, Nearest, "0:00"},          {0, Up, "0:00"},
        {1, Nearest, "0:00"},          {1, Up, "0:01"},
        {499, Nearest, "0:00"},        {500, Nearest, "0:01"},
        {9'400, Nearest, "0:09"},      {9'001, Up, "0:10"},
        {59'499, Nearest, "0:59"},     {59'500, Nearest, "1:00"},
        {59'001, Up, "1:00"},          {16'548, Up, "0:17"},
        {3'600'000, Nearest, "60:00"}, {UINT32_MAX, Up, "71582:48"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(minutesText(c.ms, c.rounding), c.text)
            << c.ms << " ms, " << (c.rounding == Up ? "up" : "nearest");
}
