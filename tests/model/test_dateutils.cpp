/*
 * Tests the day-number date type: whole days counted from 1899-12-30 with the time of day as the
 * fraction, and an impossible date encoding as 0. Decoding rounds to the millisecond and carries
 * the rounding up to the year, and values outside years 1 to 9999 are refused. Also covers pattern
 * formatting, conversion to and from QDateTime in local time, and elapsed spans shown as total
 * hours.
 */
#include "model/uDateUtils.h"
#include <gtest/gtest.h>

TEST(DateTime, EncodesDaysSince18991230)
{
    EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDateTime(2024, 3, 5), 45356);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2024, 3, 5, 12), 45356.5);
    EXPECT_EQ(EncodeDateTime(1899, 12, 29), -1);
    // Before the epoch the time of day still counts forward from the day: date - time.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25);
    EXPECT_EQ(EncodeDateTime(2024, 2, 30), 0);   // no such date
}

TEST(DateTime, DecodeRoundsToMillisecondWithCarry)
{
    const TDateTime day = EncodeDateTime(2024, 12, 31);
    // 86399.9996 s rounds to 86400.000 s, a whole day, so the last instant of the year decodes as
    // midnight of the next year.
    const TDateTimeFields f = DecodeDateTime(day + (86399.9996 / 86400.0));
    EXPECT_EQ(f.Year, 2025);
    EXPECT_EQ(f.Month, 1);
    EXPECT_EQ(f.Day, 1);
    EXPECT_EQ(f.Hour, 0);
    EXPECT_EQ(f.MSec, 0);
    const TDateTimeFields g = DecodeDateTime(EncodeDateTime(2024, 3, 5, 7, 4, 9, 250));
    EXPECT_EQ(g.Hour, 7);
    EXPECT_EQ(g.Minute, 4);
    EXPECT_EQ(g.Second, 9);
    EXPECT_EQ(g.MSec, 250);
    // -1.25 is day -1 (29 December 1899) plus 0.25 of a day, 6 h, counted forward from that day.
    const TDateTimeFields n = DecodeDateTime(-1.25);
    EXPECT_EQ(n.Day, 29);
    EXPECT_EQ(n.Hour, 6);
}

TEST(DateTime, RefusesValuesOutsideTheCalendar)
{
    TDateTimeFields f;
    EXPECT_FALSE(TryDecodeDateTime(std::numeric_limits<double>::quiet_NaN(), f));
    // 1e12 days lies past year 9999 and -700000 days before year 1.
    EXPECT_FALSE(TryDecodeDateTime(1e12, f));
    EXPECT_FALSE(TryDecodeDateTime(-700000, f));
    EXPECT_TRUE(TryDecodeDateTime(EncodeDateTime(1, 1, 1), f));
    // Noon of the first day: its time of day counts down from that day's number.
    const TDateTime firstNoon = EncodeDateTime(1, 1, 1, 12);
    EXPECT_EQ(firstNoon, -693593.5);
    ASSERT_TRUE(TryDecodeDateTime(firstNoon, f));
    EXPECT_EQ(f.Year, 1);
    EXPECT_EQ(f.Day, 1);
    EXPECT_EQ(f.Hour, 12);
    EXPECT_TRUE(IsValidDateTimeValue(firstNoon));
    // -693594 is the day before 1 January of year 1, so it lies outside the calendar.
    EXPECT_FALSE(IsValidDateTimeValue(-693594.0));
    EXPECT_TRUE(TryDecodeDateTime(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), f));
}

TEST(DateTime, FormatsWithSystemPatterns)
{
    const TDateTime t = EncodeDateTime(2024, 3, 5, 7, 4, 9, 25);
    struct { const char *pattern; const char *text; } cases[] = {
        {"dd.mm.yyyy hh:nn:ss", "05.03.2024 07:04:09"},
        {"dd.mm.yy hh:nn", "05.03.24 07:04"},
        {"hh:nn:ss", "07:04:09"},
        {"dd.mm.yyyy hh:nn:ss.zzz", "05.03.2024 07:04:09.025"},
        {"yyyymmdd_hhnn", "20240305_0704"},
        {"d.m.yyyy h:n:s", "5.3.2024 7:4:9"},
        {"\"на\" dd.mm", "на 05.03"},
    };
    // In these patterns mm after a day is the month, nn the minute and zzz the milliseconds;
    // quoted text is copied as it stands.
    for (const auto &c : cases) EXPECT_EQ(FormatDateTime(c.pattern, t), QString(c.text)) << c.pattern;
}

TEST(DateTime, QtRoundTripInLocalTime)
{
    const QDateTime q(QDate(2023, 7, 1), QTime(13, 45, 30, 500));
    const TDateTime t = DateTimeFromQt(q);
    EXPECT_EQ(DateTimeToQt(t), q);
    // Now agrees with the converted current Qt time to within one second, 1/86400 of a day.
    EXPECT_NEAR(NowDateTime(), DateTimeFromQt(QDateTime::currentDateTime()), 1.0 / 86400);
}

TEST(FormatElapsed, TotalHoursAndMillisecondRounding)
{
    struct Case {
        TDateTime Span;
        const char *Text;
    };
    // A negative span shows as zero; hours don't wrap at 24, so 25 h reads 25:00:00 and 100 h 1
    // min 1 s reads 100:01:01.
    const Case cases[] = {
        {0, "00:00:00"},
        {-1, "00:00:00"},
        {1.0 / 24, "01:00:00"},                   // an exact hour never reads 00:59:59
        {3.0 / 24 - 1e-12, "03:00:00"},
        {25.0 / 24, "25:00:00"},
        {25.0 / 24 + 1.0 / 86400, "25:00:01"},
        {100.0 / 24 + 61.0 / 86400, "100:01:01"},
        {59.9994 / 86400, "00:00:59"},            // 59.999 s: whole seconds shown
    };
    for (const Case &c : cases) EXPECT_EQ(FormatElapsed(c.Span), QString(c.Text)) << c.Span;
}
