// Renders the main window with a small project and its stored history into the directory
// given, then the same window at 800x560 (run by hand under a real X server: xvfb-run -a
// desktop_shots docs).
#include "shot_window.h"
#include "app/desktop.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "ui/uPrompt.h"
#include "ui/uTreeController.h"
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>

namespace {

// Two loops with a few setpoint steps, one sample every 2 s over four hours.
QString MakeProject(const QDir &ADir)
{
    TProjectData p;
    TInstallation *inst = p.NewInstallation("Котельная 1");
    for (const char *name : {"FIC101", "TIC102"}) {
        TTagConfig *t = inst->AddTagConfig(name);
        t->Variable->comment = QString::fromUtf8(name[0] == 'F' ? "Расход питательной воды" : "Температура пара");
        t->Binding.OpcPV = QStringLiteral("ns=2;s=%1.PV").arg(name);
        t->Binding.OpcSV = QStringLiteral("ns=2;s=%1.SV").arg(name);
        t->Binding.OpcMV = QStringLiteral("ns=2;s=%1.MV").arg(name);
    }
    p.NewInstallation("Котельная 2")->AddTagConfig("PIC201");
    p.Config.WindowSize = 3;
    p.Config.WindowUnit = QStringLiteral("часов");
    const QString file = ADir.filePath("boiler.mrx");
    p.SaveToFile(file);
    TVrelDatabase db;
    db.Open(TfMain::ProjectDBPath(file));
    const TDateTime t0 = NowDateTime() - 4.0 / 24;
    const int n = 4 * 1800;
    double pv1 = 40, pv2 = 300, mv1 = 35, mv2 = 50;
    for (int i = 0; i < n; ++i) {
        const TDateTime t = t0 + i * 2 / 86400.0;
        const double sv1 = i < n / 3 ? 40 : i < 2 * n / 3 ? 48 : 44;
        const double sv2 = i < n / 2 ? 300 : 320;
        pv1 += (sv1 - pv1) * 0.02 + 0.15 * std::sin(i * 0.37);
        pv2 += (sv2 - pv2) * 0.01 + 0.4 * std::sin(i * 0.11);
        mv1 += 0.01 * (sv1 - pv1);
        mv2 += 0.005 * (sv2 - pv2);
        db.InsertSnapshot("FIC101", t, pv1, sv1, mv1);
        db.InsertSnapshot("TIC102", t, pv2, sv2, mv2);
    }
    db.Close();
    return file;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    UseRussianLocale();
    SetScreenDecimalSeparator(QLatin1Char(','));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QTemporaryDir tmp;
    const QString file = MakeProject(QDir(tmp.path()));

    TfMain w(tmp.path());
    ShowWithProject(w, file, QSize(1600, 1000));
    // The first loop is shown, its three series ticked.
    w.View.CurrentTag = QStringLiteral("FIC101");
    w.View.SelectedVars = QStringList{"FIC101.PV", "FIC101.SV", "FIC101.MV"};
    w.View.SeparateCharts = false;
    w.TreeView2->expandAll();
    w.MarkAllTabsDirty();
    QTest::qWait(500);
    w.grab().save(QDir(out).filePath("main_window.png"));
    std::printf("%s\n", qPrintable(QDir(out).filePath("main_window.png")));
    // At 800x560 the header band scrolls sideways: at its start, and scrolled to its end.
    w.resize(800, 560);
    QTest::qWait(500);
    for (const char *name : {"main_window_800x560.png", "main_window_800x560_scrolled.png"}) {
        w.grab().save(QDir(out).filePath(name));
        std::printf("%s\n", qPrintable(QDir(out).filePath(name)));
        w.HeaderScroll->horizontalScrollBar()->setValue(w.HeaderScroll->horizontalScrollBar()->maximum());
        QTest::qWait(300);
    }
    SetPromptHandler(nullptr);
    return 0;
}
