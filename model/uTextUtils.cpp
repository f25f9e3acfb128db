#include "model/uTextUtils.h"

#include <QLocale>
#include <charconv>
#include <clocale>
#include <locale.h>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
QChar g_screenSep;

bool IsCtl(QChar c) { return c.unicode() <= 32; }

// Fixed text of a non-negative value with ADecimals fractional digits, rounded the way a
// reader rounds on paper: from the value's 15 significant digits, a 5 rounds away from zero
// (0.25 gives "0.3" with one decimal, 1.15 gives "1.2"), not from the binary's exact expansion.
std::string RoundedFixed(double AValue, int ADecimals)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::scientific, 14);
    const std::string sci(buf, r.ptr);
    const auto e = sci.find('e');
    std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);   // 15 digits, no point
    int exp10 = std::stoi(sci.substr(e + 1));                        // value = d.ddd * 10^exp10
    // Digits that stay: those before the point (exp10 + 1) and ADecimals after it.
    const int keep = exp10 + 1 + ADecimals;
    if (keep < 0 || AValue == 0) {
        digits.clear();
    } else if (keep < static_cast<int>(digits.size())) {
        const bool up = digits[keep] >= '5';
        digits.resize(keep);
        if (up) {
            int i = keep - 1;
            while (i >= 0 && digits[i] == '9') digits[i--] = '0';
            if (i >= 0) ++digits[i];
            else { digits.insert(0, "1"); ++exp10; }
        }
    }
    // Place the digits around the point: intLen digits before it, then ADecimals after it.
    const int intLen = exp10 + 1;
    std::string ip, fp;
    if (intLen > 0) {
        ip = digits.substr(0, std::min<size_t>(digits.size(), intLen));
        ip.append(static_cast<size_t>(std::max(0, intLen - static_cast<int>(digits.size()))), '0');
        fp = digits.size() > static_cast<size_t>(intLen) ? digits.substr(intLen) : std::string();
    } else {
        fp = std::string(static_cast<size_t>(-intLen), '0') + digits;
    }
    if (static_cast<int>(fp.size()) > ADecimals) fp.resize(ADecimals);
    fp.append(static_cast<size_t>(ADecimals - static_cast<int>(fp.size())), '0');
    if (ip.empty()) ip = "0";
    return ADecimals > 0 ? ip + "." + fp : ip;
}
} // namespace

int FloatToCharsDot(double AValue, char *ABuffer)
{
    auto put = [&](const char *AText) {
        const int n = static_cast<int>(std::strlen(AText));
        std::memcpy(ABuffer, AText, static_cast<size_t>(n));
        return n;
    };
    if (std::isnan(AValue)) return put("Nan");
    if (std::isinf(AValue)) return put(AValue > 0 ? "+Inf" : "-Inf");
    if (AValue == 0) return put("0");
    char buf[FloatCharsDotMax];
    auto r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::general, 15);
    // Near the largest double, 15 digits round up past it ("1.79769313486232E308" is no finite
    // double): there the shortest text that reads back as the value is written instead. Only
    // the few doubles above the largest 15-digit one below DBL_MAX need the check.
    double back = 0;
    if (std::fabs(AValue) > 1.79769313486231e308
        && std::from_chars(buf, r.ptr, back).ec == std::errc::result_out_of_range)
        r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::general);
    // "e+15" / "e-05" of to_chars become "E15" / "E-5".
    char *out = ABuffer;
    const char *p = buf;
    while (p < r.ptr && *p != 'e') *out++ = *p++;
    if (p < r.ptr) {
        *out++ = 'E';
        ++p;
        if (*p == '-') *out++ = *p++;
        else if (*p == '+') ++p;
        while (p + 1 < r.ptr && *p == '0') ++p;
        while (p < r.ptr) *out++ = *p++;
    }
    return static_cast<int>(out - ABuffer);
}

QString FloatToStrDot(double AValue)
{
    char buf[FloatCharsDotMax];
    return QString::fromLatin1(buf, FloatToCharsDot(AValue, buf));
}

namespace {
// A finite decimal text outside the range of a double (from_chars refuses it): one below the
// smallest subnormal reads as zero with its sign; one above the largest double only by the
// rounding of a 15-digit writer (older files hold "1.79769313486232E308") reads as the largest
// double; anything larger is refused.
bool OutOfRangeValue(const char *AText, size_t ALength, double &AValue)
{
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale) return false;
    const std::string s(AText, ALength);
    char *end = nullptr;
    const long double v = strtold_l(s.c_str(), &end, cLocale);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    const long double a = std::fabs(v);
    if (a <= static_cast<long double>(DBL_MAX)) {
        AValue = static_cast<double>(v);
        return true;
    }
    if (a < 1.797693134862325e308L) {
        AValue = std::copysign(DBL_MAX, static_cast<double>(v));
        return true;
    }
    return false;
}
} // namespace

bool TryStrToFloatDot(const QString &AText, double &AValue)
{
    const QByteArray b = TrimCtl(AText).toLatin1();
    if (b.isEmpty()) return false;
    const char *p = b.constData();
    const char *end = p + b.size();
    bool neg = false;
    if (*p == '+' || *p == '-') { neg = *p == '-'; ++p; }
    if (p == end || !(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.')) return false;
    double v = 0;
    auto r = std::from_chars(p, end, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
        if (!OutOfRangeValue(p, static_cast<size_t>(end - p), v)) return false;
    } else if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) {
        return false;
    }
    AValue = neg ? -v : v;
    return true;
}

double StrToFloatDotDef(const QString &AText, double ADefault)
{
    double v;
    return TryStrToFloatDot(AText, v) ? v : ADefault;
}

bool TryStrToInt(const QString &AText, int &AValue)
{
    const QByteArray b = TrimCtl(AText).toLatin1();
    if (b.isEmpty()) return false;
    const char *p = b.constData();
    const char *end = p + b.size();
    bool neg = false;
    if (*p == '+' || *p == '-') { neg = *p == '-'; ++p; }
    // from_chars takes a sign of its own: "--1" must not read as 1.
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p))) return false;
    long long v = 0;
    auto r = std::from_chars(p, end, v, 10);
    if (r.ec != std::errc() || r.ptr != end) return false;
    if (neg) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    AValue = static_cast<int>(v);
    return true;
}

int StrToIntDef(const QString &AText, int ADefault)
{
    int v;
    return TryStrToInt(AText, v) ? v : ADefault;
}

QChar ScreenDecimalSeparator()
{
    if (!g_screenSep.isNull()) return g_screenSep;
    const QString dp = QLocale::system().decimalPoint();
    return dp.isEmpty() ? QChar('.') : dp.at(0);
}

void SetScreenDecimalSeparator(QChar ASeparator) { g_screenSep = ASeparator; }

QString FormatFloatSep(const QString &APattern, double AValue, QChar ASeparator)
{
    // Pattern: integer part of '0'/'#', optionally '.' and a fractional part of '0'/'#'.
    const int dot = APattern.indexOf('.');
    const QString frac = dot < 0 ? QString() : APattern.mid(dot + 1);
    const int decimals = frac.size();
    int required = 0;
    for (int i = 0; i < frac.size(); ++i)
        if (frac[i] == '0') required = i + 1;
    if (std::isnan(AValue)) return QStringLiteral("NaN");
    if (std::isinf(AValue)) return AValue > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");

    bool neg = std::signbit(AValue);
    std::string s = RoundedFixed(std::fabs(AValue), decimals);
    std::string ip = s, fp;
    const auto p = s.find('.');
    if (p != std::string::npos) { ip = s.substr(0, p); fp = s.substr(p + 1); }
    while (static_cast<int>(fp.size()) > required && !fp.empty() && fp.back() == '0') fp.pop_back();
    // Integer digits demanded by leading zeros of the pattern ("00.#").
    const QString intPat = dot < 0 ? APattern : APattern.left(dot);
    const int minInt = static_cast<int>(intPat.count('0'));
    while (static_cast<int>(ip.size()) < minInt) ip.insert(0, "0");
    if (minInt == 0 && ip == "0") ip.clear();
    bool allZero = true;
    for (char c : ip + fp) if (c != '0') { allZero = false; break; }
    QString out = QString::fromLatin1(ip);
    if (!fp.empty()) { out += ASeparator; out += QString::fromLatin1(fp); }
    if (out.isEmpty()) out = QStringLiteral("0");
    if (neg && !allZero) out.prepend('-');
    return out;
}

QString FormatFloat(const QString &APattern, double AValue)
{
    return FormatFloatSep(APattern, AValue, ScreenDecimalSeparator());
}

QString FormatC(const char *AFormat, ...)
{
    // QCoreApplication sets the C library's locale from the environment, so a Russian
    // LC_NUMERIC would make vsnprintf write ','. Format under the "C" locale of this thread.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
    struct RestoreLocale {
        locale_t prev;
        ~RestoreLocale() { if (prev) uselocale(prev); }
    } restore{previous};
    va_list ap;
    va_start(ap, AFormat);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, AFormat, ap);
    va_end(ap);
    std::string s(n > 0 ? n : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), n + 1, AFormat, ap2);
    va_end(ap2);
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

static inline ushort LowerLatin(ushort c) { return (c >= 'A' && c <= 'Z') ? ushort(c + 32) : c; }

bool SameTextLatin(const QString &A, const QString &B)
{
    if (A.size() != B.size()) return false;
    const QChar *a = A.constData(), *b = B.constData();
    for (int i = 0, n = static_cast<int>(A.size()); i < n; ++i)
        if (LowerLatin(a[i].unicode()) != LowerLatin(b[i].unicode())) return false;
    return true;
}

int CompareTextLatin(const QString &A, const QString &B)
{
    const int n = static_cast<int>(std::min(A.size(), B.size()));
    for (int i = 0; i < n; ++i) {
        const ushort x = LowerLatin(A[i].unicode()), y = LowerLatin(B[i].unicode());
        if (x != y) return x < y ? -1 : 1;
    }
    if (A.size() == B.size()) return 0;
    return A.size() < B.size() ? -1 : 1;
}

QString LatinLower(const QString &A)
{
    QString r = A;
    for (QChar &c : r) c = QChar(LowerLatin(c.unicode()));
    return r;
}

QString LatinUpper(const QString &A)
{
    QString r = A;
    for (QChar &c : r)
        if (c.unicode() >= 'a' && c.unicode() <= 'z') c = QChar(ushort(c.unicode() - 32));
    return r;
}

QString TrimCtl(const QString &A)
{
    int b = 0, e = static_cast<int>(A.size());
    while (b < e && IsCtl(A[b])) ++b;
    while (e > b && IsCtl(A[e - 1])) --e;
    return A.mid(b, e - b);
}

int IndexOfLatin(const QStringList &AList, const QString &AName)
{
    for (int i = 0; i < AList.size(); ++i)
        if (SameTextLatin(AList[i], AName)) return i;
    return -1;
}

QString DropControlChars(const QString &A)
{
    auto bad = [&](qsizetype i) {
        const char16_t c = A[i].unicode();
        if (c < 0x20) return c != u'\t' && c != u'\n' && c != u'\r';
        if (c == 0xFFFE || c == 0xFFFF) return true;
        if (QChar::isHighSurrogate(c)) return i + 1 >= A.size() || !A[i + 1].isLowSurrogate();
        if (QChar::isLowSurrogate(c)) return i == 0 || !A[i - 1].isHighSurrogate();
        return false;
    };
    qsizetype i = 0;
    while (i < A.size() && !bad(i)) ++i;
    if (i == A.size()) return A;
    QString r = A.left(i);
    for (; i < A.size(); ++i)
        if (!bad(i)) r += A[i];
    return r;
}

QString CleanTypedText(const QString &A)
{
    return TrimCtl(DropControlChars(A));
}

QString CutUtf8(const QString &A, int AMaxBytes)
{
    const QByteArray u = A.toUtf8();
    if (u.size() <= AMaxBytes) return A;
    int n = AMaxBytes;
    // Step back over continuation bytes so the cut falls on a character boundary.
    while (n > 0 && (static_cast<unsigned char>(u[n]) & 0xC0) == 0x80) --n;
    return QString::fromUtf8(u.constData(), n);
}

QString HtmlEscape(const QString &A)
{
    QString r = A;
    r.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    r.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    r.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return r;
}
