#pragma once
// Picking a time range by dragging across a picture of a chart: the screen darkens around
// the charts and the horizontal extent of the drag becomes a range of chart x values.
#include "model/uDateUtils.h"
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QVector>

class QCustomPlot;

using TChartArr = QVector<QCustomPlot *>;

// The horizontal axis of a chart as its picture shows it: the drag is read back through
// this, since the live chart's axis moves on while samples arrive.
struct TFrozenAxis {
    bool Valid = false;
    double Lower = 0, Upper = 0;
    int Left = 0, Width = 0;           // of the axis rectangle, in chart client pixels
    bool Reversed = false;
    bool Logarithmic = false;
    // The axis value at chart client x AX.
    double PixelToCoord(double AX) const;
};

class TIntervalOverlayForm : public QDialog {
public:
    // Pictures of the charts are taken here, in memory, exactly as the charts show now.
    explicit TIntervalOverlayForm(const TChartArr &ACharts);
    ~TIntervalOverlayForm() override;

    // The chart whose picture (its screen rectangle at opening, edges included) holds the
    // overlay point AP; else the first live, visible chart that got no picture and whose
    // current screen rectangle holds it; none otherwise.
    QCustomPlot *ChartAt(const QPoint &AP) const;

    QVector<QPointer<QCustomPlot>> Charts;
    QVector<QPixmap> Snapshots;        // null where no picture could be made
    QVector<QRect> ChartRects;         // screen rectangles at opening; empty for no picture
    QVector<TFrozenAxis> Axes;         // x axes at opening; invalid for no picture
    bool Dragging = false;
    QPoint DragStart;                  // overlay coordinates
    QPoint DragEnd;
    bool Selected = false;
    TDateTime SelFrom = 0;
    TDateTime SelTo = 0;

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void keyPressEvent(QKeyEvent *AEvent) override;

private:
    QRect ScreenRect(const QCustomPlot *AChart) const;
    int ChartIndexAt(const QPoint &AP) const;   // as ChartAt, the index in Charts or -1
    QPoint ToScreen(const QPoint &AP) const { return AP + fOrigin; }
    void Finish();
    QPoint fOrigin;                    // screen position of the overlay's client origin
};

// True with AFrom < ATo when a range was chosen; otherwise false with both 0.
bool SelectIntervalOnChart(const TChartArr &ACharts, TDateTime &AFrom, TDateTime &ATo);
