/*
 * Turns typed dates and times into day numbers, or 0 when nothing fits. A text starting with '@'
 * is read as the number itself. Any other text is trimmed and padded, and the width of its year is
 * measured. The preferred format is tried first, then the fixed list, each only where its year
 * field has that width, and the first match wins. When none matches, FieldByField splits the
 * fields itself and guesses their order.
 */
#include "store/uDataLoader.h"
#include "model/uTextUtils.h"

#include <array>
#include <cmath>

namespace {
// MatchFormat does not require the whole text to be used, so the first format that fits a leading
// part wins. Longer shapes therefore come before shorter ones, and dd/mm comes before mm/dd, so
// 03/04/2024 reads as 3 April.
const std::array<const char *, 26> Formats = {
    "dd.mm.yyyy hh:nn:ss", "dd.mm.yyyy hh:nn", "dd.mm.yyyy h:nn:ss", "dd.mm.yyyy h:nn", "dd.mm.yyyy",
    "dd.mm.yy h:nn:ss", "dd.mm.yy h:nn", "dd.mm.yy hh:nn:ss", "dd.mm.yy hh:nn", "dd.mm.yy",
    "yyyy-mm-dd hh:nn:ss", "yyyy-mm-dd h:nn:ss", "yyyy-mm-dd hh:nn", "yyyy-mm-dd h:nn",
    "yyyy-mm-ddThh:nn:ss", "yyyy-mm-dd",
    "dd/mm/yyyy hh:nn:ss", "dd/mm/yyyy h:nn:ss", "dd/mm/yyyy hh:nn", "dd/mm/yyyy h:nn", "dd/mm/yyyy",
    "mm/dd/yyyy hh:nn:ss", "mm/dd/yyyy h:nn:ss", "mm/dd/yyyy hh:nn", "mm/dd/yyyy h:nn", "mm/dd/yyyy",
};

bool IsBlank(QChar c) { return c == ' ' || c == '\r' || c == '\n'; }
bool IsDigit(QChar c) { return c >= '0' && c <= '9'; }

// Pads one field to two characters: "5" gives "05", empty gives "0", and a field of two or more
// characters is kept.
QString PadField(const QString &A)
{
    if (A.isEmpty()) return QStringLiteral("0");
    return A.size() == 1 ? "0" + A : A;
}

// Completes a one- or two-digit year into the window from 50 years back to 49 ahead.
int WindowYear(int AYY)
{
    // For a current year of 2025 the base is 1975: 75 gives 1975, 80 gives 1980, and 30 gives
    // 1930, which is raised to 2030 because it lies before the base.
    const int base = CurrentYear() - 50;
    int y = base - base % 100 + AYY;
    if (y < base) y += 100;
    return y;
}

// Reads up to AMax digits (at least AMin) at APos.
bool TakeDigits(const QString &S, int &APos, int AMin, int AMax, int &AValue)
{
    int n = 0, v = 0;
    while (n < AMax && APos + n < S.size() && IsDigit(S[APos + n])) {
        v = v * 10 + (S[APos + n].unicode() - '0');
        ++n;
    }
    // With too few digits, APos and AValue stay as they were; digits past AMax are left for the
    // next field.
    if (n < AMin) return false;
    APos += n;
    AValue = v;
    return true;
}

bool MatchFormat(const QString &S, const QString &F, TDateTime &AResult)
{
    int pos = 0, fi = 0;
    int day = -1, month = -1, year = -1, hour = 0, minute = 0, second = 0;
    const int fn = static_cast<int>(F.size());
    // Compares the format at fi with a token. Longer tokens are checked first, so "yyyy" is never
    // taken as two "yy" and "hh" never as "h".
    auto starts = [&](const char *tok) { return F.mid(fi, static_cast<int>(qstrlen(tok))) == QLatin1String(tok); };
    while (fi < fn) {
        if (starts("yyyy")) {
            if (!TakeDigits(S, pos, 4, 4, year)) return false;
            fi += 4;
        } else if (starts("yy")) {
            int yy;
            if (!TakeDigits(S, pos, 1, 2, yy)) return false;
            year = WindowYear(yy);
            fi += 2;
        } else if (starts("dd")) {
            if (!TakeDigits(S, pos, 1, 2, day)) return false;
            fi += 2;
        } else if (starts("mm")) {
            if (!TakeDigits(S, pos, 1, 2, month)) return false;
            fi += 2;
        } else if (starts("hh") || starts("h")) {
            if (!TakeDigits(S, pos, 1, 2, hour)) return false;
            fi += starts("hh") ? 2 : 1;
        } else if (starts("nn")) {
            if (!TakeDigits(S, pos, 1, 2, minute)) return false;
            fi += 2;
        } else if (starts("ss")) {
            if (!TakeDigits(S, pos, 1, 2, second)) return false;
            fi += 2;
        } else if (F[fi] == ' ') {
            while (pos < S.size() && IsBlank(S[pos])) ++pos;
            ++fi;
        } else {
            // Every other format character, such as '.', '-', '/', ':' or 'T', must appear in the
            // text as it is.
            if (pos >= S.size() || S[pos] != F[fi]) return false;
            ++pos;
            ++fi;
        }
    }
    // Day, month and year start at -1, so a format lacking one of them fails; hours, minutes and
    // seconds default to 0.
    if (day <= 0 || month <= 0 || year <= 0) return false;
    TDateTime d;
    if (!TryEncodeDate(year, month, day, d)) return false;
    // Time fields are added without a range check: 25:00 is 01:00 of the next day.
    AResult = d + hour / 24.0 + minute / 1440.0 + second / 86400.0;
    return true;
}

// Splits at the first space, then pads the first two fields of a dotted date and each time field,
// so "1.2.2024 9:5" becomes "01.02.2024 09:05". This lets the length test in ParseDateTimeFmt pass
// a text with one-digit fields; dates with '-' or '/' stay as typed.
QString Normalise(const QString &ATrimmed)
{
    QString datePart = ATrimmed, timePart;
    const int blank = static_cast<int>(ATrimmed.indexOf(' '));
    if (blank >= 0) {
        datePart = TrimCtl(ATrimmed.left(blank));
        timePart = TrimCtl(ATrimmed.mid(blank + 1));
    }
    if (datePart.count('.') >= 2) {
        const int a = static_cast<int>(datePart.indexOf('.'));
        const int b = static_cast<int>(datePart.indexOf('.', a + 1));
        datePart = PadField(datePart.left(a)) + "." + PadField(datePart.mid(a + 1, b - a - 1)) + "." + datePart.mid(b + 1);
    }
    const int colons = static_cast<int>(timePart.count(':'));
    if (colons >= 2) {
        const int a = static_cast<int>(timePart.indexOf(':'));
        const int b = static_cast<int>(timePart.indexOf(':', a + 1));
        timePart = PadField(timePart.left(a)) + ":" + PadField(timePart.mid(a + 1, b - a - 1)) + ":"
                   + PadField(timePart.mid(b + 1));
    } else if (colons == 1) {
        const int a = static_cast<int>(timePart.indexOf(':'));
        timePart = PadField(timePart.left(a)) + ":" + PadField(timePart.mid(a + 1));
    }
    return timePart.isEmpty() ? datePart : datePart + " " + timePart;
}

// Splits the date text at ".", else "-", else "/"; empty when none gives three pieces.
QStringList SplitDate(const QString &ADate, int AMinPieces, bool AExact)
{
    for (QChar sep : {QChar('.'), QChar('-'), QChar('/')}) {
        const QStringList p = ADate.split(sep);
        if (AExact ? p.size() == AMinPieces : p.size() >= AMinPieces) return p;
    }
    return {};
}

// The width of the year is that of the first date piece when it has four characters or more, else
// that of the third. It is 0 when the date does not split into exactly three pieces: "05.01.24"
// gives 2, "2024-01-05" gives 4.
int YearWidth(const QString &S)
{
    int cut = static_cast<int>(S.indexOf(' '));
    if (cut < 0) cut = static_cast<int>(S.indexOf('T'));
    const QStringList p = SplitDate(cut < 0 ? S : S.left(cut), 3, true);
    if (p.size() != 3) return 0;
    return static_cast<int>((p[0].size() < 4 ? p[2] : p[0]).size());
}

// Last resort: cuts at the first space, else at 'T', and reads the fields itself. Unlike
// MatchFormat it checks every range, so a minute of 75 fails here.
TDateTime FieldByField(const QString &S)
{
    int cut = static_cast<int>(S.indexOf(' '));
    if (cut < 0) cut = static_cast<int>(S.indexOf('T'));
    const QString datePart = cut < 0 ? S : S.left(cut);
    const QString timePart = cut < 0 ? QString() : TrimCtl(S.mid(cut + 1));
    const QStringList p = SplitDate(datePart, 3, false);
    if (p.size() < 3) return 0;
    int day, month, year;
    // A first piece under 32 is taken as the day, so "5/1/2024" is 5 January, while "2024/1/5" is
    // read as year, month, day. A first piece that is not a number counts as 0, hence as a day,
    // and becomes 1.
    if (StrToIntDef(p[0], 0) < 32) {
        day = StrToIntDef(p[0], 1);
        month = StrToIntDef(p[1], 1);
        year = StrToIntDef(p[2], 2000);
    } else {
        year = StrToIntDef(p[0], 2000);
        month = StrToIntDef(p[1], 1);
        day = StrToIntDef(p[2], 1);
    }
    year = TDataLoader::ExpandYear(year);
    int hour = 0, minute = 0, second = 0;
    if (!timePart.isEmpty()) {
        const QStringList t = timePart.split(':');
        hour = StrToIntDef(t.value(0), 0);
        minute = t.size() > 1 ? StrToIntDef(t[1], 0) : 0;
        second = t.size() > 2 ? StrToIntDef(t[2], 0) : 0;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 59)
        return 0;
    TDateTime d;
    if (!TryEncodeDate(year, month, day, d)) return 0;
    return d + hour / 24.0 + minute / 1440.0 + second / 86400.0;
}
} // namespace

// Uses a fixed pivot, unlike WindowYear: 0 to 29 become 2000 to 2029, 30 to 99 become 1930 to
// 1999, negatives give 2000, and larger years stay as they are.
int TDataLoader::ExpandYear(int AYear)
{
    if (AYear < 0) return 2000;
    if (AYear <= 29) return 2000 + AYear;
    if (AYear <= 99) return 1900 + AYear;
    return AYear;
}

TDateTime TDataLoader::ParseDateTime(const QString &AText)
{
    return ParseDateTimeFmt(AText, QStringLiteral("dd.mm.yyyy hh:nn:ss"));
}

TDateTime TDataLoader::ParseDateTimeFmt(const QString &AText, const QString &APreferred)
{
    // '@' followed by a number gives the day number itself, with a comma taken as the decimal
    // point; a lone "@" is parsed as a date.
    if (AText.size() > 1 && AText[0] == '@') {
        QString raw = AText.mid(1);
        raw.replace(',', '.');
        double v;
        // Only values a calendar date can stand for (years 1..9999) are taken.
        if (TryStrToFloatDot(raw, v) && IsValidDateTimeValue(v)) return v;
        return 0;
    }
    const QString s = Normalise(TrimCtl(AText));
    if (s.isEmpty()) return 0;
    const int width = YearWidth(s);
    QStringList candidates;
    candidates << APreferred;
    for (const char *f : Formats) candidates << QString::fromLatin1(f);
    for (const QString &f : candidates) {
        const bool four = f.contains("yyyy");
        // A four-digit year tries only "yyyy" formats; any other width, 0 included, tries only the
        // rest, where "yy" takes one or two digits.
        if (four && width != 4) continue;
        if (!four && width == 4) continue;
        // A format longer than the padded text cannot fit and is skipped.
        if (f.size() > s.size()) continue;
        TDateTime r;
        if (MatchFormat(s, f, r)) return r;
    }
    return FieldByField(s);
}
