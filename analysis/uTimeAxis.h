#pragma once
// Time axes of the charts: date-time marks from a shared mark source, the axis ticker that
// lays and labels them, and the label format with the date caption under the charts.
#include <QLocale>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <functional>
#include <qcustomplot.h>

// Date-time labels shared by several axes. Without a fixed format each step size has its own.
class TDateTimeMarkSource {
public:
    QString DateTimeFormat;                              // set by ChooseTimeAxisFormat
    QString MonthFormat = QStringLiteral("mm.yyyy");
    QString DayFormat = QStringLiteral("dd.mm");         // weeks and days
    QString HourFormat = QStringLiteral("hh:nn");        // hours and minutes
    QString SecondFormat = QStringLiteral("hh:nn:ss");
    QString MSecFormat = QStringLiteral("ss.zzz");

    // A calendar-friendly step (days) giving about ATarget marks over ASpan days.
    static double ChooseStep(double ASpan, int ATarget);
    // Mark values at whole steps (calendar months for steps of a month or more).
    static QVector<double> MakeMarks(double ALow, double AHigh, double AStep);
    QString LabelText(double AValue, double AStep) const;
};
using PDateTimeMarkSource = QSharedPointer<TDateTimeMarkSource>;

// Mark-text event of an axis: the label text of a mark may be changed in place.
using TMarkTextEvent = std::function<void(QCPAxis *ASender, QString &AText, double AMark)>;

// Ticker of our own: date-time marks from a mark source, plain numbers without one.
class TChartAxisTicker : public QCPAxisTicker {
public:
    explicit TChartAxisTicker(QCPAxis *AAxis) : fAxis(AAxis) {}
    PDateTimeMarkSource Source;
    TMarkTextEvent OnGetMarkText;
    QCPAxis *Axis() const { return fAxis; }
    const QVector<double> &Marks() const { return fMarks; }   // of the last labelling
    QVector<QString> MarkTexts(const QVector<double> &AMarks);  // labels with the event applied

protected:
    double getTickStep(const QCPRange &ARange) override;
    int getSubTickCount(double ATickStep) override;
    QVector<double> createTickVector(double ATickStep, const QCPRange &ARange) override;
    QVector<QString> createLabelVector(const QVector<double> &ATicks, const QLocale &ALocale,
                                       QChar AFormatChar, int APrecision) override;

private:
    QCPAxis *fAxis;
    QVector<double> fMarks;
    double fDateStep = 0;
    QLocale fLocale;
    QChar fFormatChar = QLatin1Char('g');
    int fPrecision = 6;
};

// True when a shown series of the axis' chart, drawn along it, holds points.
bool AxisHasData(QCPAxis *AAxis);
// The axis' own ticker, installed when the axis has another one.
TChartAxisTicker *AxisTicker(QCPAxis *AAxis);
// Mark source of an axis; none gives number marks.
void SetAxisMarkSource(QCPAxis *AAxis, const PDateTimeMarkSource &ASource);
PDateTimeMarkSource AxisMarkSource(QCPAxis *AAxis);
void SetAxisMarkTextEvent(QCPAxis *AAxis, const TMarkTextEvent &AEvent);

// Picks the label format from the span of the charts' data and writes the date caption
// under them.
void ChooseTimeAxisFormat(const PDateTimeMarkSource &ASource, const QVector<QCustomPlot *> &ACharts);
// Union of the key ranges of every plottable holding points; false when none holds any.
bool ChartDataExtent(QCustomPlot *AChart, double &ALeft, double &ARight);
