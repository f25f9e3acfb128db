// The event log during acquisition in the real main window: polls that only add samples do
// not announce the "Обзор" views again, so a warning stays the last line.
#include "desktop_fixture.h"
#include "opc/uAcquisition.h"
#include "ui/uTreeController.h"
#include <QCheckBox>
#include <QComboBox>
#include <optional>

namespace {

class DesktopViewLog : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        Create();
        TTagConfig *t = CurrentProject->NewInstallation("U1")->AddTagConfig("L1");
        t->Binding.OpcPV = "ns=1;s=Loop1.PV";
        t->Binding.OpcSV = "ns=1;s=Loop1.SV";
        t->Binding.OpcMV = "ns=1;s=Loop1.MV";
        Window->TreeCtrl->RebuildTree();
        Window->View.SelectedVars = {"L1.PV", "L1.SV", "L1.MV"};
        Window->View.CurrentTag = "L1";
        Window->View.AppConfig.WindowSize = 1000;
        Window->Pages->setCurrentWidget(Window->OverviewSheet);
        // Acquisition as the poll timer drives it, without a server: the intake and the
        // periodic redraw.
        Window->Acquisition->RebuildActiveBindings();
        Window->Acq.Running = true;
    }

    // One poll of the loop at ATime, then the redraw timer's tick; SV is ASV when given.
    void Poll(TDateTime ATime, int AIndex, std::optional<double> ASV = std::nullopt)
    {
        TOPCTagArray values;
        for (const char *role : {"PV", "SV", "MV"}) {
            TOPCTagValue v;
            v.ItemID = QStringLiteral("ns=1;s=Loop1.") + role;
            v.Value = 50 + (AIndex % 9) + (role[0] == 'S' ? 2 : 0);
            if (role[0] == 'S' && ASV) v.Value = *ASV;
            v.Quality = 192;
            v.Timestamp = ATime;
            values << v;
        }
        Window->Acquisition->OPCDataReceived(values);
        Window->Acquisition->RedrawTimerTick();
    }
    int CountLines(const QString &AText) const
    {
        int n = 0;
        for (const QString &l : LogText().split(QLatin1Char('\n')))
            if (l.contains(AText)) ++n;
        return n;
    }
    QString LastLine() const { return LogText().split(QLatin1Char('\n')).last(); }
    const TLoadedSeries &Series(const QString &AName) const
    {
        for (const TLoadedSeries &s : Window->View.Series)
            if (s.Name == AName) return s;
        static const TLoadedSeries none;
        return none;
    }
};

TEST_F(DesktopViewLog, AMinuteOfPollsAnnouncesTheViewOnceAndTheWarningStaysLast)
{
    struct Case {
        const char *What;
        bool General;
        const char *Announcement;
    } cases[] = {{"one object", false, "Тег L1: PV/SV/MV отображены"},
                 {"all objects", true, "Общий вид: 3 активных серий"}};
    TDateTime t = EncodeDateTime(2026, 12, 1, 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const QString announcement = QString::fromUtf8(c.Announcement);
        const int before = CountLines(announcement);
        Window->DisplayModeCombo->setCurrentIndex(c.General ? 1 : 0);   // redrawn at once when changed
        // A minute at a 250 ms poll; the server is lost half way.
        const int polls = 240;
        for (int i = 0; i < polls; ++i, t += 0.25 / 86400) {
            if (i == polls / 2) Window->Acquisition->OPCLogReceived("Нет связи с сервером OPC UA", "WARNING");
            Poll(t, i);
        }
        EXPECT_EQ(CountLines(announcement), before + 1);
        EXPECT_TRUE(LastLine().contains("[WARNING] Нет связи с сервером OPC UA")) << LogText().toStdString();
        // Every poll was drawn all the same.
        QCustomPlot *pv = Window->PVRow.Chart;
        ASSERT_GT(pv->graphCount(), 0);
        EXPECT_EQ(pv->graph(0)->data()->size(), Series("L1.PV").Count);
    }
    const TLoadedSeries &s = Series("L1.PV");
    ASSERT_EQ(s.Count, 480);
    EXPECT_GE(s.Times[s.Count - 1] - s.Times[0], 2 * 59.0 / 86400);   // the samples span the two minutes
}

// The step window ("Автоматически по SV") on the newest step: every tick moves its end to the
// newest sample, yet the view is the same step until SV steps again.
TEST_F(DesktopViewLog, TheStepWindowFollowingItsStepAnnouncesOnlyANewStep)
{
    const QString announcement = QStringLiteral("Тег L1: PV/SV/MV отображены");
    TDateTime t = EncodeDateTime(2026, 12, 1, 10);
    int i = 0;
    auto polls = [&](int ACount, double ASV) {
        for (int k = 0; k < ACount; ++k, ++i, t += 0.25 / 86400) Poll(t, i, ASV);
    };
    polls(20, 40);
    polls(20, 60);   // a setpoint step
    Window->AutoSVCheck->click();
    const TActiveInterval &iv = Window->View.ActiveInterval;
    ASSERT_TRUE(Window->View.StepWindowOn);
    ASSERT_TRUE(iv.Active);
    EXPECT_EQ(iv.Name, QStringLiteral("Переход 1/1 (Действующий)"));
    const TDateTime start = iv.StartTime;
    const int before = CountLines(announcement);
    ASSERT_GE(before, 1);

    // A minute of polls on the same setpoint: the window's end follows, nothing is announced.
    for (int k = 0; k < 240; ++k, ++i, t += 0.25 / 86400) {
        if (k == 120) Window->Acquisition->OPCLogReceived("Нет связи с сервером OPC UA", "WARNING");
        Poll(t, i, 60);
    }
    const TLoadedSeries &sv = Series("L1.SV");
    EXPECT_EQ(iv.StartTime, start);
    EXPECT_DOUBLE_EQ(iv.EndTime, sv.Times[sv.Count - 1] + 1.0 / 86400);   // it did follow
    EXPECT_EQ(CountLines(announcement), before);
    EXPECT_TRUE(LastLine().contains("[WARNING] Нет связи с сервером OPC UA")) << LogText().toStdString();
    QCustomPlot *pv = Window->PVRow.Chart;
    ASSERT_GT(pv->graphCount(), 0);
    EXPECT_GE(pv->graph(0)->data()->size(), 240);   // every poll was drawn all the same

    // A new step is another view: announced once, then followed quietly again.
    polls(40, 80);
    EXPECT_EQ(iv.Name, QStringLiteral("Переход 2/2 (Действующий)"));
    EXPECT_GT(iv.StartTime, start);
    EXPECT_EQ(CountLines(announcement), before + 1);
}

} // namespace
