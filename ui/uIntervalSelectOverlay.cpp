/*
 * Covers the charts' screen with a dark, frameless, modal, always-on-top window, paints an
 * in-memory picture of each chart where it sat, and turns a left-button drag into a range of x
 * values. The constructor records each chart's screen rectangle, picture and x axis together, so
 * the drag is read back through the axis the picture was drawn with even if the live chart redraws
 * meanwhile. Press, move and release track the drag in overlay coordinates, and release or Esc
 * ends the dialog through Finish. SelectIntervalOnChart runs the overlay and copies the range out
 * only when Selected is set.
 */
#include "ui/uIntervalSelectOverlay.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <exception>
#include <qcustomplot.h>

namespace {
// Only the horizontal extent counts, in overlay pixels: a drag 4 pixels wide closes the overlay
// with nothing selected, however tall it is.
constexpr int kMinDragWidth = 5;   // narrower drags select nothing

// Null charts and charts without a screen are skipped; the primary screen may itself be null,
// which the constructor handles with a fixed 800x600 geometry.
QScreen *ScreenOf(const TChartArr &ACharts)
{
    for (QCustomPlot *c : ACharts)
        if (c && c->screen()) return c->screen();
    return QGuiApplication::primaryScreen();
}
// An invalid result (null axis, no axis rectangle, vertical axis, zero width) makes the release
// handler fall back to the live chart's axis, and it keeps PixelToCoord from dividing by a zero
// Width.
TFrozenAxis FreezeAxis(const QCPAxis *AAxis)
{
    TFrozenAxis f;
    if (!AAxis || !AAxis->axisRect() || AAxis->orientation() != Qt::Horizontal) return f;
    const QRect r = AAxis->axisRect()->rect();
    if (r.width() <= 0) return f;
    f.Valid = true;
    f.Lower = AAxis->range().lower;
    f.Upper = AAxis->range().upper;
    f.Left = r.left();
    f.Width = r.width();
    f.Reversed = AAxis->rangeReversed();
    f.Logarithmic = AAxis->scaleType() == QCPAxis::stLogarithmic;
    return f;
}

} // namespace

// As QCustomPlot maps a horizontal axis' pixel to its value.
double TFrozenAxis::PixelToCoord(double AX) const
{
    // Linear example: Left 50, Width 400, range 10..20, AX 150 gives part 0.25 and value 12.5, or
    // 17.5 when reversed. Logarithmic with range 1..100 and part 0.5 gives 100^0.5 * 1 = 10.
    const double part = (AX - Left) / double(Width);
    if (Logarithmic) {
        const double ratio = Upper / Lower;
        return Reversed ? std::pow(ratio, -part) * Upper : std::pow(ratio, part) * Lower;
    }
    const double size = Upper - Lower;
    return Reversed ? -part * size + Upper : part * size + Lower;
}

TIntervalOverlayForm::TIntervalOverlayForm(const TChartArr &ACharts)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // The four vectors are sized to the chart count so one index addresses a chart, its rectangle,
    // picture and axis; skipped charts keep an empty rectangle, null picture and invalid axis.
    const int n = int(ACharts.size());
    Charts.resize(n);
    Snapshots.resize(n);
    ChartRects.resize(n);
    Axes.resize(n);
    for (int i = 0; i < n; ++i) {
        QCustomPlot *c = ACharts[i];
        Charts[i] = c;
        if (!c || c->width() <= 0 || c->height() <= 0) continue;
        ChartRects[i] = ScreenRect(c);
        // Rendered in memory from the widget itself: what the chart shows, at its size. A
        // redraw still queued (a zoom just reset) is done first, so the picture matches the
        // axes the selection is read back with.
        c->replot();
        Snapshots[i] = c->grab();
        Axes[i] = FreezeAxis(c->xAxis);
    }
    QScreen *screen = ScreenOf(ACharts);
    const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    fOrigin = geometry.topLeft();
    if (screen) setScreen(screen);
    setGeometry(geometry);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    // 90/255 is about 0.35 opacity, so the desktop stays faintly visible through the black fill.
    setWindowOpacity(90.0 / 255.0);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setModal(true);
}

TIntervalOverlayForm::~TIntervalOverlayForm() = default;

QRect TIntervalOverlayForm::ScreenRect(const QCustomPlot *AChart) const
{
    const QPoint tl = AChart->mapToGlobal(QPoint(0, 0));
    const QPoint br = AChart->mapToGlobal(QPoint(AChart->width(), AChart->height()));
    return QRect(tl, br);   // edges included: right = tl.x + width
}

int TIntervalOverlayForm::ChartIndexAt(const QPoint &AP) const
{
    const QPoint p = ToScreen(AP);
    // The pictures are what the user drags on, and their axes map the drag; redraws since the
    // opening may have moved the live charts.
    for (int i = 0; i < Charts.size(); ++i)
        if (!Snapshots[i].isNull() && ChartRects[i].contains(p)) return i;
    // Charts without a picture are checked only after every picture, and against their current
    // rectangle.
    for (int i = 0; i < Charts.size(); ++i) {
        const QPointer<QCustomPlot> &c = Charts[i];
        if (!Snapshots[i].isNull() || !c || !c->isVisible()) continue;
        if (ScreenRect(c).contains(p)) return i;
    }
    return -1;
}

QCustomPlot *TIntervalOverlayForm::ChartAt(const QPoint &AP) const
{
    const int i = ChartIndexAt(AP);
    return i >= 0 ? Charts[i].data() : nullptr;
}

void TIntervalOverlayForm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    for (int i = 0; i < Snapshots.size(); ++i)
        if (!Snapshots[i].isNull()) p.drawPixmap(ChartRects[i].topLeft() - fOrigin, Snapshots[i]);
    QFont f = font();
    f.setPointSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(16, 16, std::max(1, width() - 32), 40), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Выделите область на графике для интервала   (Esc — отмена)"));
    if (Dragging) {
        p.setPen(QPen(QColor(255, 255, 0), 2, Qt::SolidLine));
        p.setBrush(Qt::NoBrush);
        // Normalized so a drag to the left or upward still draws a positive rectangle.
        p.drawRect(QRect(DragStart, DragEnd).normalized());
    }
}

void TIntervalOverlayForm::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton) return;
    Dragging = true;
    DragStart = DragEnd = AEvent->position().toPoint();
    update();
}

void TIntervalOverlayForm::mouseMoveEvent(QMouseEvent *AEvent)
{
    if (!Dragging) return;
    DragEnd = AEvent->position().toPoint();
    update();
}

void TIntervalOverlayForm::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton || !Dragging) return;
    Dragging = false;
    DragEnd = AEvent->position().toPoint();
    const int lo = std::min(DragStart.x(), DragEnd.x());
    const int hi = std::max(DragStart.x(), DragEnd.x());
    if (hi - lo < kMinDragWidth) {
        Finish();
        return;
    }
    try {
        // The chart under the drag's middle wins; the start and then the end are tried when the
        // middle lies between charts.
        const QPoint mid((DragStart.x() + DragEnd.x()) / 2, (DragStart.y() + DragEnd.y()) / 2);
        int i = ChartIndexAt(mid);
        if (i < 0) i = ChartIndexAt(DragStart);
        if (i < 0) i = ChartIndexAt(DragEnd);
        QCustomPlot *chart = i >= 0 ? Charts[i].data() : nullptr;
        // Through the axis of the picture the drag was made on, where it was drawn; the live
        // chart only when it had none.
        const bool frozen = i >= 0 && Axes[i].Valid;
        if (frozen || chart) {
            // ox is the chart's left edge in overlay coordinates, so AX - ox is a chart client x:
            // with the chart at screen x 2000 and fOrigin.x 1920, ox is 80 and overlay x 280 maps
            // to client x 200.
            const int ox = (frozen ? ChartRects[i].left() : chart->mapToGlobal(QPoint(0, 0)).x()) - fOrigin.x();
            auto coord = [&](int AX) {
                return frozen ? Axes[i].PixelToCoord(AX - ox) : chart->xAxis->pixelToCoord(AX - ox);
            };
            const double a = coord(lo);
            const double b = coord(hi);
            SelFrom = std::min(a, b);
            SelTo = std::max(a, b);
            // Both ends mapping to the same value selects nothing.
            Selected = SelTo > SelFrom;
        }
    } catch (const std::exception &) {
        Selected = false;   // a failed conversion selects nothing
    }
    Finish();
}

void TIntervalOverlayForm::keyPressEvent(QKeyEvent *AEvent)
{
    if (AEvent->key() != Qt::Key_Escape) return;
    Dragging = false;
    Selected = false;
    Finish();
}

void TIntervalOverlayForm::Finish()
{
    update();
    // The dialog result is not what the caller reads; SelectIntervalOnChart checks Selected, set
    // before this call.
    if (Selected) accept();
    else reject();
}

bool SelectIntervalOnChart(const TChartArr &ACharts, TDateTime &AFrom, TDateTime &ATo)
{
    // Zeroed first so every false return leaves both at 0.
    AFrom = 0;
    ATo = 0;
    TIntervalOverlayForm overlay(ACharts);
    overlay.exec();
    if (!overlay.Selected) return false;
    AFrom = overlay.SelFrom;
    ATo = overlay.SelTo;
    return true;
}
