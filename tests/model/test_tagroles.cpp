/*
 * Tests the role-name lookup helpers and the TTagVariable settings record: role names resolve by
 * key or alias, each role's check starts from fixed defaults, and setters clamp or refuse bad
 * numbers. The effective error deviation is checked against whichever PV range is switched on.
 */
#include "model/uTagRoles.h"
#include "model/uTagVariable.h"
#include <gtest/gtest.h>
#include <cmath>

TEST(Roles, FindRoleByKeyOrAlias)
{
    // Lookup trims tab and newline as well as blanks and ignores case, and unknown or blank names
    // give -1; "SV" and "ProcSV" both reach index 1.
    struct { const char *name; int index; } cases[] = {
        {" pv ", 0}, {"procmv", 2}, {"ProcSV", 1}, {"SV", 1}, {"Mod", 6}, {"MOD", 6}, {"Kp", 3}, {"kd", 5},
        {"", -1}, {"   ", -1}, {"PV2", -1}, {"\xD0\xA0V", -1},   // Cyrillic Р looks like P
        {"\tKI\n", 4},
    };
    for (const auto &c : cases) EXPECT_EQ(FindRole(QString::fromUtf8(c.name)), c.index) << c.name;
}

TEST(Roles, KeyAndProcessFlag)
{
    EXPECT_EQ(RoleKey(" sv"), "ProcSV");
    EXPECT_EQ(RoleKey("  Flow "), "Flow");
    EXPECT_EQ(RoleKey("mod"), "Mod");
    // "KP" and "Mod" resolve to roles but are not process roles; an unknown name also gives false.
    EXPECT_FALSE(IsProcessRole("KP"));
    EXPECT_FALSE(IsProcessRole("Mod"));
    EXPECT_TRUE(IsProcessRole("MV"));
    EXPECT_FALSE(IsProcessRole("xyz"));
    EXPECT_EQ(RoleTable.size(), 7u);
    EXPECT_STREQ(RoleTable[6].ValueHint, "aut\\man");
}

TEST(TagRole, TextAndParse)
{
    EXPECT_EQ(TagRoleText(roleSV), "SV");
    // An out-of-range role value falls back to the "PV" text.
    EXPECT_EQ(TagRoleText(static_cast<TTagRole>(7)), "PV");
    EXPECT_EQ(ParseTagRole("mv", rolePV), roleMV);
    EXPECT_EQ(ParseTagRole(" MV", roleSV), roleSV);   // no trimming
    EXPECT_EQ(ParseTagRole("XX", rolePV), rolePV);
}

TEST(TagVariable, Defaults)
{
    TTagVariable v;
    EXPECT_EQ(v.GetCheck(rolePV).validh, 10000);
    EXPECT_EQ(v.GetCheck(roleSV).validl, 0);
    EXPECT_EQ(v.GetCheck(roleMV).validh, 100);
    EXPECT_EQ(v.GetCheck(roleMV).limitmax, 100);
    EXPECT_EQ(v.GetCheck(rolePV).limitmin, 10000);
    for (int r = 0; r < 3; ++r) {
        const TVarCheck c = v.GetCheck(static_cast<TTagRole>(r));
        EXPECT_FALSE(c.usevalid || c.uselimit || c.usefreze || c.useaccel || c.varessential);
        EXPECT_EQ(c.wdaction, wdIgnore);
        EXPECT_EQ(c.timelimit, 100);
        EXPECT_EQ(c.timermindev, 10);
    }
    EXPECT_EQ(v.timed, 1);
    EXPECT_EQ(v.svdev, 1.0);
    EXPECT_EQ(v.timemon, 10.0);
    EXPECT_EQ(v.errtime(), 1.0);
    EXPECT_TRUE(v.errdevpercent);
    EXPECT_EQ(v.EffectiveErrDev(), 0);
}

TEST(TagVariable, EffectiveErrDevFollowsActiveRange)
{
    TTagVariable v;
    v.SetErrDev(5);
    TVarCheck pv = v.GetCheck(rolePV);
    pv.uselimit = true;
    pv.limitmin = 0;
    pv.limitmax = 200;
    v.SetCheck(rolePV, pv);
    // The limit range 0..200 spans 200, and 5 percent of 200 is 10.
    EXPECT_DOUBLE_EQ(v.EffectiveErrDev(), 10);
    pv.uselimit = false;
    pv.usevalid = true;
    v.SetCheck(rolePV, pv);
    // With the limit off and validity on, the 10000-wide default validity range is the base: 5
    // percent gives 500.
    EXPECT_DOUBLE_EQ(v.EffectiveErrDev(), 500);
    v.errdevpercent = false;
    EXPECT_DOUBLE_EQ(v.EffectiveErrDev(), 5);
}

TEST(TagVariable, SetCheckClampsTimesButKeepsBounds)
{
    TTagVariable v;
    TVarCheck c = v.GetCheck(roleSV);
    c.timelimit = -3;
    c.mindev = -1;
    c.maxdev = std::nan("");
    c.validl = 50;
    c.validh = 10;
    c.usevalid = true;
    v.SetCheck(roleSV, c);
    const TVarCheck s = v.GetCheck(roleSV);
    // Negative times and deviations, and a NaN, become 0; the inverted bounds 50 over 10 are
    // stored as given, and ValidRangeActive reports them inactive even with usevalid on.
    EXPECT_EQ(s.timelimit, 0);
    EXPECT_EQ(s.mindev, 0);
    EXPECT_EQ(s.maxdev, 0);
    EXPECT_EQ(s.validl, 50);
    EXPECT_EQ(s.validh, 10);
    EXPECT_FALSE(ValidRangeActive(s));
}

TEST(TagVariable, GuardedSetters)
{
    TTagVariable v;
    v.SetErrDev(2);
    // A negative or NaN deviation is ignored, so the earlier 2 stays; SetErrTime likewise ignores
    // -5 but accepts 0.
    v.SetErrDev(-1);
    v.SetErrDev(std::nan(""));
    EXPECT_EQ(v.errdev(), 2);
    v.SetErrTime(-5);
    EXPECT_EQ(v.errtime(), 1);
    v.SetErrTime(0);
    EXPECT_EQ(v.errtime(), 0);
}

TEST(TagVariable, NameIsCutTo255Bytes)
{
    TTagVariable v;
    v.SetName(QString(300, 'x'));
    EXPECT_EQ(v.name().toUtf8().size(), 255);
    v.SetName(QString(255, 'y'));
    EXPECT_EQ(v.name(), QString(255, 'y'));
    v.SetName(QString::fromUtf8("я").repeated(130));   // 260 bytes: the cut keeps whole letters
    // Each letter takes two bytes: 127 letters fill 254 bytes, and a 128th would need 256.
    EXPECT_EQ(v.name(), QString::fromUtf8("я").repeated(127));
}

TEST(TagVariable, PvRangeAccessorsWritePvCheckOnly)
{
    TTagVariable v;
    // These setters write the PV check only; SV keeps its default validh.
    v.SetValidH(500);
    v.SetLimitMin(-5);
    EXPECT_EQ(v.GetCheck(rolePV).validh, 500);
    EXPECT_EQ(v.GetCheck(rolePV).limitmin, -5);
    EXPECT_EQ(v.GetCheck(roleSV).validh, 10000);
}
