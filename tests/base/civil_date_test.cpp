// Days since 1970 and civil dates, both ways, across leap rules and eras.
#include <gtest/gtest.h>

#include "base/civil_date.h"

namespace {

// Day 0 is a Thursday, number 4, so the week counts from Sunday as 0. Days before 1970 are
// negative.
TEST(CivilDate, KnownDaysBothWays) {
    struct Case {
        int64_t year;
        int month, day;
        int64_t days;
        int dayOfWeek;
    };
    // The rows sit next to leap days: 2000 and 1600 have a 29 February, while 1900 and 2100 do
    // not. 29 February and 1 March 2000 must be neighbours, 11016 and 11017.
    const Case cases[] = {
        {1970, 1, 1, 0, 4},       {1969, 12, 31, -1, 3},   {2000, 2, 29, 11016, 2},
        {2000, 3, 1, 11017, 3},   {2100, 3, 1, 47541, 1},  {1600, 2, 29, -135081, 2},
        {2024, 12, 31, 20088, 2}, {1900, 3, 1, -25508, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(base::DaysFromCivil(c.year, c.month, c.day), c.days);
        const base::CivilDate back = base::CivilFromDays(c.days);
        EXPECT_EQ(back.year, c.year);
        EXPECT_EQ(back.month, c.month);
        EXPECT_EQ(back.day, c.day);
        EXPECT_EQ(base::DayOfWeek(c.days), c.dayOfWeek);
    }
}

TEST(CivilDate, MonthLengthsFollowTheLeapRules) {
    EXPECT_EQ(base::DaysInMonth(2023, 2), 28);
    EXPECT_EQ(base::DaysInMonth(2024, 2), 29);
    // A century year is a leap year only when 400 divides it.
    EXPECT_EQ(base::DaysInMonth(1900, 2), 28);
    EXPECT_EQ(base::DaysInMonth(2000, 2), 29);
    EXPECT_EQ(base::DaysInMonth(2023, 4), 30);
    EXPECT_EQ(base::DaysInMonth(2023, 12), 31);
    // A month outside 1 to 12 has length 0.
    EXPECT_EQ(base::DaysInMonth(2023, 0), 0);
    EXPECT_EQ(base::DaysInMonth(2023, 13), 0);
}

}  // namespace
