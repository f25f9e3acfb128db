#include "report_host.h"
#include "tests/analysis/tab_fixtures.h"
#include "model/uTextUtils.h"
#include "tests/disk_faults.h"
#include "ui/uHtmlReport.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"
#include "ui/uReportDialog.h"
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QScrollBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

// The cells of every table row of a section, row by row.
QList<QStringList> Rows(const QString &AHtml)
{
    QList<QStringList> rows;
    static const QRegularExpression rowRe(QStringLiteral("<tr>(.*?)</tr>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression cellRe(QStringLiteral("<t[dh]>(.*?)</t[dh]>"));
    for (auto m = rowRe.globalMatch(AHtml); m.hasNext();) {
        QStringList cells;
        const QString body = m.next().captured(1);
        for (auto c = cellRe.globalMatch(body); c.hasNext();) cells << c.next().captured(1);
        rows << cells;
    }
    return rows;
}

class ReportSections : public ::testing::Test {
protected:
    void SetUp() override { SetScreenDecimalSeparator(QLatin1Char(',')); }
    void TearDown() override { SetScreenDecimalSeparator(QChar()); }
    TReportHost H;
    TActiveInterval Whole;   // off: every sample in memory
};

} // namespace

// ---- statistics sections ----

TEST_F(ReportSections, BasicStatsRowsPopulationDeviationAndOrder)
{
    H.Add(QStringLiteral("A<&>.MV"), {5, 5, 5, 5});
    H.Add(QStringLiteral("A<&>.PV"), {1, 2, 3, 4});
    H.Add(QStringLiteral("a<&>.sv"), {2, 2, 2, 2});   // Latin case folds
    H.Add(QStringLiteral("B.PV"), {10});
    H.Add(QStringLiteral("C.SV"), {});
    const QString html = H.Stats.BuildBasicStatsHtml({QStringLiteral("A<&>"), QStringLiteral("B"), QStringLiteral("C")},
                                                     Whole);
    ASSERT_TRUE(html.startsWith(QStringLiteral("<table>\n<tr><th>Серия</th><th>Точек</th><th>Мин</th>")));
    ASSERT_TRUE(html.endsWith(QStringLiteral("</tr>\n</table>\n")));
    const QList<QStringList> rows = Rows(html);
    ASSERT_EQ(rows.size(), 6);
    // PV 1..4: population variance 1.25, deviation 1.118, variation 1.118 / 2.5.
    EXPECT_EQ(rows[1], (QStringList{"A&lt;&amp;&gt;.PV", "4", "1,000", "4,000", "2,500", "2,500", "1,250", "1,118",
                                    "0,447"}));
    EXPECT_EQ(rows[2][0], QStringLiteral("a&lt;&amp;&gt;.sv"));
    EXPECT_EQ(rows[3][0], QStringLiteral("A&lt;&amp;&gt;.MV"));
    EXPECT_EQ(rows[4], (QStringList{"B.PV", "1", "10,000", "10,000", "10,000", "10,000", "0,000", "0,000", "0,000"}));
    // A series without samples still gives its row of zeros.
    EXPECT_EQ(rows[5], (QStringList{"C.SV", "0", "0,000", "0,000", "0,000", "0,000", "0,000", "0,000", "0,000"}));
    EXPECT_EQ(html.count(QStringLiteral("&amp;amp;")), 0);
}

TEST_F(ReportSections, EmptySectionsAndDataPeriod)
{
    EXPECT_TRUE(H.Stats.BuildBasicStatsHtml({}, Whole).isEmpty());
    EXPECT_TRUE(H.Stats.BuildQualityHtml({}, Whole).isEmpty());
    EXPECT_TRUE(H.Stats.BuildBasicStatsHtml({QStringLiteral("X")}, Whole).isEmpty());
    EXPECT_FALSE(H.Stats.GetTagsDataPeriod({QStringLiteral("X")}).Active);

    // The first and last sample of each series, even when the first is not the earliest.
    H.AddSeries(QStringLiteral("A.PV"), {ReportSec(5), ReportSec(1), ReportSec(9)}, {1, 2, 3});
    H.AddSeries(QStringLiteral("A.MV"), {ReportSec(7), ReportSec(8)}, {1, 2});
    H.AddSeries(QStringLiteral("B.SV"), {ReportSec(3), ReportSec(4)}, {1, 2});
    const TActiveInterval a = H.Stats.GetTagsDataPeriod({QStringLiteral("A")});
    EXPECT_TRUE(a.Active);
    EXPECT_DOUBLE_EQ(a.StartTime, ReportSec(5));
    EXPECT_DOUBLE_EQ(a.EndTime, ReportSec(9));
    EXPECT_TRUE(a.Name.isEmpty());
    const TActiveInterval ab = H.Stats.GetTagsDataPeriod({QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_DOUBLE_EQ(ab.StartTime, ReportSec(3));
    EXPECT_DOUBLE_EQ(ab.EndTime, ReportSec(9));
}

TEST_F(ReportSections, QualityRowOfALoopWithoutSteps)
{
    H.Add(QStringLiteral("A<&>.PV"), {1, 2, 3, 4});
    H.Add(QStringLiteral("A<&>.SV"), {2, 2, 2, 2});
    H.Add(QStringLiteral("A<&>.MV"), {5, 5, 5, 5});
    H.Add(QStringLiteral("B.PV"), {1, 2, 3});   // no SV: no row
    const QString html = H.Stats.BuildQualityHtml({QStringLiteral("A<&>"), QStringLiteral("B")}, Whole);
    const QList<QStringList> rows = Rows(html);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].size(), 14);
    EXPECT_EQ(QString(rows[0][10]).remove(QStringLiteral("&shy;")), QStringLiteral("Затухание &#968;"));
    ASSERT_EQ(rows[1].size(), 14);
    // e = SV - PV = 1, 0, -1, -2: sample deviation sqrt(5/3), largest |e| 2; no steps.
    EXPECT_EQ(rows[1].mid(0, 10), (QStringList{"A&lt;&amp;&gt;", "1,291", "2", "—", "—", "—", "0", "—", "—", "—"}));
    EXPECT_EQ(rows[1][13], QStringLiteral("0"));   // constant MV does not wear
    EXPECT_TRUE(html.contains(QStringLiteral("<tr>\n<td>A&lt;&amp;&gt;</td>\n<td>1,291</td>\n")));
}

TEST_F(ReportSections, IntervalChoosesSamplesInclusive)
{
    H.Add(QStringLiteral("A.PV"), {1, 2, 3, 4, 5, 6});
    H.Add(QStringLiteral("A.SV"), {1, 1, 1, 1, 1, 1});
    TActiveInterval iv;
    iv.Active = true;
    iv.StartTime = ReportSec(1);
    iv.EndTime = ReportSec(3);
    QList<QStringList> rows = Rows(H.Stats.BuildBasicStatsHtml({QStringLiteral("A")}, iv));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].mid(0, 4), (QStringList{"A.PV", "3", "2,000", "4,000"}));

    // No PV sample inside: no quality row, but the basic rows remain with a count of 0.
    iv.StartTime = ReportSec(100);
    iv.EndTime = ReportSec(200);
    EXPECT_TRUE(H.Stats.BuildQualityHtml({QStringLiteral("A")}, iv).isEmpty());
    rows = Rows(H.Stats.BuildBasicStatsHtml({QStringLiteral("A")}, iv));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1][1], QStringLiteral("0"));
    EXPECT_EQ(rows[2][1], QStringLiteral("0"));
}

TEST_F(ReportSections, OnlyTheStepWindowItselfSkipsItsLead)
{
    H.Add(QStringLiteral("A.PV"), {1, 2, 3, 4});
    H.Add(QStringLiteral("A.SV"), {2, 2, 2, 2});
    H.ActiveInterval = {true, ReportSec(0), ReportSec(3), QStringLiteral("Шаг 1 из 1")};
    H.StepWindowOn = true;
    H.StepWindowLead = 2;
    const QStringList objs{QStringLiteral("A")};
    // The window: e from index 2 on is -1, -2, deviation sqrt(0.5).
    EXPECT_EQ(Rows(H.Stats.BuildQualityHtml(objs, H.ActiveInterval))[1][1], QStringLiteral("0,707"));
    // The whole period and a saved interval over the same samples lose nothing.
    EXPECT_EQ(Rows(H.Stats.BuildQualityHtml(objs, Whole))[1][1], QStringLiteral("1,291"));
    TActiveInterval saved{true, ReportSec(0), ReportSec(3), QStringLiteral("Пуск")};
    EXPECT_EQ(Rows(H.Stats.BuildQualityHtml(objs, saved))[1][1], QStringLiteral("1,291"));
    // The basic table never drops the lead.
    EXPECT_EQ(Rows(H.Stats.BuildBasicStatsHtml(objs, H.ActiveInterval))[1][1], QStringLiteral("4"));
}

TEST_F(ReportSections, AggregationText)
{
    EXPECT_EQ(H.Stats.AggModeText(), QStringLiteral("Средние по переходным режимам"));
    H.Stats.AggCombo->setCurrentIndex(1);
    EXPECT_EQ(H.Stats.AggModeText(), QStringLiteral("Худшие за период"));
    H.Stats.AggCombo->setCurrentIndex(-1);
    EXPECT_EQ(H.Stats.AggModeText(), QStringLiteral("Средние по переходным режимам"));
}

// ---- analysis section ----

TEST_F(ReportSections, AnalysisMomentsTable)
{
    // PV zeros are left out, SV keeps all; the error pairs PV and SV by sample, so the
    // dropped PV at index 0 does not shift the pairs: 1 - 0, 1 - 0, 4 - 2.
    H.Add(QStringLiteral("A<&>.PV"), {0, 1, 1, 4});
    H.Add(QStringLiteral("A<&>.SV"), {5, 0, 0, 2});
    H.Add(QStringLiteral("Z.MV"), {1});
    const QString html =
        H.Analysis.BuildReportHtml({QStringLiteral("Nothing"), QStringLiteral("A<&>"), QStringLiteral("Z")}, Whole, false);
    EXPECT_TRUE(html.startsWith(QStringLiteral("<h4>A&lt;&amp;&gt;</h4>\n<table>\n<tr><th>Серия</th><th>Точек</th>"
                                               "<th>Среднее (&#956;)</th><th>СКО (&#963;)</th><th>Асимметрия</th>"
                                               "<th>Эксцесс</th></tr>\n")));
    EXPECT_EQ(html.count(QStringLiteral("<h4>")), 2);
    EXPECT_FALSE(html.contains(QStringLiteral("charts")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    const QList<QStringList> rows = Rows(html);
    ASSERT_EQ(rows.size(), 10);
    EXPECT_EQ(rows[1], (QStringList{"MV", "0", "0,0000", "0,0000", "0,0000", "0,0000"}));
    // Sample deviation of 1, 1, 4 is sqrt(3); skewness 0.7071, excess -1.5.
    EXPECT_EQ(rows[2], (QStringList{"PV", "3", "2,0000", "1,7321", "0,7071", "-1,5000"}));
    EXPECT_EQ(rows[3], (QStringList{"SV", "4", "1,7500", "2,3629", "0,6893", "-1,1419"}));
    EXPECT_EQ(rows[4], (QStringList{"Ошибка (PV−SV)", "3", "1,3333", "0,5774", "0,7071", "-1,5000"}));
    // An object with one series only.
    EXPECT_EQ(rows[6], (QStringList{"MV", "1", "0,0000", "0,0000", "0,0000", "0,0000"}));
    EXPECT_TRUE(H.Analysis.BuildReportHtml({QStringLiteral("Nothing")}, Whole, true).isEmpty());
    EXPECT_TRUE(H.Analysis.BuildReportHtml({}, Whole, true).isEmpty());
}

TEST_F(ReportSections, AnalysisChartsAreInMemoryBitmaps)
{
    H.Add(QStringLiteral("A.PV"), {1, 2, 3, 2, 1, 2, 3, 4});
    H.Add(QStringLiteral("A.SV"), {2, 2, 2, 2, 2, 2, 2, 2});
    const QString tmp = QDir::tempPath() + QStringLiteral("/movrix_report_chart.bmp");
    QFile::remove(tmp);
    const QString html = H.Analysis.BuildReportHtml({QStringLiteral("A")}, Whole, true);
    EXPECT_TRUE(html.contains(QStringLiteral("<table class=\"charts\"><tr><th>Гистограмма</th><th>Q-Q</th></tr>\n")));
    static const QRegularExpression imgRe(
        QStringLiteral("<img src=\"data:image/bmp;base64,([A-Za-z0-9+/=]+)\" width=\"480\" height=\"300\">"));
    int images = 0;
    for (auto m = imgRe.globalMatch(html); m.hasNext(); ++images) {
        const QByteArray bmp = QByteArray::fromBase64(m.next().captured(1).toLatin1());
        ASSERT_TRUE(bmp.startsWith("BM"));
        QImage img;
        ASSERT_TRUE(img.loadFromData(bmp, "BMP"));
        EXPECT_EQ(img.size(), QSize(480, 300));
    }
    EXPECT_EQ(images, 6);
    // MV has no samples: its row still carries its two (empty) charts.
    EXPECT_EQ(html.count(QStringLiteral("<tr><td><img")), 3);
    EXPECT_FALSE(QFile::exists(tmp));
}

// Far values in PV, SV and MV: every section of the report, its chart images included, is built
// and says what overflowed ("INF") rather than a wrong figure.
TEST_F(ReportSections, FarValuesInEverySection)
{
    for (const double far : {1e260, 1.7e308}) {
        SCOPED_TRACE(far);
        TReportHost host;
        QVector<double> pv, sv, mv;
        for (int i = 0; i < 60; ++i) {
            const bool out = i >= 30;
            pv << (out ? far : 50 + i % 3);
            sv << (out ? -far : 50.0);
            mv << (out ? (i % 2 ? far : -far) : 40.0);
        }
        host.Add(QStringLiteral("A.PV"), pv);
        host.Add(QStringLiteral("A.SV"), sv);
        host.Add(QStringLiteral("A.MV"), mv);
        TReportChoice ch;
        ch.Objects = {QStringLiteral("A")};
        TReportInterval whole;
        whole.Caption = QStringLiteral("Весь период данных");
        ch.Intervals = {whole};
        ch.Quality = ch.BasicStats = ch.Distribution = ch.Charts = true;
        const QString doc = BuildHtmlReport(host.Stats, host.Analysis, ch, EncodeDateTime(2024, 5, 6, 7, 8, 9));
        EXPECT_EQ(doc.count(QStringLiteral("<img src=\"data:image/bmp;base64,")), 6);
        EXPECT_FALSE(doc.contains(QStringLiteral("NaN")));
    }
}

// Each object's part of the section, images included, is what the section of that object alone
// gives: the values a chart is drawn from are those of its own object, also after an object
// whose series are gathered (times out of order) or when a series is missing.
TEST_F(ReportSections, EachObjectOfTheAnalysisSectionIsThatObjectAlone)
{
    H.Add(QStringLiteral("A.PV"), {1, 3, 2, 5, 4, 0, 6, 7});
    H.Add(QStringLiteral("A.SV"), {2, 2, 2, 2, 3, 3, 3, 3});
    H.Add(QStringLiteral("A.MV"), {10, 12, 0, 11, 13, 12, 14, 15});
    const QVector<TDateTime> t = {ReportSec(1), ReportSec(6), ReportSec(2), ReportSec(7), ReportSec(3)};
    H.AddSeries(QStringLiteral("B.PV"), t, {5, 9, 0, 8, 6});
    H.AddSeries(QStringLiteral("B.SV"), t, {4, 4, 5, 5, 5});
    H.Add(QStringLiteral("C.MV"), {1, 2, 4, 3});
    TActiveInterval part;
    part.Active = true;
    part.StartTime = ReportSec(1);
    part.EndTime = ReportSec(4);
    const QStringList objs{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    for (const TActiveInterval &iv : {Whole, part})
        for (const bool charts : {false, true}) {
            SCOPED_TRACE(testing::Message() << "interval " << iv.Active << ", charts " << charts);
            QString alone;
            for (const QString &o : objs) alone += H.Analysis.BuildReportHtml({o}, iv, charts);
            EXPECT_TRUE(H.Analysis.BuildReportHtml(objs, iv, charts) == alone);
        }
    // B keeps samples 0, 2 and 4 of the part; its PV zero is left out, its error pairs by sample.
    const QList<QStringList> rows = Rows(H.Analysis.BuildReportHtml({QStringLiteral("B")}, part, false));
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[1][1], QStringLiteral("0"));
    EXPECT_EQ(rows[2].mid(0, 3), (QStringList{"PV", "2", "5,5000"}));
    EXPECT_EQ(rows[3].mid(0, 3), (QStringList{"SV", "3", "4,6667"}));
    EXPECT_EQ(rows[4].mid(0, 3), (QStringList{"Ошибка (PV−SV)", "2", "1,0000"}));
}

namespace {

// The rows of a chart image from the top of its value axis (the highest pixel of the longest
// dark vertical line on the left) down to the highest pixel of the colour AFill.
int RowsAboveColour(const QImage &AImage, const QColor &AFill)
{
    int axisX = -1, axisLength = 0;
    for (int x = 0; x < AImage.width() / 3; ++x) {
        int dark = 0;
        for (int y = 0; y < AImage.height(); ++y) dark += qGray(AImage.pixel(x, y)) < 80;
        if (dark > axisLength) {
            axisLength = dark;
            axisX = x;
        }
    }
    int axisTop = 0;
    while (axisTop < AImage.height() && qGray(AImage.pixel(axisX, axisTop)) >= 80) ++axisTop;
    for (int y = 0; y < AImage.height(); ++y)
        for (int x = 0; x < AImage.width(); ++x)
            if (AImage.pixelColor(x, y) == AFill) return y - axisTop;
    return -1;
}

} // namespace

// The error histogram of a loop that holds its setpoint well: the highest bar is far above the
// normal curve, and its top stands below the top of the chart.
TEST_F(ReportSections, TheHighestBarOfEachHistogramStandsInsideItsChart)
{
    const TLoopData loop = MakeLoop(3600, ReportT0(), 1.0, {50, 62, 56, 68, 58, 52}, 600, 1.0);
    H.AddSeries(QStringLiteral("TIC1.PV"), loop.Times, loop.PV);
    H.AddSeries(QStringLiteral("TIC1.SV"), loop.Times, loop.SV);
    H.AddSeries(QStringLiteral("TIC1.MV"), loop.Times, loop.MV);
    const QString html = H.Analysis.BuildReportHtml({QStringLiteral("TIC1")}, Whole, true);
    static const QRegularExpression imgRe(QStringLiteral("<img src=\"data:image/bmp;base64,([A-Za-z0-9+/=]+)\""));
    QList<QImage> images;
    for (auto m = imgRe.globalMatch(html); m.hasNext();)
        images << QImage::fromData(QByteArray::fromBase64(m.next().captured(1).toLatin1()), "BMP");
    ASSERT_EQ(images.size(), 6);
    const char *const names[] = {"MV", "PV", "Ошибка"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const QImage &density = images[2 * i];   // each row: the histogram, then the Q-Q plot
        ASSERT_FALSE(density.isNull());
        EXPECT_GE(RowsAboveColour(density, QColor(224, 208, 192)), 8);
    }
}

// ---- report dialog ----

namespace {

QStringList Texts(const QListWidget *AList)
{
    QStringList r;
    for (int i = 0; i < AList->count(); ++i) r << AList->item(i)->text();
    return r;
}

QList<bool> Ticks(const QListWidget *AList)
{
    QList<bool> r;
    for (int i = 0; i < AList->count(); ++i) r << (AList->item(i)->checkState() == Qt::Checked);
    return r;
}

} // namespace

TEST(ReportDialog, ListsWithoutActiveInterval)
{
    TReportDialogForm f(nullptr);
    f.LoadLists(nullptr, TActiveInterval(), nullptr);
    EXPECT_EQ(Texts(f.IntervalList), QStringList{"Весь период данных"});
    EXPECT_EQ(Ticks(f.IntervalList), QList<bool>{true});
    EXPECT_EQ(f.TagList->count(), 0);
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Составить отчёт"));
    for (QCheckBox *c : {f.QualityCheck, f.BasicStatsCheck, f.DistributionCheck, f.ChartsCheck})
        EXPECT_TRUE(c->isChecked()) << c->text().toStdString();
    EXPECT_EQ(f.ChartsCheck->text(), QStringLiteral("   + графики (гистограммы и Q-Q)"));
}

// An interval's text with both dates is wider than its list: shown whole on two lines, not cut.
TEST(ReportDialog, AWideIntervalTextWrapsWhole)
{
    TReportHost h;
    h.Project.AddInterval(QStringLiteral("Ночь после настройки"), EncodeDateTime(2026, 12, 14, 22),
                          EncodeDateTime(2026, 12, 15, 6));
    const TActiveInterval active{true, EncodeDateTime(2026, 12, 9, 10), EncodeDateTime(2026, 12, 16, 11),
                                 QStringLiteral("Неделя")};
    TReportDialogForm f(nullptr);
    f.LoadLists(&h.Project, active, nullptr);
    f.show();
    QCoreApplication::processEvents();
    const QFontMetrics fm(f.IntervalList->font());
    for (int i = 0; i < 2; ++i) {
        const QListWidgetItem *item = f.IntervalList->item(i);
        SCOPED_TRACE(item->text().toStdString());
        ASSERT_GT(fm.horizontalAdvance(item->text()), f.IntervalList->viewport()->width());
        const QRect r = f.IntervalList->visualItemRect(item);
        EXPECT_GE(r.height(), 2 * fm.lineSpacing());
        EXPECT_LE(r.right(), f.IntervalList->viewport()->width());
    }
    EXPECT_FALSE(f.IntervalList->horizontalScrollBar()->isVisible());
}

TEST(ReportDialog, ListsAndResults)
{
    TReportHost h;
    h.AddObject(QStringLiteral("Уст1"), QStringLiteral("TIC1"));
    h.AddObject(QStringLiteral("Уст1"), QStringLiteral("FIC2"));
    h.AddObject(QStringLiteral("Уст2"), QStringLiteral("tic1"));
    h.Project.AddInterval(QStringLiteral("Пуск <b>"), EncodeDateTime(2024, 1, 2, 3, 4), EncodeDateTime(2024, 1, 2, 5, 6));
    const TActiveInterval active{true, EncodeDateTime(2024, 3, 5, 7, 8), EncodeDateTime(2024, 3, 5, 9, 10),
                                 QStringLiteral("Мой")};
    const QStringList ticked{QStringLiteral("TIC1")};
    TReportDialogForm f(nullptr);
    f.LoadLists(&h.Project, active, &ticked);
    EXPECT_EQ(Texts(f.IntervalList), (QStringList{"Активный интервал (05.03.24 07:08 — 05.03.24 09:10)",
                                                  "★ Пуск <b> (02.01.24 03:04 — 02.01.24 05:06)",
                                                  "Весь период данных"}));
    EXPECT_EQ(Ticks(f.IntervalList), (QList<bool>{true, false, false}));
    // A name in two installations is listed twice, both ticked (Latin case folds).
    EXPECT_EQ(Texts(f.TagList), (QStringList{"TIC1", "FIC2", "tic1"}));
    EXPECT_EQ(Ticks(f.TagList), (QList<bool>{true, false, true}));
    ASSERT_EQ(f.OfferedIntervals.size(), 3);
    EXPECT_EQ(f.OfferedIntervals[0].Name, QStringLiteral("Мой"));
    EXPECT_EQ(f.OfferedIntervals[1].Caption, QStringLiteral("Пуск <b>"));
    EXPECT_FALSE(f.OfferedIntervals[2].Active);

    f.IntervalList->item(1)->setCheckState(Qt::Checked);
    f.IntervalList->item(2)->setCheckState(Qt::Checked);
    f.DistributionCheck->setChecked(false);
    f.BasicStatsCheck->setChecked(false);
    TReportIntervalArray ivs;
    QStringList objs{QStringLiteral("old")};
    bool q = false, b = true, d = true, c = true;
    f.ReadResults(ivs, objs, q, b, d, c);
    ASSERT_EQ(ivs.size(), 3);
    EXPECT_EQ(ivs[0].Caption, QStringLiteral("Активный интервал (05.03.24 07:08 — 05.03.24 09:10)"));
    EXPECT_DOUBLE_EQ(ivs[0].StartTime, active.StartTime);
    EXPECT_TRUE(ivs[1].Active);
    EXPECT_EQ(ivs[1].Name, QStringLiteral("Пуск <b>"));
    EXPECT_EQ(ivs[2].Caption, QStringLiteral("Весь период данных"));
    EXPECT_EQ(objs, (QStringList{"TIC1", "tic1"}));
    EXPECT_TRUE(q);
    EXPECT_FALSE(b);
    EXPECT_FALSE(d);
    EXPECT_FALSE(c);   // charts go with the distribution only
}

namespace {

// Answers the next modal dialog once the loop runs.
void AnswerDialog(bool AAccept, std::function<void(TReportDialogForm *)> AEdit = nullptr)
{
    QTimer::singleShot(0, [AAccept, AEdit] {
        auto *f = dynamic_cast<TReportDialogForm *>(QApplication::activeModalWidget());
        ASSERT_NE(f, nullptr);
        if (AEdit) AEdit(f);
        AAccept ? f->accept() : f->reject();
    });
}

} // namespace

TEST(ReportDialog, ModalEntryCancelAndAccept)
{
    TReportHost h;
    h.AddObject(QStringLiteral("U"), QStringLiteral("A"));
    const QStringList ticked{QStringLiteral("a")};
    TReportIntervalArray ivs{TReportInterval()};
    QStringList objs{QStringLiteral("kept")};
    bool q = true, b = true, d = true, c = true;
    AnswerDialog(false);
    EXPECT_FALSE(ShowReportDialog(&h.Owner, &h.Project, TActiveInterval(), &ticked, ivs, objs, q, b, d, c));
    EXPECT_TRUE(ivs.isEmpty());
    EXPECT_FALSE(q || b || d || c);
    EXPECT_EQ(objs, QStringList{"kept"});

    AnswerDialog(true);
    EXPECT_TRUE(ShowReportDialog(&h.Owner, &h.Project, TActiveInterval(), &ticked, ivs, objs, q, b, d, c));
    ASSERT_EQ(ivs.size(), 1);
    EXPECT_FALSE(ivs[0].Active);
    EXPECT_EQ(objs, QStringList{"A"});
    EXPECT_TRUE(q && b && d && c);
}

// ---- the document ----

TEST(ReportFrame, CandidatesAndFileName)
{
    EXPECT_EQ(ReportCandidateObjects({"TIC2.PV", "FIC1.SV", "TIC2.SV", "Plain", ".PV", "fic1.MV", "A.B.C"}),
              (QStringList{"A", "FIC1", "Plain", "TIC2"}));
    const QString name = ReportFileNameProposal(EncodeDateTime(2024, 1, 2, 3, 4, 59));
    EXPECT_EQ(name, QStringLiteral("Movrix_20240102_0304.html"));
}

TEST_F(ReportSections, DocumentFrameAndIntervalBlocks)
{
    H.Add(QStringLiteral("A.PV"), {1, 2, 3, 4});
    H.Add(QStringLiteral("A.SV"), {2, 2, 2, 2});
    H.Add(QStringLiteral("B<&>.PV"), {1, 2});
    TReportChoice ch;
    ch.Objects = {QStringLiteral("A"), QStringLiteral("B<&>"), QStringLiteral("C")};
    TReportInterval saved;
    saved.Active = true;
    saved.StartTime = ReportSec(0);
    saved.EndTime = ReportSec(1);
    saved.Name = saved.Caption = QStringLiteral("<b>Пуск</b>");
    TReportInterval whole;
    whole.Caption = QStringLiteral("Весь период данных");
    ch.Intervals = {saved, whole};
    ch.Quality = ch.BasicStats = ch.Distribution = true;
    const QString doc = BuildHtmlReport(H.Stats, H.Analysis, ch, EncodeDateTime(2024, 5, 6, 7, 8, 9));
    const QStringList head = doc.split(QLatin1Char('\n')).mid(0, 24);
    EXPECT_EQ(head.mid(0, 5), (QStringList{"<!DOCTYPE html>", "<html lang=\"ru\"><head><meta charset=\"utf-8\">",
                                           "<title>Отчёт Movrix</title>", "<style>",
                                           "body{font-family:Segoe UI,Arial,sans-serif;margin:32px;color:#222}"}));
    EXPECT_EQ(head.mid(15, 8),
              (QStringList{"@media print{body{margin:0}}", "</style></head><body>",
                           "<h1>Отчёт по качеству регулирования</h1>", "<div class=\"meta\">",
                           "Сформирован: 06.05.2024 07:08<br>", "Расчет итога: Средние по переходным режимам<br>",
                           "Объекты: A, B&lt;&amp;&gt;, C", "</div>"}));
    EXPECT_EQ(head[23], QStringLiteral("<h2>Интервал: &lt;b&gt;Пуск&lt;/b&gt; (05.03.2024 07:08:09 — 05.03.2024 07:08:10)</h2>"));
    EXPECT_TRUE(doc.endsWith(QStringLiteral("</body></html>\n")));
    // The whole period shows the data period of the chosen objects.
    EXPECT_TRUE(doc.contains(
        QStringLiteral("<h2>Интервал: Весь период данных (05.03.2024 07:08:09 — 05.03.2024 07:08:12)</h2>\n")));
    EXPECT_EQ(doc.count(QStringLiteral("<h2>")), 2);
    static const QRegularExpression h3(QStringLiteral("<h3>([^<]*)</h3>"));
    QStringList order;
    for (auto m = h3.globalMatch(doc); m.hasNext();) order << m.next().captured(1);
    const QStringList block{"Показатели качества регулирования", "Базовая статистика по переменным",
                            "Анализ: статистика распределения"};
    EXPECT_EQ(order, block + block);
    EXPECT_FALSE(doc.contains(QStringLiteral("<img")));
    EXPECT_FALSE(doc.contains(QStringLiteral("&amp;amp;")));
}

TEST_F(ReportSections, EmptySectionParagraphs)
{
    TReportChoice ch;
    ch.Objects = {QStringLiteral("X")};
    TReportInterval whole;
    whole.Caption = QStringLiteral("Весь период данных");
    ch.Intervals = {whole};
    ch.Quality = ch.BasicStats = ch.Distribution = ch.Charts = true;
    const QString doc = BuildHtmlReport(H.Stats, H.Analysis, ch, ReportT0());
    EXPECT_TRUE(doc.contains(QStringLiteral("<h2>Интервал: Весь период данных</h2>\n")));
    EXPECT_TRUE(doc.contains(QStringLiteral("<h3>Показатели качества регулирования</h3>\n"
                                            "<p>Нет тегов с одновременно отмеченными PV и SV в этом интервале.</p>\n")));
    EXPECT_TRUE(doc.contains(QStringLiteral("<h3>Базовая статистика по переменным</h3>\n"
                                            "<p>Нет данных по выбранным тегам в этом интервале.</p>\n")));
    EXPECT_TRUE(doc.contains(QStringLiteral("<h3>Анализ: статистика распределения и графики</h3>\n"
                                            "<p>Нет данных по выбранным тегам в этом интервале.</p>\n")));
}

// The object callback: once per object of every section, the sections unchanged by it, and
// a false from it stops the build at once.
TEST_F(ReportSections, ObjectCallbackRunsPerObjectAndCanStopTheBuild)
{
    H.Add(QStringLiteral("A.PV"), {1, 2, 3, 4});
    H.Add(QStringLiteral("A.SV"), {2, 2, 2, 2});
    H.Add(QStringLiteral("A.MV"), {5, 6, 5, 6});
    H.Add(QStringLiteral("B.PV"), {1, 2, 4});
    H.Add(QStringLiteral("B.SV"), {2, 2, 2});
    const QStringList objs{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};   // C has no series
    int calls = 0;
    const TBoolFunc count = [&calls] {
        ++calls;
        return true;
    };
    EXPECT_EQ(H.Stats.BuildQualityHtml(objs, Whole, count), H.Stats.BuildQualityHtml(objs, Whole));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(H.Stats.BuildBasicStatsHtml(objs, Whole, count), H.Stats.BuildBasicStatsHtml(objs, Whole));
    EXPECT_EQ(calls, 6);
    QByteArrayList withCalls, without;
    EXPECT_TRUE(H.Analysis.AppendReportHtml(withCalls, objs, Whole, true, count));
    EXPECT_TRUE(H.Analysis.AppendReportHtml(without, objs, Whole, true));
    EXPECT_EQ(withCalls, without);
    EXPECT_EQ(calls, 9);

    TReportChoice ch;
    ch.Objects = objs;
    TReportInterval whole, saved;
    whole.Caption = QStringLiteral("Весь период данных");
    saved.Active = true;
    saved.StartTime = ReportSec(1);
    saved.EndTime = ReportSec(2);
    saved.Name = saved.Caption = QStringLiteral("Пуск");
    ch.Intervals = {whole, saved};
    ch.Quality = ch.BasicStats = ch.Distribution = true;
    const TDateTime now = EncodeDateTime(2024, 5, 6, 7, 8, 9);
    calls = 0;
    EXPECT_EQ(BuildHtmlReportUtf8(H.Stats, H.Analysis, ch, now, {}, count), BuildHtmlReportUtf8(H.Stats, H.Analysis, ch, now));
    EXPECT_EQ(calls, 2 * 3 * 3);   // intervals x sections x objects

    // Stopped at a call inside each section (the 1st object of quality, the 2nd of the basic
    // statistics, the last of the analysis of the second interval): nothing is called after.
    for (int stopAt : {1, 5, 18}) {
        SCOPED_TRACE(stopAt);
        calls = 0;
        const TBoolFunc stop = [&] { return ++calls < stopAt; };
        EXPECT_THROW(BuildHtmlReportUtf8(H.Stats, H.Analysis, ch, now, {}, stop), EReportCancelled);
        EXPECT_EQ(calls, stopAt);
    }
    // The sections themselves stop with nothing made.
    const TBoolFunc second = [&] { return ++calls < 2; };
    calls = 0;
    EXPECT_TRUE(H.Stats.BuildQualityHtml(objs, Whole, second).isEmpty());
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_TRUE(H.Stats.BuildBasicStatsHtml(objs, Whole, second).isEmpty());
    calls = 0;
    QByteArrayList kept{QByteArray("earlier\n")};
    EXPECT_FALSE(H.Analysis.AppendReportHtml(kept, objs, Whole, false, second));
    EXPECT_EQ(kept, QByteArrayList{QByteArray("earlier\n")});
}

// A poll between two objects adds a series (an MV whose first value arrives, a new loop):
// each section reads the array it started with and never looks an index up elsewhere. The
// old road read past the end of its copy (ASan: heap-buffer-overflow).
TEST_F(ReportSections, SeriesAddedByAPollDuringASectionIsNotRead)
{
    H.Add(QStringLiteral("A.PV"), {1, 2, 3, 4});
    H.Add(QStringLiteral("A.SV"), {2, 2, 2, 2});
    H.Add(QStringLiteral("B.PV"), {1, 2, 4, 3});
    H.Add(QStringLiteral("B.SV"), {2, 2, 2, 2});
    const QStringList objs{QStringLiteral("A"), QStringLiteral("B")};
    const QString quality = H.Stats.BuildQualityHtml(objs, Whole);
    const QString basic = H.Stats.BuildBasicStatsHtml(objs, Whole);
    QByteArrayList analysis;
    H.Analysis.AppendReportHtml(analysis, objs, Whole, false);
    const int before = int(H.Series.size());

    int calls = 0;
    const TBoolFunc poll = [&] {
        // The first object's turn: B's MV and a new loop C come in, one sample each.
        if (++calls == 1) {
            H.Add(QStringLiteral("C.PV"), {7});
            H.Add(QStringLiteral("B.MV"), {9});
        }
        return true;
    };
    EXPECT_EQ(H.Stats.BuildQualityHtml(objs, Whole, poll), quality);
    H.Series.resize(before);
    calls = 0;
    EXPECT_EQ(H.Stats.BuildBasicStatsHtml(objs, Whole, poll), basic);
    H.Series.resize(before);
    calls = 0;
    QByteArrayList got;
    H.Analysis.AppendReportHtml(got, objs, Whole, false, poll);
    EXPECT_EQ(got, analysis);
    // The next section sees the new series.
    EXPECT_EQ(H.Series.size(), before + 2);
    EXPECT_TRUE(H.Stats.BuildBasicStatsHtml(objs, Whole).contains(QStringLiteral("<td>B.MV</td>")));
}

// ---- the command ----

namespace {

class ReportCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        H.Add(QStringLiteral("A.PV"), {1, 2, 3, 4});
        H.Add(QStringLiteral("A.SV"), {2, 2, 2, 2});
        H.AddObject(QStringLiteral("U"), QStringLiteral("A"));
        H.SelectedVars = {QStringLiteral("A.PV"), QStringLiteral("A.SV")};
        Target = Dir.filePath(QStringLiteral("out.html"));
        SetPromptHandler([this](const TPromptRequest &R) {
            Requests << R;
            TPromptAnswer a;
            a.Button = QMessageBox::Ok;
            if (R.Kind == TPromptRequest::pkSaveFile) {
                if (OnSave) OnSave();
                a.FileName = SaveAnswer;
            }
            return a;
        });
        SaveAnswer = Target;
    }
    void TearDown() override { SetPromptHandler(nullptr); }

    bool Run()
    {
        return ExecuteHtmlReport(
            &H.Owner, &H.Project, &H.State, &H.Stats, &H.Analysis, [this](const QString &S) { Info << S; },
            [this](const QString &S) { Warnings << S; }, [this](const QString &S) { Errors << S; },
            [this] {
                if (BeginHook) BeginHook();
                ++Busy;
            },
            [this] { --Busy; });
    }

    static QByteArray Read(const QString &AName)
    {
        QFile f(AName);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TReportHost H;
    QTemporaryDir Dir;
    QString Target, SaveAnswer;
    QList<TPromptRequest> Requests;
    QStringList Info, Warnings, Errors;
    int Busy = 0;
    std::function<void()> BeginHook, OnSave;
};

} // namespace

// The dialog opens in the project's folder, later in the folder chosen in it last.
TEST_F(ReportCommand, ProposesItsNameInTheProjectsFolderThenInTheChosenOne)
{
    ForgetFileDialogFolders();
    const QString project = Dir.filePath(QStringLiteral("plant.mrx"));
    SetProjectFileSource([project] { return project; });
    QTemporaryDir other;
    SaveAnswer = QDir(other.path()).filePath(QStringLiteral("r.html"));
    AnswerDialog(true, [](TReportDialogForm *F) { F->ChartsCheck->setChecked(false); });
    EXPECT_TRUE(Run());
    SaveAnswer.clear();
    AnswerDialog(true, {});
    EXPECT_FALSE(Run());
    SetProjectFileSource({});
    ForgetFileDialogFolders();
    ASSERT_EQ(Requests.size(), 2);
    EXPECT_EQ(QFileInfo(Requests[0].Text).absolutePath(), Dir.path());
    EXPECT_TRUE(Requests[0].Text.endsWith(QStringLiteral(".html")));
    EXPECT_EQ(QFileInfo(Requests[1].Text).absolutePath(), other.path());
}

TEST_F(ReportCommand, WritesTheFileAndLogs)
{
    SaveAnswer = Dir.filePath(QStringLiteral("report"));   // the default extension is added
    AnswerDialog(true, [](TReportDialogForm *F) { F->ChartsCheck->setChecked(false); });
    EXPECT_TRUE(Run());
    ASSERT_EQ(Requests.size(), 1);
    EXPECT_EQ(Requests[0].Kind, TPromptRequest::pkSaveFile);
    EXPECT_EQ(Requests[0].Title, QStringLiteral("Сохранить отчёт"));
    EXPECT_EQ(Requests[0].Filter, QStringLiteral("HTML (*.html)"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Movrix_\\d{8}_\\d{4}\\.html$"))
                    .match(QFileInfo(Requests[0].Text).fileName())
                    .hasMatch())
        << Requests[0].Text.toStdString();
    const QString written = SaveAnswer + QStringLiteral(".html");
    EXPECT_EQ(Info, QStringList{QStringLiteral("Отчёт сохранён: ") + written});
    EXPECT_TRUE(Warnings.isEmpty() && Errors.isEmpty());
    EXPECT_EQ(Busy, 0);
    const QString doc = QString::fromUtf8(Read(written));
    EXPECT_TRUE(doc.startsWith(QStringLiteral("<!DOCTYPE html>\n")));
    EXPECT_TRUE(doc.endsWith(QStringLiteral("</body></html>\n")));
    EXPECT_TRUE(doc.contains(QStringLiteral("Объекты: A\n")));   // ticked in advance from the tree
    EXPECT_TRUE(doc.contains(QStringLiteral("<h3>Анализ: статистика распределения</h3>")));
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList{"report.html"});
}

TEST_F(ReportCommand, NothingChosenWarnsWithoutAFile)
{
    AnswerDialog(true, [](TReportDialogForm *F) { F->TagList->item(0)->setCheckState(Qt::Unchecked); });
    EXPECT_FALSE(Run());
    EXPECT_EQ(Warnings, QStringList{"Отчёт: не выбрано ни одного интервала, тега или раздела."});
    ASSERT_EQ(Requests.size(), 1);
    EXPECT_EQ(Requests[0].Kind, TPromptRequest::pkMessage);
    EXPECT_EQ(Requests[0].Title, QStringLiteral("Отчёт"));
    EXPECT_EQ(Requests[0].Icon, QMessageBox::Information);
    EXPECT_EQ(Requests[0].Text, QStringLiteral("Нужно отметить хотя бы один интервал, один тег и хотя бы один раздел отчёта."));
    EXPECT_FALSE(QFile::exists(Target));

    Requests.clear();
    Warnings.clear();
    AnswerDialog(true, [](TReportDialogForm *F) {
        for (QCheckBox *c : {F->QualityCheck, F->BasicStatsCheck, F->DistributionCheck}) c->setChecked(false);
    });
    EXPECT_FALSE(Run());
    EXPECT_EQ(Warnings.size(), 1);
}

TEST_F(ReportCommand, CancelsAreSilent)
{
    AnswerDialog(false);
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Requests.isEmpty());
    SaveAnswer.clear();
    AnswerDialog(true);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Requests.size(), 1);
    EXPECT_TRUE(Info.isEmpty() && Warnings.isEmpty() && Errors.isEmpty());
    EXPECT_TRUE(QDir(Dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ReportCommand, FailuresKeepAnEarlierFileAndEndBusy)
{
    QFile old(Target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier report");
    old.close();

    // An error while the sections are built: shown in a message box, nothing written.
    BeginHook = [] { throw std::runtime_error("сбой графика"); };
    AnswerDialog(true);
    EXPECT_FALSE(Run());
    ASSERT_EQ(Requests.size(), 2);
    EXPECT_EQ(Requests[1].Kind, TPromptRequest::pkMessage);
    EXPECT_EQ(Requests[1].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Requests[1].Text.contains(QStringLiteral("сбой графика")));
    EXPECT_EQ(Read(Target), QByteArray("earlier report"));
    EXPECT_TRUE(Info.isEmpty());

    // A save that cannot be made is logged as an error, without a message box.
    BeginHook = nullptr;
    Requests.clear();
    SaveAnswer = Dir.filePath(QStringLiteral("missing/out.html"));
    AnswerDialog(true);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Requests.size(), 1);
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("Не удалось сохранить отчёт: ")));
    EXPECT_EQ(Busy, 0);
    EXPECT_EQ(Read(Target), QByteArray("earlier report"));
}

// The disk under the report: a sync that fails, or a full disk, is a save that cannot be
// made (logged, no box); a slow disk only takes its time.
TEST_F(ReportCommand, ASaveOnAFailingFullOrSlowDisk)
{
    TSmallDisk small(Dir.filePath(QStringLiteral("small")), "64k");
    const struct {
        const char *Name;
        int Errno;
        unsigned Which;
        bool Full, Slow;
    } cases[] = {
        {"file's sync fails", EIO, DiskFaults::FileData, false, false},
        {"folder's sync fails", ENOSPC, DiskFaults::Folder, false, false},
        {"disk full", 0, 0, true, false},
        {"slow disk", 0, 0, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Full && !small.Mounted) {
            ADD_FAILURE() << "no small disk: " << small.Why.toStdString();
            continue;
        }
        const QString folder = c.Full ? small.Path : Dir.filePath(QStringLiteral("d-%1").arg(c.Name));
        QDir().mkpath(folder);
        if (c.Full) small.Fill();
        SaveAnswer = folder + QStringLiteral("/out.html");
        Requests.clear();
        Info.clear();
        Errors.clear();
        DiskFaults::TFault mend;
        if (c.Slow) DiskFaults::Slow(folder, 1e6);
        else if (c.Errno) DiskFaults::Fail(folder, c.Errno, c.Which);
        AnswerDialog(true, [](TReportDialogForm *F) { F->ChartsCheck->setChecked(false); });
        const bool saved = Run();
        EXPECT_EQ(Requests.size(), 1);   // the file dialog alone
        EXPECT_EQ(Busy, 0);
        if (c.Slow) {
            EXPECT_TRUE(saved);
            EXPECT_EQ(Info, QStringList{QStringLiteral("Отчёт сохранён: ") + SaveAnswer});
            EXPECT_TRUE(Read(SaveAnswer).endsWith("</body></html>\n"));
            EXPECT_GE(DiskFaults::Seen(DiskFaults::Folder), 1);
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(Errors, QStringList{QStringLiteral("Не удалось сохранить отчёт: ") +
                                      QString::fromLocal8Bit(strerror(c.Full ? ENOSPC : c.Errno))});
        EXPECT_TRUE(Info.isEmpty());
    }
}

TEST_F(ReportCommand, CannotBeReentered)
{
    bool inner = true;
    OnSave = [&] { inner = Run(); };
    AnswerDialog(true);
    EXPECT_TRUE(Run());
    EXPECT_FALSE(inner);
    EXPECT_EQ(Requests.size(), 1);
}

TEST_F(ReportCommand, ProgressGoesBySectionAndCancelWritesNoFile)
{
    const TProgress::TTiming oldTiming = TProgress::Timing;
    TProgress::Timing = {0, 0};
    QStringList texts;
    QString title;
    int cancelAt = -1;   // the update at which "Отмена" is pressed; -1 never
    TProgress::SetUpdateHook([&](TProgress &AProgress) {
        texts << AProgress.Text();
        title = AProgress.Dialog()->windowTitle();
        if (texts.size() - 1 == cancelAt) AProgress.Cancel();
    });
    AnswerDialog(true, [](TReportDialogForm *F) { F->ChartsCheck->setChecked(false); });
    EXPECT_TRUE(Run());
    EXPECT_EQ(title, QStringLiteral("Отчёт"));
    // Each section at its start and again at its one object.
    const QString q = QStringLiteral("Весь период данных: показатели качества");
    const QString b = QStringLiteral("Весь период данных: базовая статистика");
    const QString d = QStringLiteral("Весь период данных: анализ распределения");
    EXPECT_EQ(texts, QStringList({q, q, b, b, d, d}));
    ASSERT_TRUE(QFile::exists(Target));

    // Cancelled at the start of a section (0, 2) or inside one, at its object (1, 5): the
    // earlier file stays, no other is left.
    for (int at : {0, 2, 1, 5}) {
        SCOPED_TRACE(at);
        QFile old(Target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier report");
        old.close();
        texts.clear();
        Info.clear();
        cancelAt = at;
        AnswerDialog(true);
        EXPECT_FALSE(Run());
        EXPECT_EQ(texts.size(), at + 1);
        EXPECT_EQ(Info, QStringList{QStringLiteral("Отчёт отменён, файл не записан.")});
        EXPECT_TRUE(Errors.isEmpty());
        EXPECT_EQ(Read(Target), QByteArray("earlier report"));
        EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.html")});
        EXPECT_EQ(Busy, 0);
        EXPECT_FALSE(ProgressBusy());
    }
    TProgress::SetUpdateHook({});
    TProgress::Timing = oldTiming;
}

// The report of a loop of 2 x 10^6 samples per series with charts (one object's six images
// took over 2 s without a turn): a 10 ms timer of the process keeps firing while it is built and
// written, so acquisition's poll timer would too. MOVRIX_REPORT_STALL_SAMPLES and
// MOVRIX_REPORT_STALL_OBJECTS set the size for a measurement by hand (the longest gap is printed).
TEST_F(ReportCommand, TheEventLoopTurnsWhileALargeReportIsBuilt)
{
    const int n = qEnvironmentVariableIsSet("MOVRIX_REPORT_STALL_SAMPLES")
                      ? qEnvironmentVariableIntValue("MOVRIX_REPORT_STALL_SAMPLES")
                      : 2000000;
    const int objects = qEnvironmentVariableIsSet("MOVRIX_REPORT_STALL_OBJECTS")
                            ? qEnvironmentVariableIntValue("MOVRIX_REPORT_STALL_OBJECTS")
                            : 1;
    QVector<double> pv, sv, mv;
    for (int i = 0; i < n; ++i) {
        const double s = 50 + 10 * ((i / 5000) % 3);
        sv << s;
        pv << s - 5 * std::exp(-(i % 5000) / 400.0) * std::cos(i / 90.0) + 0.2 * std::sin(i * 1.7);
        mv << 40 + 0.5 * (s - pv.last());
    }
    for (int k = 0; k < objects; ++k) {
        const QString obj = QStringLiteral("L%1").arg(k + 1);
        H.Add(obj + QStringLiteral(".PV"), pv);
        H.Add(obj + QStringLiteral(".SV"), sv);
        H.Add(obj + QStringLiteral(".MV"), mv);
        H.AddObject(QStringLiteral("U"), obj);
        H.SelectedVars << obj + QStringLiteral(".PV");
    }
    // The gap between two ticks in the GUI thread's own CPU time: the work done without a
    // turn, whatever else the machine runs (wall time is printed beside it).
    auto cpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    QElapsedTimer clock;
    qint64 last = -1, lastCpu = 0, longest = 0, longestCpu = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed(), cpu = cpuMs();
        if (last >= 0) {
            longest = std::max(longest, now - last);
            longestCpu = std::max(longestCpu, cpu - lastCpu);
        }
        last = now;
        lastCpu = cpu;
    });
    // Measured from the first tick after the dialog: its own modal loop turns anyway.
    OnSave = [&] {
        clock.start();
        last = -1;
        tick.start();
    };
    AnswerDialog(true);
    EXPECT_TRUE(Run());
    // From the last turn to the end.
    longest = std::max(longest, clock.elapsed() - last);
    longestCpu = std::max(longestCpu, cpuMs() - lastCpu);
    tick.stop();
    std::fprintf(stderr, "samples per series %d: longest stretch without a turn %lld ms CPU, %lld ms wall\n", n,
                 static_cast<long long>(longestCpu), static_cast<long long>(longest));
    EXPECT_GT(Read(Target).size(), (objects + 1) * 6 * 400000);   // every object's six chart images
    EXPECT_LT(longestCpu, 1000);
}
