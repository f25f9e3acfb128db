// Renders "Обзор" of a loop whose PV, SV and MV reach values far past the charts' axes
// (±1e260 for a stretch, a spike of the largest double): the object's rows, then the
// combined trend. Run under Xvfb with the output directory as argument.
#include "shot_loop.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPixmap>
#include <cfloat>

namespace {

bool Save(TTabsHost &AHost, const QString &ADir, const QString &AName)
{
    for (QCustomPlot *c : AHost.Pages->findChildren<QCustomPlot *>()) c->replot();
    QApplication::processEvents();
    const QString path = QDir(ADir).filePath(AName);
    const bool ok = AHost.Pages->grab().save(path);
    qInfo("%s %s", qPrintable(path), ok ? "saved" : "NOT saved");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: far_values_shot DIR");
        return 2;
    }
    TTabsHost host;
    const TDateTime start = EncodeDateTime(2024, 3, 5, 9, 0, 0);
    TLoopData tic = MakeLoop(3600, start, 1.0, {50, 62, 56, 68, 58, 52}, 600, 1.0);
    // A stretch of ten minutes at ±1e260 and one sample at the largest double.
    for (int i = 2000; i < 2600; ++i) {
        tic.SV[i] = 1e260;
        tic.PV[i] = -1e260;
        tic.MV[i] = i % 2 ? 1e260 : -1e260;
    }
    tic.PV[3000] = DBL_MAX;
    tic.SV[3200] = -DBL_MAX;
    ShowOneLoop(host, tic);

    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    bool ok = true;
    host.Overview->Refresh();
    ok &= Save(host, dir, QStringLiteral("tab_overview_far_values.png"));
    host.LayoutCombo->setCurrentIndex(0);
    ok &= Save(host, dir, QStringLiteral("tab_overview_far_values_trend.png"));
    return ok ? 0 : 1;
}
