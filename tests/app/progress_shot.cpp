// Renders the main window during a long "Ошибки" search, its progress dialog over it, into
// the given PNG file. Not a test; run by hand under Xvfb for the README.
#include "analysis/uErrorsController.h"
#include "app/desktop.h"
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "tests/history_fill.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"
#include "ui/uTreeController.h"
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: progress_shot <output PNG>\n");
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir tmp;
    TfMain window(tmp.path());
    window.resize(1380, 860);
    const QString db = HistoryDB->DbFileName();

    // Six loops of four days of one-second samples each.
    const struct {
        const char *Installation, *Tag;
    } loops[] = {{"Котельная №1", "TIC101"}, {"Котельная №1", "PIC102"}, {"Котельная №1", "FIC103"},
                 {"Насосная ст. 2", "FIC201"}, {"Насосная ст. 2", "LIC202"}, {"Насосная ст. 2", "PIC203"}};
    constexpr int kRows = 4 * 86400;
    int seed = 0;
    for (const auto &l : loops) {
        const QString inst = QString::fromUtf8(l.Installation);
        TInstallation *i = CurrentProject->FindInstallation(inst);
        if (!i) i = CurrentProject->NewInstallation(inst);
        TTagVariable *v = i->AddTagConfig(QString::fromUtf8(l.Tag))->Variable.get();
        TVarCheck pv = v->GetCheck(rolePV);
        pv.usevalid = true;
        pv.validh = 80;
        pv.validl = 20;
        v->SetCheck(rolePV, pv);
        ++seed;
        if (!FillHistory(db, v->name(), EncodeDateTime(2026, 12, 12), kRows, [seed](int k) {
                TFillRow r;
                r.SV = 50 + 5 * ((k / 3600) % 2);
                r.PV = r.SV + 2 * std::sin(k / (60.0 + seed));
                r.MV = 40 + 10 * std::sin(k / 900.0);
                if (k % 20000 == 5000 * seed % 20000) r.PV = 95;
                return r;
            }))
            return 1;
    }
    window.TreeCtrl->RebuildTree();
    // "Будет прочитано около … точек": go on.
    SetPromptHandler([](const TPromptRequest &) {
        TPromptAnswer a;
        a.Button = QMessageBox::Yes;
        return a;
    });
    window.Pages->setCurrentWidget(window.ErrorsSheet);
    window.show();
    for (int i = 0; i < 5; ++i) app.processEvents();

    bool saved = false;
    int shownUpdates = 0;
    // Frequent updates, so that one falls in the third loop's read.
    TProgress::Timing.TurnMs = 20;
    TProgress::SetUpdateHook([&](TProgress &AProgress) {
        // A few updates after the dialog came up, so that it is painted.
        if (saved || !AProgress.Shown() || ++shownUpdates < 4) return;
        for (int i = 0; i < 5; ++i) app.processEvents();
        saved = QGuiApplication::primaryScreen()->grabWindow(0).copy(window.frameGeometry()).save(out);
        AProgress.Cancel();
    });
    window.ErrorsCtrl->FindErrors();
    TProgress::SetUpdateHook({});
    return saved ? 0 : 1;
}
