#include "store/uCsvText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace {

char *Digits2(int AValue, char *AOut)
{
    AOut[0] = char('0' + AValue / 10 % 10);
    AOut[1] = char('0' + AValue % 10);
    return AOut + 2;
}

// to_chars' "e+15" / "e-05" becomes "E15" / "E-5" in place; returns the new end.
char *FixExponent(char *ABegin, char *AEnd)
{
    char *e = static_cast<char *>(std::memchr(ABegin, 'e', size_t(AEnd - ABegin)));
    if (!e) return AEnd;
    const char *x = e + 1;
    *e++ = 'E';
    if (*x == '-') *e++ = *x++;
    else if (*x == '+') ++x;
    while (x + 1 < AEnd && *x == '0') ++x;
    while (x < AEnd) *e++ = *x++;
    return e;
}

} // namespace

char *CsvNumberText(double AValue, char *AOut)
{
    if (std::isnan(AValue)) {
        std::memcpy(AOut, "Nan", 3);
        return AOut + 3;
    }
    if (std::isinf(AValue)) {
        std::memcpy(AOut, AValue > 0 ? "+Inf" : "-Inf", 4);
        return AOut + 4;
    }
    if (AValue == 0) {
        *AOut = '0';
        return AOut + 1;
    }
    char *end = std::to_chars(AOut, AOut + CsvFieldMax, AValue, std::chars_format::general, 15).ptr;
    // Only next to the largest double can 15 digits round to a text that does not read back.
    if (std::fabs(AValue) > 1.7976931348623e308) {
        double back;
        if (std::from_chars(AOut, end, back).ec != std::errc())
            end = std::to_chars(AOut, AOut + CsvFieldMax, AValue).ptr;
    }
    return FixExponent(AOut, end);
}

char *CsvTimeText(TDateTime AValue, char *AOut)
{
    const TDateTimeFields f = DecodeDateTime(AValue);
    char *p = Digits2(f.Day, AOut);
    *p++ = '.';
    p = Digits2(f.Month, p);
    *p++ = '.';
    p = Digits2(f.Year / 100, p);
    p = Digits2(f.Year, p);
    *p++ = ' ';
    p = Digits2(f.Hour, p);
    *p++ = ':';
    p = Digits2(f.Minute, p);
    *p++ = ':';
    p = Digits2(f.Second, p);
    *p++ = '.';
    *p++ = char('0' + f.MSec / 100);
    return Digits2(f.MSec, p);
}
