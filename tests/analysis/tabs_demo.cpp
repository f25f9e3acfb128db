// Shows the analysis tabs in their host window with two loops of sample data; with an output
// directory as argument it renders each tab offscreen into PNG files there instead.
#include "analysis/uStatisticsController.h"
#include "shot_loop.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPixmap>
#include <exception>
#include "analysis/uAnalysisController.h"

namespace {

// Replots every QCustomPlot under the tab widget, then processes pending events, so a grab made
// next sees the finished drawing and layout.
void Settle(TTabsHost &AHost)
{
    for (QCustomPlot *c : AHost.Pages->findChildren<QCustomPlot *>()) c->replot();
    QApplication::processEvents();
}

bool Save(TTabsHost &AHost, const QString &ADir, const QString &AName)
{
    Settle(AHost);
    const QString path = QDir(ADir).filePath(AName);
    // Grabs the whole tab widget as it shows now, so whichever tab is current decides what the
    // file holds.
    const bool ok = AHost.Pages->grab().save(path);
    // Logs each file; a false result also makes main exit with 1 through its ok chain.
    qInfo("%s %s", qPrintable(path), ok ? "saved" : "NOT saved");
    return ok;
}

// "Обзор" trend of a loop whose acquisition stopped for eight minutes: the lines break there.
bool SaveGapShot(const QString &ADir, TDateTime AStart)
{
    // A host of its own, so cutting samples here leaves the main host's series untouched.
    TTabsHost host;
    const TLoopData tic = MakeLoop(3600, AStart, 1.0, {50, 62, 56, 68, 58, 52}, 600, 1.0);
    TLoopData kept;
    for (int i = 0; i < tic.Times.size(); ++i) {
        // Skips samples 2700 to 3179: 480 one-second samples, the eight minutes with no data.
        if (i >= 2700 && i < 3180) continue;
        kept.Times << tic.Times[i];
        kept.PV << tic.PV[i];
        kept.SV << tic.SV[i];
        kept.MV << tic.MV[i];
    }
    ShowOneLoop(host, kept);
    // Item 0 is "Совмещенный", the combined trend layout.
    host.LayoutCombo->setCurrentIndex(0);
    return Save(host, ADir, QStringLiteral("tab_overview_gap.png"));
}

} // namespace

// With no argument the demo runs interactively; with a directory it writes the PNG files there and
// returns 0 only if every save succeeded.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TTabsHost host;
    // A fixed start keeps the rendered time axis the same on every run.
    const TDateTime start = EncodeDateTime(2024, 3, 5, 9, 0, 0);
    // 3600 one-second samples (an hour) with SV held 600 samples per level, so each of the six
    // levels appears once.
    const TLoopData tic = MakeLoop(3600, start, 1.0, {50, 62, 56, 68, 58, 52}, 600, 1.0);
    host.AddSeries(QStringLiteral("TIC1.PV"), tic.Times, tic.PV);
    host.AddSeries(QStringLiteral("TIC1.SV"), tic.Times, tic.SV);
    host.AddSeries(QStringLiteral("TIC1.MV"), tic.Times, tic.MV);
    // Four levels held 900 samples each, again one pass; the gain of 0.6 only scales the MV
    // output.
    const TLoopData fic = MakeLoop(3600, start, 1.0, {20, 24, 22, 26}, 900, 0.6);
    host.AddSeries(QStringLiteral("FIC2.PV"), fic.Times, fic.PV);
    host.AddSeries(QStringLiteral("FIC2.SV"), fic.Times, fic.SV);
    host.AddSeries(QStringLiteral("FIC2.MV"), fic.Times, fic.MV);
    host.AppConfig.WindowSize = 60;
    host.AppConfig.WindowUnit = QStringLiteral("минут");
    // FIC2.MV is deliberately left out of the selection.
    host.SelectedVars = {QStringLiteral("TIC1.PV"), QStringLiteral("TIC1.SV"), QStringLiteral("TIC1.MV"),
                         QStringLiteral("FIC2.PV"), QStringLiteral("FIC2.SV")};
    host.CurrentTag = QStringLiteral("TIC1");
    host.StatusLabel->show();
    host.Pages->resize(1400, 960);
    host.Show();

    if (argc < 2) {
        host.Overview->Refresh();
        // Indices follow the addTab order in TTabsHost: 0 "Обзор", 1 "Анализ", 2 "Статистика".
        QObject::connect(host.Pages, &QTabWidget::currentChanged, [&host](int AIndex) {
            // The window catches what a redraw raises: nothing may leave a slot.
            try {
                if (AIndex == 0) host.Overview->Refresh();
                if (AIndex == 2) host.Statistics->Refresh();
                if (AIndex == 1) host.Analysis->Refresh();
            } catch (const std::exception &e) {
                qWarning("redraw failed: %s", e.what());
            } catch (...) {
                qWarning("redraw failed");
            }
        });
        return app.exec();
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    bool ok = true;

    host.Overview->Refresh();   // separate charts of the selected loop
    ok &= Save(host, dir, QStringLiteral("tab_overview_separate.png"));
    // The combo's currentIndexChanged signal calls LayoutComboChange, so this alone redraws the
    // overview.
    host.LayoutCombo->setCurrentIndex(0);
    ok &= Save(host, dir, QStringLiteral("tab_overview_trend.png"));
    host.Overview->PhaseButtonClick();
    ok &= Save(host, dir, QStringLiteral("tab_overview_phase.png"));
    // Returns the main host to trend mode after the phase shot.
    host.Overview->TrendButtonClick();
    ok &= SaveGapShot(dir, start);

    // No currentChanged handler is connected in this branch, so each tab is refreshed by hand
    // after switching.
    host.Pages->setCurrentIndex(2);
    host.Statistics->Refresh();
    ok &= Save(host, dir, QStringLiteral("tab_statistics.png"));
    // The controllers read GeneralMode through the isGeneral lambda, so UpdateView alone is enough
    // to redraw the general view.
    host.GeneralMode = true;
    host.Statistics->UpdateView();
    ok &= Save(host, dir, QStringLiteral("tab_statistics_general.png"));
    host.GeneralMode = false;

    host.Pages->setCurrentIndex(1);
    host.Analysis->Refresh();
    ok &= Save(host, dir, QStringLiteral("tab_analysis.png"));
    host.GeneralMode = true;
    // In the general view item 1 lists the PV rows, as the tab tests show.
    host.Analysis->SeriesCombo->setCurrentIndex(1);
    host.Analysis->Refresh();
    ok &= Save(host, dir, QStringLiteral("tab_analysis_general.png"));
    return ok ? 0 : 1;
}
