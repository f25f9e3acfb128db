#pragma once
// The shared date-time encoding: local time as floating days since 1899-12-30.
// Conversions to and from calendar fields round to the nearest millisecond with carry.
#include <QDateTime>
#include <QString>

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;

struct TDateTimeFields {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

bool IsValidDate(int AYear, int AMonth, int ADay);
// Days of the date (1..9999); false for a date the calendar does not have.
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime &AResult);
// Date plus time of day; negative dates keep the time as a positive fraction (date - time).
bool TryEncodeDateTime(const TDateTimeFields &AFields, TDateTime &AResult);
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0,
                         int ASecond = 0, int AMSec = 0);
// False when the value is not finite or outside the years 1..9999.
bool TryDecodeDateTime(TDateTime AValue, TDateTimeFields &AFields);
TDateTimeFields DecodeDateTime(TDateTime AValue);
bool IsValidDateTimeValue(TDateTime AValue);

TDateTime NowDateTime();
int CurrentYear();
QDateTime DateTimeToQt(TDateTime AValue);           // local time
TDateTime DateTimeFromQt(const QDateTime &AValue);  // taken as local time

// Formats with the system's patterns: "yyyy" "yy" "mm" "m" "dd" "d" "hh" "h" "nn" "n" "ss" "s"
// "zzz" "z"; "nn" is minutes and "mm" is month; text in quotes is copied; other characters stay.
QString FormatDateTime(const QString &APattern, TDateTime AValue);

// A span of time as "hh:nn:ss" in total hours (25 hours read "25:00:00", more than two digits
// after 99 hours), rounded to the whole millisecond first; a negative span reads as 0.
QString FormatElapsed(TDateTime ASpan);

// Reads exactly "yyyy-mm-dd hh:nn:ss.zzz" or "yyyy-mm-dd hh:nn:ss" (zero-padded digits, a
// date and time the calendar has); false for any other text. The view overload takes UTF-8.
bool TryStrToDateTimeFixed(QStringView AText, TDateTime &AResult);
bool TryStrToDateTimeFixed(QByteArrayView AText, TDateTime &AResult);

// A length of time in days split into whole hours (24 and more stay hours, never days),
// minutes, seconds and milliseconds, after rounding to the whole millisecond; a negative
// or non-finite length counts as 0.
struct TDurationFields {
    qint64 Hours = 0;
    int Minutes = 0, Seconds = 0, MSec = 0;
};
TDurationFields SplitDuration(double ADays);
