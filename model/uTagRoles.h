#pragma once
#include <QString>
#include <array>

enum TRoleValueKind { rvkReal, rvkString };

struct TRoleInfo {
    const char *Key;
    const char *Short;
    const char *Description;
    TRoleValueKind ValueKind;
    const char *ValueHint;
    bool IsProcess;
};

extern const std::array<TRoleInfo, 7> RoleTable;

// Index 0..6 of the role named by a key or a short alias, -1 when none.
int FindRole(const QString &AName);
// Canonical key of the role ("PV" gives "ProcPV"); the trimmed input when no role matches.
QString RoleKey(const QString &AName);
bool IsProcessRole(const QString &AName);
