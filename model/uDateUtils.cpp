/*
 * Converts between the day-count encoding and calendar fields, Qt date-times and text. Encoding
 * takes QDate's Julian day less the epoch's Julian day and adds the time of day as a fraction.
 * Decoding rounds that fraction to whole milliseconds and carries a full day into the day count. A
 * negative value keeps its time of day as a positive fraction taken away from the day, so both
 * directions branch on the sign. Formatting, parsing of the fixed text form and duration splitting
 * all pass through the field structs.
 */
#include "model/uDateUtils.h"

#include <QDate>
#include <cmath>
#include <type_traits>

namespace {
// Subtracting this Julian day makes 1899-12-30 day 0, 1899-12-31 day 1 and 1900-01-01 day 2.
constexpr qint64 JulianOf18991230 = 2415019;
const double MinDateTime = -693593.0;          // 0001-01-01
const double MaxDateTime = 2958466.0;          // 10000-01-01 (exclusive)
}

bool IsValidDate(int AYear, int AMonth, int ADay)
{
    // The year range is checked first because QDate accepts years the encoding does not;
    // QDate::isValid then rejects days such as 2023-02-29.
    if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1) return false;
    return QDate::isValid(AYear, AMonth, ADay);
}

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime &AResult)
{
    if (!IsValidDate(AYear, AMonth, ADay)) return false;
    AResult = static_cast<double>(QDate(AYear, AMonth, ADay).toJulianDay() - JulianOf18991230);
    return true;
}

bool TryEncodeDateTime(const TDateTimeFields &F, TDateTime &AResult)
{
    TDateTime d;
    if (!TryEncodeDate(F.Year, F.Month, F.Day, d)) return false;
    if (F.Hour < 0 || F.Hour > 23 || F.Minute < 0 || F.Minute > 59 || F.Second < 0 || F.Second > 59
        || F.MSec < 0 || F.MSec > 999)
        return false;
    // The time of day becomes a fraction of a day: 06:00:00.000 is 21600000 ms, which gives 0.25.
    const double t = (((F.Hour * 60.0 + F.Minute) * 60.0 + F.Second) * 1000.0 + F.MSec) / MSecsPerDay;
    // For a date before the epoch the fraction is subtracted: day -1 (1899-12-29) at 06:00 gives
    // -1.25.
    AResult = d < 0 ? d - t : d + t;
    return true;
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMSec)
{
    TDateTimeFields f{AYear, AMonth, ADay, AHour, AMinute, ASecond, AMSec};
    TDateTime r = 0;
    // When the fields do not encode, no error is reported: the result stays 0, which is 1899-12-30
    // 00:00.
    TryEncodeDateTime(f, r);
    return r;
}

bool IsValidDateTimeValue(TDateTime AValue)
{
    // Before the epoch the time of day runs backwards from the day, so 0001-01-01 12:00 is
    // MinDateTime - 0.5: the whole first day lies above MinDateTime - 1.
    return std::isfinite(AValue) && AValue > MinDateTime - 1 && AValue < MaxDateTime;
}

bool TryDecodeDateTime(TDateTime AValue, TDateTimeFields &F)
{
    if (!IsValidDateTimeValue(AValue)) return false;
    // Whole milliseconds from the day count, the time of day as a positive fraction.
    double days = std::trunc(AValue);
    double frac = std::fabs(AValue - days);
    // Worked example for -1.25: days is -1, frac is 0.25, ms is 21600000 and dayNum is -1.
    qint64 ms = static_cast<qint64>(std::llround(frac * MSecsPerDay));
    qint64 dayNum = static_cast<qint64>(days);
    // Rounding can reach a whole day, for example when the fraction is just below 1. The day then
    // moves one further away from zero and the time restarts at 0.
    if (ms >= static_cast<qint64>(MSecsPerDay)) {
        ms -= static_cast<qint64>(MSecsPerDay);
        dayNum += AValue < 0 ? -1 : 1;
    }
    // A negative value's time runs backwards from its day: -1.25 is 1899-12-29 06:00.
    const QDate date = QDate::fromJulianDay(dayNum + JulianOf18991230);
    // The carry can push the day past 9999-12-31, so the year is checked again here.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999) return false;
    F.Year = date.year();
    F.Month = date.month();
    F.Day = date.day();
    F.Hour = static_cast<int>(ms / 3600000);
    F.Minute = static_cast<int>(ms / 60000 % 60);
    F.Second = static_cast<int>(ms / 1000 % 60);
    F.MSec = static_cast<int>(ms % 1000);
    return true;
}

TDateTimeFields DecodeDateTime(TDateTime AValue)
{
    TDateTimeFields f;
    // An invalid value returns the default fields, 1899-12-30 00:00:00.000.
    TryDecodeDateTime(AValue, f);
    return f;
}

TDateTime DateTimeFromQt(const QDateTime &AValue)
{
    const QDate d = AValue.date();
    const QTime t = AValue.time();
    TDateTimeFields f{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
    TDateTime r = 0;
    // A QDateTime whose fields do not encode gives 0, as EncodeDateTime does.
    TryEncodeDateTime(f, r);
    return r;
}

QDateTime DateTimeToQt(TDateTime AValue)
{
    TDateTimeFields f;
    if (!TryDecodeDateTime(AValue, f)) return QDateTime();
    return QDateTime(QDate(f.Year, f.Month, f.Day), QTime(f.Hour, f.Minute, f.Second, f.MSec));
}

TDateTime NowDateTime() { return DateTimeFromQt(QDateTime::currentDateTime()); }

int CurrentYear() { return QDate::currentDate().year(); }

QString FormatDateTime(const QString &APattern, TDateTime AValue)
{
    const TDateTimeFields f = DecodeDateTime(AValue);
    QString out;
    const int n = static_cast<int>(APattern.size());
    auto num = [](int v, int width) { return QString::number(v).rightJustified(width, '0'); };
    for (int i = 0; i < n;) {
        const QChar c = APattern[i];
        // Quoted text is copied without quotes. An unclosed quote copies the rest of the pattern.
        if (c == '"' || c == '\'') {
            int j = i + 1;
            while (j < n && APattern[j] != c) ++j;
            out += APattern.mid(i + 1, j - i - 1);
            i = j < n ? j + 1 : j;
            continue;
        }
        const QChar lc = c.toLower();
        // A run of one letter in either case forms a single field: "YYYY" acts like "yyyy",
        // "yyyyy" still gives a four-digit year, and "mmm" gives a two-digit month.
        int run = 1;
        while (i + run < n && APattern[i + run].toLower() == lc) ++run;
        switch (lc.unicode()) {
        case 'y':
            // "y" and "yy" give the year modulo 100 with two digits, so 2024 gives "24".
            if (run >= 3) out += num(f.Year, 4);
            else out += num(f.Year % 100, 2);
            break;
        case 'm':
            out += run >= 2 ? num(f.Month, 2) : QString::number(f.Month);
            break;
        case 'd':
            out += run >= 2 ? num(f.Day, 2) : QString::number(f.Day);
            break;
        case 'h':
            out += run >= 2 ? num(f.Hour, 2) : QString::number(f.Hour);
            break;
        case 'n':
            out += run >= 2 ? num(f.Minute, 2) : QString::number(f.Minute);
            break;
        case 's':
            out += run >= 2 ? num(f.Second, 2) : QString::number(f.Second);
            break;
        case 'z':
            out += run >= 3 ? num(f.MSec, 3) : QString::number(f.MSec);
            break;
        default:
            // Any other character is copied as the whole run.
            out += APattern.mid(i, run);
            break;
        }
        i += run;
    }
    return out;
}

namespace {
template <class View>
bool TryFixedDateTime(const View &AText, TDateTime &AResult)
{
    const auto n = AText.size();
    if (n != 19 && n != 23) return false;
    auto ch = [&](qsizetype i) -> char16_t {
        // The byte view reads each byte as unsigned, so a UTF-8 non-ASCII byte never passes as a
        // digit or separator.
        if constexpr (std::is_same_v<View, QStringView>) return AText[i].unicode();
        else return static_cast<unsigned char>(AText[i]);
    };
    auto digits = [&](qsizetype from, qsizetype count, int &AValue) {
        int v = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            const char16_t c = ch(i);
            if (c < u'0' || c > u'9') return false;
            v = v * 10 + (c - u'0');
        }
        AValue = v;
        return true;
    };
    // The separators sit at fixed positions, and the digits sit between them.
    if (ch(4) != u'-' || ch(7) != u'-' || ch(10) != u' ' || ch(13) != u':' || ch(16) != u':')
        return false;
    TDateTimeFields f;
    if (!digits(0, 4, f.Year) || !digits(5, 2, f.Month) || !digits(8, 2, f.Day)
        || !digits(11, 2, f.Hour) || !digits(14, 2, f.Minute) || !digits(17, 2, f.Second))
        return false;
    f.MSec = 0;
    // Only the 23-character form carries milliseconds, and it needs a '.' followed by exactly
    // three digits.
    if (n == 23 && (ch(19) != u'.' || !digits(20, 3, f.MSec))) return false;
    // Field ranges are left to TryEncodeDateTime, so "2024-02-30 10:00:00" or hour 24 returns
    // false.
    return TryEncodeDateTime(f, AResult);
}
} // namespace

bool TryStrToDateTimeFixed(QStringView AText, TDateTime &AResult)
{
    return TryFixedDateTime(AText, AResult);
}

bool TryStrToDateTimeFixed(QByteArrayView AText, TDateTime &AResult)
{
    return TryFixedDateTime(AText, AResult);
}

TDurationFields SplitDuration(double ADays)
{
    TDurationFields f;
    // A zero, negative, NaN or infinite length returns all-zero fields.
    if (!std::isfinite(ADays) || ADays <= 0) return f;
    const double ms = std::round(ADays * MSecsPerDay);
    if (ms >= 9.2e18) return f;          // beyond any real span; keep the split defined
    const qint64 total = static_cast<qint64>(ms);
    // Hours are not reduced to days: 1.5 days is 129600000 ms, which gives 36 hours.
    f.Hours = total / 3600000;
    f.Minutes = static_cast<int>(total / 60000 % 60);
    f.Seconds = static_cast<int>(total / 1000 % 60);
    f.MSec = static_cast<int>(total % 1000);
    return f;
}

QString FormatElapsed(TDateTime ASpan)
{
    const TDurationFields f = SplitDuration(ASpan);
    // "%02lld" is a minimum width: 100 hours prints "100:00:00".
    return QString::asprintf("%02lld:%02d:%02d", static_cast<long long>(f.Hours), f.Minutes, f.Seconds);
}
