/*
 * Builds a tab widget with the errors and tuning tabs on it, hands each tab callback a lambda that
 * records into the host's lists, and tears everything down in an order that stops the tabs' code
 * from running on parts already gone.
 */
#include "errors_tuning_host.h"
#include "analysis/uErrorDetect.h"
#include "store/uDatabase.h"

TErrorsTuningHost::TErrorsTuningHost()
{
    Pages = new QTabWidget;
    Pages->resize(1280, 760);
    ErrorsSheet = new QWidget;
    TuningSheet = new QWidget;
    Pages->addTab(ErrorsSheet, QStringLiteral("Ошибки"));
    Pages->addTab(TuningSheet, QStringLiteral("Подбор настроек"));

    // The three log callbacks append to InfoLog, WarningLog and ErrorLog, and navigation requests
    // are kept in NavCalls so tests can check them.
    Errors = std::make_unique<TErrorsController>(
        Pages, ErrorsSheet, &State, [this](const QString &m) { InfoLog << m; },
        [this](const QString &m) { WarningLog << m; }, [this](const QString &m) { ErrorLog << m; },
        [this](const QString &ATag, TDateTime AFrom, TDateTime ATo) { NavCalls.append({ATag, AFrom, ATo}); });
    Errors->BuildUI();

    Tuning = std::make_unique<TTuningTab>(Pages, TuningSheet, &State,
                                          [this](QCustomPlot *AChart) { ChartsWithTools.append(AChart); });
    Tuning->BuildTuningTab();
    // The window refreshes the tuning tab whenever it is shown.
    QObject::connect(Pages, &QTabWidget::currentChanged, [this](int AIndex) {
        // Compares the page itself, not its index, so the order of addTab does not matter here.
        if (Pages->widget(AIndex) == TuningSheet) Tuning->RefreshTuningTab();
    });
}

TErrorsTuningHost::~TErrorsTuningHost()
{
    // Goes first because the currentChanged lambda dereferences Tuning, which is reset on the next
    // line.
    QObject::disconnect(Pages, nullptr, nullptr, nullptr);
    Tuning.reset();
    // Both controllers go before Pages, since each was given Pages and its sheet.
    Errors.reset();
    delete Pages;
}

int LoadedRowsEvents(const QString &ATagName, TDateTime AFrom, TDateTime ATo, const TTagVariable *AVar,
                     TPIDEventArray &AEvents)
{
    TDBSnapshotArray rows;
    // Only the first n rows are read below, so n must not exceed what LoadRange put in rows.
    const int n = HistoryDB->LoadRange(ATagName, AFrom, ATo, rows);
    QVector<TDateTime> t(n);
    QVector<double> pv(n), sv(n), mv(n);
    for (int i = 0; i < n; ++i) {
        t[i] = rows[i].Time;
        pv[i] = rows[i].PV;
        sv[i] = rows[i].SV;
        mv[i] = rows[i].MV;
    }
    // A minimum duration of 0 keeps every run, so only each check's own time settings filter
    // events.
    DetectEvents(AEvents, t, pv, sv, 0, mv, n, AVar);
    return n;
}
