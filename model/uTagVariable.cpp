/*
 * Converts between loop roles and their text, and keeps the check settings of a loop within
 * bounds. A TTagVariable starts with one DefaultVarCheck per role. SetCheck and the error setters
 * refuse or clamp bad values. EffectiveErrDev turns a percentage into units by using the PV
 * series' active range.
 */
#include "model/uTagVariable.h"
#include "model/uTextUtils.h"

QString TagRoleText(TTagRole ARole)
{
    switch (ARole) {
    case roleSV: return QStringLiteral("SV");
    case roleMV: return QStringLiteral("MV");
    // Any value outside the three roles is written as "PV", which matches GetCheck falling back to
    // the PV check.
    default: return QStringLiteral("PV");
    }
}

TTagRole ParseTagRole(const QString &AText, TTagRole ADefault)
{
    if (SameTextLatin(AText, "PV")) return rolePV;
    if (SameTextLatin(AText, "SV")) return roleSV;
    if (SameTextLatin(AText, "MV")) return roleMV;
    return ADefault;
}

TVarCheck DefaultVarCheck(TTagRole ARole)
{
    TVarCheck c;
    const bool mv = ARole == roleMV;
    // With these defaults, LimitRangeActive is false for PV and SV, because limitmax (0) is not
    // above limitmin (10000). For MV it is 100 over 0, but only once uselimit is set.
    c.validh = mv ? 100 : 10000;
    c.validl = 0;
    c.limitmax = mv ? 100 : 0;
    c.limitmin = mv ? 0 : 10000;
    c.timelimit = 100;
    c.mindev = 0;
    c.timermindev = 10;
    c.maxdev = 0;
    return c;
}

bool ValidRangeActive(const TVarCheck &ACheck) { return ACheck.usevalid && ACheck.validh > ACheck.validl; }
bool LimitRangeActive(const TVarCheck &ACheck) { return ACheck.uselimit && ACheck.limitmax > ACheck.limitmin; }

TTagVariable::TTagVariable()
{
    for (int r = 0; r < TagRoleCount; ++r) checks[r] = DefaultVarCheck(static_cast<TTagRole>(r));
}

void TTagVariable::SetName(const QString &AName) { fname = CutUtf8(AName, 255); }

static bool ValidRole(TTagRole ARole) { return ARole >= rolePV && ARole <= roleMV; }

TVarCheck TTagVariable::GetCheck(TTagRole ARole) const
{
    // An out-of-range role reads the PV check instead of indexing past the array.
    return checks[ValidRole(ARole) ? ARole : rolePV];
}

void TTagVariable::SetCheck(TTagRole ARole, const TVarCheck &ACheck)
{
    if (!ValidRole(ARole)) return;
    TVarCheck c = ACheck;
    // "not below 0" also turns NaN into 0.
    auto clamp = [](double &v) { if (!(v >= 0)) v = 0; };
    clamp(c.timelimit);
    clamp(c.mindev);
    clamp(c.timermindev);
    clamp(c.maxdev);
    checks[ARole] = c;
}

void TTagVariable::SetErrDev(double AValue)
{
    // A negative value or NaN fails this test and leaves the old value in place. SetErrTime below
    // follows the same rule.
    if (AValue >= 0) ferrdev = AValue;
}

void TTagVariable::SetErrTime(double AValue)
{
    if (AValue >= 0) ferrtime = AValue;
}

double TTagVariable::EffectiveErrDev() const
{
    if (!errdevpercent) return ferrdev;
    const TVarCheck &pv = checks[rolePV];
    // The limit range wins over the valid range. For example, with uselimit set, limitmax 100,
    // limitmin 0 and ferrdev 5, the result is (100 − 0) · 5 / 100 = 5 units. When neither range is
    // active, the result is 0.
    if (LimitRangeActive(pv)) return (pv.limitmax - pv.limitmin) * ferrdev / 100;
    if (ValidRangeActive(pv)) return (pv.validh - pv.validl) * ferrdev / 100;
    return 0;
}
