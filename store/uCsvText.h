#pragma once
// Number and time text of the CSV export, written straight into a character buffer: the
// export writes millions of them, so no QString or std::string is made per value.
#include "model/uDateUtils.h"

// Room every call below needs at AOut.
constexpr int CsvFieldMax = 32;

// FloatToStrDot's text ("." separator, shortest form of at most 15 significant digits,
// exponent "E15" / "E-5", "0" for both zeros, "Nan", "+Inf", "-Inf"). A value whose 15 digits
// would round beyond the largest double gets as many digits as it takes to read back.
// Returns the end of the text.
char *CsvNumberText(double AValue, char *AOut);

// FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", AValue); returns the end of the text.
char *CsvTimeText(TDateTime AValue, char *AOut);
