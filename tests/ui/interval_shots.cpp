// Renders docs/interval_bar_popup.png (the interval bar with the saved-interval list open)
// and docs/interval_overlay_drag.png (the selection overlay during a drag) into the directory
// given as argument. Needs a real X display (xvfb-run), because the popup is a window of its own.
#include "ui/uDialogUtils.h"
#include "analysis/uOverviewController.h"
#include "model/uMainWindowState.h"
#include "model/uProjectData.h"
#include "ui/uIntervalController.h"
#include "ui/uIntervalSelectOverlay.h"
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Makes a flat tool button with a light grey background and no border. Its text turns a lighter
// grey when the button is disabled. The star, the select-on-chart button and the two arrows are
// made with it.
QToolButton *SpeedButton(QWidget *AParent, const QString &AText, const QRect &AGeometry, bool ABold)
{
    auto *b = new QToolButton(AParent);
    b->setText(AText);
    b->setGeometry(AGeometry);
    b->setAutoRaise(false);
    // The %1 slot receives the bold font rule only when ABold is set; otherwise it gets an empty
    // string and the rule is left out.
    b->setStyleSheet(QStringLiteral("QToolButton { background: rgb(211,211,211); color: rgb(44,44,42);"
                                    " border: none; %1 } QToolButton:disabled { color: rgb(150,150,150); }")
                         .arg(ABold ? QStringLiteral("font-weight: bold;") : QString()));
    return b;
}

// Makes a label with mid-grey text at the given point size. It is used for the captions above the
// edits, the steps label and the caption under the bar.
QLabel *GreyLabel(QWidget *AParent, const QString &AText, const QRect &AGeometry, int APointSize)
{
    auto *l = new QLabel(AText, AParent);
    l->setGeometry(AGeometry);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(128, 128, 128));
    l->setPalette(p);
    QFont f = l->font();
    f.setPointSize(APointSize);
    l->setFont(f);
    return l;
}

// The header band of the main window: the interval bar and the caption under it.
TIntervalBarControls BuildHeader(QWidget *AHeader)
{
    TIntervalBarControls c;
    // The boxed bar is 1060×70 at (4,4) in the header. It fills its background with the palette's
    // Base colour, so it stands out from the header.
    auto *bar = new QFrame(AHeader);
    bar->setGeometry(4, 4, 1060, 70);
    bar->setFrameStyle(QFrame::Box | QFrame::Plain);
    bar->setAutoFillBackground(true);
    QPalette bp = bar->palette();
    bp.setColor(QPalette::Window, bp.color(QPalette::Base));
    bar->setPalette(bp);
    GreyLabel(bar, QStringLiteral("НАЧАЛО"), {10, 8, 110, 16}, 8);
    c.StartEdit = new QLineEdit(bar);
    c.StartEdit->setGeometry(10, 27, 110, 24);
    FitDateTimeEdit(c.StartEdit);
    c.StartEdit->setToolTip(QStringLiteral("Формат: 01.01.22 08:30. Двойной клик — выбрать календарём."));
    GreyLabel(bar, QStringLiteral("КОНЕЦ"), {128, 8, 110, 16}, 8);
    c.EndEdit = new QLineEdit(bar);
    c.EndEdit->setGeometry(128, 27, 110, 24);
    FitDateTimeEdit(c.EndEdit);
    GreyLabel(bar, QStringLiteral("ИМЯ ИНТЕРВАЛА"), {246, 8, 110, 16}, 8);
    c.NameEdit = new QLineEdit(bar);
    c.NameEdit->setGeometry(246, 27, 110, 24);
    c.SaveButton = SpeedButton(bar, QStringLiteral("★"), {364, 25, 42, 28}, true);
    c.SaveButton->setToolTip(
        QStringLiteral("Клик — сохранить текущий интервал в список. Наведение — показать сохранённые интервалы."));
    SpeedButton(bar, QStringLiteral("Выделить на графике"), {428, 8, 190, 43}, true);
    c.IntervalCheck = new QCheckBox(QStringLiteral("вкл."), bar);
    c.IntervalCheck->setGeometry(626, 21, 60, 16);
    auto *line = new QFrame(bar);
    // The separator is 70 − 12 = 58 px tall from y = 6, which leaves 6 px above and below inside
    // the 70 px bar.
    line->setGeometry(697, 6, 10, 70 - 12);
    line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    c.AutoSVCheck = new QCheckBox(QStringLiteral("Автоматически по SV"), bar);
    c.AutoSVCheck->setGeometry(718, 5, 160, 16);
    c.PrevButton = SpeedButton(bar, QStringLiteral("←"), {718, 31, 40, 24}, false);
    c.NextButton = SpeedButton(bar, QStringLiteral("→"), {762, 31, 40, 24}, false);
    // Both arrows start disabled, to match the label's text that no steps were found.
    c.PrevButton->setEnabled(false);
    c.NextButton->setEnabled(false);
    c.StepsLabel = GreyLabel(bar, QStringLiteral("скачки не найдены"), {810, 35, 246, 20}, 9);
    // The caption is parented to the header, not the bar. It sits at y = 88, below the bar, which
    // ends at y = 74.
    c.CaptionLabel = GreyLabel(AHeader, QStringLiteral("интервал не задан"), {398, 88, 620, 20}, 9);
    return c;
}

// Processes pending events and waits 300 ms so that paints reach the display. It then grabs the
// screen area in global coordinates. Popups are windows of their own, so they appear only in such
// a grab.
QPixmap GrabScreen(const QRect &ARect)
{
    QApplication::processEvents();
    QTest::qWait(300);
    return QGuiApplication::primaryScreen()->grabWindow(0, ARect.x(), ARect.y(), ARect.width(), ARect.height());
}

// Saves in the format named by the path's extension and logs whether the save worked.
bool SavePicture(const QPixmap &APicture, const QString &APath)
{
    const bool ok = APicture.save(APath);
    qInfo("%s %s", qPrintable(APath), ok ? "saved" : "NOT saved");
    return ok;
}

bool SaveScreen(const QRect &ARect, const QString &APath) { return SavePicture(GrabScreen(ARect), APath); }

// Xvfb has no compositor, so a translucent window is shown opaque there; blend the overlay's
// picture over the screen under it the way a desktop with a compositor shows it.
QPixmap BlendOver(const QPixmap &AUnder, const QPixmap &AOver, qreal AOpacity)
{
    // The overlay picture is drawn at (0,0) over a copy, so both pixmaps must cover the same
    // screen rectangle. Both callers grab them with shotRect.
    QPixmap result = AUnder;
    QPainter painter(&result);
    painter.setOpacity(AOpacity);
    painter.drawPixmap(0, 0, AOver);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: interval_shots <output directory>");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);

    TMainWindowState state;
    const TDateTime t0 = EncodeDateTime(2024, 3, 5, 8, 0, 0);
    QVector<TDateTime> times;
    QVector<double> pv, sv;
    // Four hours of samples 10 s apart gives 1440 points. Dividing by 86400 turns seconds into the
    // day fractions TDateTime counts in. SV steps from 50 to 62 at 5400 s (1.5 h). PV starts 12
    // below the new SV and closes the gap with a 600 s time constant, plus a ripple of ±0.6. For
    // example, at i = 6000 the gap is 12·e⁻¹ ≈ 4.4, so PV is about 57.6 plus the ripple.
    for (int i = 0; i < 4 * 3600; i += 10) {
        times << t0 + i / 86400.0;
        const double s = i < 5400 ? 50 : 62;
        sv << s;
        pv << s - (i >= 5400 ? 12 * std::exp(-(i - 5400) / 600.0) : 0) + 0.6 * std::sin(i / 97.0);
    }
    state.AddSeries(QStringLiteral("TIC1.PV"), times, pv);
    state.AddSeries(QStringLiteral("TIC1.SV"), times, sv);
    state.CurrentTag = QStringLiteral("TIC1");
    // Times are in days after t0 (08:00). This interval runs 08:15–09:30, and the next runs
    // 09:27–10:12, so the two overlap. The third starts at t0 − 1 day + 23 h, which is 07:00 on
    // the same date, and ends at 11:00. The last spans the whole four hours, ending one second
    // before 12:00.
    CurrentProject->AddInterval(QStringLiteral("Пуск насоса"), t0 + 0.25 / 24, t0 + 1.5 / 24);
    CurrentProject->AddInterval(QStringLiteral("Скачок задания"), t0 + 1.45 / 24, t0 + 2.2 / 24);
    CurrentProject->AddInterval(QStringLiteral("Интервал 05.03 07:00"), t0 - 1 + 23.0 / 24, t0 + 3.0 / 24);
    CurrentProject->AddInterval(QStringLiteral("Смена"), t0 + 0.0, t0 + 4.0 / 24 - 1.0 / 86400);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Movrix"));
    window.setGeometry(20, 20, 1080, 520);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QWidget(&window);
    // 126 px holds the bar (y 4–74) and the caption label (y 88–108).
    header->setFixedHeight(126);
    layout->addWidget(header);
    TIntervalBarControls bar = BuildHeader(header);
    auto *chart = new QCustomPlot(&window);
    layout->addWidget(chart);
    QCPGraph *svGraph = NewLineSeries(chart, QColor(0, 0, 255), 2, true, QStringLiteral("SV (задание)"));
    QCPGraph *pvGraph = NewLineSeries(chart, QColor(255, 0, 0), 2, false, QStringLiteral("PV (факт)"));
    svGraph->setData(times, sv);
    pvGraph->setData(times, pv);
    SetAxisMarkSource(chart->xAxis, PDateTimeMarkSource(new TDateTimeMarkSource));
    chart->legend->setVisible(true);
    chart->rescaleAxes();
    // A fixed range of 30–70 shows both SV levels, 50 and 62, and PV's ripple without the
    // autoscale margins.
    chart->yAxis->setRange(30, 70);

    bool fromDB = false;
    // Only the refresh callback is supplied, and it replots the chart. Every other callback is an
    // empty std::function.
    TIntervalController ctrl(&window, &state.State, bar, &state.StepWindowOn, &state.StepWindowLead, &fromDB,
                             {}, {}, {}, [chart] { chart->replot(); }, {}, {}, {}, {}, {});
    ctrl.InstallHandlers();
    // The edits get the same range and name that SetInterval receives next, so the bar and the
    // controller's state agree in the picture.
    bar.StartEdit->setText(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), t0 + 1.45 / 24));
    bar.EndEdit->setText(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), t0 + 2.2 / 24));
    bar.NameEdit->setText(QStringLiteral("Скачок задания"));
    ctrl.SetInterval(QStringLiteral("Скачок задания"), t0 + 1.45 / 24, t0 + 2.2 / 24);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) qWarning("window not exposed");
    chart->replot();

    bool ok = true;
    // The hover handler is called directly to open the saved-interval list, because no real
    // pointer moves under xvfb.
    ctrl.StarMouseEnter();
    ctrl.PopupTimer->stop();   // the pointer is not really on the star
    const QRect frame = window.frameGeometry();
    // Only the top 300 px of the window frame are grabbed. That area holds the bar and the list
    // popup that opens from the star.
    ok &= SaveScreen(QRect(frame.left(), frame.top(), frame.width(), 300), QDir(dir).filePath("interval_bar_popup.png"));
    // The list is closed first, so it does not show in the picture taken under the overlay.
    ctrl.HideSavedIntervals();

    // The window sits at (20,20), so a rectangle from the screen origin to 20 px past its
    // bottom-right corner covers all of it.
    const QRect shotRect(0, 0, frame.right() + 20, frame.bottom() + 20);
    // The screen is grabbed before the overlay is shown, so this is the picture the overlay is
    // later blended over.
    const QPixmap under = GrabScreen(shotRect);
    TIntervalOverlayForm overlay({chart});
    overlay.show();
    if (!QTest::qWaitForWindowExposed(&overlay)) qWarning("overlay not exposed");
    // The two points lie at 35% and 62% of the chart width, 40 px below its top and 60 px above
    // its bottom. They go chart → global → overlay because the overlay is a separate window.
    const QPoint a = overlay.mapFromGlobal(chart->mapToGlobal(QPoint(chart->width() * 35 / 100, 40)));
    const QPoint b = overlay.mapFromGlobal(chart->mapToGlobal(QPoint(chart->width() * 62 / 100, chart->height() - 60)));
    // Press, move halfway, then move to the end. The drag is still in progress when the screen is
    // grabbed; the button is released only after the picture is saved.
    QTest::mousePress(&overlay, Qt::LeftButton, {}, a);
    QTest::mouseMove(&overlay, (a + b) / 2);
    QTest::mouseMove(&overlay, b);
    // Under Xvfb this second grab shows the overlay fully opaque. Blending it over the earlier
    // grab at the overlay's own window opacity gives the translucent look.
    ok &= SavePicture(BlendOver(under, GrabScreen(shotRect), overlay.windowOpacity()),
                      QDir(dir).filePath("interval_overlay_drag.png"));
    QTest::mouseRelease(&overlay, Qt::LeftButton, {}, b);
    // Logs the selection the overlay recorded on release, so the run shows whether the drag
    // produced a range.
    qInfo("selected %d: %s — %s", overlay.Selected,
          qPrintable(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), overlay.SelFrom)),
          qPrintable(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), overlay.SelTo)));
    return ok ? 0 : 1;
}
