// The mouse on the main window's charts: zoom, pan, full extent, point hints, and the
// interval chosen on the "Обзор" charts. Driven by QTest mouse events on the real window.
// Mouse events go the way the windowing system's do (a move without a button included).
#define QTEST_QPA_MOUSE_HANDLING
#include "app/desktop.h"
#include "analysis/uTuningTab.h"
#include "desktop_fixture.h"
#include "opc/uAcquisition.h"
#include "ui/uIntervalController.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

// Lets gtest print a QString in failure messages as quoted text; gtest finds this overload by
// argument lookup.
void PrintTo(const QString &AText, std::ostream *AOut)
{
    *AOut << '"' << AText.toStdString() << '"';
}

namespace {

// Base time of every series the tests build themselves; all offsets in seconds are added to it.
const TDateTime kT0 = EncodeDateTime(2026, 12, 1, 10);
// TDateTime counts days, so one second is 1/86400 of a unit; for example, 100 s after kT0 is kT0 +
// 100/86400.
constexpr double kSecond = 1.0 / 86400;

// The tooltip hides 300 ms after it is told to; wait for that.
bool WaitToolTipHidden(int AMs = 2000)
{
    // Polls in 20 ms steps until the tooltip is gone or AMs milliseconds have passed;
    // processEvents lets the tooltip's hide timer fire.
    QElapsedTimer t;
    t.start();
    while (QToolTip::isVisible() && t.elapsed() < AMs) {
        QApplication::processEvents();
        QTest::qWait(20);
    }
    // True only if the tooltip really went away; callers wrap this in EXPECT_TRUE.
    return !QToolTip::isVisible();
}

QString ShownToolTip()
{
    // Pending events are handled first so a hint raised by the move just delivered is on screen
    // before it is read.
    QApplication::processEvents();
    // No visible tooltip gives an empty string, so "no hint" compares equal to QString() in the
    // expectations.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Each end of the range is checked on its own within ATolerance; AWhat labels the failure.
void ExpectRange(const QCPRange &AActual, const QCPRange &AExpected, double ATolerance, const char *AWhat)
{
    EXPECT_NEAR(AActual.lower, AExpected.lower, ATolerance) << AWhat;
    EXPECT_NEAR(AActual.upper, AExpected.upper, ATolerance) << AWhat;
}

}  // namespace

class DesktopChartsTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        Create();
        // The size keeps the charts' axis rects wide; the hint test asserts more than 400 px.
        Window->resize(1400, 1000);
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        // The acquisition test's poll continues the samples from 600 onwards.
        AddLoop(QStringLiteral("T1"), 600);
        // With data marked as loaded, "Обзор" draws charts instead of its no-data state; the
        // selection test clears this to get that state.
        Window->View.DataLoaded = true;
        // The overlay is replaced: each call records the charts and their x ranges at call time,
        // then answers with OverlayAnswer; on false AFrom and ATo are left untouched.
        Window->Dialogs.SelectIntervalOnChart = [this](const TChartArray &ACharts, TDateTime &AFrom, TDateTime &ATo) {
            OverlayCalls.append(ACharts);
            for (QCustomPlot *c : ACharts) OverlayRanges.append(c->xAxis->range());
            if (!OverlayAnswer) return false;
            AFrom = OverlayFrom;
            ATo = OverlayTo;
            return true;
        };
    }
    void TearDown() override
    {
        // A leftover hint would otherwise still be visible when the next test reads the tooltip.
        QToolTip::hideText();
        WaitToolTipHidden();
        DesktopTest::TearDown();
    }

    // "Обзор" with one object's rows (the error row hidden), with every object's rows, or the
    // combined chart.
    void ShowObjectRows()
    {
        Window->Pages->setCurrentWidget(Window->OverviewSheet);
        // Index 1 is the separate-rows layout and index 0 the combined chart, as the combined
        // helper's comment shows.
        Window->LayoutCombo->setCurrentIndex(1);
        // A current tag limits the rows to that one object; RefreshViews then redraws with it.
        Window->View.CurrentTag = QStringLiteral("T1");
        Window->RefreshViews();
        Settle();
    }
    void ShowAllObjectRows()
    {
        Window->Pages->setCurrentWidget(Window->OverviewSheet);
        Window->LayoutCombo->setCurrentIndex(1);
        // With no current tag, the rows of every object are shown, the error row among them.
        Window->View.CurrentTag.clear();
        Window->RefreshViews();
        Settle();
    }
    void ShowCombined()
    {
        Window->Pages->setCurrentWidget(Window->OverviewSheet);
        Window->LayoutCombo->setCurrentIndex(0);   // the user's change redraws
        Settle();
    }
    void Settle()
    {
        // A fixed five rounds let chained events (layout, then replot) finish; it counts rounds
        // and waits on no condition.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    // A series of the test's own on fixed ranges of 200 s and 0..100; AAlone removes the
    // chart's other series first (only on the rows, whose series nobody else holds).
    QCPGraph *PutGraph(QCustomPlot *AChart, const QString &AName, const QVector<double> &ASeconds,
                       const QVector<double> &AValues, bool AAlone = true)
    {
        // With AAlone false the chart's own series stay, and the caller removes only the graph
        // returned.
        if (AAlone) AChart->clearPlottables();
        QCPGraph *g = AChart->addGraph();
        g->setName(AName);
        QVector<double> keys;
        // Offsets in seconds become TDateTime keys, e.g. second 100 becomes kT0 + 100 * kSecond.
        for (double s : ASeconds) keys << kT0 + s * kSecond;
        // The last argument tells QCustomPlot the keys are already sorted; every caller passes
        // ascending seconds.
        g->setData(keys, AValues, true);
        // Fixed ranges make the pixel of any point predictable whatever the data, which the
        // grab-radius cases rely on.
        AChart->xAxis->setRange(kT0, kT0 + 200 * kSecond);
        AChart->yAxis->setRange(0, 100);
        AChart->replot();
        return g;
    }
    static QPoint PixelOf(QCustomPlot *AChart, double ASecond, double AValue)
    {
        // Rounded to whole pixels, since mouse events take integer positions.
        return QPoint(qRound(AChart->xAxis->coordToPixel(kT0 + ASecond * kSecond)),
                      qRound(AChart->yAxis->coordToPixel(AValue)));
    }
    // The hint shown after the mouse moved to APos (none shown before).
    QString HintAt(QCustomPlot *AChart, const QPoint &APos)
    {
        // Away first: a move to where the mouse already is delivers nothing.
        QTest::mouseMove(Window.get(), QPoint(2, 2));
        // Hiding and waiting first means an earlier hint's text cannot be mistaken for the one
        // this move raises.
        QToolTip::hideText();
        EXPECT_TRUE(WaitToolTipHidden());
        QTest::mouseMove(AChart, APos);
        return ShownToolTip();
    }
    // Every chart that got tools, each checked while it is on screen: the "Обзор" rows of all
    // objects (error row included), the combined chart, the tuning tab's chart.
    void ForEachChartShown(const std::function<void(QCustomPlot *)> &ACheck)
    {
        // Four rows, then the combined chart, then the tuning chart: six calls of ACheck, as the
        // hints test asserts.
        ShowAllObjectRows();
        for (const TTagRowControls *r : {&Window->PVRow, &Window->SVRow, &Window->MVRow, &Window->ErrorRow}) {
            EXPECT_TRUE(r->Chart->isVisible());
            // The rows of all objects are taller than the sheet: scroll the row into view.
            if (auto *box = qobject_cast<QScrollArea *>(Window->OverviewControls.SeparateBox))
                box->ensureWidgetVisible(r->Chart, 0, 0);
            Settle();
            ACheck(r->Chart);
        }
        ShowCombined();
        EXPECT_TRUE(Window->OverviewChart->isVisible());
        ACheck(Window->OverviewChart);
        Window->Pages->setCurrentWidget(Window->TuningSheet);
        Settle();
        // An ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(Window->TuningTab->Chart);
        EXPECT_TRUE(Window->TuningTab->Chart->isVisible());
        ACheck(Window->TuningTab->Chart);
    }

    TLoadedSeries &SeriesOf(const char *AName)
    {
        // Returns the first series with that name.
        for (TLoadedSeries &s : Window->View.Series)
            if (s.Name == QLatin1String(AName)) return s;
        // On a miss the failure is recorded and the first series is returned so the test can still
        // run to its end.
        ADD_FAILURE() << AName;
        return Window->View.Series[0];
    }

    QVector<TChartArray> OverlayCalls;
    QVector<QCPRange> OverlayRanges;
    bool OverlayAnswer = false;
    TDateTime OverlayFrom = 0, OverlayTo = 0;
};

TEST_F(DesktopChartsTest, LeftDragZoomsAndDoubleClickShowsTheFullExtentAgain)
{
    ShowObjectRows();
    QCustomPlot *chart = Window->PVRow.Chart;
    ASSERT_TRUE(chart->isVisible());
    ASSERT_GT(chart->graphCount(), 0);
    // Fitting to the visible data gives the full extent that a double click must restore.
    chart->rescaleAxes(true);
    chart->replot();
    const QCPRange fullX = chart->xAxis->range(), fullY = chart->yAxis->range();

    const QRect r = chart->axisRect()->rect();
    // a lies a quarter of the way in on both axes, b half way across and three quarters down, so
    // the dragged box covers a quarter of the width and half the height.
    const QPoint a(r.left() + r.width() / 4, r.top() + r.height() / 4);
    const QPoint b(r.left() + r.width() / 2, r.top() + r.height() * 3 / 4);
    // The corners in data units are read before the drag, while the axes still show the full
    // extent.
    const double ax = chart->xAxis->pixelToCoord(a.x()), bx = chart->xAxis->pixelToCoord(b.x());
    const double ay = chart->yAxis->pixelToCoord(a.y()), by = chart->yAxis->pixelToCoord(b.y());
    QTest::mousePress(chart, Qt::LeftButton, {}, a);
    QTest::mouseMove(chart, (a + b) / 2);
    QTest::mouseMove(chart, b);
    QTest::mouseRelease(chart, Qt::LeftButton, {}, b);
    // The size of one pixel in data units; a tolerance of two pixels absorbs rounding of the
    // release position.
    const double px = fullX.size() / r.width(), py = fullY.size() / r.height();
    ExpectRange(chart->xAxis->range(), QCPRange(ax, bx), 2 * px, "zoomed x");
    // Pixel y grows downwards, so b, lower on screen, holds the smaller value and gives the
    // range's lower end.
    ExpectRange(chart->yAxis->range(), QCPRange(by, ay), 2 * py, "zoomed y");

    QTest::mouseDClick(chart, Qt::LeftButton, {}, (a + b) / 2);
    // The restored extent has to match exactly, not to within a pixel.
    ExpectRange(chart->xAxis->range(), fullX, 1e-9, "full x");
    ExpectRange(chart->yAxis->range(), fullY, 1e-9, "full y");
}

// While acquiring, the combined chart keeps a dragged zoom through the periodic redraws; its
// double click shows the whole again, and the redraws follow the data from then on.
TEST_F(DesktopChartsTest, CombinedChartKeepsTheZoomThroughRedrawsWhileAcquiring)
{
    ShowCombined();
    QCustomPlot *chart = Window->OverviewChart;
    ASSERT_TRUE(chart->isVisible());
    ASSERT_GT(chart->graph(0)->dataCount(), 0);
    int samples = 600;
    // Each poll appends one sample to PV, SV and MV at second `samples`, e.g. 600 gives 40 + 600 %
    // 7 = 45, then drives one redraw as the timer would.
    auto poll = [&] {
        for (const char *name : {"T1.PV", "T1.SV", "T1.MV"})
            AppendSample(SeriesOf(name), kT0 + samples * kSecond, 40 + samples % 7,
                         Window->View.AppConfig.MaxPointsPerTag, 0);
        ++samples;
        Window->Acq.RefreshPending = true;
        Window->Acquisition->RedrawTimerTick();
        Settle();
    };
    const QCPRange fullX = chart->xAxis->range();
    const QRect r = chart->axisRect()->rect();
    const QPoint a(r.left() + r.width() / 4, r.top() + r.height() / 4);
    const QPoint b(r.left() + r.width() / 2, r.top() + r.height() * 3 / 4);
    QTest::mousePress(chart, Qt::LeftButton, {}, a);
    QTest::mouseMove(chart, (a + b) / 2);
    QTest::mouseMove(chart, b);
    QTest::mouseRelease(chart, Qt::LeftButton, {}, b);
    const QCPRange zoomX = chart->xAxis->range(), zoomY = chart->yAxis->range();
    // The dragged box is a quarter of the axis width, so a working zoom is well under half the
    // full span.
    ASSERT_LT(zoomX.size(), fullX.size() / 2);

    // Running makes the ticks act as acquisition redraws; it is reset at the end so the fixture is
    // not left acquiring.
    Window->Acq.Running = true;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // The last key before the poll, to prove the redraw took the new sample.
        const double last = chart->graph(0)->data()->at(chart->graph(0)->dataCount() - 1)->key;
        poll();
        // Redrawn with the new sample, in the zoom.
        EXPECT_GT(chart->graph(0)->data()->at(chart->graph(0)->dataCount() - 1)->key, last);
        // Zero tolerance: the redraw has to keep the zoom exactly, not recompute something close
        // to it.
        ExpectRange(chart->xAxis->range(), zoomX, 0, "x");
        ExpectRange(chart->yAxis->range(), zoomY, 0, "y");
    }

    // Every drawn point within the axis: the whole.
    auto expectWhole = [chart](const char *AWhat) {
        const QCPGraph *g = chart->graph(0);
        EXPECT_LE(chart->xAxis->range().lower, g->data()->at(0)->key) << AWhat;
        EXPECT_GE(chart->xAxis->range().upper, g->data()->at(g->dataCount() - 1)->key) << AWhat;
    };
    QTest::mouseDClick(chart, Qt::LeftButton, {}, (a + b) / 2);
    expectWhole("double click");
    poll();
    poll();
    expectWhole("redraws after it");
    // `samples` was incremented after the last append, so the newest point lies at second samples
    // - 1.
    EXPECT_EQ(chart->graph(0)->data()->at(chart->graph(0)->dataCount() - 1)->key, kT0 + (samples - 1) * kSecond);

    // The series rebuilt from the store (the database viewer closed): the whole again.
    chart->xAxis->setRange(zoomX);
    poll();
    ExpectRange(chart->xAxis->range(), zoomX, 0, "zoomed again");
    // After this, the next redraw rebuilds the series, and the rebuilt chart shows the whole
    // despite the zoom set just before.
    Window->ClearSignatures();
    poll();
    expectWhole("rebuilt");
    Window->Acq.Running = false;
}

// The separate charts show their whole at every redraw, a zoom or not.
TEST_F(DesktopChartsTest, SeparateChartsShowTheirWholeAtEveryRedraw)
{
    ShowObjectRows();
    QCustomPlot *chart = Window->PVRow.Chart;
    // A zoom onto seconds 10 to 20, far from the new sample at second 600.
    chart->xAxis->setRange(kT0 + 10 * kSecond, kT0 + 20 * kSecond);
    const TDateTime t = kT0 + 600 * kSecond;
    for (const char *name : {"T1.PV", "T1.SV", "T1.MV"})
        AppendSample(SeriesOf(name), t, 45, Window->View.AppConfig.MaxPointsPerTag, 0);
    Window->Acq.Running = true;
    Window->Acq.RefreshPending = true;
    Window->Acquisition->RedrawTimerTick();
    // Reset right after the single tick so the remaining checks run with acquisition off.
    Window->Acq.Running = false;
    const QCPGraph *g = chart->graph(0);
    ASSERT_GT(g->dataCount(), 0);
    // The newest point is the appended one, and the axis spans from the first point to it, so the
    // zoom was dropped.
    EXPECT_EQ(g->data()->at(g->dataCount() - 1)->key, t);
    EXPECT_LE(chart->xAxis->range().lower, g->data()->at(0)->key);
    EXPECT_GE(chart->xAxis->range().upper, t);
}

TEST_F(DesktopChartsTest, ClickAndMiddleDragDoNotZoom)
{
    ShowObjectRows();
    QCustomPlot *chart = Window->SVRow.Chart;
    const QCPRange x = chart->xAxis->range(), y = chart->yAxis->range();
    const QRect r = chart->axisRect()->rect();
    const QPoint a = r.center(), b = r.center() + QPoint(r.width() / 4, r.height() / 4);
    // A plain click, then a middle-button drag from the centre; neither may change either axis.
    QTest::mouseClick(chart, Qt::LeftButton, {}, a);
    QTest::mousePress(chart, Qt::MiddleButton, {}, a);
    QTest::mouseMove(chart, b);
    QTest::mouseRelease(chart, Qt::MiddleButton, {}, b);
    ExpectRange(chart->xAxis->range(), x, 1e-12, "x");
    ExpectRange(chart->yAxis->range(), y, 1e-12, "y");
}

TEST_F(DesktopChartsTest, RightDragPansByTheDraggedDistance)
{
    ShowObjectRows();
    QCustomPlot *chart = Window->MVRow.Chart;
    const QCPRange x = chart->xAxis->range(), y = chart->yAxis->range();
    const QRect r = chart->axisRect()->rect();
    // b is 100 px right of and 30 px above the centre; dx and dy are that distance in data units.
    const QPoint a = r.center(), b = a + QPoint(100, -30);
    const double dx = chart->xAxis->pixelToCoord(b.x()) - chart->xAxis->pixelToCoord(a.x());
    const double dy = chart->yAxis->pixelToCoord(b.y()) - chart->yAxis->pixelToCoord(a.y());
    QTest::mousePress(chart, Qt::RightButton, {}, a);
    // A move half way makes the pan come from several moves, not one jump.
    QTest::mouseMove(chart, a + QPoint(50, -15));
    QTest::mouseMove(chart, b);
    QTest::mouseRelease(chart, Qt::RightButton, {}, b);
    // The data follow the mouse: the view moves the other way, its size unchanged.
    ExpectRange(chart->xAxis->range(), QCPRange(x.lower - dx, x.upper - dx), x.size() * 1e-6, "x");
    ExpectRange(chart->yAxis->range(), QCPRange(y.lower - dy, y.upper - dy), y.size() * 1e-6, "y");
    // A later move without a button pans no further.
    QTest::mouseMove(chart, a);
    // The move back to a with no button pressed has to leave the panned range as it was.
    ExpectRange(chart->xAxis->range(), QCPRange(x.lower - dx, x.upper - dx), x.size() * 1e-6, "after release");
}

TEST_F(DesktopChartsTest, HintShowsTheNearestPointWithinTheGrabRadius)
{
    // A comma separator makes the value in the hint read "50,5"; the last line restores the
    // default.
    SetScreenDecimalSeparator(QLatin1Char(','));
    ShowObjectRows();
    QCustomPlot *chart = Window->PVRow.Chart;
    ASSERT_GT(chart->axisRect()->width(), 400);

    // A lone point: shown within 12 px, not beyond.
    PutGraph(chart, QStringLiteral("Одна"), {100}, {50.5});
    const QPoint p = PixelOf(chart, 100, 50.5);
    const QString hint = TfMain::DataPointHint(QStringLiteral("Одна"), kT0 + 100 * kSecond, 50.5);
    EXPECT_EQ(hint, QStringLiteral("Одна\n01.12.26 10:01:40\nЗначение: 50,5"));
    struct Case {
        QPoint Offset;
        bool Shown;
    };
    // The cases keep a 12 px radius measured as straight-line distance: (11,0) and (7,8) at about
    // 10.6 px are in; (13,0) and (9,10) at about 13.5 px are out, though 9 and 10 are each under
    // 12.
    const Case cases[] = {{{0, 0}, true}, {{11, 0}, true}, {{0, -11}, true}, {{7, 8}, true},
                          {{13, 0}, false}, {{-13, 0}, false}, {{9, 10}, false}, {{0, 40}, false}};
    for (const Case &c : cases)
        EXPECT_EQ(HintAt(chart, p + c.Offset), c.Shown ? hint : QString())
            << c.Offset.x() << "," << c.Offset.y();

    // Dense points: the nearest one on screen, which need not be a neighbour in time.
    QVector<double> secs, vals;
    for (int i = 0; i <= 200; ++i) {
        secs << i;
        // Only second 52 sits at value 0; every other point is at 100, at the top of the axis.
        vals << (i == 52 ? 0.0 : 100.0);
    }
    PutGraph(chart, QStringLiteral("PV"), secs, vals);
    const double pxPerSecond = chart->xAxis->coordToPixel(kT0 + kSecond) - chart->xAxis->coordToPixel(kT0);
    // Under 6 px per second, second 52 is under 9 px from the mouse at second 50.5, value 0;
    // seconds 50 and 51 are closer in time but the whole axis height away.
    ASSERT_LT(pxPerSecond, 6.0);
    const QPoint nearLow = PixelOf(chart, 50.5, 0);
    EXPECT_EQ(HintAt(chart, nearLow), TfMain::DataPointHint(QStringLiteral("PV"), kT0 + 52 * kSecond, 0));
    // Half way up: every point is far away.
    EXPECT_EQ(HintAt(chart, PixelOf(chart, 20, 50)), QString());

    // Of two series the nearer point wins; a hidden series shows nothing.
    QCPGraph *other = chart->addGraph();
    other->setName(QStringLiteral("SV"));
    // SV has two points at value 2: at second 50 it is one unit from the mouse, while PV's point
    // there lies at 100.
    other->setData({kT0 + 50 * kSecond, kT0 + 150 * kSecond}, {2, 2}, true);
    chart->replot();
    EXPECT_EQ(HintAt(chart, PixelOf(chart, 50, 1)), TfMain::DataPointHint(QStringLiteral("SV"), kT0 + 50 * kSecond, 2));
    EXPECT_EQ(HintAt(chart, PixelOf(chart, 150, 2)), TfMain::DataPointHint(QStringLiteral("SV"), kT0 + 150 * kSecond, 2));
    other->setVisible(false);
    chart->replot();
    // With SV hidden, the only point at second 150 is PV's at 100, out of reach, so no hint is
    // shown.
    EXPECT_EQ(HintAt(chart, PixelOf(chart, 150, 2)), QString());
    SetScreenDecimalSeparator(QChar());
}

TEST_F(DesktopChartsTest, HintsOffStopsThemOnEveryChartIncludingTheTuningTab)
{
    auto probe = [this](QCustomPlot *AChart) {
        // The probe adds its point beside the chart's own series and removes only that graph, so
        // the rows keep their data between checks.
        QCPGraph *g = PutGraph(AChart, QStringLiteral("G"), {100}, {50}, false);
        const QString hint = HintAt(AChart, PixelOf(AChart, 100, 50));
        AChart->removePlottable(g);
        return hint;
    };
    int charts = 0;
    ForEachChartShown([&](QCustomPlot *AChart) {
        ++charts;
        EXPECT_FALSE(probe(AChart).isEmpty()) << "hints on, chart " << charts;
    });
    EXPECT_EQ(charts, 6);

    Window->Pages->setCurrentWidget(Window->OverviewSheet);
    Settle();
    ASSERT_TRUE(Window->PointHintsCheck->isVisible());
    // A real click on the check box, so the switch goes through the same path as the user's.
    QTest::mouseClick(Window->PointHintsCheck, Qt::LeftButton);
    ASSERT_FALSE(Window->PointHintsCheck->isChecked());
    EXPECT_FALSE(Window->PointHintsOn);
    ForEachChartShown([&](QCustomPlot *AChart) { EXPECT_EQ(probe(AChart), QString()) << "hints off"; });

    // A redraw of "Обзор" applies the switch again and does not bring them back.
    Window->RefreshViews();
    ForEachChartShown([&](QCustomPlot *AChart) { EXPECT_EQ(probe(AChart), QString()) << "after redraw"; });

    Window->Pages->setCurrentWidget(Window->OverviewSheet);
    Settle();
    QTest::mouseClick(Window->PointHintsCheck, Qt::LeftButton);
    EXPECT_TRUE(Window->PointHintsOn);
    charts = 0;
    ForEachChartShown([&](QCustomPlot *AChart) { EXPECT_FALSE(probe(AChart).isEmpty()) << "on again, chart " << ++charts; });
}

TEST_F(DesktopChartsTest, PageSwitchOrLeavingTheChartHidesTheHint)
{
    ShowObjectRows();
    QCustomPlot *chart = Window->PVRow.Chart;
    PutGraph(chart, QStringLiteral("G"), {100}, {50});
    ASSERT_FALSE(HintAt(chart, PixelOf(chart, 100, 50)).isEmpty());
    // Switching away from "Обзор" alone has to hide a hint already shown.
    Window->Pages->setCurrentWidget(Window->StatisticsSheet);
    EXPECT_TRUE(WaitToolTipHidden());
    // Hints still work after the page came back.
    Window->Pages->setCurrentWidget(Window->OverviewSheet);
    Settle();
    // The lone point is put again before the next probe, whatever the page switch did to the row's
    // series.
    PutGraph(chart, QStringLiteral("G"), {100}, {50});
    ASSERT_FALSE(HintAt(chart, PixelOf(chart, 100, 50)).isEmpty());
    // The page-change handler itself hides it, whatever the toolkit does with a hidden chart.
    Window->PageControlChange();
    EXPECT_TRUE(WaitToolTipHidden());
    ASSERT_FALSE(HintAt(chart, PixelOf(chart, 100, 50)).isEmpty());
    // A leave event sent straight to the chart hides the hint; the last probe shows hints still
    // work after it.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart, &leave);
    EXPECT_TRUE(WaitToolTipHidden());
    EXPECT_FALSE(HintAt(chart, PixelOf(chart, 100, 50)).isEmpty());
}

TEST_F(DesktopChartsTest, SelectOnChartOffOverviewGivesTheMessageAndNoOverlay)
{
    // On each page other than "Обзор" the button gives exactly one message prompt and never
    // reaches the overlay.
    for (QWidget *page : {Window->StatisticsSheet, Window->AnalysisSheet, Window->TuningSheet}) {
        Window->Pages->setCurrentWidget(page);
        Settle();
        Prompts.clear();
        QTest::mouseClick(Window->SelectOnChartButton, Qt::LeftButton);
        ASSERT_EQ(Prompts.size(), 1);
        EXPECT_EQ(Prompts[0].Kind, TPromptRequest::pkMessage);
        EXPECT_EQ(Prompts[0].Text, QStringLiteral("Нет доступного графика для выбора — откройте вкладку «Обзор»."));
    }
    EXPECT_TRUE(OverlayCalls.isEmpty());
    // "Обзор" with nothing drawn yet: the no-data message hides every chart.
    Window->View.DataLoaded = false;
    Window->View.SelectedVars.clear();
    Window->Pages->setCurrentWidget(Window->OverviewSheet);
    Window->OverviewCtrl->UpdateEmptyState();
    Settle();
    // The prompt is checked only if that state really hides every chart.
    if (Window->VisibleCharts().isEmpty()) {
        Prompts.clear();
        Window->SelectOnChartClick();
        EXPECT_EQ(Prompts.size(), 1);
        EXPECT_TRUE(OverlayCalls.isEmpty());
    }
}

TEST_F(DesktopChartsTest, OverlayGetsTheShownChartsOfOverviewZoomedOut)
{
    struct Case {
        const char *Layout;
        std::function<void()> Show;
        std::function<TChartArray()> Expected;
    };
    const Case cases[] = {
        {"one object, error row hidden", [this] { ShowObjectRows(); },
         [this] { return TChartArray{Window->PVRow.Chart, Window->SVRow.Chart, Window->MVRow.Chart}; }},
        {"all objects", [this] { ShowAllObjectRows(); },
         [this] {
             return TChartArray{Window->PVRow.Chart, Window->SVRow.Chart, Window->MVRow.Chart, Window->ErrorRow.Chart};
         }},
        {"combined", [this] { ShowCombined(); }, [this] { return TChartArray{Window->OverviewChart}; }},
    };
    for (const Case &c : cases) {
        c.Show();
        const TChartArray expected = c.Expected();
        // Zoom the first chart in; the overlay must see every chart at its full extent.
        QCustomPlot *first = expected.first();
        // The first chart is fitted to its data, then zoomed to the right half of it.
        first->rescaleAxes(true);
        const QCPRange full = first->xAxis->range();
        first->xAxis->setRange(full.center(), full.upper);
        OverlayCalls.clear();
        OverlayRanges.clear();
        Prompts.clear();
        // The overlay may be called only once, with exactly the shown charts in that order and no
        // prompt.
        QTest::mouseClick(Window->SelectOnChartButton, Qt::LeftButton);
        ASSERT_EQ(OverlayCalls.size(), 1) << c.Layout;
        EXPECT_EQ(OverlayCalls[0], expected) << c.Layout;
        EXPECT_TRUE(Prompts.isEmpty()) << c.Layout;
        // The first chart's range at call time has to be its full extent again; the zoom above
        // must not reach the overlay.
        ExpectRange(OverlayRanges[0], full, full.size() * 1e-9, c.Layout);
    }
}

TEST_F(DesktopChartsTest, ChosenRangeFillsTheBarSetsTheIntervalAndLogs)
{
    ShowObjectRows();
    // The spaces around the name are trimmed: the interval's name is stored without them.
    Window->NameEdit->setText(QStringLiteral("  пуск насоса "));
    const QString startBefore = Window->StartEdit->text();
    // Cancelled: nothing changes.
    OverlayAnswer = false;
    QTest::mouseClick(Window->SelectOnChartButton, Qt::LeftButton);
    EXPECT_EQ(OverlayCalls.size(), 1);
    EXPECT_EQ(Window->StartEdit->text(), startBefore);
    EXPECT_FALSE(Window->memLog->toPlainText().contains(QStringLiteral("протяжкой")));

    OverlayAnswer = true;
    // Seconds 60 to 300 after kT0, shown in the fields to whole seconds.
    OverlayFrom = kT0 + 60 * kSecond;
    OverlayTo = kT0 + 300 * kSecond;
    QTest::mouseClick(Window->SelectOnChartButton, Qt::LeftButton);
    EXPECT_EQ(Window->StartEdit->text(), QStringLiteral("01.12.26 10:01:00"));
    EXPECT_EQ(Window->EndEdit->text(), QStringLiteral("01.12.26 10:05:00"));
    const TActiveInterval &iv = Window->View.ActiveInterval;
    EXPECT_TRUE(iv.Active);
    EXPECT_EQ(iv.Name, QStringLiteral("пуск насоса"));
    EXPECT_NEAR(iv.StartTime, OverlayFrom, 1e-9);
    EXPECT_NEAR(iv.EndTime, OverlayTo, 1e-9);
    EXPECT_TRUE(Window->memLog->toPlainText().contains(
        QStringLiteral("Интервал выбран протяжкой по графику: 01.12.26 10:01:00 — 01.12.26 10:05:00.")));
}

TEST_F(DesktopChartsTest, RowMaximizeButtonsSitTwoPixelsFromTheTopRightCorner)
{
    ShowAllObjectRows();
    for (const TTagRowControls *r : {&Window->PVRow, &Window->SVRow, &Window->MVRow, &Window->ErrorRow}) {
        auto *plus = r->Chart->findChild<QToolButton *>();
        ASSERT_TRUE(plus);
        EXPECT_EQ(plus->size(), QSize(22, 22));
        EXPECT_EQ(plus->y(), 2);
        // QRect::right() is left + width - 1, so width - right - 1 is the gap to the chart's right
        // edge, here 2 px.
        EXPECT_EQ(r->Chart->width() - plus->geometry().right() - 1, 2);
    }
}
