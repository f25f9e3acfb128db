// Renders docs/open_question.png into the directory given: the question "Открыть" asks over
// the main window while the project holds an installation with a loop added and not saved
// (run by hand under Xvfb: env -u LC_ALL LANG=ru_RU.UTF-8 xvfb-run -a -s "-screen 0 1400x900x24"
// open_question_shot docs). "Нет" is clicked: the project stays as it was.
#include "shot_window.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "ui/uTreeController.h"
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cmath>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!UseRussianDesktop()) return 1;
    SetScreenDecimalSeparator(QLatin1Char(','));
    const QString out = ShotFile(argc, argv, QStringLiteral("open_question.png"));

    QTemporaryDir tmp;
    TProjectData p;
    p.NewInstallation(QStringLiteral("Котельная 1"))->AddTagConfig(QStringLiteral("TIC101"));
    p.Config.WindowSize = 1;
    p.Config.WindowUnit = QStringLiteral("часов");
    const QString file = QDir(tmp.path()).filePath(QStringLiteral("Котельная 1.mrx"));
    p.SaveToFile(file);
    {
        // An hour of a loop with two setpoint steps, one sample every 2 s.
        TVrelDatabase db;
        db.Open(TfMain::ProjectDBPath(file));
        const TDateTime t0 = NowDateTime() - 1.0 / 24;
        double pv = 300, mv = 50;
        for (int i = 0; i < 1800; ++i) {
            const double sv = i < 600 ? 300 : i < 1200 ? 320 : 310;
            pv += (sv - pv) * 0.02 + 0.4 * std::sin(i * 0.11);
            mv += 0.005 * (sv - pv);
            db.InsertSnapshot(QStringLiteral("TIC101"), t0 + i * 2 / 86400.0, pv, sv, mv);
        }
        db.Close();
    }

    TfMain w(tmp.path());
    ShowWithProject(w, file, QSize(1100, 700));
    // The unsaved change: a second loop, in the tree but not in the file.
    CurrentProject->Installations[0]->AddTagConfig(QStringLiteral("FIC102"));
    w.TreeCtrl->RebuildTree();
    w.TreeView2->expandAll();
    // The loop's trend, its three series ticked.
    w.View.CurrentTag = QStringLiteral("TIC101");
    w.View.SelectedVars = QStringList{"TIC101.PV", "TIC101.SV", "TIC101.MV"};
    w.View.SeparateCharts = false;
    w.MarkAllTabsDirty();
    QTest::qWait(300);
    SetPromptHandler(nullptr);   // the real message box from here on

    bool saved = false;
    ShootMessageBoxThenSayNo(app, w, out, saved);
    w.OpenProject();
    if (!saved || CurrentProject->Installations[0]->TagConfigs.size() != 2) return 1;
    std::printf("%s\n", qPrintable(out));
    return 0;
}
