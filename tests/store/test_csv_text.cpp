// The CSV export's number and time text against the shared helpers it must match.
#include "model/uDateUtils.h"
#include "model/uTextUtils.h"
#include "store/uCsvText.h"

#include <gtest/gtest.h>
#include <cfloat>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string Number(double AValue)
{
    char buf[CsvFieldMax];
    return std::string(buf, CsvNumberText(AValue, buf));
}

std::string Time(TDateTime AValue)
{
    char buf[CsvFieldMax];
    return std::string(buf, CsvTimeText(AValue, buf));
}

// The C library's own numbers, whatever locale the process runs under.
struct TCNumeric {
    TCNumeric() : Locale(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr))), Old(uselocale(Locale)) {}
    ~TCNumeric()
    {
        uselocale(Old);
        freelocale(Locale);
    }
    locale_t Locale;
    locale_t Old;
};

// printf("%.15G") written the export's way: "E15" and "E-5" for "E+15" and "E-05"; "0" for
// either zero; "Nan", "+Inf", "-Inf".
std::string Reference(double AValue)
{
    if (std::isnan(AValue)) return "Nan";
    if (std::isinf(AValue)) return AValue > 0 ? "+Inf" : "-Inf";
    if (AValue == 0) return "0";
    const TCNumeric c;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", AValue);
    std::string s(buf);
    const size_t e = s.find('E');
    if (e == std::string::npos) return s;
    const bool negative = s[e + 1] == '-';
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') ++digits;
    return s.substr(0, e) + (negative ? "E-" : "E") + s.substr(digits);
}

double ReadBack(const std::string &AText)
{
    const TCNumeric c;
    return std::strtod(AText.c_str(), nullptr);
}

double FromBits(unsigned long long ABits)
{
    double d;
    std::memcpy(&d, &ABits, sizeof d);
    return d;
}

} // namespace

// Against the C library's "%.15G" (not the shared writer the export calls), and read back
// by strtod to the value those fifteen digits stand for.
TEST(CsvText, NumbersAreFifteenSignificantDigitsWithADot)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        double Value;
        const char *Text;
    } fixed[] = {
        {0.0, "0"}, {-0.0, "0"}, {12.5, "12.5"}, {-0.001, "-0.001"}, {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"},
        {1e15, "1E15"}, {123456789012345.0, "123456789012345"}, {1e-5, "1E-5"}, {0.0001, "0.0001"},
        {1.5e-300, "1.5E-300"}, {nan, "Nan"}, {inf, "+Inf"}, {-inf, "-Inf"},
    };
    for (const auto &c : fixed) EXPECT_EQ(Number(c.Value), c.Text) << c.Text;
    const double cases[] = {1, -1, 0.5, 47.25, 2.0 / 3, 1e16, 1e21, 1e-7, 123456789012345678.0, 99999999999999.9,
                            999999999999999.0, 9999999999999999.0, 0.000123456789012345, DBL_MIN,
                            2.2250738585072009e-308, 1.797693134862314e308, -1.797693134862314e308, -nan};
    for (double v : cases) EXPECT_EQ(Number(v), Reference(v)) << v;

    std::mt19937_64 rng(20261216);
    for (int i = 0; i < 200000; ++i) {
        const double v = FromBits(rng());
        if (std::fabs(v) > 1.7976931348623e308) continue;   // the far end has its own rule
        ASSERT_EQ(Number(v), Reference(v)) << v;
    }
    std::uniform_real_distribution<double> plant(-1000, 1000);
    for (int i = 0; i < 100000; ++i) {
        const double v = plant(rng);
        const std::string text = Number(v);
        ASSERT_EQ(text, Reference(v)) << v;
        const double back = ReadBack(text);
        ASSERT_EQ(back, ReadBack(Reference(v))) << v;
        ASSERT_LE(std::fabs(back - v), std::fabs(v) * 1e-14) << v;
    }
}

// Fifteen digits of the largest doubles round to a number beyond the range; their text
// carries the digits it takes to read back exactly.
TEST(CsvText, TheEndsOfTheRangeReadBackExactly)
{
    const struct {
        double Value;
        const char *Text;
    } cases[] = {
        {DBL_MAX, "1.7976931348623157E308"},
        {-DBL_MAX, "-1.7976931348623157E308"},
        {std::nextafter(DBL_MAX, 0.0), "1.7976931348623155E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {-std::numeric_limits<double>::denorm_min(), "-4.94065645841247E-324"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Number(c.Value), c.Text);
        double back = 0;
        ASSERT_TRUE(TryStrToFloatDot(QString::fromStdString(Number(c.Value)), back)) << c.Text;
        EXPECT_EQ(back, c.Value) << c.Text;
    }
}

TEST(CsvText, TimesReadAsTheSharedPattern)
{
    const QString pattern = QStringLiteral("dd.mm.yyyy hh:nn:ss.zzz");
    const TDateTime cases[] = {
        0,
        EncodeDateTime(2024, 3, 5, 14, 7, 9, 250),
        EncodeDateTime(2024, 2, 29, 23, 59, 59, 999),
        EncodeDateTime(2024, 2, 29, 23, 59, 59, 999) + 0.6 / MSecsPerDay,   // rounds into the next day
        EncodeDateTime(1, 1, 1),
        EncodeDateTime(999, 12, 31, 1, 2, 3, 4),
        EncodeDateTime(9999, 12, 31, 23, 59, 59, 999),
        EncodeDateTime(1899, 12, 29, 6),   // before the epoch: the time runs back from the day
        -1.25,
        std::numeric_limits<double>::quiet_NaN(),   // not a time: the zero date-time
        1e300,
    };
    for (TDateTime t : cases) EXPECT_EQ(Time(t), FormatDateTime(pattern, t).toStdString()) << t;

    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> span(-700000, 3000000);
    for (int i = 0; i < 100000; ++i) {
        const TDateTime t = span(rng);
        ASSERT_EQ(Time(t), FormatDateTime(pattern, t).toStdString()) << t;
    }
}
