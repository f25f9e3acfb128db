#pragma once
// The trend charts' line series and its painting of dense and long dashed lines.
#include <QPointF>
#include <QVector>
#include <qcustomplot.h>

// The line series of the trend charts. It looks as QCustomPlot draws it; on a chart with the
// fast-polyline hint it paints the two cases that made long intervals slow in a cheaper way:
// - a solid wide line whose tall, nearly vertical strokes (the min/max zig-zag of thousands
//   of buckets) would be stroked one by one over the same pixels: those strokes are painted
//   as antialiased coverage per pixel column and composed once;
// - a long dashed line, whose dashes Qt fills as one huge outline: the dashes, laid as Qt
//   lays them, are painted the same way.
// Short and sparse lines, exports and painters that do more than shift and scale by the
// device pixel ratio keep QCustomPlot's own drawing.
// Lines and markers are painted from what lies within the series' clip only, so that a value
// far off the axis costs no more than one on it.
class TLineSeries : public QCPGraph {
public:
    TLineSeries(QCPAxis *AKeyAxis, QCPAxis *AValueAxis) : QCPGraph(AKeyAxis, AValueAxis) {}

protected:
    void drawLinePlot(QCPPainter *APainter, const QVector<QPointF> &ALines) const override;
    void drawScatterPlot(QCPPainter *APainter, const QVector<QPointF> &AScatters,
                         const QCPScatterStyle &AStyle) const override;

private:
    bool PaintDenseSolid(QCPPainter *APainter, const QVector<QPointF> &ALines) const;
    bool PaintLongDashed(QCPPainter *APainter, const QVector<QPointF> &ALines, bool AFar) const;
    bool PaintDashPieces(QCPPainter *APainter, const QVector<QPointF> &ALines) const;
};

// The work of the line painting on this thread, added up: dash pieces laid, coverage spans
// gathered and markers drawn (what a far value must not make grow).
struct TLinePaintWork {
    long long DashPieces = 0, Spans = 0, Markers = 0;
    long long DashBudget = 0;   // when not 0, no dash is laid past this many pieces
};
TLinePaintWork &LinePaintWork();
