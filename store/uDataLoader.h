#pragma once
// Tolerant reading of dates and times typed by the user. The in-memory series records
// live with the shared view state and are reached through this module too.
#include "model/uAppState.h"
#include "model/uDateUtils.h"
#include <QString>

class TDataLoader {
public:
    TDataLoader() = delete;
    // 0 (1899-12-30 00:00) when the text cannot be read.
    static TDateTime ParseDateTime(const QString &AText);
    static TDateTime ParseDateTimeFmt(const QString &AText, const QString &APreferred);
    static int ExpandYear(int AYear);
};
