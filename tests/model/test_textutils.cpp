/*
 * Tests the text and number helpers: dot-decimal float writing and reading, integer parsing,
 * pattern formatting with a configurable screen decimal separator, printf-style formatting that
 * ignores the C locale, Latin-only case folding, control-character removal and trimming,
 * byte-limited UTF-8 cutting and HTML escaping. The screen-separator tests set the separator and
 * put it back to an empty QChar at the end. The comma-locale test restores LC_NUMERIC before it
 * asserts anything.
 */
#include "model/uTextUtils.h"
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <clocale>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

struct FloatTextCase { double value; const char *text; };

TEST(FloatToStrDot, ShortestFifteenDigitsWithExponentE)
{
    // Up to 15 significant digits with trailing zeros dropped; below 0.0001 or from 1E15 up, a
    // capital E exponent with no plus sign or leading zeros is used, as 1.5e-7 gives "1.5E-7".
    // 1234567890123456 needs 16 digits, so it rounds to 1.23456789012346E15.
    const FloatTextCase cases[] = {
        {0, "0"}, {1, "1"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1.0 / 3, "0.333333333333333"},
        {10000, "10000"}, {0.0001, "0.0001"}, {0.00001, "1E-5"}, {1.5e-7, "1.5E-7"},
        {1e15, "1E15"}, {123456789012345.0, "123456789012345"}, {1234567890123456.0, "1.23456789012346E15"},
        {45356.5, "45356.5"}, {-1e300, "-1E300"},
    };
    for (const auto &c : cases) EXPECT_EQ(FloatToStrDot(c.value), QString(c.text)) << c.text;
}

TEST(FloatToStrDot, RoundTripsThroughTheReader)
{
    for (double v : {0.1, 2.0 / 3, 45356.123456789, -7.25e-12, 9.99e99}) {
        double back = 0;
        ASSERT_TRUE(TryStrToFloatDot(FloatToStrDot(v), back));
        // The tolerance is relative, 1e-14 of the value's magnitude, which a 15-digit text can
        // meet.
        EXPECT_NEAR(back, v, std::fabs(v) * 1e-14);
    }
}

// The ends of the double range keep a text that every reader (this one and a C library's, as
// a spreadsheet or script reading the CSV would use) takes back as the same double.
TEST(FloatToStrDot, EndsOfTheRangeReadBackExactly)
{
    // The largest doubles get 17 digits, because their 15-digit rounding 1.79769313486232E308 lies
    // past DBL_MAX; values whose 15-digit text reads back as the same double, such as the smallest
    // subnormal, keep 15 digits.
    const FloatTextCase cases[] = {
        {DBL_MAX, "1.7976931348623157E308"}, {-DBL_MAX, "-1.7976931348623157E308"},
        {5e-324, "4.94065645841247E-324"}, {-5e-324, "-4.94065645841247E-324"},
        {std::nextafter(DBL_MAX, 0.0), "1.7976931348623155E308"}, {1.79769313486231e308, "1.79769313486231E308"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FloatToStrDot(c.value), QString(c.text)) << c.text;
        double back = 0;
        ASSERT_TRUE(TryStrToFloatDot(FloatToStrDot(c.value), back)) << c.text;
        EXPECT_EQ(back, c.value) << c.text;
        EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;   // "C" locale in tests
    }
}

// Texts just past the range: a 15-digit rounding of the largest double (older files) reads as
// it; below the smallest subnormal reads as 0; far past the range stays unreadable.
TEST(TryStrToFloatDot, TextsPastTheRange)
{
    // Texts up to 1.797693134862324E308 read as DBL_MAX, while 1.797693134862325E308 already
    // fails. Underflow gives zero with its sign kept, and 3e-324 rounds up to the smallest
    // subnormal.
    struct { const char *text; bool ok; double value; } cases[] = {
        {"1.79769313486232E308", true, DBL_MAX}, {"-1.79769313486232E308", true, -DBL_MAX},
        {"1.797693134862324E308", true, DBL_MAX}, {"1.797693134862325E308", false, 0},
        {"1E309", false, 0}, {"-1e999", false, 0},
        {"1E-400", true, 0}, {"-2e-330", true, -0.0}, {"3e-324", true, 5e-324},
    };
    for (const auto &c : cases) {
        // The preset -99 shows whether a successful read actually wrote the value.
        double v = -99;
        EXPECT_EQ(TryStrToFloatDot(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
            // EXPECT_EQ treats -0.0 and 0 as equal, so the sign is compared on its own to catch
            // "-2e-330" losing its minus.
            EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
        }
    }
}

TEST(TryStrToFloatDot, AcceptsOnlyDotNumbers)
{
    // Surrounding blanks, one leading sign and a missing leading digit are accepted; a comma,
    // inner blanks, trailing text, inf, nan and overflow are refused.
    struct { const char *text; bool ok; double value; } cases[] = {
        {"1.5", true, 1.5}, {" -2 ", true, -2}, {"+3", true, 3}, {"1E3", true, 1000}, {"2.5e-2", true, 0.025},
        {".5", true, 0.5}, {"1,5", false, 0}, {"", false, 0}, {"abc", false, 0}, {"1.5x", false, 0},
        {"inf", false, 0}, {"nan", false, 0}, {"1 000", false, 0}, {"--1", false, 0}, {"1e999", false, 0},
    };
    for (const auto &c : cases) {
        double v = -99;
        EXPECT_EQ(TryStrToFloatDot(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    // When the reader refuses, the given default comes back.
    EXPECT_EQ(StrToFloatDotDef("x", 7), 7);
}

TEST(TryStrToInt, DecimalWithSign)
{
    int v = 0;
    EXPECT_TRUE(TryStrToInt("-42", v));
    EXPECT_EQ(v, -42);
    EXPECT_FALSE(TryStrToInt("4.2", v));
    EXPECT_FALSE(TryStrToInt("", v));
    // A value beyond int range fails instead of wrapping.
    EXPECT_FALSE(TryStrToInt("99999999999", v));
    // The sign must be single and directly followed by digits.
    for (const char *t : {"--1", "+-1", "-+1", "- 1", "-"}) EXPECT_FALSE(TryStrToInt(t, v)) << t;
    EXPECT_EQ(StrToIntDef("300", 1), 300);
    EXPECT_EQ(StrToIntDef("x", 1), 1);
}

TEST(FormatFloat, PatternsWithScreenSeparator)
{
    SetScreenDecimalSeparator(',');
    // Each # place is optional and trailing zeros after rounding are dropped, while each 0 place
    // always shows; the separator set above replaces the dot. A negative value that rounds to
    // zero, such as -0.0001 at three places, prints "0" with no sign.
    struct { const char *pattern; double value; const char *text; } cases[] = {
        {"0.###", 1.23456, "1,235"}, {"0.###", 2, "2"}, {"0.###", 2.5, "2,5"}, {"0.###", -0.0001, "0"},
        {"0.##", 12.345678, "12,35"}, {"0.#", 99.96, "100"}, {"0.000", 1.5, "1,500"},
        {"0.0000", -3, "-3,0000"}, {"0.####", 0.00012, "0,0001"}, {"0.###", 1234567.5, "1234567,5"},
        {"0", 2.4, "2"},
    };
    for (const auto &c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value), QString(c.text)) << c.pattern << " " << c.value;
    SetScreenDecimalSeparator('.');
    EXPECT_EQ(FormatFloat("0.##", 0.5), "0.5");
    SetScreenDecimalSeparator(QChar());
}

TEST(FormatFloat, RoundsAFiveAwayFromZeroAsWritten)
{
    // Ties and values whose binary form lies just below a written five (1.15, 2.675).
    struct { const char *pattern; double value; const char *text; } cases[] = {
        {"0.#", 0.25, "0.3"}, {"0.##", 0.125, "0.13"}, {"0", 2.5, "3"}, {"0", 0.5, "1"},
        {"0.#", 1.15, "1.2"}, {"0.##", 2.675, "2.68"}, {"0.#", -0.25, "-0.3"}, {"0.###", 1.0005, "1.001"},
        {"0.#", 0.04, "0"}, {"0.#", 0.06, "0.1"}, {"0.###", 9.9996, "10"}, {"0.000", 0.0004999, "0.000"},
        {"0.##", 0.004, "0"}, {"0.##", -0.004, "0"}, {"0.###", 1e20, "100000000000000000000"},
        {"0.####", 123456789.123456, "123456789.1235"}, {"0.0000", 1e-300, "0.0000"}, {"0.#", 0.95, "1"},
    };
    SetScreenDecimalSeparator('.');
    for (const auto &c : cases) EXPECT_EQ(FormatFloat(c.pattern, c.value), QString(c.text)) << c.pattern << " " << c.value;
    SetScreenDecimalSeparator(QChar());
}

TEST(FormatC, IsLocaleIndependent)
{
    // %g keeps its C meaning, three significant digits with an e+04 exponent; non-ASCII text in
    // the format passes through unchanged.
    EXPECT_EQ(FormatC("%.3g", 0.0123456), "0.0123");
    EXPECT_EQ(FormatC("%.3g", 12345.0), "1.23e+04");
    EXPECT_EQ(FormatC("%d мс", 1000), "1000 мс");
}

namespace {
// Switches the C library's LC_NUMERIC to a locale with a decimal comma (as QCoreApplication
// does from the environment); builds one with localedef when the system has none.
bool UseCommaNumericLocale(QTemporaryDir &ADir)
{
    // Installed locale names are tried first; otherwise ru_RU is compiled into the temporary
    // directory with localedef, and LOCPATH points there so setlocale can find it. A false result
    // makes the caller skip.
    for (const char *name : {"ru_RU.UTF-8", "de_DE.UTF-8", "ru_RU.utf8"})
        if (setlocale(LC_NUMERIC, name)) return true;
    if (!ADir.isValid()) return false;
    const QString target = ADir.filePath("ru_RU.UTF-8");
    const QString cmd = QStringLiteral("localedef -i ru_RU -f UTF-8 '%1' >/dev/null 2>&1").arg(target);
    if (std::system(cmd.toLocal8Bit().constData()) != 0) return false;
    setenv("LOCPATH", ADir.path().toLocal8Bit().constData(), 1);
    return setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr;
}
}

TEST(FormatC, KeepsTheDotUnderACommaLocale)
{
    QTemporaryDir dir;
    // The current locale name is copied now, since later setlocale calls may overwrite the buffer
    // the returned pointer refers to.
    const std::string before = setlocale(LC_NUMERIC, nullptr);
    if (!UseCommaNumericLocale(dir)) GTEST_SKIP() << "no locale with a decimal comma";
    char probe[16];
    // The probe is formatted while the comma locale is active and checked only after the locale is
    // restored, so a failing ASSERT cannot leave the process in that locale.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const QString viaC = FormatC("%.2f|%.3g", 1.5, 0.0123456);
    setlocale(LC_NUMERIC, before.c_str());
    unsetenv("LOCPATH");
    ASSERT_STREQ(probe, "1,5");   // the locale really is in force
    EXPECT_EQ(viaC, "1.50|0.0123");
}

TEST(LatinCase, OnlyLatinLettersFold)
{
    // Only A to Z fold: Cyrillic letters compare case-sensitively, and mixed text folds just its
    // Latin part.
    EXPECT_TRUE(SameTextLatin("Pump-1", "pUMP-1"));
    EXPECT_FALSE(SameTextLatin("Насос", "НАСОС"));
    EXPECT_TRUE(SameTextLatin("Насос A", "Насос a"));
    EXPECT_FALSE(SameTextLatin("ab", "abc"));
    EXPECT_LT(CompareTextLatin("abc", "ABD"), 0);
    EXPECT_EQ(CompareTextLatin("TIC1", "tic1"), 0);
    EXPECT_EQ(LatinUpper("pv.мв"), "PV.мв");
    // The first case-insensitive match wins: "B" at 1 before "b" at 2.
    EXPECT_EQ(IndexOfLatin({"a", "B", "b"}, "b"), 1);
}

TEST(TrimCtl, RemovesControlsAndBlanksAtBothEnds)
{
    // Characters with codes up to 32 are trimmed at both ends; the inner blank stays.
    EXPECT_EQ(TrimCtl(QString("\t\r\n  x y \x01")), "x y");
    EXPECT_EQ(TrimCtl("   "), "");
    EXPECT_EQ(TrimCtl(QString::fromUtf8("\u00a0x")), QString::fromUtf8("\u00a0x"));   // code above 32 stays
}

TEST(DropControlChars, KeepsWhatXmlCanHold)
{
    // C0 controls other than tab, LF and CR are removed, as are NUL, U+FFFE, U+FFFF and unpaired
    // surrogates; DEL and U+0085 stay, and an empty string stays empty.
    const struct { QString In, Out; } cases[] = {
        {QString::fromUtf8("a\x01" "b\x1f c"), "ab c"},
        {QString::fromUtf8("\t\n\r"), QString::fromUtf8("\t\n\r")},
        {QString(QChar(0)) + "x", "x"},
        {QString::fromUtf8("Котёл №1 \xF0\x9F\x94\xA5"), QString::fromUtf8("Котёл №1 \xF0\x9F\x94\xA5")},
        {QString("a") + QChar(0xFFFE) + QChar(0xFFFF) + "b", "ab"},
        {QString("a") + QChar(0xD800) + "b" + QChar(0xDC00), "ab"},
        {QString(QChar(0x7F)) + QChar(0x85), QString(QChar(0x7F)) + QChar(0x85)},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(DropControlChars(c.In), c.Out) << c.In.toStdString();
}

// Dropped first, trimmed second: a blank that stood before a dropped character is no end.
TEST(CleanTypedText, DropsThenTrims)
{
    // The noncharacter is dropped first, so the blank before it becomes an end and is trimmed; a
    // control between two letters vanishes without leaving a blank.
    const struct {
        QString In, Out;
    } cases[] = {
        {QStringLiteral(" a\uFFFF"), "a"},
        {QStringLiteral("\uFFFE b"), "b"},
        {QStringLiteral("a\x01" "a"), "aa"},
        {QStringLiteral(" \x01\t "), ""},
        {QStringLiteral("x y"), "x y"},
    };
    for (const auto &c : cases) EXPECT_EQ(CleanTypedText(c.In), c.Out) << c.In.toStdString();
}

TEST(CutUtf8, NeverSplitsACharacter)
{
    // ASCII takes one byte per character, so exactly 255 characters remain.
    EXPECT_EQ(CutUtf8(QString(300, 'a'), 255).size(), 255);
    const QString cyr = QString::fromUtf8("ж").repeated(200);   // 2 bytes each
    const QString cut = CutUtf8(cyr, 255);
    // 127 two-byte letters fill 254 bytes, and a 128th would reach 256.
    EXPECT_EQ(cut.toUtf8().size(), 254);
    EXPECT_EQ(cut, QString::fromUtf8("ж").repeated(127));
    EXPECT_EQ(CutUtf8("short", 255), "short");
}

TEST(HtmlEscape, AmpersandFirstQuotesKept)
{
    // The ampersand is replaced before the others so the new entities are not escaped again, which
    // is why an existing "&lt;" becomes "&amp;lt;"; double and single quotes are left as they are.
    const struct { const char *In, *Out; } cases[] = {
        {"", ""},
        {"A<&>", "A&lt;&amp;&gt;"},
        {"&lt;", "&amp;lt;"},
        {"<b>\"x\" 'y'</b>", "&lt;b&gt;\"x\" 'y'&lt;/b&gt;"},
        {"Насос №1 & 2", "Насос №1 &amp; 2"},
    };
    for (const auto &c : cases) EXPECT_EQ(HtmlEscape(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
}
