// Acquisition end to end in the real main window against the node-opcua test server through
// libopen62541.so (the stand-in, or a real 1.3 build on the loader's path): connect through the
// connection dialog's code, pick items from a browse, bind them through the binding dialog's
// code, start and stop with the window's button; and the server killed while acquisition runs.
#include "desktop_acquisition_drive.h"
#include "tests/peak_memory.h"
#include "desktop_fixture.h"
#include "opc/uOPCDialog.h"
#include "opc/uOPCDialogForm.h"
#include "opc/uOPCMappingDialog.h"
#include "opc/uOPCTagPickerDialog.h"
#include "opcua_test_server.h"
#include "analysis/uErrorsController.h"
#include "analysis/uLineSeries.h"
#include "store/uDatabase.h"
#include "store/uDatabaseViewDialog.h"
#include "ui/uHtmlReport.h"
#include "ui/uTreeController.h"
#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <csignal>
#include <fstream>
#include <qcustomplot.h>
#include <sqlite3.h>

namespace {

// The library's default request timeout bounds one blocked read.
constexpr qint64 kClientTimeoutMs = 5000;

struct TPidRow {
    QString Ts;
    double PV = 0, SV = 0, MV = 0;
};

QVector<TPidRow> ReadPidRows(const QString &APath, const QString &ATag)
{
    QVector<TPidRow> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 ORDER BY id", -1, &st,
                           nullptr) == SQLITE_OK) {
        const QByteArray tag = ATag.toUtf8();
        sqlite3_bind_text(st, 1, tag.constData(), int(tag.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            TPidRow r;
            r.Ts = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            r.PV = sqlite3_column_double(st, 1);
            r.SV = sqlite3_column_double(st, 2);
            r.MV = sqlite3_column_double(st, 3);
            rows << r;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

qint64 CountExtra(const QString &APath, const char *ATag, const char *AVar)
{
    return SqliteCount(APath, "SELECT COUNT(*) FROM tag_extra WHERE tag_name = ?1 AND var_name = ?2",
                       {QString::fromUtf8(ATag), QString::fromUtf8(AVar)});
}

// Runs the event loop for AMs; answers the longest stretch in which it could not run.
qint64 WaitAndWatch(int AMs)
{
    QElapsedTimer gap;
    qint64 worst = 0;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] { worst = std::max(worst, gap.restart()); });
    gap.start();
    watch.start();
    QTest::qWait(AMs);
    watch.stop();
    return std::max(worst, gap.elapsed());
}

class DesktopAcquisition : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        QString err;
        ASSERT_TRUE(Server.Start(err, ServerArgs())) << err.toStdString();
        Create();
        Window->resize(1400, 900);
        Window->show();
        TInstallation *inst = CurrentProject->NewInstallation("U1");
        inst->AddTagConfig("L1");
        Window->TreeCtrl->RebuildTree();
        Window->View.AppConfig.ChartRefreshMs = 100;
        Drive.Port = [this] { return Server.Port; };
        Drive.Install(Window.get());
    }

    // Twenty simulated seconds a second, the setpoint stepping every simulated 20 s.
    virtual QStringList ServerArgs() const { return {"--speed", "20", "--sv-period", "20"}; }

    // Connect, pick, bind, tick the loop in the tree and press "▶ Пуск".
    void ConnectPickBindStart()
    {
        Window->OPCConnectAction->trigger();
        ASSERT_TRUE(OPCClient && OPCClient->State == osConnected) << Drive.DialogLog.toStdString() << LogText().toStdString();
        EXPECT_EQ(Drive.DialogStatus.left(11), "Подключено:");
        EXPECT_EQ(Window->Acq.OPCParams.Protocol, protoUA);
        EXPECT_EQ(Window->Acq.OPCParams.Port, Server.Port);
        EXPECT_EQ(Window->Acq.OPCParams.PollInterval, 200);
        for (const auto &ri : kLoopRoleItems) EXPECT_TRUE(Drive.Browsed.contains(ri.second)) << ri.second.toStdString();
        const QStringList loopItems = {"ns=1;s=Loop1.KD", "ns=1;s=Loop1.KI", "ns=1;s=Loop1.KP", "ns=1;s=Loop1.Mod",
                                       "ns=1;s=Loop1.MV", "ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV"};
        ASSERT_EQ(Window->Acq.PolledItemIDs, loopItems) << LogText().toStdString();

        Window->DefineLinksAction->trigger();
        EXPECT_EQ(Drive.MappingServerItems, loopItems);
        ASSERT_EQ(Window->Acq.ActiveBindings.size(), kLoopRoleItems.size()) << LogText().toStdString();

        QTreeWidgetItem *node = nullptr;
        for (QTreeWidgetItem *i : Window->TreeView2->findItems("L1", Qt::MatchExactly | Qt::MatchRecursive))
            if (i->childCount() > 0) node = i;
        ASSERT_NE(node, nullptr);
        Window->TreeView2->setCurrentItem(node);
        emit Window->TreeView2->itemClicked(node, 0);
        EXPECT_TRUE(Window->View.SelectedVars.contains("L1.PV", Qt::CaseInsensitive));

        Window->StartButton->click();
        ASSERT_TRUE(Window->Acq.Running) << LogText().toStdString();
        EXPECT_EQ(Window->StartButton->text(), "■ Останов");
        EXPECT_TRUE(Prompts.isEmpty());
    }

    const TLoadedSeries *Series(const QString &AName) const
    {
        for (const TLoadedSeries &s : Window->View.Series)
            if (s.Name == AName) return &s;
        return nullptr;
    }
    int SeriesCount(const QString &AName) const
    {
        const TLoadedSeries *s = Series(AName);
        return s ? s->Count : 0;
    }
    int CountLog(const QString &AText) const { return int(LogText().count(AText)); }
    QString DbPath() const { return Window->WorkingDBPath(); }

    // Every sample of PV, SV and MV is a row, in order, with the same values.
    void ExpectRowsMatchSeries(const QVector<TPidRow> &ARows)
    {
        const TLoadedSeries *pv = Series("L1.PV"), *sv = Series("L1.SV"), *mv = Series("L1.MV");
        ASSERT_TRUE(pv && sv && mv);
        ASSERT_EQ(ARows.size(), pv->Count);
        ASSERT_EQ(sv->Count, pv->Count);
        ASSERT_EQ(mv->Count, pv->Count);
        for (int i = 0; i < pv->Count; ++i) {
            // The store keeps 15 significant digits.
            EXPECT_NEAR(ARows[i].PV, pv->Values[i], 1e-12 * std::max(1.0, std::abs(pv->Values[i]))) << i;
            EXPECT_EQ(ARows[i].SV, sv->Values[i]) << i;
            EXPECT_NEAR(ARows[i].MV, mv->Values[i], 1e-12 * std::max(1.0, std::abs(mv->Values[i]))) << i;
        }
    }

    TOPCUATestServer Server;
    TDrivenDialogs Drive;
};

// The loop's PV, SV and MV at ±1e300 every other setpoint step (a simulated 3 s: no multiple of the poll).
class DesktopAcquisitionFar : public DesktopAcquisition {
protected:
    QStringList ServerArgs() const override { return {"--speed", "20", "--sv-period", "3", "--far", "1e300"}; }

    // Every chart of the sheet painted on the screen and exported, within bounds of work and
    // memory that a value far off an axis must not break.
    void PaintCharts(QWidget *ASheet)
    {
        for (QCustomPlot *chart : ASheet->findChildren<QCustomPlot *>()) {
            TLinePaintWork &work = LinePaintWork();
            work = TLinePaintWork();
            work.DashBudget = 2000000;
            chart->replot(QCustomPlot::rpImmediateRefresh);
            (void)chart->grab();
            (void)chart->toPixmap(900, 300);
            EXPECT_LT(work.DashPieces, 200000);
            EXPECT_LT(work.Spans, 4000000);
            for (QCPAxis *axis : chart->axisRect()->axes()) EXPECT_TRUE(QCPRange::validRange(axis->range()));
            LinePaintWork().DashBudget = 0;
        }
    }
};

} // namespace

TEST_F(DesktopAcquisitionFar, FarValuesThroughEveryTabTheViewerAndTheReport)
{
    const long peak = PeakResidentMiB();
    ASSERT_NO_FATAL_FAILURE(ConnectPickBindStart());
    // Each tab shown while the far values come in: the redraws keep up.
    for (QWidget *sheet : {Window->OverviewSheet, Window->StatisticsSheet, Window->AnalysisSheet, Window->ErrorsSheet}) {
        Window->Pages->setCurrentWidget(sheet);
        QTest::qWait(500);
    }
    Window->Pages->setCurrentWidget(Window->OverviewSheet);
    Window->LayoutCombo->setCurrentIndex(0);   // combined
    QTest::qWait(700);
    Window->StartButton->click();
    ASSERT_FALSE(Window->Acq.Running);

    const TLoadedSeries *pv = Series("L1.PV"), *sv = Series("L1.SV"), *mv = Series("L1.MV");
    ASSERT_TRUE(pv && sv && mv);
    for (const TLoadedSeries *s : {pv, sv, mv}) {
        const auto far = std::count_if(s->Values.begin(), s->Values.begin() + s->Count,
                                       [](double v) { return std::abs(v) == 1e300; });
        EXPECT_GT(far, 0) << s->Name.toStdString();
        EXPECT_LT(far, s->Count) << s->Name.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(ExpectRowsMatchSeries(ReadPidRows(DbPath(), "L1")));

    // Combined, then the object's rows, then the other tabs, each painted.
    PaintCharts(Window->OverviewSheet);
    Window->LayoutCombo->setCurrentIndex(1);
    QTest::qWait(300);
    PaintCharts(Window->OverviewSheet);
    Window->Pages->setCurrentWidget(Window->StatisticsSheet);
    QTest::qWait(300);
    PaintCharts(Window->StatisticsSheet);
    Window->Pages->setCurrentWidget(Window->AnalysisSheet);
    QTest::qWait(700);
    PaintCharts(Window->AnalysisSheet);
    Window->Pages->setCurrentWidget(Window->ErrorsSheet);
    QTest::qWait(100);
    Window->ErrorsCtrl->FindErrors();
    QTest::qWait(300);
    PaintCharts(Window->ErrorsSheet);

    // The viewer lists the far values as the store holds them.
    {
        TDatabaseViewForm form(Window.get());
        QTreeWidgetItem *node = nullptr;
        for (QTreeWidgetItem *i : form.Tree->findItems("L1 (", Qt::MatchStartsWith | Qt::MatchRecursive)) node = i;
        ASSERT_NE(node, nullptr);
        form.Tree->setCurrentItem(node);
        bool farShown = false;
        for (int r = 0; r < form.Grid->rowCount() && !farShown; ++r)
            for (int c = 1; c < form.Grid->columnCount(); ++c)
                if (form.Grid->item(r, c) && form.Grid->item(r, c)->text().contains("E300")) farShown = true;
        EXPECT_TRUE(farShown);
    }

    // The report with every section and its charts.
    TReportChoice choice;
    choice.Objects = {"L1"};
    TReportInterval whole;
    whole.Caption = "Весь период данных";
    choice.Intervals = {whole};
    choice.Quality = choice.BasicStats = choice.Distribution = choice.Charts = true;
    const QByteArray html = BuildHtmlReportUtf8(*Window->StatisticsCtrl, *Window->AnalysisCtrl, choice, NowDateTime());
    EXPECT_TRUE(html.contains("<img")) << html.left(2000).toStdString();
    EXPECT_LT(PeakResidentMiB() - peak, 600) << "memory";
    EXPECT_EQ(CountLog("[ERROR"), 0) << LogText().toStdString();
}

TEST_F(DesktopAcquisition, PollsIntoTheHistoryTheSeriesAndOverview)
{
    ASSERT_NO_FATAL_FAILURE(ConnectPickBindStart());
    QTest::qWait(1500);
    const QString midSignature = Window->AppState().OverviewSignature;
    const int midCount = SeriesCount("L1.PV");
    QTest::qWait(1500);
    // "Обзор" followed the arrivals while running, not only at the stop.
    EXPECT_NE(Window->AppState().OverviewSignature, midSignature);
    EXPECT_GT(midCount, 2);
    EXPECT_TRUE(midSignature.contains("L1.PV:")) << midSignature.toStdString();

    Window->StartButton->click();
    EXPECT_FALSE(Window->Acq.Running);
    EXPECT_EQ(Window->StartButton->text(), "▶ Пуск");

    const QVector<TPidRow> rows = ReadPidRows(DbPath(), "L1");
    EXPECT_GE(rows.size(), 8);
    ASSERT_NO_FATAL_FAILURE(ExpectRowsMatchSeries(rows));
    // The server's loop: the setpoint is 40 or 60, the plant has moved off zero, the mode is 1.
    for (const TPidRow &r : rows) EXPECT_TRUE(r.SV == 40 || r.SV == 60) << r.SV;
    EXPECT_GT(rows.last().PV, 0);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const TPidRow &r) { return r.PV != rows.first().PV; }));
    const TLoadedSeries *mod = Series("L1.Mod");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->Count, rows.size());
    for (int i = 0; i < mod->Count; ++i) EXPECT_EQ(mod->Values[i], 1);
    EXPECT_EQ(CountExtra(DbPath(), "L1", "MOD"), rows.size());
    // The gains go into the project, not into series or rows.
    EXPECT_EQ(CurrentProject->LocateTag("L1")->Variable->kp, 0.8);
    EXPECT_EQ(CurrentProject->LocateTag("L1")->Variable->ki, 0.05);
    EXPECT_EQ(Series("L1.KP"), nullptr);
    EXPECT_EQ(CountExtra(DbPath(), "L1", "KP"), 0);

    // "Обзор" shows the last state: its signature counts every sample, the PV chart holds them.
    const QString sig = Window->AppState().OverviewSignature;
    EXPECT_TRUE(sig.contains("L1.PV:" + QString::number(rows.size()) + ";")) << sig.toStdString();
    QCustomPlot *pvChart = Window->PVRow.Chart;
    ASSERT_NE(pvChart, nullptr);
    ASSERT_GT(pvChart->graphCount(), 0);
    const auto data = pvChart->graph(0)->data();
    ASSERT_EQ(data->size(), rows.size());
    EXPECT_EQ((data->constEnd() - 1)->value, Series("L1.PV")->Values[rows.size() - 1]);
    EXPECT_TRUE(Window->PVRow.Chart->isVisible());

    EXPECT_EQ(CountLog("Приём данных запущен, интервал опроса 200 мс"), 1);
    EXPECT_EQ(CountLog("Приём данных остановлен."), 1);
    EXPECT_EQ(CountLog("[ERROR"), 0) << LogText().toStdString();
}

TEST_F(DesktopAcquisition, ServerKilledMidAcquisitionAndBack)
{
    ASSERT_NO_FATAL_FAILURE(ConnectPickBindStart());
    QTest::qWait(1500);
    ASSERT_GT(SeriesCount("L1.PV"), 2);
    const qint64 pid = Server.ProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    const int atKill = SeriesCount("L1.PV");
    const qint64 worstGap = WaitAndWatch(2500);

    EXPECT_TRUE(Window->Acq.Running);
    EXPECT_EQ(Window->StartButton->text(), "■ Останов");
    EXPECT_LE(SeriesCount("L1.PV"), atKill + 1);   // a poll under way at the kill may still land
    EXPECT_EQ(CountLog("Нет связи с сервером OPC UA"), 1) << LogText().toStdString();
    EXPECT_LT(worstGap, kClientTimeoutMs + 1000);
    // Nothing that reached the series is missing from the store.
    const QVector<TPidRow> afterKill = ReadPidRows(DbPath(), "L1");
    ASSERT_NO_FATAL_FAILURE(ExpectRowsMatchSeries(afterKill));
    EXPECT_GE(afterKill.size(), atKill);

    // The server returns (on another port); a new connect from the dialog works while running
    // and the polls go on with the same items.
    QString err;
    ASSERT_TRUE(Server.Start(err, {"--speed", "20"})) << err.toStdString();
    Window->OPCConnectAction->trigger();
    EXPECT_EQ(Drive.ConnectionDialogs, 2);
    ASSERT_TRUE(OPCClient && OPCClient->State == osConnected) << Drive.DialogLog.toStdString();
    EXPECT_EQ(Drive.DialogStatus.left(11), "Подключено:");
    EXPECT_TRUE(Window->Acq.Running);
    QTest::qWait(1500);
    Window->StartButton->click();
    EXPECT_FALSE(Window->Acq.Running);

    const QVector<TPidRow> end = ReadPidRows(DbPath(), "L1");
    EXPECT_GT(end.size(), afterKill.size() + 2) << LogText().toStdString();
    ASSERT_NO_FATAL_FAILURE(ExpectRowsMatchSeries(end));
    for (int i = 0; i < afterKill.size(); ++i) EXPECT_EQ(end[i].Ts, afterKill[i].Ts) << i;
    EXPECT_GT(end.last().Ts, afterKill.last().Ts);
    // Lost once, back once: a link that returned may be lost and logged again later.
    EXPECT_EQ(CountLog("Нет связи с сервером OPC UA"), 1) << LogText().toStdString();
}
