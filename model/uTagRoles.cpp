/*
 * Looks up the roles of RoleTable by name. FindRole is the single matcher: it trims the name,
 * turns the short aliases PV, SV and MV into their Proc keys, and compares case-insensitively for
 * Latin letters only. RoleKey and IsProcessRole both answer through FindRole's index.
 */
#include "model/uTagRoles.h"
#include "model/uTextUtils.h"

const std::array<TRoleInfo, 7> RoleTable = {{
    {"ProcPV", "PV", "Измеренное значение тега PV из внешнего источника (РСУ)", rvkReal, "", true},
    {"ProcSV", "SV", "Измеренное значение тега SV из внешнего источника (РСУ)", rvkReal, "", true},
    {"ProcMV", "MV", "Измеренное значение тега MV из внешнего источника (РСУ)", rvkReal, "", true},
    {"KP", "KP", "Измеренное значение КП настройки ПИД-регулятора из внешнего источника (РСУ)", rvkReal, "", false},
    {"KI", "KI", "Измеренное значение КИ настройки ПИД-регулятора из внешнего источника (РСУ)", rvkReal, "", false},
    {"KD", "KD", "Измеренное значение КД настройки ПИД-регулятора из внешнего источника (РСУ)", rvkReal, "", false},
    {"Mod", "Mod", "Режим ПИД-регулятора из внешнего источника (РСУ)", rvkString, "aut\\man", false},
}};

int FindRole(const QString &AName)
{
    QString n = TrimCtl(AName);
    if (n.isEmpty()) return -1;
    // Only the three process aliases are rewritten, so "KP" or "Mod" match because their Short
    // text equals their Key. For example, " pv " trims to "pv", becomes "ProcPV" and gives 0.
    if (SameTextLatin(n, "PV")) n = "ProcPV";
    else if (SameTextLatin(n, "SV")) n = "ProcSV";
    else if (SameTextLatin(n, "MV")) n = "ProcMV";
    for (int i = 0; i < static_cast<int>(RoleTable.size()); ++i)
        if (SameTextLatin(n, QString::fromUtf8(RoleTable[i].Key))) return i;
    return -1;
}

QString RoleKey(const QString &AName)
{
    const int i = FindRole(AName);
    return i >= 0 ? QString::fromUtf8(RoleTable[i].Key) : TrimCtl(AName);
}

bool IsProcessRole(const QString &AName)
{
    const int i = FindRole(AName);
    // This tests the index, not the IsProcess field; indices 0 to 2 are the three Proc rows.
    return i >= 0 && i <= 2;
}
