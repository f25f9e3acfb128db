#pragma once
#include <QString>
#include <QVector>
#include <vector>

struct TSeriesStatistic {
    QString Name;
    int Count = 0;
    double Min = 0;
    double Max = 0;
    double Mean = 0;
    double Median = 0;
    double Variance = 0;   // population variance
    double StdDev = 0;
    double CV = 0;         // StdDev / |Mean|, a plain ratio
};

// Quicksort of AValues[AFirst..ALast] in place, ascending. Safe with NaN in the data:
// the pivot value stays fixed within a partition, so both scans always find a stop.
void SortDoubles(double *AValues, int AFirst, int ALast);
void SortDoubles(QVector<double> &AValues, int AFirst, int ALast);

TSeriesStatistic ComputeSeriesStatistic(const double *AValues, int ACount, const QString &AName);
// The same, with the median taken in AWork: a caller going through many large series keeps
// one buffer (its memory stays from one series to the next) instead of fresh pages for each.
TSeriesStatistic ComputeSeriesStatistic(const double *AValues, int ACount, const QString &AName,
                                        std::vector<double> &AWork);
TSeriesStatistic ComputeSeriesStatistic(const QVector<double> &AValues, const QString &AName);
