#pragma once
// The "Анализ" tab: distributions of MV, PV and the control error PV - SV as density
// histograms with a fitted normal curve and as normal Q-Q plots, for one object or for
// every ticked variable of one role.
#include "analysis/uChartHelpers.h"
#include <QByteArrayList>
#include <QRect>
#include <QString>
#include <QVector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QWidget;

using TDoubleArrLocal = QVector<double>;

class TAnalysisController {
public:
    TAnalysisController(QWidget *AOwner, QWidget *AParent, TAppState *AAppState, TStringFunc AGetOverviewSignature,
                        TBoolFunc AIsGeneralView);

    void BuildUI();
    void Refresh();

    // Handlers; a failure inside is logged and goes no further.
    void SeriesComboChange();
    void ShowSVChange();
    void BuildAnywayClick();
    // Another project: the charts and tables of no object, no warning.
    void ShowEmpty();
    void ToggleMaximise(QAbstractButton *AButton);

    QString CurrentTagName() const;
    QString StateSignature() const;
    QString IntervalKey() const;
    int CountPointsInRange() const;
    bool NeedsLargeDataWarning();

    // The "Анализ" section of the report for one report interval (off: every sample in
    // memory): per object a moments table and, with ACharts, density and Q-Q images.
    // Lines end with "\n"; empty when no object has a series in memory.
    QString BuildReportHtml(const QStringList &AObjects, const TActiveInterval &AInterval, bool ACharts) const;
    // The same section as UTF-8 pieces appended to AOut, so that the large image text is
    // never widened to UTF-16 on its way to the file; false when nothing was appended.
    // AOnObject, when given, is called before each object; its false stops the section, takes
    // back what it appended and returns false. AOnTurn, when given, is called before each chart
    // image of an object and between drawing and rendering it (each piece goes over all the
    // values): a progress turn.
    bool AppendReportHtml(QByteArrayList &AOut, const QStringList &AObjects, const TActiveInterval &AInterval,
                          bool ACharts, const TBoolFunc &AOnObject = {}, const TVoidProc &AOnTurn = {}) const;
    // One <img> of a 480 x 300 chart, rendered in memory and embedded as a BMP data URI.
    // Throws std::runtime_error when the image cannot be made.
    static QString ChartImageHtml(const QString &ATitle, const QString &ASeriesLabel, const TDoubleArrLocal &AValues,
                                  bool AQQ);
    // The same <img> as ASCII bytes. AOnTurn, when given, is called between drawing the chart
    // and rendering it (each over all the values).
    static QByteArray ChartImageBytes(const QString &ATitle, const QString &ASeriesLabel,
                                      const TDoubleArrLocal &AValues, bool AQQ, const TVoidProc &AOnTurn = {});
    static constexpr int ReportChartWidth = 480;
    static constexpr int ReportChartHeight = 300;

    QWidget *Owner;
    QWidget *Parent;
    QWidget *TopPanel = nullptr;
    QLabel *TitleLabel = nullptr;
    QComboBox *SeriesCombo = nullptr;
    QCheckBox *ShowSVCheck = nullptr;
    QScrollArea *SingleBox = nullptr;
    QScrollArea *GeneralBox = nullptr;
    QWidget *SingleContent = nullptr;    // the scrolled surface of SingleBox
    QWidget *GeneralContent = nullptr;   // the scrolled surface of GeneralBox; owns the rows
    QCustomPlot *PVDensityChart = nullptr, *MVDensityChart = nullptr, *ErrDensityChart = nullptr;
    QCustomPlot *PVQQChart = nullptr, *MVQQChart = nullptr, *ErrQQChart = nullptr;
    QTableWidget *PVGrid = nullptr, *MVGrid = nullptr, *ErrGrid = nullptr, *SVGrid = nullptr;
    QFrame *SVPanel = nullptr;
    QCPCurve *SVMeanLine = nullptr;
    QWidget *WarningPanel = nullptr;
    QLabel *WarningLabel = nullptr;
    QPushButton *BuildAnywayButton = nullptr;
    bool LargeDataAccepted = false;
    QString LastIntervalKey;
    QCustomPlot *MaximisedChart = nullptr;
    QWidget *SavedParent = nullptr;
    QRect SavedBounds;

private:
    QCustomPlot *PlaceChart(QWidget *AParent, int ALeft, int ATop, int AWidth, int AHeight, const QString &ATitle,
                            const QString &AXTitle, const QString &AYTitle);
    void AddMaximiseButton(QCustomPlot *AChart);
    QFrame *AddStatsPanel(QWidget *AParent, int ALeft, int ATop, const QString &ALabel, const QString &ACaption,
                          QTableWidget *&AGrid);
    void ShowLargeDataWarning();
    void HideLargeDataWarning();
    void RefreshSingle(const QString &AName);
    void RefreshMulti();
    void AddRow(const QString &ACaption, const TDoubleArrLocal &AValues, bool AHasSVMean, double ASVMean,
                const TDoubleArrLocal &ASVValues, int &ATop);
    // Samples of a series from its window start, inside an active interval, zeros left out
    // when ADropZeros.
    TDoubleArrLocal WindowValues(const TLoadedSeries &ASeries, bool ADropZeros) const;
    // PV - SV paired by sample index from PV's window start, pairs whose PV is 0 left out.
    TDoubleArrLocal ErrorValues(const TLoadedSeries &APV, const TLoadedSeries &ASV) const;
    static int FindSeriesNoCase(const TLoadedSeriesArray &ASeries, const QString &AName);
    bool GeneralView() const { return fIsGeneralView && fIsGeneralView(); }
    void Guarded(const std::function<void()> &AAction);

    TAppState *fAppState;
    TStringFunc fGetOverviewSignature;
    TBoolFunc fIsGeneralView;
};
