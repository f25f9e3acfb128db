/*
 * Holds the settings of one control loop: a TVarCheck for each of the three series, the PID
 * settings, and the error deviation and time. The checks are stored in an array indexed by
 * TTagRole. GetCheck and SetCheck reach any series, while the ValidH/ValidL/LimitMax/LimitMin
 * accessors reach only the PV series. The error deviation is read in units through
 * EffectiveErrDev, which uses errdevpercent and the PV ranges.
 */
#pragma once
#include "model/uTagConst.h"
#include <QString>
#include <array>
#include <cstdint>

// Check settings of one series.
struct TVarCheck {
    // The use flags switch the checks on. A range also counts only when its high end is above its
    // low end (ValidRangeActive, LimitRangeActive).
    bool usevalid = false;
    bool uselimit = false;
    bool usefreze = false;
    bool useaccel = false;
    double validh = 0;
    double validl = 0;
    double limitmax = 0;
    double limitmin = 0;
    double timelimit = 0;     // minutes
    double mindev = 0;
    double timermindev = 0;   // minutes
    double maxdev = 0;        // units per minute
    bool varessential = false;
    // Only stored and carried along; no code here reads it.
    TWDAction wdaction = wdIgnore;
};

QString TagRoleText(TTagRole ARole);
TTagRole ParseTagRole(const QString &AText, TTagRole ADefault);
TVarCheck DefaultVarCheck(TTagRole ARole);
bool ValidRangeActive(const TVarCheck &ACheck);
bool LimitRangeActive(const TVarCheck &ACheck);

// Settings of one control loop, owned by its TTagConfig.
class TTagVariable {
public:
    // Fills each of the three checks with DefaultVarCheck of its role, so MV starts with a range
    // of 0 to 100 and PV and SV with 10000.
    TTagVariable();
    virtual ~TTagVariable() = default;

    const QString &name() const { return fname; }
    void SetName(const QString &AName);   // cut to 255 bytes of UTF-8

    // Returns a copy, so a change takes effect only through SetCheck, which also clamps it.
    TVarCheck GetCheck(TTagRole ARole) const;
    void SetCheck(TTagRole ARole, const TVarCheck &ACheck);

    // These four act on the PV check only and write without clamping, unlike SetCheck.
    double GetValidH() const { return checks[rolePV].validh; }
    void SetValidH(double AValue) { checks[rolePV].validh = AValue; }
    double GetValidL() const { return checks[rolePV].validl; }
    void SetValidL(double AValue) { checks[rolePV].validl = AValue; }
    double GetLimitMax() const { return checks[rolePV].limitmax; }
    void SetLimitMax(double AValue) { checks[rolePV].limitmax = AValue; }
    double GetLimitMin() const { return checks[rolePV].limitmin; }
    void SetLimitMin(double AValue) { checks[rolePV].limitmin = AValue; }

    double errdev() const { return ferrdev; }
    double errtime() const { return ferrtime; }
    void SetErrDev(double AValue);
    void SetErrTime(double AValue);
    // Returns ferrdev as is when errdevpercent is false; otherwise it is a percentage of the PV
    // limit or valid range.
    double EffectiveErrDev() const;

    QString comment;
    double kp = 0, ki = 0, kd = 0;
    uint8_t timed = 1;          // sampling period, s
    double svdev = 1.0;
    double timemon = 10.0;      // minutes
    // True makes ferrdev a percentage of the PV range instead of an absolute deviation.
    bool errdevpercent = true;

private:
    QString fname;
    // Indexed by TTagRole, from rolePV (0) to roleMV (2).
    std::array<TVarCheck, TagRoleCount> checks;
    // Kept at zero or above: SetErrDev ignores negative values and NaN.
    double ferrdev = 0;
    double ferrtime = 1.0;      // minutes
};
