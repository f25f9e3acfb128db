#pragma once
// Shared text rules: every number, name comparison and trim goes through here so
// that the project file, the history store, the screen and the report agree.
#include <QString>
#include <QStringList>

// "." number text of the project file, the history store and the CSV export:
// shortest form with at most 15 significant digits, exponent letter E, no grouping. Only where
// 15 digits would round past the largest double are more digits written (1.7976931348623157E308).
QString FloatToStrDot(double AValue);
// The same text into a buffer of at least FloatCharsDotMax bytes (no terminating zero);
// answers its length. For loops that write many numbers.
constexpr int FloatCharsDotMax = 32;
int FloatToCharsDot(double AValue, char *ABuffer);
// Reads a number written with "." (surrounding blanks allowed, a leading sign allowed).
// Non-finite texts ("inf", "nan") are refused; a number just past the largest double (a
// 15-digit rounding of it) reads as the largest double, one below the subnormals as 0.
bool TryStrToFloatDot(const QString &AText, double &AValue);
double StrToFloatDotDef(const QString &AText, double ADefault);
// Decimal integer with an optional leading sign; false when it is not one or overflows 32 bits.
bool TryStrToInt(const QString &AText, int &AValue);
int StrToIntDef(const QString &AText, int ADefault);

// Screen and report patterns such as "0.###", "0.##", "0.#", "0.000", "0.0000", "0.####":
// '0' digits are always shown, '#' digits only when not zero; the decimal separator is the
// screen's, there is no group separator.
QString FormatFloat(const QString &APattern, double AValue);
// The same with an explicit decimal separator (the "." forms use '.').
QString FormatFloatSep(const QString &APattern, double AValue, QChar ASeparator);

// Decimal separator of the screen and the report: the system locale's, unless a test fixed it.
QChar ScreenDecimalSeparator();
void SetScreenDecimalSeparator(QChar ASeparator);   // QChar() returns to the locale's

// printf-style formatting that is the same on every locale (e.g. "%.3g", "%d", "%s").
QString FormatC(const char *AFormat, ...);

// Case rule of names: Latin letters a-z compare without regard to case, everything else exactly.
bool SameTextLatin(const QString &A, const QString &B);
int CompareTextLatin(const QString &A, const QString &B);
QString LatinLower(const QString &A);
QString LatinUpper(const QString &A);
// Removes leading and trailing characters whose code is 32 or less.
QString TrimCtl(const QString &A);
// Index of the first entry that SameTextLatin-matches, -1 when none.
int IndexOfLatin(const QStringList &AList, const QString &AName);

// The text without the characters an XML 1.0 document cannot hold: control characters below
// U+0020 other than tab, line feed and carriage return, U+FFFE, U+FFFF and unpaired surrogates.
// Texts that go into the project file pass through it, on input and again when written.
QString DropControlChars(const QString &A);
// The one rule for a text the user types: what XML cannot hold dropped first, then trimmed
// (TrimCtl), so no blank the dropped characters uncovered is left at either end.
QString CleanTypedText(const QString &A);

// Cuts a text to at most AMaxBytes bytes of UTF-8 without splitting a character.
QString CutUtf8(const QString &A, int AMaxBytes);

// Text taken from the project or the data, made safe for the HTML report: "&", "<" and ">"
// become "&amp;", "&lt;" and "&gt;" (the ampersand first, so nothing is escaped twice);
// quotes stay as they are.
QString HtmlEscape(const QString &A);
