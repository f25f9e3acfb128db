/*
 * Tests the interval overlay, a form that covers the screen and is built from a list of charts.
 * When it is built, it keeps a picture, a global rectangle and a frozen copy of the x axis for
 * each chart. A left-button drag across it then becomes a pair of x values, read through the axis
 * of the chart under the drag. The fixture stacks two real charts in a shown window, so the
 * pictures and positions are real. The modal SelectIntervalOnChart path is driven from a
 * zero-delay timer that fires inside its event loop.
 */
#include "ui/uIntervalSelectOverlay.h"
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <string>
#include <gtest/gtest.h>
#include <qcustomplot.h>

namespace {

// TDateTime counts in days, so one minute is 1/1440 and one hour is 1/24; every x value in these
// tests uses these units.
const TDateTime T0 = EncodeDateTime(2024, 3, 1, 8, 0, 0);

// Two charts stacked in a window, x from T0 to T0 + 1 h (in days).
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Window.setGeometry(40, 30, 500, 420);
        auto *layout = new QVBoxLayout(&Window);
        layout->setContentsMargins(0, 0, 0, 0);
        // This 20 px spacing is the gap between the charts that the chart-choice test drops the
        // middle of its drag into.
        layout->setSpacing(20);
        for (QCustomPlot *&c : Charts) {
            c = new QCustomPlot(&Window);
            QCPGraph *g = c->addGraph();
            // Adds 61 samples one minute apart, so the data spans exactly T0 to T0 + 1 h; y cycles
            // through 0 to 6, so the line has visible shape.
            for (int i = 0; i <= 60; ++i) g->addData(T0 + i / 1440.0, i % 7);
            c->xAxis->setRange(T0, T0 + 1.0 / 24);
            layout->addWidget(c);
        }
        Window.show();
        // An ASSERT in SetUp stops the test before its body runs, so no overlay is built from an
        // unexposed window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window));
        // Replotting after exposure makes each buffer match the chart's final size before any
        // overlay takes its picture.
        for (QCustomPlot *c : Charts) c->replot();
    }

    // Overlay point of a chart's client point.
    QPoint At(const TIntervalOverlayForm &AOverlay, QCustomPlot *AChart, int AX, int AY) const
    {
        // Maps through global coordinates because the overlay covers the whole screen and is not
        // the chart's parent, so the chart pixel (AX, AY) becomes the overlay point that shows it.
        return AOverlay.mapFromGlobal(AChart->mapToGlobal(QPoint(AX, AY)));
    }

    // Moves through the midpoint and then the end, so the overlay gets two move events between
    // press and release.
    static void Drag(TIntervalOverlayForm &AOverlay, QPoint AFrom, QPoint ATo)
    {
        QTest::mousePress(&AOverlay, Qt::LeftButton, {}, AFrom);
        QTest::mouseMove(&AOverlay, (AFrom + ATo) / 2);
        QTest::mouseMove(&AOverlay, ATo);
        QTest::mouseRelease(&AOverlay, Qt::LeftButton, {}, ATo);
    }

    QWidget Window;
    // Both charts are children of Window, which owns and deletes them.
    QCustomPlot *Charts[2] = {};
};

TEST_F(OverlayTest, SnapshotsAreTheChartsAsShownAndTheyCoverTheScreen)
{
    // A null entry still takes a slot, so Snapshots and ChartRects keep the caller's indices:
    // index 1 is a null picture and index 2 is the second chart.
    TIntervalOverlayForm overlay({Charts[0], nullptr, Charts[1]});
    ASSERT_EQ(overlay.Snapshots.size(), 3);
    EXPECT_TRUE(overlay.Snapshots[1].isNull());
    EXPECT_EQ(overlay.Snapshots[0].toImage(), Charts[0]->grab().toImage());
    EXPECT_EQ(overlay.ChartRects[2].topLeft(), Charts[1]->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(overlay.geometry(), Charts[0]->screen()->geometry());
    EXPECT_FALSE(overlay.Selected);
}

// A chart whose axes changed but whose redraw is still queued: the picture must match the
// axes the selection is read back with, not the stale buffer.
TEST_F(OverlayTest, SnapshotFollowsTheAxesEvenWithARedrawStillQueued)
{
    // Counts strongly red pixels, which can only come from the 3 px red pen set below; zero means
    // no line was drawn.
    auto redPixels = [](const QPixmap &APixmap) {
        const QImage img = APixmap.toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++n;
            }
        return n;
    };
    QCustomPlot *c = Charts[0];
    c->graph(0)->setPen(QPen(Qt::red, 3));
    c->replot();
    ASSERT_GT(redPixels(c->grab()), 0);
    c->xAxis->setRange(T0 + 1, T0 + 1 + 1.0 / 24);   // a day later: no data in view
    // A queued replot leaves the widget's buffer showing the old line until the event loop runs. A
    // picture with no red therefore shows the overlay draws from the current axes, not from the
    // buffer.
    c->replot(QCustomPlot::rpQueuedReplot);
    TIntervalOverlayForm overlay({c});
    ASSERT_FALSE(overlay.Snapshots[0].isNull());
    EXPECT_EQ(redPixels(overlay.Snapshots[0]), 0);
}

TEST_F(OverlayTest, DragWidthDecidesAndTheRangeIsTheChartsDayValues)
{
    struct Case {
        int X0, X1, Y1;
        bool Selected;
    } cases[] = {{100, 104, 80, false}, {100, 105, 80, true}, {300, 120, 40, true}, {200, 202, 150, false}};
    for (const Case &c : cases) {
        TIntervalOverlayForm overlay({Charts[0], Charts[1]});
        overlay.show();
        Drag(overlay, At(overlay, Charts[0], c.X0, 50), At(overlay, Charts[0], c.X1, c.Y1));
        EXPECT_EQ(overlay.Selected, c.Selected) << c.X0 << "-" << c.X1;
        // After release the overlay has ended the drag and hidden itself, whether or not anything
        // was selected.
        EXPECT_FALSE(overlay.Dragging);
        EXPECT_FALSE(overlay.isVisible());
        if (!c.Selected) continue;
        // Taking min and max makes the expected range independent of direction: the 300-to-120
        // case expects SelFrom at pixel 120.
        const double lo = Charts[0]->xAxis->pixelToCoord(std::min(c.X0, c.X1));
        const double hi = Charts[0]->xAxis->pixelToCoord(std::max(c.X0, c.X1));
        EXPECT_DOUBLE_EQ(overlay.SelFrom, lo);
        EXPECT_DOUBLE_EQ(overlay.SelTo, hi);
        // Both ends must lie within 0.1 day of T0, so they are chart day values and not pixels.
        EXPECT_GT(overlay.SelFrom, T0 - 0.1);
        EXPECT_LT(overlay.SelTo, T0 + 0.1);
    }
}

// Acquisition goes on while the overlay is open: samples arrive and the live chart's axis
// moves on. The drag selects the times the picture shows under the pointer at press and at
// release, to the pixel.
TEST_F(OverlayTest, DragWhileSamplesArriveSelectsTheTimesOfThePicture)
{
    QCustomPlot *c = Charts[1];
    double next = T0 + 61 / 1440.0;
    QTimer acquisition;
    acquisition.setInterval(5);
    // Every 5 ms the timer appends the next minute's sample, rescales and replots, so the live x
    // axis moves during the 180 ms the drag takes.
    QObject::connect(&acquisition, &QTimer::timeout, [&] {
        c->graph(0)->addData(next, 3);
        next += 1 / 1440.0;
        c->rescaleAxes();
        c->replot();
    });
    for (const bool modal : {false, true}) {
        SCOPED_TRACE(modal ? "through SelectIntervalOnChart" : "on the overlay");
        c->rescaleAxes();
        c->replot();
        const int x0 = 140, x1 = 330;
        // The expected times are read from the axis before the overlay opens, which is the mapping
        // its picture shows.
        const double wantFrom = c->xAxis->pixelToCoord(x0), wantTo = c->xAxis->pixelToCoord(x1);
        const QCPRange before = c->xAxis->range();
        auto drag = [&](TIntervalOverlayForm &AOverlay) {
            acquisition.start();
            // The press is at x1 and the release at x0, a right-to-left drag, so the result is
            // ordered as well.
            QTest::mousePress(&AOverlay, Qt::LeftButton, {}, At(AOverlay, c, x1, 60));
            QTest::qWait(60);
            QTest::mouseMove(&AOverlay, At(AOverlay, c, (x0 + x1) / 2, 70));
            QTest::qWait(60);
            QTest::mouseMove(&AOverlay, At(AOverlay, c, x0, 80));
            QTest::qWait(60);
            QTest::mouseRelease(&AOverlay, Qt::LeftButton, {}, At(AOverlay, c, x0, 80));
            acquisition.stop();
        };
        TDateTime from = 0, to = 0;
        if (modal) {
            // The zero-delay timer fires inside SelectIntervalOnChart's modal loop, where the
            // overlay is the active modal widget. An ASSERT here only returns from the lambda.
            QTimer::singleShot(0, [&] {
                auto *overlay = dynamic_cast<TIntervalOverlayForm *>(QApplication::activeModalWidget());
                ASSERT_NE(overlay, nullptr);
                drag(*overlay);
            });
            ASSERT_TRUE(SelectIntervalOnChart({Charts[0], c}, from, to));
        } else {
            TIntervalOverlayForm overlay({Charts[0], c});
            overlay.show();
            drag(overlay);
            ASSERT_TRUE(overlay.Selected);
            from = overlay.SelFrom;
            to = overlay.SelTo;
        }
        // Once the axis has moved on, the live mapping of x0 differs, yet the result must equal
        // the earlier mapping exactly, not approximately.
        ASSERT_GT(c->xAxis->range().upper, before.upper);   // the live axis has moved on
        EXPECT_NE(c->xAxis->pixelToCoord(x0), wantFrom);
        EXPECT_EQ(from, wantFrom);
        EXPECT_EQ(to, wantTo);
    }
}

// For every mix of reversed and log scale, the frozen copy must give the same coordinate as
// QCPAxis itself at each pixel, the widget's edges included.
TEST(FrozenAxis, MapsAsTheAxisDid)
{
    QCustomPlot plot;
    plot.resize(400, 300);
    // The range stays positive, so it is also valid on the logarithmic scale.
    plot.xAxis->setRange(10, 1000);
    struct Case {
        bool Reversed, Log;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case &k : cases) {
        plot.xAxis->setRangeReversed(k.Reversed);
        plot.xAxis->setScaleType(k.Log ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
        // Replotting first lays out the axis rect for the new settings before the overlay copies
        // the axis.
        plot.replot();
        TIntervalOverlayForm overlay({&plot});
        ASSERT_TRUE(overlay.Axes[0].Valid);
        for (int x : {0, 57, 200, 399}) EXPECT_EQ(overlay.Axes[0].PixelToCoord(x), plot.xAxis->pixelToCoord(x)) << x;
    }
}

TEST_F(OverlayTest, ChartIsTheOneUnderTheMiddleElseStartElseEnd)
{
    // Charts sit one above the other with a 20 px gap; the second is scaled differently.
    Charts[1]->xAxis->setRange(T0 + 1, T0 + 2);
    Charts[1]->replot();
    const int h0 = Charts[0]->height();
    const int h1 = Charts[1]->height();
    struct Case {
        const char *Name;
        int FromChart, FromY, ToChart, ToY;
        bool MidInGap;
        int Expected;   // chart whose scale gives the range
    } cases[] = {
        {"middle on the second", 0, h0 - 10, 1, 200, false, 1},
        {"middle in the gap: start", 0, h0 - 20, 1, 10, true, 0},
        {"start and middle below the charts: end", 1, h1 + 200, 1, h1 - 5, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TIntervalOverlayForm overlay({Charts[0], Charts[1]});
        overlay.show();
        const QPoint from = At(overlay, Charts[c.FromChart], 100, c.FromY);
        const QPoint to = At(overlay, Charts[c.ToChart], 300, c.ToY);
        if (c.MidInGap) {
            // This check confirms that the midpoint really falls where no chart is, so the
            // fallback is what gets tested.
            ASSERT_EQ(overlay.ChartAt((from + to) / 2), nullptr);
        }
        Drag(overlay, from, to);
        ASSERT_TRUE(overlay.Selected);
        // Every case starts at x 100, the smaller x, so SelFrom must be the expected chart's
        // coordinate at pixel 100.
        EXPECT_DOUBLE_EQ(overlay.SelFrom, Charts[c.Expected]->xAxis->pixelToCoord(100));
    }
}

TEST_F(OverlayTest, EscAndOtherButtonsSelectNothing)
{
    TIntervalOverlayForm overlay({Charts[0]});
    overlay.show();
    QTest::mousePress(&overlay, Qt::LeftButton, {}, At(overlay, Charts[0], 50, 50));
    QTest::mouseMove(&overlay, At(overlay, Charts[0], 250, 60));
    EXPECT_TRUE(overlay.Dragging);
    // DragEnd follows the last move in overlay coordinates.
    EXPECT_EQ(overlay.DragEnd, At(overlay, Charts[0], 250, 60));
    // Escape in the middle of a drag ends it, selects nothing and closes the overlay.
    QTest::keyClick(&overlay, Qt::Key_Escape);
    EXPECT_FALSE(overlay.Dragging);
    EXPECT_FALSE(overlay.Selected);
    EXPECT_FALSE(overlay.isVisible());

    TIntervalOverlayForm other({Charts[0]});
    other.show();
    // A right press starts no drag, and its release leaves the overlay open.
    QTest::mousePress(&other, Qt::RightButton, {}, At(other, Charts[0], 50, 50));
    EXPECT_FALSE(other.Dragging);
    QTest::mouseRelease(&other, Qt::RightButton, {}, At(other, Charts[0], 250, 50));
    EXPECT_TRUE(other.isVisible());
}

// A chart that got no picture stands in live, while it is visible; one that got a picture is
// hit where its picture is, shown or not.
TEST_F(OverlayTest, ZeroSizedChartGetsNoPictureAndStandsInLiveOnlyWhileVisible)
{
    QCustomPlot flat;
    // A zero-width chart cannot be grabbed, so it gets a null picture and a null rectangle.
    flat.resize(0, 100);
    TIntervalOverlayForm overlay({&flat, Charts[0]});
    EXPECT_TRUE(overlay.Snapshots[0].isNull());
    EXPECT_TRUE(overlay.ChartRects[0].isNull());
    const QPoint p = At(overlay, Charts[0], 10, 10);
    EXPECT_EQ(overlay.ChartAt(p), Charts[0]);
    Charts[0]->hide();
    // A chart with a picture is still hit where its picture lies after the widget is hidden.
    EXPECT_EQ(overlay.ChartAt(p), Charts[0]);

    // This moves the flat chart beside the window, where no picture lies, so only its live
    // geometry can make it a hit.
    flat.setGeometry(Window.geometry().right() + 40, Window.geometry().top(), 200, 100);   // beside the pictures
    const QPoint q = At(overlay, &flat, 100, 50);
    // The flat chart has never been shown, so nothing is hit here.
    EXPECT_EQ(overlay.ChartAt(q), nullptr);   // not shown yet
    flat.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&flat));
    EXPECT_EQ(overlay.ChartAt(q), &flat);
    flat.hide();
    EXPECT_EQ(overlay.ChartAt(q), nullptr);
}

// Redraws during acquisition may change the window's layout while the overlay is open: the
// chart under the pointer is the picture the user drags on, mapped through its own axis.
TEST_F(OverlayTest, LayoutChangedWhileOpenTheDragIsOnThePictures)
{
    Charts[1]->xAxis->setRange(T0 + 1, T0 + 2);   // the second chart is scaled differently
    Charts[1]->replot();
    struct Case {
        const char *What;
        // Each Undo restores the layout, so every case and picture starts from the same positions.
        std::function<void()> Change, Undo;
    } cases[] = {
        {"the first chart hidden", [&] { Charts[0]->hide(); }, [&] { Charts[0]->show(); }},
        {"the first chart shorter", [&] { Charts[0]->setFixedHeight(60); },
         [&] {
             // setFixedHeight set both limits, so both are reset.
             Charts[0]->setMinimumHeight(0);
             Charts[0]->setMaximumHeight(QWIDGETSIZE_MAX);
         }},
    };
    const int x0 = 110, x1 = 290;
    for (const Case &c : cases) {
        for (int k : {0, 1}) {
            SCOPED_TRACE(std::string(c.What) + (k == 0 ? ", on the first picture" : ", on the second picture"));
            QCustomPlot *chart = Charts[k];
            const int y = chart->height() / 2;
            // The expected times come from the chart's axis before the overlay opens and before
            // the layout changes.
            const double wantFrom = chart->xAxis->pixelToCoord(x0), wantTo = chart->xAxis->pixelToCoord(x1);
            TIntervalOverlayForm overlay({Charts[0], Charts[1]});
            overlay.show();
            const QPoint from = At(overlay, chart, x0, y), to = At(overlay, chart, x1, y + 4);
            const QRect before = Charts[1]->geometry();
            c.Change();
            // activate recomputes the layout at once, and processEvents delivers the resulting
            // moves and resizes.
            Window.layout()->activate();
            QApplication::processEvents();
            // If the second chart had not moved, the case would not test anything.
            ASSERT_NE(Charts[1]->geometry(), before);   // the live layout has moved
            // The midpoint still finds the pictured chart, so hits follow the pictures and not the
            // moved widgets.
            EXPECT_EQ(overlay.ChartAt((from + to) / 2), chart);
            Drag(overlay, from, to);
            // The layout is undone before the asserts, so a failed assert cannot leave the next
            // case with a changed layout.
            c.Undo();
            Window.layout()->activate();
            QApplication::processEvents();
            ASSERT_TRUE(overlay.Selected);
            // Exact equality holds because the frozen axis maps just as the chart's axis did when
            // the overlay opened.
            EXPECT_EQ(overlay.SelFrom, wantFrom);
            EXPECT_EQ(overlay.SelTo, wantTo);
        }
    }
}

TEST_F(OverlayTest, SelectIntervalOnChartReturnsTheDraggedRange)
{
    // Starting from -1 shows that the cancelled call later writes 0 to both outputs.
    TDateTime from = -1, to = -1;
    // The zero-delay timer fires inside the modal loop that SelectIntervalOnChart runs.
    QTimer::singleShot(0, [this] {
        auto *overlay = dynamic_cast<TIntervalOverlayForm *>(QApplication::activeModalWidget());
        ASSERT_NE(overlay, nullptr);
        Drag(*overlay, At(*overlay, Charts[0], 120, 40), At(*overlay, Charts[0], 320, 90));
    });
    ASSERT_TRUE(SelectIntervalOnChart({Charts[0]}, from, to));
    EXPECT_DOUBLE_EQ(from, Charts[0]->xAxis->pixelToCoord(120));
    EXPECT_DOUBLE_EQ(to, Charts[0]->xAxis->pixelToCoord(320));

    QTimer::singleShot(0, [] {
        // Escape goes to whichever modal widget is active, which cancels the overlay.
        if (QWidget *w = QApplication::activeModalWidget()) QTest::keyClick(w, Qt::Key_Escape);
    });
    // Cancelling returns false and zeroes both outputs.
    EXPECT_FALSE(SelectIntervalOnChart({Charts[0]}, from, to));
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 0);
}

} // namespace
