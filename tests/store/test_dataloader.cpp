/*
 * Checks how TDataLoader turns date-time text into a TDateTime day count and how it widens
 * two-digit years. Tables of accepted text go through ParseDateTime and are compared with values
 * built from fields; refused text must come back as 0. Further cases cover a preferred format
 * passed to ParseDateTimeFmt, the field-by-field fallback, and ExpandYear's fixed windows.
 */
#include "store/uDataLoader.h"
#include <QDate>
#include <gtest/gtest.h>

namespace {
TDateTime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return EncodeDateTime(y, mo, d, h, mi, s); }
// Parsed values are built from fields as days + h/24 + n/1440 + s/86400; compare to the millisecond.
void ExpectSameMoment(TDateTime AGot, TDateTime AWant, const char *AText)
{
    // The tolerance is 0.0005 s written in days, so two values may differ by half a millisecond at
    // most.
    EXPECT_NEAR(AGot, AWant, 0.0005 / 86400) << AText << " gave " << FormatDateTime("dd.mm.yyyy hh:nn:ss", AGot).toStdString();
}
}

TEST(ParseDateTime, AcceptedForms)
{
    const int century = (CurrentYear() - 50) / 100 * 100;   // the two-digit window, as of today
    // Starts from CurrentYear() - 50 rounded down to its century and adds yy, then moves up a
    // century if the result is still below that point; with a current year of 2025 the point is
    // 1975, so 24 gives 1924 and then 2024, while 80 gives 1980.
    auto window = [&](int yy) { int y = (CurrentYear() - 50) - (CurrentYear() - 50) % 100 + yy; return y < CurrentYear() - 50 ? y + 100 : y; };
    (void)century;
    // The ".250" case expects whole seconds, so the fraction must be dropped; "25:00" rolls over
    // to 01:00 of the next day.
    const struct { const char *text; TDateTime want; } cases[] = {
        {"05.03.2024 07:04:09", DT(2024, 3, 5, 7, 4, 9)},
        {"5.3.2024 7:04", DT(2024, 3, 5, 7, 4)},
        {"05.03.2024 07:04:09.250", DT(2024, 3, 5, 7, 4, 9)},
        {"  05.03.2024  ", DT(2024, 3, 5)},
        {"05.03.24 07:04:09", DT(window(24), 3, 5, 7, 4, 9)},
        {"05.03.80", DT(window(80), 3, 5)},
        {"2024-03-05 07:04:09", DT(2024, 3, 5, 7, 4, 9)},
        {"2024-03-05T07:04:09", DT(2024, 3, 5, 7, 4, 9)},
        {"2024-03-05", DT(2024, 3, 5)},
        {"2024-03-05 7:04", DT(2024, 3, 5, 7, 4)},
        {"05/03/2024", DT(2024, 3, 5)},
        {"12/25/2024 10:00", DT(2024, 12, 25, 10)},
        {"05-03-2024", DT(2024, 3, 5)},
        {"05-03-40", DT(1940, 3, 5)},
        {"2024.03.05", DT(2024, 3, 5)},
        {"05.03.2024 25:00", DT(2024, 3, 6, 1)},
        {"29.02.2024", DT(2024, 2, 29)},
        {"@45356.5", 45356.5},
        {"@45356,5", 45356.5},
        {"@-1.25", -1.25},
        {"@-693593.5", -693593.5},   // 0001-01-01 12:00
    };
    for (const auto &c : cases) ExpectSameMoment(TDataLoader::ParseDateTime(QString::fromUtf8(c.text)), c.want, c.text);
}

TEST(ParseDateTime, Refusals)
{
    const char *bad[] = {
        "", "   ", "abc", "31.04.2024", "05.13.2024", "29.02.2023", "00.01.2024", "@abc", "@", "@1e308",
        "@nan", "@inf", "@-700000", "32-13-2024", "2024-02-30", "05.03",
    };
    // Every failure is reported as 0, the same value as the epoch.
    for (const char *t : bad) EXPECT_EQ(TDataLoader::ParseDateTime(QString::fromUtf8(t)), 0) << t;
    // The epoch itself cannot be told from a failure.
    EXPECT_EQ(TDataLoader::ParseDateTime("30.12.1899 00:00:00"), 0);
}

TEST(ParseDateTime, PreferredFormatIsTriedFirst)
{
    // Day-first would read 03.05; the preferred month-first format wins.
    ExpectSameMoment(TDataLoader::ParseDateTimeFmt("03/05/2024", "mm/dd/yyyy"), DT(2024, 3, 5), "mm/dd");
    // The same text read day-first gives 3 May.
    ExpectSameMoment(TDataLoader::ParseDateTimeFmt("03/05/2024", "dd/mm/yyyy"), DT(2024, 5, 3), "dd/mm");
}

TEST(ParseDateTime, FieldByFieldFallback)
{
    // Year first when the first field is 32 or more; time fields range-checked here.
    ExpectSameMoment(TDataLoader::ParseDateTime("2024/3/5 7:4:9"), DT(2024, 3, 5, 7, 4, 9), "ymd slash");
    // On this path an hour of 24 is out of range and refused, unlike the dotted "25:00" case
    // above, which rolls over.
    EXPECT_EQ(TDataLoader::ParseDateTime("05-03-2024 24:00"), 0);
    ExpectSameMoment(TDataLoader::ParseDateTime("5-3-24"), DT(2024, 3, 5), "short dashes");
}

TEST(ExpandYear, Windows)
{
    // Values 0 to 29 map to the 2000s and 30 to 99 map to the 1900s, so 29 gives 2029 and 30 gives
    // 1930. Negative input gives 2000, and 100 or more is returned unchanged.
    const struct { int in, out; } cases[] = {{-5, 2000}, {0, 2000}, {29, 2029}, {30, 1930}, {99, 1999}, {100, 100}, {2024, 2024}};
    for (const auto &c : cases) EXPECT_EQ(TDataLoader::ExpandYear(c.in), c.out) << c.in;
}
