#pragma once
// The tab screenshots' one loop: TIC1's series in the host, an hour's window, its three
// variables selected, the host shown at the screenshots' size.
#include "tab_fixtures.h"
#include "tabs_host.h"
#include <QLabel>
#include <QTabWidget>

inline void ShowOneLoop(TTabsHost &AHost, const TLoopData &ALoop)
{
    AHost.AddSeries(QStringLiteral("TIC1.PV"), ALoop.Times, ALoop.PV);
    AHost.AddSeries(QStringLiteral("TIC1.SV"), ALoop.Times, ALoop.SV);
    AHost.AddSeries(QStringLiteral("TIC1.MV"), ALoop.Times, ALoop.MV);
    AHost.AppConfig.WindowSize = 60;
    AHost.AppConfig.WindowUnit = QStringLiteral("минут");
    AHost.SelectedVars = {QStringLiteral("TIC1.PV"), QStringLiteral("TIC1.SV"), QStringLiteral("TIC1.MV")};
    AHost.CurrentTag = QStringLiteral("TIC1");
    AHost.StatusLabel->show();
    AHost.Pages->resize(1400, 960);
    AHost.Show();
}
