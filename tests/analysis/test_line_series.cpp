// TLineSeries against QCustomPlot's own line of the same points and pen: the same pixels for
// short lines and exports, the same look (within a small tolerance) where it paints dense
// min/max zig-zags and long dashed lines its own way.
#include "analysis/uLineSeries.h"
#include "analysis/uOverviewController.h"
#include <QImage>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <tuple>
#include <gtest/gtest.h>
#include <limits>

namespace {

const QSize kChartSize(1200, 500);
// Largest mean difference (0..255) of a line painted by columns from Qt's strokes.
constexpr double kLookMean = 10;

struct TLine {
    QVector<double> Keys, Values;
};

// A min/max zig-zag, as the decimation leaves a long noisy interval: each bucket's low and
// high around a level of ALevels that changes every AHold buckets.
TLine Zigzag(int ABuckets, double ASwing, int AHold, const QVector<double> &ALevels)
{
    TLine l;
    unsigned seed = 7;
    for (int b = 0; b < ABuckets; ++b) {
        seed = seed * 1103515245u + 12345u;
        const double level = ALevels[(b / AHold) % ALevels.size()];
        const double swing = ASwing * (0.5 + double((seed >> 16) & 0x7FFF) / 65534.0);
        l.Keys << 2 * b << 2 * b + 1;
        if (b % 2) l.Values << level + swing << level - swing;
        else l.Values << level - swing << level + swing;
    }
    return l;
}

// A setpoint stepping between levels every AHold points.
TLine Steps(int APoints, int AHold, const QVector<double> &ALevels)
{
    TLine l;
    for (int i = 0; i < APoints; ++i) {
        l.Keys << i;
        l.Values << ALevels[(i / AHold) % ALevels.size()];
    }
    return l;
}

// A smooth noisy line of one point per sample, as a short window shows it.
TLine Noisy(int APoints)
{
    TLine l;
    unsigned seed = 3;
    for (int i = 0; i < APoints; ++i) {
        seed = seed * 1103515245u + 12345u;
        l.Keys << i;
        l.Values << 50 + 10 * std::sin(i / 300.0) + (double((seed >> 16) & 0x7FFF) / 32767.0 - 0.5) * 0.4;
    }
    return l;
}

QPen Pen(const QColor &AColor, int AWidth, Qt::PenStyle AStyle)
{
    QPen p(AColor);
    p.setWidth(AWidth);
    p.setStyle(AStyle);
    return p;
}

// A chart of the test size, shown (off the screen) so that its layout has that size.
struct TChart : QCustomPlot {
    TChart()
    {
        setAttribute(Qt::WA_DontShowOnScreen);
        resize(kChartSize);
        show();
    }
};

// The lines drawn on a chart with the tab's plotting hint, into TLineSeries or QCustomPlot's
// own graphs, replotted as on screen (or exported as a picture).
QImage Render(bool AOwn, const QVector<std::pair<TLine, QPen>> &ALines, bool AExport = false,
              const QCPRange &AValueRange = QCPRange(), double APixelRatio = 1)
{
    TChart plot;
    plot.setPlottingHint(QCP::phFastPolylines, true);
    plot.setBufferDevicePixelRatio(APixelRatio);
    for (const auto &[line, pen] : ALines) {
        QCPGraph *g = AOwn ? new TLineSeries(plot.xAxis, plot.yAxis) : plot.addGraph();
        g->setPen(pen);
        g->setAdaptiveSampling(false);
        g->setData(line.Keys, line.Values, true);
    }
    // A margin around the lines, so that their ends are inside the axis rect.
    plot.rescaleAxes();
    plot.xAxis->scaleRange(1.05);
    plot.yAxis->scaleRange(1.1);
    if (AValueRange.size() > 0) plot.yAxis->setRange(AValueRange);
    if (AExport) return plot.toPixmap(kChartSize.width(), kChartSize.height()).toImage();
    plot.replot();
    return plot.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

struct TDifference {
    double Mean = 0;      // mean over the pixels of the largest channel difference, 0..255
    double Far = 0;       // share of pixels whose channels differ by more than a quarter
    int Pixels = 0;       // pixels that differ at all
};

TDifference Compare(const QImage &A, const QImage &B, const QRect &AWithin = QRect())
{
    TDifference d;
    const QRect r = AWithin.isNull() ? A.rect() : AWithin;
    double sum = 0;
    int far = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb a = A.pixel(x, y), b = B.pixel(x, y);
            const int diff = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                       std::abs(qBlue(a) - qBlue(b))});
            sum += diff;
            if (diff > 64) ++far;
            if (diff) ++d.Pixels;
        }
    const double n = double(r.width()) * r.height();
    d.Mean = sum / n;
    d.Far = far / n;
    return d;
}

// The bounds of the pixels tinted by the lines (the grid and the axes are grey).
QRect TintedBounds(const QImage &AImage)
{
    QRect r;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x) {
            const QRgb p = AImage.pixel(x, y);
            if (std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}) > 24)
                r |= QRect(x, y, 1, 1);
        }
    return r;
}

int CountColoured(const QImage &AImage, const QRect &AWithin)
{
    int n = 0;
    for (int y = AWithin.top(); y <= AWithin.bottom(); ++y)
        for (int x = AWithin.left(); x <= AWithin.right(); ++x) {
            const QRgb p = AImage.pixel(x, y);
            if (qRed(p) < 200 || qGreen(p) < 200 || qBlue(p) < 200) ++n;
        }
    return n;
}

// Test names from the cases' descriptions.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &AInfo)
{
    std::string r;
    for (const char *c = AInfo.param.What; *c; ++c) r += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return r;
}

} // namespace

// Lines that Qt strokes quickly keep QCustomPlot's own drawing to the pixel.
struct ExactCase {
    const char *What;
    TLine Line;
    QPen LinePen;
};

class LineSeriesExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(LineSeriesExact, SamePixelsAsQCustomPlot)
{
    const ExactCase &c = GetParam();
    const QVector<std::pair<TLine, QPen>> lines{{c.Line, c.LinePen}};
    const TDifference d = Compare(Render(true, lines), Render(false, lines));
    EXPECT_EQ(d.Pixels, 0) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    ShortLines, LineSeriesExact,
    ::testing::Values(ExactCase{"one sample per point, 2 px", Noisy(3600), Pen(Qt::red, 2, Qt::SolidLine)},
                      ExactCase{"a few points, 2 px", Noisy(40), Pen(Qt::red, 2, Qt::SolidLine)},
                      ExactCase{"a dashed setpoint of few steps", Steps(3600, 600, {50, 62, 56}),
                                Pen(Qt::blue, 2, Qt::DashLine)},
                      ExactCase{"a small zig-zag, 2 px", Zigzag(1800, 0.05, 300, {50, 55}),
                                Pen(Qt::darkGreen, 2, Qt::SolidLine)},
                      ExactCase{"a tall zig-zag with a 1 px pen", Zigzag(1800, 8, 3, {20, 40}),
                                Pen(Qt::darkGreen, 1, Qt::SolidLine)}),
    CaseName<ExactCase>);

// Dense zig-zags and long dashed lines are painted by columns: the same look.
struct LookCase {
    const char *What;
    QVector<std::pair<TLine, QPen>> Lines;
    double PixelRatio = 1;   // of the chart's paint buffer: a high-density screen's
};

class LineSeriesLook : public ::testing::TestWithParam<LookCase> {};

TEST_P(LineSeriesLook, LooksAsQCustomPlot)
{
    const LookCase &c = GetParam();
    const QImage own = Render(true, c.Lines, false, QCPRange(), c.PixelRatio);
    const QImage plain = Render(false, c.Lines, false, QCPRange(), c.PixelRatio);
    const TDifference d = Compare(own, plain);
    // Edge pixels differ a little (Qt adds up the cover of overlapping strokes, the columns
    // count it once); the same picture a pixel to the side differs about ten times as much.
    EXPECT_GT(d.Pixels, 0) << c.What << ": not painted its own way";
    EXPECT_LT(d.Mean, kLookMean) << c.What;
    EXPECT_LT(d.Far, 0.01) << c.What;
    EXPECT_EQ(TintedBounds(own), TintedBounds(plain)) << c.What;   // the caps reach as far
    const QImage shifted = own.copy(QRect(QPoint(1, 0), own.size()));
    EXPECT_GT(Compare(shifted, plain).Mean, 4 * d.Mean) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    DenseLines, LineSeriesLook,
    ::testing::Values(
        LookCase{"a tall min/max zig-zag", {{Zigzag(1800, 6, 3, {20, 40, 30}), Pen(QColor(255, 0, 0), 2, Qt::SolidLine)}}},
        LookCase{"a noise band", {{Zigzag(1800, 3, 1800, {50}), Pen(QColor(51, 170, 51), 2, Qt::SolidLine)}}},
        LookCase{"a dashed setpoint stepping every few points",
                 {{Steps(1200, 2, {50, 62, 56, 68}), Pen(QColor(0, 0, 255), 2, Qt::DashLine)}}},
        LookCase{"three lines over each other",
                 {{Zigzag(1800, 6, 3, {20, 40}), Pen(QColor(255, 0, 0), 2, Qt::SolidLine)},
                  {Steps(1200, 3, {25, 35}), Pen(QColor(0, 0, 255), 2, Qt::DashLine)},
                  {Zigzag(1800, 4, 5, {30, 45}), Pen(QColor(0, 128, 128), 2, Qt::SolidLine)}}},
        LookCase{"a tall zig-zag at twice the pixel density",
                 {{Zigzag(1800, 6, 3, {20, 40, 30}), Pen(QColor(255, 0, 0), 2, Qt::SolidLine)}}, 2},
        LookCase{"a dashed setpoint at twice the pixel density",
                 {{Steps(1200, 2, {50, 62, 56, 68}), Pen(QColor(0, 0, 255), 2, Qt::DashLine)}}, 2}),
    CaseName<LookCase>);

TEST(LineSeries, TrendChartsUseIt)
{
    QCustomPlot plot;
    QCPGraph *g = NewLineSeries(&plot, QColor(0, 0, 255), 2, true, QStringLiteral("SV"));
    EXPECT_NE(dynamic_cast<TLineSeries *>(g), nullptr);
    EXPECT_EQ(g->pen(), Pen(QColor(0, 0, 255), 2, Qt::DashLine));
}

TEST(LineSeries, ExportsKeepQCustomPlotsPixels)
{
    // Lines that the screen paints by columns (600 buckets over the width are still dense).
    const QVector<std::pair<TLine, QPen>> lines{{Zigzag(600, 6, 3, {20, 40}), Pen(Qt::red, 2, Qt::SolidLine)},
                                                {Steps(1000, 2, {25, 35}), Pen(Qt::blue, 2, Qt::DashLine)}};
    EXPECT_GT(Compare(Render(true, lines), Render(false, lines)).Pixels, 0);
    EXPECT_EQ(Compare(Render(true, lines, true), Render(false, lines, true)).Pixels, 0);
}

TEST(LineSeries, GapsStayOpen)
{
    // No value for a stretch in the middle: nothing is painted across it.
    TLine zigzag = Zigzag(1800, 6, 3, {20, 40});
    TLine steps = Steps(1200, 2, {25, 35});
    for (int i = 1500; i < 2100; ++i) zigzag.Values[i] = std::numeric_limits<double>::quiet_NaN();
    for (int i = 500; i < 700; ++i) steps.Values[i] = std::numeric_limits<double>::quiet_NaN();
    for (const auto &[line, pen, from, to] :
         {std::tuple{zigzag, Pen(Qt::red, 2, Qt::SolidLine), 1500.0, 2100.0},
          std::tuple{steps, Pen(Qt::blue, 2, Qt::DashLine), 500.0, 700.0}}) {
        const QVector<std::pair<TLine, QPen>> lines{{line, pen}};
        const QImage own = Render(true, lines), plain = Render(false, lines);
        // The middle of the gap in pixels: the keys run over the axis rect from end to end.
        TChart probe;
        probe.addGraph()->setData(line.Keys, line.Values, true);
        probe.rescaleAxes();
        probe.xAxis->scaleRange(1.05);
        probe.yAxis->scaleRange(1.1);
        probe.replot();
        const int x0 = int(probe.xAxis->coordToPixel(from + 20)), x1 = int(probe.xAxis->coordToPixel(to - 20));
        const QRect gap(x0, probe.axisRect()->top() + 3, x1 - x0, probe.axisRect()->height() - 6);   // not the axes
        EXPECT_LT(CountColoured(plain, gap), 10);   // grid dots at most
        EXPECT_EQ(Compare(own, plain, gap).Pixels, 0);
        EXPECT_LT(Compare(own, plain).Mean, kLookMean);
    }
}

TEST(LineSeries, NothingOutsideTheAxisRect)
{
    // Values far beyond the value range: the strokes stop at the axis rect as QCustomPlot's do.
    const QVector<std::pair<TLine, QPen>> lines{{Zigzag(1800, 30, 3, {0, 40}), Pen(Qt::red, 2, Qt::SolidLine)},
                                                {Steps(1200, 2, {-50, 90}), Pen(Qt::blue, 2, Qt::DashLine)}};
    const QImage own = Render(true, lines, false, QCPRange(10, 30));
    const QImage plain = Render(false, lines, false, QCPRange(10, 30));
    TChart probe;
    probe.yAxis->setRange(10, 30);
    probe.replot();
    const QRect inside = probe.axisRect()->rect().adjusted(-2, -2, 2, 2);
    for (const QRect &outside : {QRect(0, 0, kChartSize.width(), inside.top()),
                                 QRect(0, inside.bottom() + 1, kChartSize.width(), kChartSize.height() - inside.bottom() - 1)})
        EXPECT_EQ(Compare(own, plain, outside).Pixels, 0);
    EXPECT_LT(Compare(own, plain).Mean, kLookMean);
}
