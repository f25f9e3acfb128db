#include "analysis/uLineSeries.h"
#include <QImage>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

// A solid line is painted by columns once its zig-zag strokes (at most half a pen width
// wide, at least kTallStroke pixels tall) add up to kZigzagHeight pixels: Qt strokes every
// segment on its own, over the pixels its neighbours have covered already. Below that Qt's
// strokes take well under a millisecond and are kept.
constexpr double kTallStroke = 4;
constexpr double kZigzagHeight = 20000;
// A dashed line of more dashes than this is painted dash by dash: Qt fills all the dashes
// of a line as one outline, at a cost that grows faster than their number.
constexpr double kManyDashes = 400;
constexpr int kSubColumns = 8;   // coverage samples across a pixel column

bool Finite(const QPointF &P)
{
    return std::isfinite(P.x()) && std::isfinite(P.y());
}

// QCustomPlot breaks a line at these points; Qt starts the dashes anew after them.
bool LineGap(const QPointF &P)
{
    return std::isnan(P.x()) || std::isnan(P.y()) || std::isinf(P.y());
}

// Past this many pixels beyond the series' clip a line is cut to what can be seen before it
// is painted: Qt and the dashes would otherwise walk the whole of a segment that a value
// far off the axis sends billions of pixels away.
constexpr double kFarPixels = 16384;

// The clip with room for a pen's width, its caps and its markers.
QRectF PaintBox(const QRect &AClip, double AReach)
{
    const double m = AReach * 2 + 4;
    return QRectF(AClip).adjusted(-m, -m, m, m);
}

// The part of the segment P-Q within ABox, as the fractions [A0, A1] of the way from P to Q;
// false when none of it lies inside. Worked in halves: the difference of two finite
// coordinates may overflow, their halves' does not.
bool ClipSegment(const QPointF &AP, const QPointF &AQ, const QRectF &ABox, double &A0, double &A1)
{
    const double px = AP.x() / 2, py = AP.y() / 2, dx = AQ.x() / 2 - px, dy = AQ.y() / 2 - py;
    A0 = 0;
    A1 = 1;
    auto edge = [&](double AP_, double AQ_) {
        if (AP_ == 0) return AQ_ >= 0;
        const double r = AQ_ / AP_;
        if (AP_ < 0) A0 = std::max(A0, r);
        else A1 = std::min(A1, r);
        return A0 <= A1;
    };
    return edge(-dx, px - ABox.left() / 2) && edge(dx, ABox.right() / 2 - px) && edge(-dy, py - ABox.top() / 2) &&
           edge(dy, ABox.bottom() / 2 - py);
}

// The point at the fraction AT of the way from P to Q (P and Q themselves exactly).
QPointF PointAt(const QPointF &AP, const QPointF &AQ, double AT)
{
    if (AT <= 0) return AP;
    if (AT >= 1) return AQ;
    const double px = AP.x() / 2, py = AP.y() / 2;
    return QPointF(2 * (px + (AQ.x() / 2 - px) * AT), 2 * (py + (AQ.y() / 2 - py) * AT));
}

// Whether some point of the line lies so far beyond AClip that the line is cut first; only
// lines of finite points and breaks are cut (an infinite x keeps QCustomPlot's handling).
bool ReachesFar(const QVector<QPointF> &ALines, const QRect &AClip)
{
    const QRectF far = QRectF(AClip).adjusted(-kFarPixels, -kFarPixels, kFarPixels, kFarPixels);
    bool reaches = false;
    for (const QPointF &p : ALines) {
        if (LineGap(p)) continue;
        if (!Finite(p)) return false;
        reaches |= !far.contains(p);
    }
    return reaches;
}

// The line cut to ABox: each segment's visible part, the pieces apart broken by a NaN point.
QVector<QPointF> ClipLines(const QVector<QPointF> &ALines, const QRectF &ABox)
{
    const QPointF gap(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
    QVector<QPointF> r;
    auto brk = [&] {
        if (!r.isEmpty() && !LineGap(r.last())) r.append(gap);
    };
    const int n = int(ALines.size());
    for (int k = 0; k + 1 < n; ++k) {
        const QPointF &p = ALines[k], &q = ALines[k + 1];
        double t0, t1;
        if (LineGap(p) || LineGap(q) || !ClipSegment(p, q, ABox, t0, t1)) {
            brk();
            continue;
        }
        const QPointF a = PointAt(p, q, t0), b = PointAt(p, q, t1);
        if (r.isEmpty() || LineGap(r.last()) || r.last() != a) {
            brk();
            r.append(a);
        }
        r.append(b);
    }
    return r;
}

// The direction of a stroke of half width AHalf: what its cross-sections need of it.
struct TStrokeDirection {
    TStrokeDirection(double ATx, double ATy, double AHalf) : Tx(ATx), Ty(ATy), Half(AHalf)
    {
        Steep = std::abs(Tx) < 1e-12;
        Flat = std::abs(Ty) < 1e-12;
        if (!Steep) {
            AcrossSlope = Ty / Tx;
            Across = std::abs(Half / Tx);
            InvTx = 1 / Tx;
        }
        if (!Flat) {
            AlongSlope = -Tx / Ty;
            InvTy = 1 / Ty;
        }
    }
    // The unit direction from P to Q.
    static TStrokeDirection Of(const QPointF &AP, const QPointF &AQ, double AHalf, double &ALength)
    {
        ALength = std::hypot(AQ.x() - AP.x(), AQ.y() - AP.y());
        return TStrokeDirection((AQ.x() - AP.x()) / ALength, (AQ.y() - AP.y()) / ALength, AHalf);
    }
    double Tx, Ty, Half;
    bool Steep, Flat;
    double AcrossSlope = 0, Across = 0, InvTx = 0, AlongSlope = 0, InvTy = 0;
};

// The stroke of a segment from P, ALength (> 0) along the direction, with a square cap at
// both ends (as the fast polylines stroke each segment), cut by vertical lines.
class TStrokeSection {
public:
    TStrokeSection(const TStrokeDirection &ADir, const QPointF &AP, double ALength) : fDir(ADir)
    {
        const double hw = ADir.Half;
        fSx = AP.x() - hw * ADir.Tx;
        fSy = AP.y() - hw * ADir.Ty;
        const double along = ALength + 2 * hw;
        const double ex = fSx + along * ADir.Tx;
        Left = std::min(fSx, ex) - hw * std::abs(ADir.Ty);
        Right = std::max(fSx, ex) + hw * std::abs(ADir.Ty);
        // A point (sx + a, sy + v), from the start of the cap, lies inside when
        // |ty a - tx v| <= half width (across) and 0 <= tx a + ty v <= length + width
        // (along). Each bounds v between two lines in a, unless tx or ty is 0.
        if (ADir.Steep) {
            fLo = fSy + std::min(0.0, along * ADir.InvTy);
            fHi = fSy + std::max(0.0, along * ADir.InvTy);
            fFrom = fSx - hw;
            fTo = fSx + hw;
        } else if (ADir.Flat) {
            fLo = fSy - hw;
            fHi = fSy + hw;
            fFrom = fSx + std::min(0.0, along * ADir.InvTx);
            fTo = fSx + std::max(0.0, along * ADir.InvTx);
        } else {
            fAlongLo = std::min(0.0, along * ADir.InvTy);
            fAlongHi = std::max(0.0, along * ADir.InvTy);
        }
    }
    double Left, Right;   // the x extent

    // Calls AOnSpan(c, top, bottom) for the vertical lines c = AFirst..ALast the stroke
    // crosses, line AFirst at AX and each next one AStep further right.
    template <class OnSpan>
    void Spans(int AFirst, int ALast, double AX, double AStep, OnSpan AOnSpan) const
    {
        if (fDir.Steep || fDir.Flat) {
            double x = AX;
            for (int c = AFirst; c <= ALast; ++c, x += AStep)
                if (x >= fFrom && x <= fTo) AOnSpan(c, fLo, fHi);
            return;
        }
        const double a = AX - fSx;
        double lo1 = fSy + fDir.AcrossSlope * a - fDir.Across, hi1 = lo1 + 2 * fDir.Across;
        double lo2 = fSy + fDir.AlongSlope * a + fAlongLo, hi2 = lo2 + (fAlongHi - fAlongLo);
        const double d1 = fDir.AcrossSlope * AStep, d2 = fDir.AlongSlope * AStep;
        for (int c = AFirst; c <= ALast; ++c) {
            const double lo = std::max(lo1, lo2), hi = std::min(hi1, hi2);
            if (lo <= hi) AOnSpan(c, lo, hi);
            lo1 += d1;
            hi1 += d1;
            lo2 += d2;
            hi2 += d2;
        }
    }

private:
    const TStrokeDirection &fDir;
    double fSx, fSy;
    double fLo = 0, fHi = 0, fFrom = 0, fTo = 0, fAlongLo = 0, fAlongHi = 0;
};

// Bounds of points in device pixels.
struct TPixelBounds {
    double Left = HUGE_VAL, Top = HUGE_VAL, Right = -HUGE_VAL, Bottom = -HUGE_VAL;
    void Add(const QPointF &P)
    {
        Left = std::min(Left, P.x());
        Right = std::max(Right, P.x());
        Top = std::min(Top, P.y());
        Bottom = std::max(Bottom, P.y());
    }
};

// How a painter maps onto device pixels: scaled by the device's pixel ratio and shifted
// (QCustomPlot shifts antialiased painting by half a pixel).
struct TDeviceMap {
    double Scale = 1;
    QPointF Offset;
    QPointF Map(const QPointF &P) const { return P * Scale + Offset; }

    // The device pixels a stroke of half width AHalf (device pixels) through points within
    // ABounds may touch (a cap's corner and a pixel beyond them), within the clip AClip.
    QRect Area(const TPixelBounds &ABounds, double AHalf, const QRect &AClip) const
    {
        if (ABounds.Left > ABounds.Right) return QRect();
        const QPointF tl = Map(QPointF(ABounds.Left, ABounds.Top)), br = Map(QPointF(ABounds.Right, ABounds.Bottom));
        const double reach = AHalf * 1.4142135623730951 + 1;
        // QCustomPlot set the clip before the shift.
        const QRect clip(QPoint(int(std::floor(AClip.left() * Scale)), int(std::floor(AClip.top() * Scale))),
                         QPoint(int(std::ceil((AClip.right() + 1) * Scale)) - 1, int(std::ceil((AClip.bottom() + 1) * Scale)) - 1));
        // Cut to the clip before the pixels become integers: a point may lie far off it.
        auto within = [](double AV, int ALo, int AHi) { return std::clamp(AV, double(ALo) - 1, double(AHi) + 1); };
        const QRect r(QPoint(int(std::floor(within(tl.x() - reach, clip.left(), clip.right()))),
                             int(std::floor(within(tl.y() - reach, clip.top(), clip.bottom())))),
                      QPoint(int(std::ceil(within(br.x() + reach, clip.left(), clip.right()))),
                             int(std::ceil(within(br.y() + reach, clip.top(), clip.bottom())))));
        return r & clip;
    }
};

// The mapping of a painter whose world transform only translates, on a device that scales
// by its pixel ratio at most; false for any other mapping.
bool DeviceMapOf(QCPPainter *APainter, TDeviceMap &AMap)
{
    const QTransform world = APainter->worldTransform(), device = APainter->deviceTransform();
    if (world.type() > QTransform::TxTranslate || device.type() > QTransform::TxScale) return false;
    const double s = device.m11();
    if (!(s > 0) || std::abs(device.m22() - s) > 1e-9 || std::abs(device.dx() - world.dx() * s) > 1e-9 ||
        std::abs(device.dy() - world.dy() * s) > 1e-9)
        return false;
    AMap.Scale = s;
    AMap.Offset = QPointF(device.dx(), device.dy());
    return true;
}

// Working memory of the coverage painting, kept between paints.
struct TCoverageScratch {
    std::vector<unsigned char> Dense;
    std::vector<float> Top, Bottom;
    struct Span {
        int Sub;
        float Top, Bottom;
    };
    std::vector<Span> Spans, Sorted;
    std::vector<int> Starts, Next, Steps, Parts;
    QImage Image;
};

TCoverageScratch &CoverageScratch()
{
    thread_local TCoverageScratch s;
    return s;
}

// The coverage of one line over an area of device pixels, gathered as the spans its strokes
// cover on the sub-columns, then composed in the pen's colour at once. A pixel's cover is
// the mean over its sub-columns of the part of its height they cover.
class TCoverage {
public:
    explicit TCoverage(const QRect &AArea) : fArea(AArea), fScratch(CoverageScratch()) { fScratch.Spans.clear(); }
    int SubColumns() const { return fArea.width() * kSubColumns; }
    // x of sub-column ASub (device) and the sub-columns within [ALeft, ARight].
    double SubX(int ASub) const { return fArea.left() + (ASub + 0.5) / kSubColumns; }
    int FirstSub(double ALeft) const
    {
        return std::max(0, int(std::ceil((ALeft - fArea.left()) * kSubColumns - 0.5)));
    }
    int LastSub(double ARight) const
    {
        return std::min(SubColumns() - 1, int(std::floor((ARight - fArea.left()) * kSubColumns - 0.5)));
    }
    void AddSpan(int ASub, float ATop, float ABottom)
    {
        ++LinePaintWork().Spans;
        fScratch.Spans.push_back({ASub, ATop, ABottom});
    }
    template <class OnSpan>
    void ForStroke(const TStrokeSection &AStroke, OnSpan AOnSpan) const
    {
        const int first = FirstSub(AStroke.Left);
        AStroke.Spans(first, LastSub(AStroke.Right), SubX(first), 1.0 / kSubColumns, AOnSpan);
    }
    void AddStroke(const TStrokeSection &AStroke)
    {
        ForStroke(AStroke, [this](int C, double T, double B) { AddSpan(C, float(T), float(B)); });
    }
    // Composes the coverage over the painter's device, whose pixels are the area's at AScale
    // device pixels to a painter unit.
    void Paint(QCPPainter *APainter, const QColor &AColor, double AScale);

private:
    QRect fArea;
    TCoverageScratch &fScratch;
};

// Adds the rows [ATop, ABottom) (relative, 0 <= ATop < ABottom <= height) at 255 per whole
// row: whole rows as steps of a running sum, the two end rows as parts.
inline void AddRows(int *ASteps, int *AParts, float ATop, float ABottom)
{
    const int rt = int(ATop), rb = int(ABottom);
    if (rt == rb) {
        AParts[rt] += int((ABottom - ATop) * 255 + 0.5f);
        return;
    }
    AParts[rt] += int((float(rt + 1) - ATop) * 255 + 0.5f);
    ASteps[rt + 1] += 255;
    ASteps[rb] -= 255;
    AParts[rb] += int((ABottom - float(rb)) * 255 + 0.5f);
}

void TCoverage::Paint(QCPPainter *APainter, const QColor &AColor, double AScale)
{
    TCoverageScratch &s = fScratch;
    const int x0 = fArea.left(), y0 = fArea.top(), w = fArea.width(), h = fArea.height();
    // The spans by sub-column, each sub-column's in the order they came.
    const int subs = SubColumns();
    s.Starts.assign(size_t(subs) + 1, 0);
    for (const TCoverageScratch::Span &sp : s.Spans) ++s.Starts[size_t(sp.Sub) + 1];
    for (int c = 0; c < subs; ++c) s.Starts[size_t(c) + 1] += s.Starts[size_t(c)];
    s.Sorted.resize(s.Spans.size());
    s.Next.assign(s.Starts.begin(), s.Starts.end() - 1);
    for (const TCoverageScratch::Span &sp : s.Spans) s.Sorted[size_t(s.Next[size_t(sp.Sub)]++)] = sp;

    if (s.Image.width() < w || s.Image.height() < h)
        s.Image = QImage(std::max(w, s.Image.width()), std::max(h, s.Image.height()),
                         QImage::Format_ARGB32_Premultiplied);
    const qsizetype stride = s.Image.bytesPerLine() / qsizetype(sizeof(QRgb));
    QRgb *bits = reinterpret_cast<QRgb *>(s.Image.bits());
    for (int r = 0; r < h; ++r) std::fill_n(bits + r * stride, w, QRgb(0));
    QRgb colour[256];
    for (int a = 0; a < 256; ++a)
        colour[a] = qPremultiply(qRgba(AColor.red(), AColor.green(), AColor.blue(), (AColor.alpha() * a + 127) / 255));
    s.Steps.assign(size_t(h) + 1, 0);
    s.Parts.assign(size_t(h) + 1, 0);
    int *steps = s.Steps.data(), *parts = s.Parts.data();
    for (int col = 0; col < w; ++col) {
        int r0 = h, r1 = -1;
        auto add = [&](float ATop, float ABottom) {
            const float t = std::max(ATop - float(y0), 0.0f);
            const float b = std::min(ABottom - float(y0), float(h));
            if (!(t < b)) return;
            AddRows(steps, parts, t, b);
            r0 = std::min(r0, int(t));
            r1 = std::max(r1, int(b));
        };
        for (int sub = col * kSubColumns; sub < (col + 1) * kSubColumns; ++sub) {
            TCoverageScratch::Span *first = s.Sorted.data() + s.Starts[size_t(sub)];
            TCoverageScratch::Span *last = s.Sorted.data() + s.Starts[size_t(sub) + 1];
            if (first == last) continue;
            // Overlapping spans of a sub-column count once: few of them, by their tops (the
            // dashes of a rising segment come bottom first).
            if (last - first > 1 && first->Top > (last - 1)->Top) std::reverse(first, last);
            for (TCoverageScratch::Span *i = first + 1; i < last; ++i)
                for (TCoverageScratch::Span *j = i; j > first && j->Top < (j - 1)->Top; --j) std::swap(*j, *(j - 1));
            float top = first->Top, bottom = first->Bottom;
            for (const TCoverageScratch::Span *sp = first + 1; sp != last; ++sp) {
                if (sp->Top <= bottom) {
                    bottom = std::max(bottom, sp->Bottom);
                    continue;
                }
                add(top, bottom);
                top = sp->Top;
                bottom = sp->Bottom;
            }
            add(top, bottom);
        }
        if (r1 < 0) continue;
        r1 = std::min(r1, h - 1);
        int run = 0;
        QRgb *pixel = bits + r0 * stride + col;
        for (int r = r0; r <= r1; ++r, pixel += stride) {
            run += steps[r];
            const int v = (run + parts[r] + kSubColumns / 2) / kSubColumns;
            steps[r] = parts[r] = 0;
            if (v > 0) *pixel = colour[std::min(v, 255)];
        }
        steps[r1 + 1] = parts[r1 + 1] = 0;
    }
    const QTransform world = APainter->worldTransform();
    APainter->setWorldTransform(QTransform());
    s.Image.setDevicePixelRatio(AScale);
    APainter->drawImage(QPointF(x0 / AScale, y0 / AScale), s.Image, QRectF(0, 0, w, h));
    APainter->setWorldTransform(world);
}

// Calls AOnDash(start, end, length, unit x, unit y) for every piece of a dash within ABox:
// the dashes laid along the line as Qt's dasher lays them (pattern and offset of the pen, in
// pen widths), a dash across a corner giving a piece on each segment. What lies outside the
// box only moves the pattern on, so the dashes inside lie where they would on the whole line.
template <class OnDash>
void ForEachDash(const QVector<QPointF> &ALines, const QPen &APen, const QRectF &ABox, OnDash AOnDash)
{
    const double w = APen.widthF();
    const QList<qreal> pattern = APen.dashPattern();
    const int count = int(pattern.size());
    double period = 0;
    for (qreal d : pattern) period += std::max(d, qreal(0)) * w;
    auto length = [&](int AIndex) { return std::max(pattern[AIndex], qreal(0)) * w; };
    int index = 0;
    double left = 0;   // of the current dash or space
    // Moves the pattern on by AOffset (>= 0, less than a period) from the current place.
    auto moveOn = [&](double AOffset) {
        while (AOffset >= left) {
            AOffset -= left;
            index = (index + 1) % count;
            left = length(index);
        }
        left -= AOffset;
    };
    auto restart = [&] {
        double offset = std::fmod(APen.dashOffset() * w, period);
        if (offset < 0) offset += period;
        index = 0;
        left = length(0);
        moveOn(offset);
    };
    // Moves the pattern on by a length skipped outside the box; one past what a double
    // holds leaves the dashes where they are (nobody sees their phase out there).
    auto skip = [&](double ALength) {
        if (!(ALength > 0) || !std::isfinite(ALength)) return;
        if (ALength < left) {
            left -= ALength;
            return;
        }
        moveOn(std::fmod(ALength, period));
    };
    restart();
    const int n = int(ALines.size());
    for (int k = 0; k + 1 < n; ++k) {
        QPointF p = ALines[k], q = ALines[k + 1];
        if (LineGap(p) || LineGap(q)) {
            restart();
            continue;
        }
        double t0, t1;
        const bool inside = ClipSegment(p, q, ABox, t0, t1);
        double after = 0;
        if (!inside || t0 > 0 || t1 < 1) {
            // The whole length of the segment, in halves where it overflows.
            double whole = std::hypot(q.x() - p.x(), q.y() - p.y());
            if (!std::isfinite(whole)) whole = 2 * std::hypot(q.x() / 2 - p.x() / 2, q.y() / 2 - p.y() / 2);
            if (!inside) {
                skip(whole);
                continue;
            }
            skip(whole * t0);
            after = whole * (1 - t1);
            const QPointF a = PointAt(p, q, t0), b = PointAt(p, q, t1);
            p = a;
            q = b;
        }
        const double len = std::hypot(q.x() - p.x(), q.y() - p.y());
        if (len > 0) {
            const double ux = (q.x() - p.x()) / len, uy = (q.y() - p.y()) / len;
            double pos = 0;
            while (pos < len) {
                const double step = std::min(left, len - pos);
                if ((index & 1) == 0 && step > 0) {
                    TLinePaintWork &work = LinePaintWork();
                    if (work.DashBudget && work.DashPieces >= work.DashBudget) return;
                    ++work.DashPieces;
                    AOnDash(p + (q - p) * (pos / len), p + (q - p) * ((pos + step) / len), step, ux, uy);
                }
                pos += step;
                left -= step;
                if (left <= 0) {
                    index = (index + 1) % count;
                    left = length(index);
                }
            }
        }
        skip(after);
    }
}

} // namespace

TLinePaintWork &LinePaintWork()
{
    thread_local TLinePaintWork w;
    return w;
}

void TLineSeries::drawLinePlot(QCPPainter *APainter, const QVector<QPointF> &ALines) const
{
    const QPen pen = APainter->pen();
    // A line reaching far off the chart is painted from what lies within the clip only.
    const QRectF box = PaintBox(clipRect(), pen.widthF());
    const bool far = ReachesFar(ALines, clipRect());
    const QVector<QPointF> clipped = far ? ClipLines(ALines, box) : QVector<QPointF>();
    const QVector<QPointF> &lines = far ? clipped : ALines;
    // Exports (vectorised or not) keep QCustomPlot's exact polylines, as it does itself.
    const bool fast = mParentPlot && mParentPlot->plottingHints().testFlag(QCP::phFastPolylines) &&
                      !APainter->modes().testFlag(QCPPainter::pmVectorized) &&
                      !APainter->modes().testFlag(QCPPainter::pmNoCaching) && pen.style() != Qt::NoPen &&
                      pen.color().alpha() != 0 && pen.widthF() > 1 && ALines.size() > 2 && keyAxis() &&
                      keyAxis()->orientation() == Qt::Horizontal;
    if (fast) {
        applyDefaultAntialiasingHint(APainter);
        if (pen.style() == Qt::SolidLine ? PaintDenseSolid(APainter, lines) : PaintLongDashed(APainter, ALines, far))
            return;
    }
    // Dashes cut at the box would start anew at its edge: laid along the whole line instead.
    if (far && pen.style() != Qt::SolidLine && pen.style() != Qt::NoPen) {
        applyDefaultAntialiasingHint(APainter);
        if (PaintDashPieces(APainter, ALines)) return;
    }
    QCPGraph::drawLinePlot(APainter, lines);
}

void TLineSeries::drawScatterPlot(QCPPainter *APainter, const QVector<QPointF> &AScatters,
                                  const QCPScatterStyle &AStyle) const
{
    // Only the markers that can be seen: one far off the chart would be drawn there.
    const QRectF box = PaintBox(clipRect(), AStyle.size() + AStyle.pen().widthF());
    QVector<QPointF> shown;
    shown.reserve(AScatters.size());
    for (const QPointF &p : AScatters)
        if (box.contains(p)) shown.append(p);
    LinePaintWork().Markers += shown.size();
    QCPGraph::drawScatterPlot(APainter, shown, AStyle);
}

bool TLineSeries::PaintDenseSolid(QCPPainter *APainter, const QVector<QPointF> &ALines) const
{
    const QPen pen = APainter->pen();
    TDeviceMap device;
    if (!APainter->antialiasing() || pen.brush().style() != Qt::SolidPattern || !DeviceMapOf(APainter, device))
        return false;
    const double hw = pen.widthF() / 2;
    const int n = int(ALines.size());

    // Dense segments are at most half a pen width wide: the strokes of a stretch of them
    // overlap their neighbours, so that on every vertical line they cover one span.
    TCoverageScratch &s = CoverageScratch();
    s.Dense.assign(size_t(n), 0);
    double zigzag = 0;
    TPixelBounds bounds;
    for (int k = 0; k + 1 < n; ++k) {
        const QPointF &p = ALines[k], &q = ALines[k + 1];
        if (!Finite(p) || !Finite(q) || !(std::abs(q.x() - p.x()) <= hw) || p == q) continue;
        s.Dense[size_t(k)] = 1;
        const double dy = std::abs(q.y() - p.y());
        if (dy >= kTallStroke) zigzag += dy;
        bounds.Add(p);
        bounds.Add(q);
    }
    if (zigzag < kZigzagHeight) return false;

    // The sparse segments are stroked as QCustomPlot's fast polylines stroke them.
    auto drawn = [](const QPointF &P) { return !std::isnan(P.x()) && !std::isnan(P.y()); };
    for (int k = 0; k + 1 < n; ++k)
        if (!s.Dense[size_t(k)] && drawn(ALines[k]) && drawn(ALines[k + 1])) APainter->drawLine(ALines[k], ALines[k + 1]);

    // Within the clip QCustomPlot gives the series.
    const QRect area = device.Area(bounds, hw * device.Scale, clipRect().adjusted(0, -1, 0, 0));
    if (area.isEmpty()) return true;
    TCoverage cover(area);

    // The union of the strokes on each sub-column: one span, from the topmost to the
    // bottommost stroke crossing it.
    const int subs = cover.SubColumns();
    s.Top.assign(size_t(subs), HUGE_VALF);
    s.Bottom.assign(size_t(subs), -HUGE_VALF);
    for (int k = 0; k + 1 < n; ++k) {
        if (!s.Dense[size_t(k)]) continue;
        float *tops = s.Top.data(), *bottoms = s.Bottom.data();
        double len;
        const QPointF p = device.Map(ALines[k]);
        const TStrokeDirection dir = TStrokeDirection::Of(p, device.Map(ALines[k + 1]), hw * device.Scale, len);
        cover.ForStroke(TStrokeSection(dir, p, len), [=](int C, double T, double B) {
            tops[C] = std::min(tops[C], float(T));
            bottoms[C] = std::max(bottoms[C], float(B));
        });
    }
    for (int c = 0; c < subs; ++c)
        if (s.Top[size_t(c)] < s.Bottom[size_t(c)]) cover.AddSpan(c, s.Top[size_t(c)], s.Bottom[size_t(c)]);
    cover.Paint(APainter, pen.color(), device.Scale);
    return true;
}

bool TLineSeries::PaintLongDashed(QCPPainter *APainter, const QVector<QPointF> &ALines, bool AFar) const
{
    const QPen pen = APainter->pen();
    double period = 0;
    for (qreal d : pen.dashPattern()) period += std::max(d, qreal(0)) * pen.widthF();
    if (!(period > 0)) return false;
    const int n = int(ALines.size());
    for (const QPointF &p : ALines)
        if (!Finite(p) && !LineGap(p)) return false;   // an infinite x, which QCustomPlot passes on
    double total = 0;
    TPixelBounds bounds;
    for (int k = 0; k + 1 < n; ++k) {
        const QPointF &p = ALines[k], &q = ALines[k + 1];
        if (LineGap(p) || LineGap(q)) continue;
        total += std::hypot(q.x() - p.x(), q.y() - p.y());
        bounds.Add(p);
        bounds.Add(q);
    }
    if (!AFar && total < kManyDashes * period) return false;

    TDeviceMap device;
    if (APainter->antialiasing() && pen.brush().style() == Qt::SolidPattern && DeviceMapOf(APainter, device)) {
        // Every dash piece's coverage, composed once.
        const double hw = pen.widthF() / 2 * device.Scale;
        const QRect area = device.Area(bounds, hw, clipRect().adjusted(0, -1, 0, 0));
        if (area.isEmpty()) return true;
        TCoverage cover(area);
        // The pieces of a segment share its direction.
        std::optional<TStrokeDirection> dir;
        double dirX = 0, dirY = 0;
        ForEachDash(ALines, pen, PaintBox(clipRect(), pen.widthF()),
                    [&](const QPointF &A, const QPointF &, double ALength, double AUx, double AUy) {
                        if (!dir || AUx != dirX || AUy != dirY) {
                            dir.emplace(AUx, AUy, hw);
                            dirX = AUx;
                            dirY = AUy;
                        }
                        cover.AddStroke(TStrokeSection(*dir, device.Map(A), ALength * device.Scale));
                    });
        cover.Paint(APainter, pen.color(), device.Scale);
        return true;
    }
    return PaintDashPieces(APainter, ALines);
}

bool TLineSeries::PaintDashPieces(QCPPainter *APainter, const QVector<QPointF> &ALines) const
{
    const QPen pen = APainter->pen();
    double period = 0;
    for (qreal d : pen.dashPattern()) period += std::max(d, qreal(0)) * pen.widthF();
    if (!(period > 0)) return false;
    // Each dash piece as a solid segment.
    QPen solid = pen;
    solid.setStyle(Qt::SolidLine);
    APainter->setPen(solid);
    ForEachDash(ALines, pen, PaintBox(clipRect(), pen.widthF()),
                [&](const QPointF &A, const QPointF &B, double, double, double) { APainter->drawLine(QLineF(A, B)); });
    APainter->setPen(pen);
    return true;
}
