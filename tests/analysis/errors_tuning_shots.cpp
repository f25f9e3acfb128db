// Renders the "Ошибки" and "Подбор настроек" tabs with sample plant data into the given
// directory (errors_tab.png, tuning_tab.png). Not a test; run by hand for the README.
#include "analysis/uPIDIdentify.h"
#include "errors_tuning_host.h"
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "tab_fixtures.h"
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// A fixed start time keeps the pictures the same on every run.
const TDateTime kStart = EncodeDateTime(2024, 3, 5, 8, 0, 0);

// Finds or creates the installation, then gives the tag's PV a hard range of 20..80 and an
// engineering range of 45..66 with escalation after 0.5 min, and gives its MV a freeze check (any
// change over 0 within 2 min) and a rate check of 600; the deviation check is absolute, 4 for 0.5.
TTagVariable *AddLoopTag(const QString &AInstallation, const QString &ATag)
{
    TInstallation *inst = CurrentProject->FindInstallation(AInstallation);
    if (!inst) inst = CurrentProject->NewInstallation(AInstallation);
    TTagVariable *v = inst->AddTagConfig(ATag)->Variable.get();
    TVarCheck pv = v->GetCheck(rolePV);
    pv.usevalid = true;
    pv.validh = 80;
    pv.validl = 20;
    pv.uselimit = true;
    pv.limitmax = 66;
    pv.limitmin = 45;
    pv.timelimit = 0.5;
    v->SetCheck(rolePV, pv);
    TVarCheck mv = v->GetCheck(roleMV);
    mv.usefreze = true;
    mv.mindev = 0;
    mv.timermindev = 2;
    mv.useaccel = true;
    mv.maxdev = 600;
    v->SetCheck(roleMV, mv);
    v->errdevpercent = false;
    v->SetErrDev(4);
    v->SetErrTime(0.5);
    return v;
}

// Stores a loop of an hour with a few disturbances chosen by ASeed.
void StoreLoop(const QString &ATag, int ASeed)
{
    // ASeed shifts where the disturbances fall, so the three stored loops differ.
    TLoopData d = MakeLoop(3600, kStart, 1.0, {50, 60, 55, 64}, 600 + 60 * ASeed, 1.0 + 0.1 * ASeed);
    for (int i = 0; i < d.PV.size(); ++i) {
        if (i >= 700 + 100 * ASeed && i < 760 + 100 * ASeed) d.PV[i] += 25;        // a hard-range run
        if (i >= 1900 && i < 1905 + ASeed) d.PV[i] += 10;                          // above the maximum
        // The loop with ASeed 1 gets no stuck output.
        if (i >= 2500 && i < 2680 && ASeed != 1) d.MV[i] = 42;                     // stuck output
        // A single sample, so a jump shows as one rate event.
        if (i == 3000 + 40 * ASeed) d.MV[i] += 15;                                  // a jump
    }
    for (int i = 0; i < d.PV.size(); ++i) {
        // Only the loop with ASeed 2 loses 30 samples, which leaves a gap between the stored
        // times.
        if (ASeed == 2 && i >= 3200 && i < 3230) continue;                         // lost samples
        HistoryDB->InsertSnapshot(ATag, d.Times[i], d.PV[i], d.SV[i], d.MV[i]);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, which reads it; a platform chosen by the caller is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Exits with 2 when no output directory is given.
    if (argc < 2) {
        std::fprintf(stderr, "usage: errors_tuning_shots <output directory>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The database lives in a temporary directory, so it is thrown away when the program ends.
    QTemporaryDir tmp;
    if (!HistoryDB->Open(tmp.filePath(QStringLiteral("shots.vreldata.db")))) return 1;

    AddLoopTag(QStringLiteral("Котельная №1"), QStringLiteral("TIC101"));
    AddLoopTag(QStringLiteral("Котельная №1"), QStringLiteral("PIC102"));
    AddLoopTag(QStringLiteral("Насосная ст. 2"), QStringLiteral("FIC201"));
    // LIC202 is configured but gets no stored data.
    AddLoopTag(QStringLiteral("Насосная ст. 2"), QStringLiteral("LIC202"));
    StoreLoop(QStringLiteral("TIC101"), 0);
    StoreLoop(QStringLiteral("PIC102"), 1);
    StoreLoop(QStringLiteral("FIC201"), 2);

    TErrorsTuningHost host;
    // The tag list is filled before the window is shown; errors are searched once it is visible.
    host.Errors->UpdateTagList();
    host.Show();
    host.Errors->FindErrors();
    host.Pages->setCurrentWidget(host.ErrorsSheet);
    // Lets pending layout and paint events run before grab() takes the picture.
    app.processEvents();
    const bool okErrors = host.Pages->grab().save(out.filePath(QStringLiteral("errors_tab.png")));

    // The tuning tab: a step of the setpoint on a noisy first-order plant under PI control.
    const int n = 900;
    QVector<double> svDev(n), y;
    // The setpoint deviation steps from 0 to 8 at sample 60.
    for (int i = 0; i < n; ++i) svDev[i] = i < 60 ? 0 : 8;
    // 1.2 and 0.03 are the same kp and ki set on TIC101 below.
    SimulateClosedLoop(svDev, n, y, 2.4, 85, 1.2, 0.03, 1.0);
    QVector<TDateTime> times;
    QVector<double> pv, sv;
    unsigned seed = 7;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16..30 of the seed scaled to 0..1, shifted by 0.5 and scaled by 0.3, give noise
        // within ±0.15; since the seed starts at 7, the noise repeats exactly on each run.
        const double noise = (double((seed >> 16) & 0x7FFF) / 32767.0 - 0.5) * 0.3;
        // TDateTime counts days, so i / 86400.0 steps the times by one second per sample.
        times << kStart + i / 86400.0;
        sv << 52 + svDev[i];
        pv << 52 + y[i] + noise;
    }
    host.AddSeries(QStringLiteral("TIC101.PV"), times, pv);
    host.AddSeries(QStringLiteral("TIC101.SV"), times, sv);
    host.AppConfig.WindowSize = 1000;
    host.CurrentTag = QStringLiteral("TIC101");
    // The result is dereferenced without a check; this works only because TIC101 was added above.
    TTagVariable *tic = CurrentProject->LocateTag(QStringLiteral("TIC101"))->Variable.get();
    tic->kp = 1.2;
    tic->ki = 0.03;
    host.Pages->setCurrentWidget(host.TuningSheet);
    host.Tuning->IdentifyClick();
    app.processEvents();
    const bool okTuning = host.Pages->grab().save(out.filePath(QStringLiteral("tuning_tab.png")));
    HistoryDB->Close();
    // Returns 0 only when both pictures were saved.
    return okErrors && okTuning ? 0 : 1;
}
