#pragma once
// Number and time text of the CSV export, written straight into a character buffer: the
// export writes millions of them, so no QString or std::string is made per value.
#include "model/uDateUtils.h"

// Room every call below needs at AOut.
constexpr int CsvFieldMax = 32;   // as FloatCharsDotMax; a time text needs 23

// FloatToStrDot's text (FloatToCharsDot); returns the end of the text.
char *CsvNumberText(double AValue, char *AOut);

// FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", AValue); returns the end of the text.
char *CsvTimeText(TDateTime AValue, char *AOut);
