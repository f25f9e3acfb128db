#include "opc/uAcquisition.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "opc/uOPCDialog.h"
#include "opc/uOPCUAClient.h"
#include "store/uDatabase.h"
#include "store/uHistoryWriter.h"
#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QSet>
#include <QSignalBlocker>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const QString LvInfo = QStringLiteral("INFO");
const QString LvWarning = QStringLiteral("WARNING");
const QString LvWarn = QStringLiteral("WARN");   // the OPC client's level: what a read said
const QString LvError = QStringLiteral("ERROR");
const QString StartCaption = QStringLiteral("▶ Пуск");
const QString StopCaption = QStringLiteral("■ Останов");
const QString RefusedCaption = QStringLiteral("Нельзя начать приём");
const QString WaitingForServer = QStringLiteral("Приём данных ждёт восстановления связи с сервером OPC UA.");
const QString LinkRestored = QStringLiteral("Связь с сервером OPC UA восстановлена.");

// Acquisition can run on a client that is connected or whose link is being restored.
bool ClientUsable(const TOPCClientBase *AClient)
{
    return AClient && (AClient->State == osConnected || AClient->State == osLinkLost);
}

constexpr UA_StatusCode BadDecodingError = 0x80070000u;

int RedrawInterval(const TAppConfig &AConfig) { return std::max(AConfig.ChartRefreshMs, 50); }

} // namespace

TAcquisitionState::TAcquisitionState()
{
    ActiveTimeTimer.setInterval(1000);
}

// ---- intake steps ----

int FindOrAddSeries(TLoadedSeriesArray &ASeries, TSeriesIndex &AIndex, const QString &AName)
{
    const int found = AIndex.IndexOf(AName);
    if (found >= 0) return found;
    TLoadedSeries s;
    s.Name = AName;
    s.Count = 0;
    ASeries.append(s);
    const int index = int(ASeries.size()) - 1;
    AIndex.Add(AName, index);
    return index;
}

qint64 SeriesTrimThreshold(int AMaxPoints)
{
    // 64-bit: a limit near the int range must not wrap the threshold.
    const qint64 limit = std::max<qint64>(AMaxPoints, 1);
    return limit + std::max<qint64>(limit / 10, 50);
}

namespace {

// The samples among the first ACount at or after AKeepFrom (none when no interval is on):
// a trim never takes them.
qint64 SamplesFrom(const TLoadedSeries &ASeries, qint64 ACount, TDateTime AKeepFrom)
{
    if (AKeepFrom <= 0) return 0;
    const auto end = ASeries.Times.begin() + ACount;
    return end - std::lower_bound(ASeries.Times.begin(), end, AKeepFrom);
}

} // namespace

void AppendSample(TLoadedSeries &ASeries, TDateTime ATime, double AValue, int AMaxPoints, TDateTime AKeepFrom)
{
    const qsizetype capacity = std::min(ASeries.Times.size(), ASeries.Values.size());
    const qint64 limit = std::max<qint64>(AMaxPoints, 1);
    if (ASeries.Count >= capacity
        && (qint64(ASeries.Count) + 1 > SeriesTrimThreshold(AMaxPoints) || ASeries.Count >= INT_MAX - 1)) {
        // This sample trims a full series: what the trim keeps goes to the front first, instead
        // of growing the series only to trim it right after.
        qint64 keep = std::min<qint64>(limit, qint64(ASeries.Count) + 1) - 1;
        if (ASeries.Count < INT_MAX - 1) keep = std::max(keep, SamplesFrom(ASeries, ASeries.Count, AKeepFrom));
        if (keep < ASeries.Count) {
            const qint64 from = ASeries.Count - keep;
            std::move(ASeries.Times.begin() + from, ASeries.Times.begin() + ASeries.Count, ASeries.Times.begin());
            std::move(ASeries.Values.begin() + from, ASeries.Values.begin() + ASeries.Count, ASeries.Values.begin());
            ASeries.Count = int(keep);
        }
    }
    if (ASeries.Count >= std::min(ASeries.Times.size(), ASeries.Values.size())) {
        const qsizetype have = std::min(ASeries.Times.size(), ASeries.Values.size());
        const qsizetype grown = have == 0 ? 512 : have * 2;
        ASeries.Times.resize(grown);
        ASeries.Values.resize(grown);
    }
    ASeries.Times[ASeries.Count] = ATime;
    ASeries.Values[ASeries.Count] = AValue;
    ++ASeries.Count;
    if (qint64(ASeries.Count) > SeriesTrimThreshold(AMaxPoints) || ASeries.Count == INT_MAX) {
        qint64 keep = std::min<qint64>(limit, ASeries.Count);
        // Samples of the interval stay: only those before its start may go.
        if (ASeries.Count < INT_MAX) keep = std::max(keep, SamplesFrom(ASeries, ASeries.Count, AKeepFrom));
        const qint64 from = ASeries.Count - keep;
        if (from == 0) return;
        std::move(ASeries.Times.begin() + from, ASeries.Times.begin() + ASeries.Count, ASeries.Times.begin());
        std::move(ASeries.Values.begin() + from, ASeries.Values.begin() + ASeries.Count, ASeries.Values.begin());
        ASeries.Count = int(keep);
    }
}

THistoryPoll HistoryRowsOf(const TOPCTagArray &AValues, QVector<THistorySkip> *ASkips, const QSet<QString> *ABound,
                           const QSet<QString> *AFailed)
{
    THistoryPoll poll;
    struct TDBGroupAccum {
        QString Name;
        double PVValue = 0, SVValue = 0, MVValue = 0;
        bool HasData = false, HasPV = false, HasSV = false, HasMV = false;
        TDateTime LastTime = 0;
        QStringList NonFinite;   // "Object.Role = text" of values that are no number
    };
    auto note = [&](const QString &AName, const QString &ALabel, const QString &AText) {
        if (ASkips) ASkips->append({LatinLower(AName), ALabel + QLatin1Char(' ') + AName, AText});
    };
    QMap<QString, TDBGroupAccum> groups;   // keyed by the Latin-lowered object name: sorted
    for (const TOPCTagValue &v : AValues) {
        const qsizetype dot = v.ItemID.indexOf(QLatin1Char('.'));
        if (dot <= 0) continue;
        const QString object = v.ItemID.left(dot);
        const QString role = LatinUpper(v.ItemID.mid(dot + 1));
        const bool finite = std::isfinite(v.Value);
        if (role != QLatin1String("PV") && role != QLatin1String("SV") && role != QLatin1String("MV")) {
            if (finite) {
                poll.Rows.append({object, role, v.Timestamp, v.Value, 0, 0});
            } else {
                note(v.ItemID, QStringLiteral("Значение"),
                     QStringLiteral("Значение %1 = %2 за %3 не число — в БД не записано.")
                         .arg(v.ItemID, FloatToStrDot(v.Value), TVrelDatabase::DateTimeToDb(v.Timestamp)));
            }
            continue;
        }
        TDBGroupAccum &g = groups[LatinLower(object)];
        if (g.Name.isEmpty()) g.Name = object;
        g.LastTime = v.Timestamp;
        g.HasData = true;
        if (!finite) {
            g.NonFinite << v.ItemID + QStringLiteral(" = ") + FloatToStrDot(v.Value);
            continue;
        }
        if (role == QLatin1String("SV")) {
            g.SVValue = v.Value;
            g.HasSV = true;
        } else if (role == QLatin1String("MV")) {
            g.MVValue = v.Value;
            g.HasMV = true;
        } else {
            g.PVValue = v.Value;
            g.HasPV = true;
        }
    }
    // A row carries the PV the server sent, or there is no row: SV and MV are not stored under
    // a PV nobody read, and a value that is no number is never replaced by one.
    for (const TDBGroupAccum &g : groups) {
        if (!g.HasData) continue;
        const QString when = TVrelDatabase::DateTimeToDb(g.LastTime);
        if (!g.NonFinite.isEmpty()) {
            note(g.Name, QStringLiteral("Строка"),
                 QStringLiteral("Строка %1 за %2 не записана в БД: %3 — не число; остальные значения этого опроса "
                                "по %1 тоже не записаны.")
                     .arg(g.Name, when, g.NonFinite.join(QStringLiteral(", "))));
            continue;
        }
        const QString key = LatinLower(g.Name);
        // A read failure named by its item says what this row lacks already.
        const auto named = [&](const char *ARole) {
            return AFailed && AFailed->contains(key + QLatin1String(ARole));
        };
        if (!g.HasPV) {
            if (named(".pv")) continue;
            note(g.Name, QStringLiteral("Строка"),
                 QStringLiteral("Строка %1 за %2 не записана в БД: в опросе нет PV (SV и MV без PV не записываются).")
                     .arg(g.Name, when));
            continue;
        }
        // A bound SV or MV that did not come is not stored as 0: it would read as a step to 0.
        QStringList missing, unnamed;
        if (ABound && !g.HasSV && ABound->contains(key + QStringLiteral(".sv"))) {
            missing << QStringLiteral("SV");
            if (!named(".sv")) unnamed << QStringLiteral("SV");
        }
        if (ABound && !g.HasMV && ABound->contains(key + QStringLiteral(".mv"))) {
            missing << QStringLiteral("MV");
            if (!named(".mv")) unnamed << QStringLiteral("MV");
        }
        if (!missing.isEmpty()) {
            if (!unnamed.isEmpty())
                note(g.Name, QStringLiteral("Строка"),
                     QStringLiteral("Строка %1 за %2 не записана в БД: в опросе нет %3 (значение не пришло).")
                         .arg(g.Name, when, unnamed.join(QStringLiteral(" и "))));
            continue;
        }
        poll.Rows.append({g.Name, QString(), g.LastTime, g.PVValue, g.SVValue, g.MVValue});
    }
    return poll;
}

void StoreSamples(TVrelDatabase *ADB, const TOPCTagArray &AValues)
{
    if (!ADB || !ADB->Opened() || AValues.isEmpty()) return;
    for (const THistoryRow &r : HistoryRowsOf(AValues).Rows) {
        if (r.Var.isEmpty()) ADB->InsertSnapshot(r.Tag, r.Time, r.PV, r.SV, r.MV);
        else ADB->InsertExtra(r.Tag, r.Var, r.Time, r.PV);
    }
}

// ---- the companion ----

TAcquisition::TAcquisition(TAcquisitionState &AState, TMainWindowState &AView, TAcquisitionCallbacks ACallbacks,
                           QWidget *AOwner, QAbstractButton *AStartButton, QLabel *AClockLabel)
    : S(AState), V(AView), C(std::move(ACallbacks)), Owner(AOwner), StartButton(AStartButton),
      ClockLabel(AClockLabel)
{
    S.RedrawTimer.setInterval(RedrawInterval(V.AppConfig));
    S.PollTimer.setTimerType(Qt::PreciseTimer);
    S.HistoryWriter.OnLog = [this](const QString &AMessage, const QString &ALevel) { Log(AMessage, ALevel); };
    TimerTicks[0] = QObject::connect(&S.PollTimer, &QTimer::timeout, &S.PollTimer, [this] { PollTimerTick(); });
    TimerTicks[1] = QObject::connect(&S.RedrawTimer, &QTimer::timeout, &S.RedrawTimer, [this] { RedrawTimerTick(); });
    TimerTicks[2] =
        QObject::connect(&S.ActiveTimeTimer, &QTimer::timeout, &S.ActiveTimeTimer, [this] { ActiveTimeTick(); });
}

void TAcquisition::Log(const QString &AMessage, const QString &ALevel)
{
    if (C.LogMessage) C.LogMessage(AMessage, ALevel);
}

void TAcquisition::Tell(const QString &ACaption, const QString &AText, QMessageBox::Icon AIcon)
{
    if (C.ShowMessage) C.ShowMessage(ACaption, AText, AIcon);
}

void TAcquisition::SetLongWork(bool AOn) { S.LongWork = AOn; }

void TAcquisition::Guarded(const char *AWhat, const std::function<void()> &AAction)
{
    try {
        AAction();
    } catch (const EDatabaseError &e) {
        Log(QString::fromUtf8(AWhat) + e.Message, LvError);
    } catch (const std::exception &e) {
        Log(QString::fromUtf8(AWhat) + QString::fromUtf8(e.what()), LvError);
    } catch (...) {
        Log(QString::fromUtf8(AWhat) + QStringLiteral("неизвестная ошибка"), LvError);
    }
}

TAcquisition::~TAcquisition()
{
    // Nothing may call into this object once it is gone (the timers are the state's).
    for (const QMetaObject::Connection &tick : TimerTicks) QObject::disconnect(tick);
    S.HistoryWriter.OnLog = nullptr;
    if (OPCClient) {
        OPCClient->OnData = nullptr;
        OPCClient->OnReadFailures = nullptr;
        OPCClient->OnLog = nullptr;
        OPCClient->OnStateChange = nullptr;
    }
}

void TAcquisition::InstallClientHandlers()
{
    // A poll of a client that is gone answers nobody here.
    if (OPCClient != S.StopPollClient) S.StopPollClient = nullptr;
    if (!OPCClient) return;
    S.FailedVars.clear();
    OPCClient->OnReadFailures = [this](const TOPCItemFailures &AFailed) { OPCReadFailures(AFailed); };
    OPCClient->OnData = [this](const TOPCTagArray &AValues) { OPCDataReceived(AValues); };
    OPCClient->OnLog = [this](const QString &AMsg, const QString &ALevel) { OPCLogReceived(AMsg, ALevel); };
    OPCClient->OnStateChange = [this](void *) { ClientStateChanged(); };
}

void TAcquisition::ClientStateChanged()
{
    if (!OPCClient || OPCClient->State != osConnected) {
        // A client that left the connected state dropped the poll it had on its way.
        S.StopPollClient = nullptr;
        // An outage, even one that is over by the next tick: the hang before it is no slow polling.
        ResetPace(PaceNow());
    }
    if (S.InOPCDialog && OPCClient && OPCClient->State != osConnected && OPCClient->State != osLinkLost)
        S.LinkEndedInDialog = true;
    if (C.RefreshRootCaption) C.RefreshRootCaption();
    if (S.Running && OPCClient && OPCClient->State == osLinkLost) TellWaiting();
}

void TAcquisition::TellWaiting()
{
    Log(WaitingForServer, LvWarning);
    S.WaitingTold = true;
}

void TAcquisition::OPCLogReceived(const QString &AMsg, const QString &ALevel)
{
    if (AMsg == LinkRestored) S.WaitingTold = false;
    Log(AMsg, ALevel);
}

namespace {

// "Контур A, PV" for each variable ("A.PV") an item feeds, joined by "; ".
QString VariablesText(const QStringList &AVars)
{
    QStringList parts;
    for (const QString &var : AVars) {
        const qsizetype dot = var.indexOf(QLatin1Char('.'));
        const QString loop = dot >= 0 ? var.left(dot) : var;
        const QString role = dot >= 0 ? var.mid(dot + 1) : QString();
        parts << (parts.isEmpty() ? QStringLiteral("Контур %1, %2") : QStringLiteral("контур %1, %2")).arg(loop, role);
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace

void TAcquisition::OPCReadFailures(const TOPCItemFailures &AFailed)
{
    S.FailedVars.clear();
    S.AnswerLikeOutage = false;   // OPCDataReceived clears it again when values come
    QSet<QString> failing;
    for (const TOPCItemFailure &f : AFailed) {
        if (f.Status != UA_STATUSCODE_GOOD && (EndsTheLink(f.Status) || f.Status == BadDecodingError))
            S.AnswerLikeOutage = true;
        const QStringList &vars = ItemIDToVarNames(S.ActiveBindings, f.ItemID);
        if (vars.isEmpty()) continue;
        for (const QString &var : vars) S.FailedVars.insert(LatinLower(var));
        const QString key = LatinLower(TrimCtl(f.ItemID));
        failing.insert(key);
        if (!S.Running) continue;   // a probe, or the stop's poll: the run is over
        const bool noNumber = f.Status == UA_STATUSCODE_GOOD && !f.TypeName.isEmpty();
        const QString fault = noNumber ? f.TypeName : StatusCodeText(f.Status);
        const QString who = VariablesText(vars);
        TAcquisitionState::TItemFault &item = S.ItemFaults[key];
        item.ItemID = TrimCtl(f.ItemID);
        item.Failing = true;
        const QString said = fault + QLatin1Char('\n') + who;
        if (item.Said.contains(said)) continue;
        item.Said.insert(said);
        Log(noNumber ? QStringLiteral("%1: значение узла %2 не число (%3).").arg(who, TrimCtl(f.ItemID), fault)
                     : QStringLiteral("%1: узел %2 не прочитан: %3").arg(who, TrimCtl(f.ItemID), fault),
            LvWarn);
    }
    if (!S.Running) return;
    // A failing item this answer does not name read well, unless it is no longer bound or
    // polled (then it is forgotten). Said once a run: a flaky field bus fails on and off.
    for (auto it = S.ItemFaults.begin(); it != S.ItemFaults.end();) {
        if (!it->Failing || failing.contains(it.key())) {
            ++it;
            continue;
        }
        const QStringList &vars = ItemIDToVarNames(S.ActiveBindings, it->ItemID);
        const bool polled = OPCClient && IndexOfLatin(OPCClient->Tags, it->ItemID) >= 0;
        if (vars.isEmpty() || !polled) {
            it = S.ItemFaults.erase(it);
            continue;
        }
        it->Failing = false;
        if (!it->BackTold)
            Log(QStringLiteral("%1: узел %2 снова читается.").arg(VariablesText(vars), it->ItemID), LvInfo);
        it->BackTold = true;
        ++it;
    }
}

// ---- control ----

void TAcquisition::StartStopClick()
{
    if (S.Running) StopAcquisition();
    else StartAcquisition();
}

bool TAcquisition::HandOver(const QStringList &AIds, const QString &AErrorPrefix, QString &AError)
{
    AError.clear();
    if (!OPCClient) {
        AError = QStringLiteral("нет клиента OPC");
        Log(AErrorPrefix + AError, LvError);
        return false;
    }
    if (!OPCClient->SetTags(AIds, AError)) {
        Log(AErrorPrefix + AError, LvError);
        return false;
    }
    // A partial refusal is no full success: name what the server did not take.
    if (!AError.isEmpty()) Log(AErrorPrefix + AError, LvWarning);
    S.PolledItemIDs = OPCClient->Tags;
    return true;
}

void TAcquisition::StartAcquisition()
{
    if (S.Running) return;
    if (!ClientUsable(OPCClient)) {
        Tell(QStringLiteral("Movrix"), QStringLiteral("Сначала подключитесь к OPC: Настройки → OPC..."),
             QMessageBox::Information);
        return;
    }
    // The link may still be one to another project's server (Open keeps the connection): its
    // values must not go into this project's history.
    const QString connected = EndpointUrlFor(OPCClient->Params), configured = EndpointUrlFor(S.OPCParams);
    if (!SameEndpoint(connected, configured)) {
        Tell(RefusedCaption,
             QStringLiteral("Клиент OPC подключён к %1, а в настройках проекта указан %2. Подключитесь к серверу "
                            "проекта: Настройки → Подключение OPC.")
                 .arg(connected, configured),
             QMessageBox::Warning);
        Log(QStringLiteral("Приём не начат: клиент OPC подключён к %1, а в настройках проекта указан %2.")
                .arg(connected, configured),
            LvWarning);
        return;
    }
    const QStringList instTags = C.InstallationTagList ? C.InstallationTagList() : QStringList();
    QStringList lines;
    CollectBindingLines(CurrentProject, lines);
    QString explanation;
    const bool ready = C.CheckMappingReady ? C.CheckMappingReady(instTags, lines, explanation) : !lines.isEmpty();
    if (!ready) {
        Tell(RefusedCaption, explanation, QMessageBox::Warning);
        Log(QStringLiteral("Приём не начат: ни одна переменная не сопоставлена с OPC-сервером."), LvWarning);
        return;
    }
    if (!explanation.isEmpty()) {
        Log(QStringLiteral("Связи заданы не полностью: часть объектов без ProcPV/ProcSV/ProcMV."), LvWarning);
        if (!C.Confirm ||
            !C.Confirm(QStringLiteral("Предупреждение"), explanation + QStringLiteral("\n\nНачать приём всё равно?")))
            return;
    }
    RebuildActiveBindings();
    if (S.ActiveBindings.isEmpty()) {
        Tell(RefusedCaption, QStringLiteral("Связи не заданы — принимать нечего.\n\nОткрой Настройки → Определить связи OPC."),
             QMessageBox::Warning);
        return;
    }
    QString error;
    if (!HandOver(ActiveItemIDs(S.ActiveBindings), QStringLiteral("SETTAGS перед приёмом: "), error)) {
        Tell(RefusedCaption, QStringLiteral("Сервер не принял список тегов:\n") + error, QMessageBox::Critical);
        return;
    }
    // On a lost link the set waits in the client for the server; the waiting line says so below.
    if (OPCClient->State == osConnected)
        Log(FormatC("Подписка на сервере обновлена: %d тегов", int(S.PolledItemIDs.size())), LvInfo);
    S.UnmappedWarned = false;
    // Each start names again what fails to be read or stored.
    S.ItemFaults.clear();
    S.SkipRuns.clear();
    if (C.ClearIntervalFromDB) C.ClearIntervalFromDB();
    S.PollTimer.setInterval(std::max(S.OPCParams.PollInterval, 1));
    S.StopPollClient = nullptr;   // an answer still on its way is this run's now
    ResetPace(PaceNow());
    S.PaceWarned = false;
    S.PollTimer.start();
    S.Running = true;
    if (StartButton) StartButton->setText(StopCaption);
    if (C.UpdateEmptyState) C.UpdateEmptyState();
    S.AcquisitionStart = NowDateTime();
    if (ClockLabel) ClockLabel->setText(QStringLiteral("00:00:00"));
    S.ActiveTimeTimer.start();
    S.RefreshPending = false;
    S.RedrawTimer.setInterval(RedrawInterval(V.AppConfig));
    S.RedrawTimer.start();
    Log(FormatC("Приём данных запущен, интервал опроса %d мс", S.OPCParams.PollInterval), LvInfo);
    if (OPCClient) {
        OPCClient->SetAutoReconnect(true);
        if (OPCClient->State == osLinkLost) TellWaiting();
    }
}

void TAcquisition::StopAcquisition()
{
    if (!S.Running) return;
    S.PollTimer.stop();
    // The poll on its way was sent by this run: its answer is stored when it comes (nothing
    // waits for it here; the client's timeout ends it at the latest).
    S.StopPollClient = OPCClient && OPCClient->PollPending() ? OPCClient : nullptr;
    S.StopPollSeries = V.Series.size();
    if (OPCClient) OPCClient->SetAutoReconnect(false);
    S.Running = false;
    S.WaitingTold = false;
    if (StartButton) StartButton->setText(StartCaption);
    S.ActiveTimeTimer.stop();
    S.RedrawTimer.stop();
    if (S.RefreshPending) {
        S.RefreshPending = false;
        Guarded("Ошибка перерисовки: ", [this] { RefreshViews(); });
    }
    FlushHistory(QString());
    if (HistoryDB) HistoryDB->RequestCheckpoint();
    Log(QStringLiteral("Приём данных остановлен."), LvInfo);
}

void TAcquisition::StopForExit()
{
    S.PollTimer.stop();
    S.ActiveTimeTimer.stop();
    S.RedrawTimer.stop();
    S.RefreshPending = false;
    S.LongWork = true;   // holds every redraw back for good
    if (!S.Running) return;
    S.StopPollClient = OPCClient && OPCClient->PollPending() ? OPCClient : nullptr;
    S.StopPollSeries = V.Series.size();
    if (OPCClient) OPCClient->SetAutoReconnect(false);
    S.Running = false;
}

bool TAcquisition::LastPollOnItsWay() const
{
    return S.StopPollClient && S.StopPollClient == OPCClient && OPCClient->PollPending();
}

void TAcquisition::PollTimerTick()
{
    if (S.InPoll) return;
    S.InPoll = true;
    Guarded("Ошибка опроса: ", [this] {
        if (!OPCClient) return;
        const qint64 now = PaceNow();
        // The link broke since the last poll, if only for a channel that a poll opened again:
        // the polls before that are no measure of the pace.
        if (OPCClient->LinkBreaks != S.PaceBreaks) ResetPace(now);
        if (OPCClient->State != osConnected) {
            ResetPace(now);       // an outage is reported as such, not as slow polling
            OPCClient->Poll();    // a client without a link does nothing
        } else if (!OPCClient->PollPending()) {
            // The last poll ended as an outage does, even if the link has not said it is lost
            // (yet): the hang before it is no slow polling.
            if (S.AnswerLikeOutage) ResetPace(now);
            S.AnswerLikeOutage = false;
            S.PollStarts.append(now);
            OPCClient->Poll();
            // Judged only when the last poll was answered, however late: one that is never
            // answered is an outage in the making, which the client reports as a loss.
            CheckPace(now);
        }   // else the answer to the last one has not come: this poll is not stacked on it
    });
    S.InPoll = false;
}

qint64 TAcquisition::PaceNow() const
{
    if (S.PaceClock) return S.PaceClock();
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

void TAcquisition::ResetPace(qint64 ANowMs)
{
    S.PollStarts.clear();
    S.PaceSince = ANowMs;
    if (OPCClient) S.PaceBreaks = OPCClient->LinkBreaks;
}

void TAcquisition::CheckPace(qint64 ANowMs)
{
    const qint64 from = ANowMs - PaceWindowMs;
    qsizetype old = 0;
    while (old < S.PollStarts.size() && S.PollStarts[old] <= from) ++old;
    S.PollStarts.remove(0, old);
    if (ANowMs - S.PaceSince < PaceWindowMs) return;   // not connected long enough to judge
    const int period = std::max(S.OPCParams.PollInterval, 1);
    const int due = PaceWindowMs / period;
    const int done = int(S.PollStarts.size());
    // A tenth of slack for the timer's own jitter.
    const bool behind = qint64(done) * 10 < qint64(due) * 9;
    if (behind && !S.PaceWarned) {
        S.PaceWarned = true;
        Log(FormatC("Опрос не успевает за периодом %d мс: за последние %d с выполнено %d опросов из %d.", period,
                    PaceWindowMs / 1000, done, due),
            LvWarning);
    } else if (!behind && S.PaceWarned) {
        S.PaceWarned = false;
        Log(QStringLiteral("Опрос снова успевает за периодом."), LvInfo);
    }
}

TAcquisition::TProbeOutcome TAcquisition::ProbePoll()
{
    if (!OPCClient || OPCClient->State != osConnected) return TProbeOutcome::NotSent;
    // A probe inside a running poll would re-enter the client; one that holds the guard keeps
    // timer polls (whose samples must be stored) from running inside the probe.
    if (S.InPoll) return TProbeOutcome::NotSent;
    InstallClientHandlers();
    S.InPoll = true;
    TOPCClientBase *client = OPCClient;
    const auto settled = [client] { return OPCClient != client || !client->PollPending(); };
    TProbeOutcome outcome = TProbeOutcome::NotSent;
    Guarded("Ошибка пробного опроса: ", [&] {
        // A timer poll still on its way is waited for first and taken in as a timer poll's;
        // a wait given up here ends the probe before it sends anything, and that answer is
        // still taken in when it comes.
        if (!OPCWaitFor(QStringLiteral("Опрос OPC UA"), settled)) {
            outcome = TProbeOutcome::Cancelled;
            return;
        }
        if (OPCClient != client || client->State != osConnected) return;
        S.StopPollClient = nullptr;   // the answer on its way from here on is the probe's
        S.Probing = true;
        client->Poll();
        // Only the probe's own answer merely learns names; given up, it is taken in as any
        // other when it comes.
        outcome = OPCWaitFor(QStringLiteral("Опрос OPC UA"), settled) ? TProbeOutcome::Done : TProbeOutcome::Cancelled;
    });
    S.Probing = false;
    S.InPoll = false;
    return outcome;
}

void TAcquisition::RedrawTimerTick()
{
    // Polling and storing go on during long work; drawing waits until it is over.
    if (!S.RefreshPending || S.LongWork) return;
    S.RefreshPending = false;
    Guarded("Ошибка перерисовки: ", [this] {
        if (V.StepWindowOn) {
            if (C.FollowNewestStep) C.FollowNewestStep();
        } else {
            RefreshViews();
        }
    });
}

void TAcquisition::RefreshViews()
{
    if (C.UpdateEmptyState) C.UpdateEmptyState();
    if (C.RedrawShownViews) C.RedrawShownViews();
}

void TAcquisition::ActiveTimeTick()
{
    const double days = NowDateTime() - S.AcquisitionStart;
    const qint64 secs = days > 0 ? qint64(std::floor(days * 86400.0 + 1e-6)) : 0;
    if (ClockLabel)
        ClockLabel->setText(FormatC("%02lld:%02d:%02d", static_cast<long long>(secs / 3600), int(secs / 60 % 60),
                                    int(secs % 60)));
}

// ---- intake ----

int TAcquisition::FindOrAddSeries(const QString &AName) { return ::FindOrAddSeries(V.Series, S.SeriesIndex, AName); }

void TAcquisition::ShowGain(const QString &AObject, const QString &ARole, double AValue)
{
    QLabel *label = C.TuningObjectLabel ? C.TuningObjectLabel() : nullptr;
    if (!label || label->text() != AObject) return;
    QLineEdit *edit = nullptr;
    if (ARole == QLatin1String("KP")) edit = C.TuningKpEdit ? C.TuningKpEdit() : nullptr;
    else if (ARole == QLatin1String("KI")) edit = C.TuningKiEdit ? C.TuningKiEdit() : nullptr;
    if (!edit || edit->hasFocus()) return;
    const QSignalBlocker block(edit);
    edit->setText(FormatFloat(QStringLiteral("0.####"), AValue));
}

bool TAcquisition::StopPollAnswered() const
{
    return S.StopPollClient && S.StopPollClient == OPCClient && OPCClient->State == osConnected &&
           V.Series.size() >= S.StopPollSeries;
}

void TAcquisition::OPCDataReceived(const TOPCTagArray &AValues)
{
    // One poll is on its way at most: whatever answers now ends the stop's poll.
    const bool lastOfRun = !S.Running && !S.Probing && StopPollAnswered();
    S.StopPollClient = nullptr;
    if (!AValues.isEmpty()) S.AnswerLikeOutage = false;   // the link answered with values
    if (!(S.Running || S.Probing || lastOfRun) || AValues.isEmpty()) return;
    TOPCTagArray mapped, taken;   // every mapped value; those that are numbers
    mapped.reserve(AValues.size());
    taken.reserve(AValues.size());
    QVector<THistorySkip> skips;
    QSet<QString> fine;           // keys of what was taken in as a number
    for (const TOPCTagValue &v : AValues) {
        // A node may feed several variables (a cascade: the master's MV is the slave's SV).
        const QStringList vars = ItemIDToVarNames(S.ActiveBindings, v.ItemID);
        for (const QString &var : vars) {
            const bool finite = std::isfinite(v.Value);
            const qsizetype dot = var.indexOf(QLatin1Char('.'));
            const QString role = dot >= 0 ? var.mid(dot + 1) : QString();
            if (role == QLatin1String("KP") || role == QLatin1String("KI") || role == QLatin1String("KD")) {
                const QString object = var.left(dot);
                TTagConfig *tag = CurrentProject ? CurrentProject->LocateTag(object) : nullptr;
                if (!tag) continue;
                if (!finite) {
                    skips.append({LatinLower(var), QStringLiteral("Значение ") + var,
                                  QStringLiteral("Значение %1 = %2 не число — не принято.")
                                      .arg(var, FloatToStrDot(v.Value))});
                    continue;
                }
                fine.insert(LatinLower(var));
                if (role == QLatin1String("KP")) tag->Variable->kp = v.Value;
                else if (role == QLatin1String("KI")) tag->Variable->ki = v.Value;
                else tag->Variable->kd = v.Value;
                ShowGain(object, role, v.Value);
                continue;
            }
            TOPCTagValue copy = v;
            copy.ItemID = var;
            mapped.append(copy);
            // The series have no place for a value that is no number either.
            if (finite) taken.append(copy);
        }
    }
    const bool probing = S.Probing;
    if (mapped.isEmpty()) {
        if (!skips.isEmpty()) {
            if (!probing) ReportSkips(skips, fine);
            S.UnmappedWarned = false;
            return;
        }
        if (!S.UnmappedWarned) {
            S.UnmappedWarned = true;
            Log(QStringLiteral("По OPC приходят значения, но ни один Item ID не сопоставлен с переменными проекта — "
                               "данные не записываются. Открой Настройки → Определить связи OPC."),
                LvWarning);
        }
        return;
    }
    S.UnmappedWarned = false;
    const TDateTime keepFrom = V.ActiveInterval.Active ? V.ActiveInterval.StartTime : 0;
    for (const TOPCTagValue &v : probing ? mapped : taken) {
        const int i = FindOrAddSeries(v.ItemID);
        if (!probing) AppendSample(V.Series[i], v.Timestamp, v.Value, V.AppConfig.MaxPointsPerTag, keepFrom);
    }
    if (probing) return;
    // Held: the store is away for a moment (a copy at Save As) and the poll waits for it.
    if (HistoryDB && (HistoryDB->Opened() || S.HistoryWriter.Held())) {
        QSet<QString> bound;
        for (const TActiveBinding &b : S.ActiveBindings)
            for (const QString &var : b.VarNames) bound.insert(LatinLower(var));
        THistoryPoll poll = HistoryRowsOf(mapped, &skips, &bound, &S.FailedVars);
        for (const THistoryRow &r : poll.Rows)
            fine.insert(LatinLower(r.Var.isEmpty() ? r.Tag : r.Tag + QLatin1Char('.') + r.Var));
        // The samples reach the series whatever the store does; what it refuses waits.
        S.HistoryWriter.SetLimit(V.AppConfig.MaxPointsPerTag);
        S.HistoryWriter.Write(HistoryDB, std::move(poll));
    } else if (HistoryDB) {
        S.HistoryWriter.SkipClosed();
    }
    ReportSkips(skips, fine);
    if (taken.isEmpty()) return;
    V.DataLoaded = true;
    if (C.RefreshValues) C.RefreshValues();
    S.RefreshPending = true;
    // After the stop no redraw timer runs: the last samples are drawn now, as the stop does.
    if (lastOfRun && !S.LongWork) {
        S.RefreshPending = false;
        Guarded("Ошибка перерисовки: ", [this] { RefreshViews(); });
    }
}

void TAcquisition::ReportSkips(const QVector<THistorySkip> &ASkips, const QSet<QString> &AFine)
{
    // Each value that is skipped is named once, with the poll; while it goes on being skipped
    // the polls are only counted, and the count is said when it is written again.
    QStringList said;
    for (auto it = S.SkipRuns.begin(); it != S.SkipRuns.end();) {
        if (AFine.contains(it.key())) {
            said << QStringLiteral("%1 снова записывается; пропущено опросов: %2.").arg(it->first).arg(it->second);
            it = S.SkipRuns.erase(it);
        } else {
            ++it;
        }
    }
    for (const THistorySkip &k : ASkips) {
        auto it = S.SkipRuns.find(k.Key);
        if (it != S.SkipRuns.end()) {
            ++it->second;
            continue;
        }
        S.SkipRuns.insert(k.Key, {k.Label, 1});
        Log(k.Text, LvWarning);
    }
    for (const QString &m : said) Log(m, LvInfo);
}

void TAcquisition::FlushHistory(const QString &AWhere, const std::function<void()> &ATurn)
{
    // A long backlog goes in slices with the event loop's turns between them; what the store
    // still refuses is said once and waits for the next write.
    if (AWhere.isEmpty()) S.HistoryWriter.FlushInTurns(HistoryDB);
    else S.HistoryWriter.FlushOrDiscard(HistoryDB, AWhere, ATurn);
}

// ---- bindings ----

void TAcquisition::RebuildActiveBindings()
{
    // Bindings rebuilt (another project, or changed ones): the stop's poll is no run's any more.
    S.StopPollClient = nullptr;
    S.ActiveBindings.clear();
    if (!CurrentProject) return;
    BuildActiveBindings(CurrentProject, S.ActiveBindings);
    Log(FormatC("Определить связи OPC: активных привязок %d", int(S.ActiveBindings.size())), LvInfo);
}

QString TAcquisition::ItemIDToVarName(const QString &AItemID) const
{
    return ::ItemIDToVarName(S.ActiveBindings, AItemID);
}

// ---- polled items ----

bool TAcquisition::LoadOpcTagsFile(QStringList &AList)
{
    AList.clear();
    const QString dir = AppDir.isEmpty() ? QCoreApplication::applicationDirPath() : AppDir;
    QFile f(dir + QStringLiteral("/opctags.txt"));
    if (!f.exists()) return false;
    if (!f.open(QIODevice::ReadOnly)) {
        Log(QStringLiteral("Не удалось прочитать opctags.txt: ") + f.errorString(), LvError);
        return false;
    }
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        Log(QStringLiteral("Не удалось прочитать opctags.txt: ") + f.errorString(), LvError);
        return false;
    }
    AList = OpcTagsFileLines(data);
    CleanOpcTagsLines(AList);
    return !AList.isEmpty();
}

void TAcquisition::SelectTagsAfterConnect()
{
    if (!OPCClient) return;
    QString error;
    QStringList ids;
    if (LoadOpcTagsFile(ids)) {
        if (HandOver(ids, QStringLiteral("SETTAGS (opctags.txt): "), error)) {
            Log(FormatC("OPC: опрашиваю %d тегов из opctags.txt.", int(S.PolledItemIDs.size())), LvInfo);
            ProbePoll();
        }
        return;
    }
    QStringList fresh;
    if (OPCClient->Browse(fresh) && !fresh.isEmpty()) S.BrowsedItemIDs = fresh;
    if (fresh.isEmpty()) {
        Log(QStringLiteral("BROWSE недоступен или сервер не вернул тегов — опрашиваю то, что уже привязано к тегам проекта "
                           "(как раньше)."),
            LvWarning);
        CollectBoundItemIDs(CurrentProject, ids);
        if (ids.isEmpty()) {
            Log(QStringLiteral("В проекте тоже нет ни одного тега с привязкой к OPC — прошу ввести вручную."), LvWarning);
            QStringList typed;
            const bool confirmed = C.AskManualItemIDs && C.AskManualItemIDs(typed);
            if (!confirmed) {
                Log(QStringLiteral("Ручной ввод тегов отменён — опрашивать нечего."), LvError);
                return;
            }
            if (typed.isEmpty()) {
                Log(QStringLiteral("Пустой список тегов — опрашивать нечего."), LvError);
                return;
            }
            ids = typed;
        }
        if (HandOver(ids, QStringLiteral("SETTAGS: "), error)) {
            Log(FormatC("OPC: опрашиваю %d тегов из проекта (диалог выбора пропущен).", int(S.PolledItemIDs.size())),
                LvInfo);
            ProbePoll();
        }
        return;
    }
    if (S.PolledItemIDs.isEmpty()) {
        if (CurrentProject && !CurrentProject->ActiveOPCItems.isEmpty()) {
            S.PolledItemIDs = CurrentProject->ActiveOPCItems;
            Log(FormatC("OPC: восстановлен прошлый выбор тегов: %d", int(S.PolledItemIDs.size())), LvInfo);
        } else {
            CollectBoundItemIDs(CurrentProject, S.PolledItemIDs);
        }
    }
    QStringList ticked = S.PolledItemIDs;
    if (C.ShowTagPicker && C.ShowTagPicker(fresh, ticked)) {
        if (CurrentProject) CurrentProject->ActiveOPCItems = ticked;
        if (HandOver(ticked, QStringLiteral("SETTAGS: "), error)) {
            Log(FormatC("OPC: выбрано тегов для опроса: %d из %d.", int(S.PolledItemIDs.size()), int(fresh.size())),
                LvInfo);
            const TProbeOutcome probe = ProbePoll();
            if (probe == TProbeOutcome::Done)
                Log(QStringLiteral("OPC: выполнен пробный опрос для обнаружения объектов (в БД не записан)."), LvInfo);
            else if (probe == TProbeOutcome::Cancelled)
                Log(QStringLiteral("OPC: пробный опрос отменён."), LvInfo);
        }
        return;
    }
    if (!S.PolledItemIDs.isEmpty() &&
        HandOver(S.PolledItemIDs, QStringLiteral("SETTAGS (восстановление прежнего набора): "), error))
        Log(QStringLiteral("OPC: диалог отменён, опрос продолжается с прежним набором тегов."), LvInfo);
}

void TAcquisition::ChooseVariablesClick() { SelectTagsAfterConnect(); }

void TAcquisition::MenuItem5Click()
{
    const TOPCClientBase *before = OPCClient;
    S.InOPCDialog = true;
    S.LinkEndedInDialog = false;
    bool saved = false;
    try {
        saved = C.ShowOPCDialog && C.ShowOPCDialog(S.OPCParams, [this] { ChooseVariablesClick(); });
    } catch (...) {
        S.InOPCDialog = false;
        throw;
    }
    S.InOPCDialog = false;
    const bool reconnected = S.LinkEndedInDialog || OPCClient != before;
    if (saved)
        Log(QStringLiteral("OPC: параметры сохранены (") + S.OPCParams.Server + QStringLiteral(" @ ") +
                S.OPCParams.Host + QStringLiteral(")"),
            LvInfo);
    // A link being restored keeps acquisition running; only a client left unconnected stops it.
    if (!ClientUsable(OPCClient)) StopAcquisition();
    else if (OPCClient->State == osConnected && S.PolledItemIDs.isEmpty()) SelectTagsAfterConnect();
    if (S.Running && OPCClient && OPCClient->State == osConnected) TellLinkAfterDialog(reconnected);
    InstallClientHandlers();
    // A client the dialog put in place keeps the link as the running acquisition needs.
    if (S.Running && OPCClient) OPCClient->SetAutoReconnect(true);
    if (C.RefreshRootCaption) C.RefreshRootCaption();
}

void TAcquisition::TellLinkAfterDialog(bool AReconnected)
{
    // A connect made in the dialog (its client's log went to the dialog) goes on where the
    // settings given up say: the values of another server stay out of this project's history.
    const QString connected = EndpointUrlFor(OPCClient->Params), configured = EndpointUrlFor(S.OPCParams);
    if (OPCClient->Params.Protocol != S.OPCParams.Protocol || !SameEndpoint(connected, configured)) {
        Log(QStringLiteral("Клиент OPC подключён к %1, а в настройках проекта указан %2: приём данных остановлен.")
                .arg(connected, configured),
            LvWarning);
        StopAcquisition();
        return;
    }
    if (S.WaitingTold) {
        S.WaitingTold = false;
        Log(LinkRestored, LvInfo);
    } else if (AReconnected) {
        Log(QStringLiteral("Клиент OPC подключён заново, приём данных продолжается."), LvInfo);
    }
}

void TAcquisition::DefineOPCLinksClick()
{
    const QStringList instTags = C.InstallationTagList ? C.InstallationTagList() : QStringList();
    QStringList lines;
    CollectBindingLines(CurrentProject, lines);
    const QStringList server = S.PolledItemIDs.isEmpty() ? S.BrowsedItemIDs : S.PolledItemIDs;
    TBindingChangeList changes;
    bool addMissing = false;
    if (!C.ShowMappingDialog || !C.ShowMappingDialog(instTags, lines, server, changes, addMissing)) return;
    ApplyMappingResult(changes, addMissing);
    RebuildActiveBindings();
}

void TAcquisition::ApplyMappingResult(const TBindingChangeList &AChanges, bool AAddMissing)
{
    if (AChanges.isEmpty() || !CurrentProject) return;
    int changed = 0, skipped = 0;
    ApplyBindingChanges(CurrentProject, AChanges, AAddMissing, changed, skipped);
    if (changed > 0) {
        if (C.RebuildTree) C.RebuildTree();
        Log(FormatC("Определить связи OPC: изменено привязок: %d. Сохрани проект, чтобы привязка не потерялась при "
                    "перезапуске.",
                    changed),
            LvInfo);
    }
    if (skipped > 0)
        Log(FormatC("Определить связи OPC: пропущено ролей, которых нет у тега: %d (флажок создания отсутствующих "
                    "переменных снят).",
                    skipped),
            LvWarning);
}
