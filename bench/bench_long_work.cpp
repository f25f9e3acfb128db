// The longest stretch of the window thread without an event-loop turn (wall time less its
// run-queue wait, tests/loop_stall.h) in the long work of a plant-size history, in the real
// window: the "Ошибки" search of 15 loops x 10^6 rows alone and beside acquisition (a poll of
// the 15 loops every 100 ms, stored and appended to the series loaded from the history), and
// the database viewer's CSV export of a tag of 12 x 10^6 rows. Counters: the longest held
// stretch of the work (held_ms) and its wall time (wall_ms), the longest held stretch of what
// the window draws after it (after_ms), the event-loop ticks and, with acquisition, the polls
// stored and the longest wait of a poll to be stored.
#include "bench_history_files.h"
#include "app/desktop.h"
#include "analysis/uErrorsController.h"
#include "model/uProjectData.h"
#include "opc/uOPCDialog.h"
#include "store/uDatabaseViewDialog.h"
#include "tests/loop_stall.h"
#include "tests/tick_client.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"
#include "ui/uTreeController.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <memory>

namespace {

using namespace bench_history;

constexpr int kLoops = 15;
constexpr long long kPolls = 1000000;
constexpr long long kExportRows = 12000000;

// With MOVRIX_STRETCH_TRACE set, each stretch over 60 ms is printed, split at the progress
// update inside it: from the tick before to the update (the work, after the rest of a turn)
// and from the update to the tick (the next turn's events before the tick), with the text.
struct TStretchTrace {
    explicit TStretchTrace(TLoopStall &AStall) : On(qEnvironmentVariableIsSet("MOVRIX_STRETCH_TRACE"))
    {
        if (!On) return;
        LastTick = ThreadHeldUs();
        QObject::connect(&AStall.Timer, &QTimer::timeout, [this] {
            const long long now = ThreadHeldUs();
            if (now - LastTick > 60000)
                std::fprintf(stderr, "stretch %lld ms: %lld ms to the update \"%s\", %lld ms after it\n",
                             (now - LastTick) / 1000, (Update - LastTick) / 1000, qPrintable(Text),
                             Update > LastTick ? (now - Update) / 1000 : -1);
            LastTick = now;
        });
        TProgress::SetUpdateHook([this](TProgress &AProgress) {
            Update = ThreadHeldUs();
            Text = AProgress.Text();
        });
    }
    ~TStretchTrace()
    {
        if (On) TProgress::SetUpdateHook({});
    }
    bool On;
    long long LastTick = 0, Update = 0;
    QString Text;
};

void Spin(int AMs)
{
    QEventLoop loop;
    QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window over the 15-loop file, its history loaded as a project's is at its start.
struct TWindowSetup {
    QTemporaryDir Dir;
    std::unique_ptr<TfMain> Window;
    TTickClient *Client = nullptr;

    TWindowSetup()
    {
        SetPromptHandler([](const TPromptRequest &) {
            TPromptAnswer a;
            a.Button = QMessageBox::Yes;   // "Будет прочитано около ... точек"
            return a;
        });
        Window = std::make_unique<TfMain>(Dir.path());
        HistoryDB->Open(AcquisitionFile(QStringLiteral("acq_%1x%2").arg(kLoops).arg(kPolls), kLoops, kPolls), true);
        CurrentProject->Clear();
        TInstallation *inst = CurrentProject->NewInstallation(QStringLiteral("Цех 1"));
        Client = new TTickClient;
        Client->Start = PollTime(kPolls);
        Client->Loops.clear();
        Client->Value = [](int APoll) { return 50.0 + APoll % 7; };
        for (int t = 0; t < kLoops; ++t) {
            TTagConfig *tag = inst->AddTagConfig(TagName(t));
            ConfigureChecks(*tag->Variable);
            tag->Binding.OpcPV = TagName(t) + QStringLiteral(".PV");
            tag->Binding.OpcSV = TagName(t) + QStringLiteral(".SV");
            tag->Binding.OpcMV = TagName(t) + QStringLiteral(".MV");
            Client->Loops << TagName(t);
        }
        Window->TreeCtrl->RebuildTree();
        Window->LoadHistoryFromDB();
        Window->Pages->setCurrentWidget(Window->OverviewSheet);
        Window->resize(1400, 900);
        Window->show();
        ReplaceOPCClient(Client);
        Window->Acquisition->InstallClientHandlers();
        Client->Connect(TOPCConnectionParams());
        Spin(200);
    }
    ~TWindowSetup()
    {
        ReplaceOPCClient(nullptr);
        Window.reset();
        SetPromptHandler(nullptr);
    }
    void Acquire(bool AOn)
    {
        TAcquisitionState &acq = Window->Acq;
        acq.Running = AOn;
        if (AOn) {
            acq.PollTimer.start(100);
            acq.RedrawTimer.start(500);
        } else {
            acq.PollTimer.stop();
            acq.RedrawTimer.stop();
        }
    }
};

TWindowSetup &Setup()
{
    static std::unique_ptr<TWindowSetup> s;
    if (!s) {
        s = std::make_unique<TWindowSetup>();
        // Gone before the application is.
        qAddPostRoutine([] { s.reset(); });
    }
    return *s;
}

// What the window draws once the work is over, and the turns after it.
qint64 AfterHeldMs()
{
    TLoopStall after;
    Spin(1000);
    return after.LongestHeldMs();
}

void Search(benchmark::State &AState, bool AAcquire)
{
    TWindowSetup &s = Setup();
    TErrorsController &tab = *s.Window->ErrorsCtrl;
    tab.CheckAll(true);
    qint64 held = 0, wall = 0, after = 0;
    int ticks = 0, polls = 0;
    long long pollGap = 0;
    for (auto _ : AState) {
        s.Acquire(AAcquire);
        Spin(300);
        const int polls0 = s.Client->Polls;
        s.Client->LongestGapUs = 0;
        TLoopStall stall;
        TStretchTrace trace(stall);
        tab.FindErrors();
        held = std::max(held, stall.LongestHeldMs());
        wall = std::max(wall, stall.LongestMs());
        ticks = stall.Ticks;
        polls = s.Client->Polls - polls0;
        pollGap = std::max(pollGap, s.Client->LongestGapUs);
        after = std::max(after, AfterHeldMs());
        s.Acquire(false);
    }
    const QString done = QStringLiteral("Ошибки: проверено тегов %1").arg(kLoops);
    if (tab.CutShort() || tab.AllRows().isEmpty() || !s.Window->memLog->toPlainText().contains(done))
        AState.SkipWithError("search failed");
    AState.counters["held_ms"] = double(held);
    AState.counters["wall_ms"] = double(wall);
    AState.counters["after_ms"] = double(after);
    AState.counters["ticks"] = ticks;
    AState.counters["events"] = double(tab.AllRows().size());
    if (AAcquire) {
        AState.counters["polls"] = polls;
        AState.counters["poll_gap_ms"] = double(pollGap) / 1000;
    }
}

void BM_StretchSearch(benchmark::State &AState) { Search(AState, false); }
void BM_StretchSearchAcquiring(benchmark::State &AState) { Search(AState, true); }

// One tag of 12 x 10^6 rows, a second apart from 2024-01-01 (139 days).
QString ExportFile()
{
    return AcquisitionFile(QStringLiteral("acq_1x%1").arg(kExportRows), 1, kExportRows);
}

void BM_StretchExport(benchmark::State &AState)
{
    TVrelDatabase *const before = HistoryDB;
    TVrelDatabase db;
    db.Open(ExportFile(), true);
    HistoryDB = &db;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("T00.csv"));
    QStringList messages;
    SetPromptHandler([&](const TPromptRequest &ARequest) {
        TPromptAnswer a;
        a.FileName = csv;
        a.Button = QMessageBox::Ok;
        if (ARequest.Kind == TPromptRequest::pkMessage) messages << ARequest.Text;
        return a;
    });
    qint64 held = 0, wall = 0;
    int ticks = 0;
    {
        TDatabaseViewForm form(nullptr);
        form.CurrentTag = TagName(0);
        for (auto _ : AState) {
            messages.clear();
            TLoopStall stall;
            TStretchTrace trace(stall);
            form.ExportButton->click();
            held = std::max(held, stall.LongestHeldMs());
            wall = std::max(wall, stall.LongestMs());
            ticks = stall.Ticks;
        }
    }
    SetPromptHandler(nullptr);
    HistoryDB = before;
    if (messages.size() != 1 || !messages[0].startsWith(QStringLiteral("Сохранено: %1 строк.").arg(kExportRows)))
        AState.SkipWithError(messages.join(QLatin1Char('\n')).toStdString().c_str());
    AState.counters["held_ms"] = double(held);
    AState.counters["wall_ms"] = double(wall);
    AState.counters["ticks"] = ticks;
}

BENCHMARK(BM_StretchSearch)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StretchSearchAcquiring)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StretchExport)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
