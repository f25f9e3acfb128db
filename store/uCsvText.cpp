/*
 * Writes numbers in dot-decimal form and times as dd.mm.yyyy hh:nn:ss.zzz, two digits at a time,
 * returning the end of the text.
 */
#include "store/uCsvText.h"
#include "model/uTextUtils.h"

namespace {

char *Digits2(int AValue, char *AOut)
{
    AOut[0] = char('0' + AValue / 10 % 10);
    AOut[1] = char('0' + AValue % 10);
    return AOut + 2;
}

} // namespace

char *CsvNumberText(double AValue, char *AOut)
{
    return AOut + FloatToCharsDot(AValue, AOut);
}

char *CsvTimeText(TDateTime AValue, char *AOut)
{
    const TDateTimeFields f = DecodeDateTime(AValue);
    char *p = Digits2(f.Day, AOut);
    *p++ = '.';
    p = Digits2(f.Month, p);
    *p++ = '.';
    p = Digits2(f.Year / 100, p);
    // Digits2 keeps only the last two digits, so 2024 gives 20 here, then 24.
    p = Digits2(f.Year, p);
    *p++ = ' ';
    p = Digits2(f.Hour, p);
    *p++ = ':';
    p = Digits2(f.Minute, p);
    *p++ = ':';
    p = Digits2(f.Second, p);
    *p++ = '.';
    *p++ = char('0' + f.MSec / 100);
    // For MSec 123 this writes '1', then 23.
    return Digits2(f.MSec, p);
}
