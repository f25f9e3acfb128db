#pragma once
// The "Ошибки" tab: ticked control loops are read back from the history store, their events
// are detected and listed in one grid, filtered by level and type; a double click asks the
// main window to show that stretch of history.
#include "analysis/uErrorDetect.h"
#include "model/uAppState.h"
#include <QString>
#include <QVector>
#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QWidget;
class TTagConfig;
class TVrelDatabase;

using TErrLogProc = std::function<void(const QString &AMessage)>;
// Show the stored history of a tag between two date-times.
using TErrNavProc = std::function<void(const QString &ATagName, TDateTime AFrom, TDateTime ATo)>;

struct TErrRow {
    QString TagName;
    QString InstallationName;
    TPIDEvent Event;
};
using TErrRowArray = QVector<TErrRow>;

class TErrorsController {
public:
    TErrorsController(QWidget *AOwner, QWidget *AParent, TAppState *AAppState, TErrLogProc AOnLogInfo,
                      TErrLogProc AOnLogWarning, TErrLogProc AOnLogError, TErrNavProc AOnNavigate);

    void BuildUI();
    void UpdateTagList();

    // Handlers of the tab's own controls; nothing they meet leaves them.
    void FindErrors();
    void ApplyFilter();
    void NavigateToEvent();
    void CheckAll(bool AChecked);
    // Another project: no rows, the first summary text and an empty list of loops (the next
    // refill ticks every loop of the new project).
    void Reset();

    // Search interval: the active interval when usable, else 1900-01-01 to a year from now.
    void GetCheckInterval(TDateTime &AFrom, TDateTime &ATo) const;
    // Appends the events of one loop to AllRows; the number of events. AExpectedRows (the
    // loop's CountTagRange, when known) sizes the loaded columns once.
    int ScanTag(const QString &AInstallationName, const TTagConfig *ATag, TDateTime AFrom, TDateTime ATo,
                qint64 AExpectedRows = 0);

    const TErrRowArray &AllRows() const { return fAllRows; }
    // The last search was cancelled: AllRows holds the loops scanned before the stop.
    bool CutShort() const { return fCutShort; }
    const TErrRowArray &ShownRows() const { return fShownRows; }

    QWidget *Owner;
    QWidget *Parent;
    QWidget *LeftPanel = nullptr;
    QLabel *LeftCaption = nullptr;
    QListWidget *TagList = nullptr;
    QPushButton *CheckAllButton = nullptr;
    QPushButton *UncheckAllButton = nullptr;
    QWidget *TopPanel = nullptr;
    QPushButton *FindButton = nullptr;
    QComboBox *LevelCombo = nullptr;
    QComboBox *TypeCombo = nullptr;
    QLabel *SummaryLabel = nullptr;
    QTableWidget *Grid = nullptr;

private:
    void RefreshTagList();
    void RunFind();
    // ATurn, when given, is called every few hundred rows (the search's progress).
    void ShowFiltered(const std::function<void()> &ATurn);
    void FillGrid(const std::function<void()> &ATurn = {});
    const TTagConfig *ItemTag(int ARow, QString &AInstallation) const;
    void Guarded(const std::function<void()> &AAction);

    // The columns a search loads each loop into; one set reused from loop to loop and
    // freed when the search ends.
    struct TScanColumns {
        QVector<TDateTime> Times;
        QVector<double> PV, SV, MV;
    };

    TAppState *fAppState;
    TErrLogProc fOnLogInfo, fOnLogWarning, fOnLogError;
    TErrNavProc fOnNavigate;
    TErrRowArray fAllRows;
    TErrRowArray fShownRows;
    TScanColumns *fScan = nullptr;
    bool fCutShort = false;
    int fScannedTags = 0, fTagsToScan = 0;
};

// CountTagRange of ADb in pieces: windows of time short enough for each count to last about
// APieceUs, with ATurn between two (its false ends the count: -1). Neighbouring windows share
// their bound, whose rows are counted on their own and taken off once, so the sum is the
// count of the whole range whatever the texts stored; a window with no row inside jumps to the
// next row.
qint64 CountTagRangeInPieces(TVrelDatabase &ADb, const QString &ATagName, TDateTime AFrom, TDateTime ATo,
                             const std::function<bool()> &ATurn, int APieceUs = 4000);
// Whether an event passes the level and type filters (the combo box indexes).
bool ErrRowPassesFilter(const TPIDEvent &AEvent, int ALevelIndex, int ATypeIndex);
// One calendar year later; 29 February becomes 28 February in a year without it.
TDateTime IncYearDateTime(TDateTime AValue);
