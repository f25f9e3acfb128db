#pragma once
// A small stand-in for the main window around the "Ошибки" and "Подбор настроек" tabs: it
// owns the state the tabs reach through TAppState and records what their callbacks get.
// Used by the tests and the screenshots.
#include "analysis/uErrorsController.h"
#include "analysis/uTuningTab.h"
#include "model/uMainWindowState.h"
#include <QStringList>
#include <QTabWidget>
#include <memory>

class TErrorsTuningHost : public TMainWindowState {
public:
    TErrorsTuningHost();
    ~TErrorsTuningHost();

    // What the callbacks received.
    QStringList InfoLog, WarningLog, ErrorLog;
    struct TNavCall {
        QString Tag;
        TDateTime From, To;
    };
    QVector<TNavCall> NavCalls;
    QVector<QCustomPlot *> ChartsWithTools;

    QTabWidget *Pages = nullptr;
    QWidget *ErrorsSheet = nullptr;
    QWidget *TuningSheet = nullptr;
    std::unique_ptr<TErrorsController> Errors;
    std::unique_ptr<TTuningTab> Tuning;

    void Show() { Pages->show(); }
};

// The events DetectEvents finds in the rows LoadRange hands back for ATagName, the rows split
// into four new arrays as the tab once loaded them; returns the number of rows.
int LoadedRowsEvents(const QString &ATagName, TDateTime AFrom, TDateTime ATo, const TTagVariable *AVar,
                     TPIDEventArray &AEvents);
