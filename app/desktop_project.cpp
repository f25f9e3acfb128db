// Project commands: New, Open, Save, Save As with the project's own history database, the
// loading of stored history into memory, the database viewer and a stored stretch shown.
#include "app/desktop.h"
#include "analysis/uAnalysisController.h"
#include "analysis/uErrorsController.h"
#include "analysis/uStatisticsController.h"
#include "analysis/uTuningTab.h"
#include "model/uDiskSync.h"
#include "model/uProjectData.h"
#include "model/uSecretStore.h"
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "store/uHistoryCopy.h"
#include "store/uHistoryWriter.h"
#include "store/uStoreErrorText.h"
#include "ui/uIntervalController.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"
#include <QScopeGuard>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSaveFile>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

namespace {

const QString kProjectFilter = QStringLiteral("Movrix проект (*.mrx);;Все файлы (*)");

// The file system tells names apart by case: two database names are one file only when their
// absolute paths are equal.
bool SameFilePath(const QString &A, const QString &B)
{
    return QDir::cleanPath(QFileInfo(A).absoluteFilePath()) == QDir::cleanPath(QFileInfo(B).absoluteFilePath());
}

void RemoveJournal(const QString &APath)
{
    QFile::remove(APath + QStringLiteral("-wal"));
    QFile::remove(APath + QStringLiteral("-shm"));
}

// Said after a save, once per run: without a secret service the password is gone at the next
// start, and the file never holds it.
void WarnIfPasswordOnlyInMemory(TfMain &AWindow)
{
    if (SecretStore::TakeMemoryOnlyNotice())
        AWindow.LogWarning(QStringLiteral("Хранилище паролей недоступно: пароль OPC хранится только до завершения "
                                          "программы. При следующем запуске введите его снова (Настройки → "
                                          "Подключение OPC)."));
}

// Turns the event loop (10 ms at a time) while the store's checkpoint thread works, AMs at most.
void TurnWhileCheckpointing(TVrelDatabase *ADB, int AMs, TProgress *AProgress = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    while (ADB->Opened() && ADB->CheckpointRunning() && clock.elapsed() < AMs) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
        if (AProgress) AProgress->Tick();
    }
}

constexpr int kCheckpointInSlicesMs = 2000;

// The window's turns while the history is copied on a thread of its own.
constexpr int kCopyTurnMs = 10;

// A slice refused (another program holding the write lock for a moment) is tried again this
// long after the last one that went in, with the event loop's turns while it waits.
constexpr int kBacklogRetryMs = 3000, kBacklogRetryTurnMs = 50;

// Rows still waiting for the store go into it in slices, with the event loop's turn after
// each one, behind a progress once that lasts. A refused slice is tried again until
// kBacklogRetryMs have gone without one going in; what is left then is for the caller.
void WriteBacklogInSlices(QWidget *AOwner, THistoryWriter &AWriter, TVrelDatabase *ADB)
{
    if (AWriter.Pending() == 0 || !ADB || !ADB->Opened()) return;
    const qint64 total = AWriter.Pending();
    TProgress progress(AOwner, QStringLiteral("Запись в БД"), false, total);
    QElapsedTimer refused;
    for (;;) {
        const bool more = AWriter.FlushSlice(ADB);
        if (!more) {
            if (AWriter.Pending() == 0 || !ADB->Opened()) break;
            if (!refused.isValid()) refused.start();
            else if (refused.elapsed() >= kBacklogRetryMs) break;
            // A wait in the event loop, not on this thread: the window stays alive meanwhile.
            QEventLoop wait;
            QTimer::singleShot(kBacklogRetryTurnMs, &wait, &QEventLoop::quit);
            wait.exec();
        } else {
            refused.invalidate();
            // A checkpoint under way is let finish, in the event loop, before the next slice:
            // the log then starts over instead of growing until a commit must fold it itself.
            TurnWhileCheckpointing(ADB, kCheckpointInSlicesMs);
        }
        const qint64 done = std::max<qint64>(total - AWriter.Pending(), 0);
        const int before = progress.Updates();
        progress.Step(done, QStringLiteral("Записано опросов: %1 из %2").arg(done).arg(total));
        if (progress.Updates() == before) progress.Flush();
    }
}

// Before the store is closed: the checkpoint thread folds the log into the file, with its
// syncs, off this thread, while the event loop turns behind a progress; the close then finds
// next to nothing to fold and its thread nothing under way to wait for. Bounded: what is left
// then the close folds itself.
constexpr int kCheckpointBeforeCloseMs = 10000;

void LetCheckpointFinish(QWidget *AOwner, TVrelDatabase *ADB)
{
    if (!ADB || !ADB->Opened()) return;
    ADB->RequestCheckpoint();
    if (!ADB->CheckpointRunning()) return;
    TProgress progress(AOwner, QStringLiteral("Запись в БД"), false);
    progress.Step(0, QStringLiteral("Перенос журнала в файл базы данных…"));
    TurnWhileCheckpointing(ADB, kCheckpointBeforeCloseMs, &progress);
}

// The file the store opens next is made ready (made when missing, its log started, each with
// its syncs) on a thread of its own while the event loop turns behind a progress; kept ready
// until the store has opened it.
std::unique_ptr<TVrelDatabase::TPreparedFile> PrepareHistoryFile(QWidget *AOwner, const QString &APath)
{
    std::unique_ptr<TVrelDatabase::TPreparedFile> prepared;
    std::atomic<bool> done{false};
    std::thread maker([&] {
        try {
            prepared = std::make_unique<TVrelDatabase::TPreparedFile>(APath);
        } catch (...) {
        }
        done = true;
    });
    TProgress progress(AOwner, QStringLiteral("Запись в БД"), false);
    progress.Step(0, QStringLiteral("Подготовка базы данных проекта…"));
    while (!done) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
        progress.Tick();
    }
    maker.join();
    return prepared;
}

}  // namespace

QString TfMain::ProjectDBPath(const QString &AProjectFile)
{
    const QFileInfo fi(AProjectFile);
    const QString name = fi.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot >= 0 ? name.left(dot) : name;
    const QString dir = AProjectFile.left(AProjectFile.size() - name.size());
    return dir + base + QStringLiteral(".vreldata.db");
}

bool TfMain::CopyHistory(const QString &ASrc, const QString &ADst)
{
    // The store is closed meanwhile: polls wait in memory for the file it opens next.
    Acq.HistoryWriter.SetHeld(true);
    const auto release = qScopeGuard([this] { Acq.HistoryWriter.SetHeld(false); });
    const QString caption = QStringLiteral("Копирование истории проекта…");
    QString error;
    THistoryCopyEnd end = THistoryCopyEnd::Failed;
    {
        // The copy, its writes and every wait for the disk (a stick may write 4 MB/s) run on a
        // thread of its own; this one only turns the event loop and shows how far it is.
        TProgress progress(this, caption, true, QFileInfo(ASrc).size());
        progress.Step(0, caption);
        std::atomic<qint64> copied{0}, total{-1};
        std::atomic<bool> cancel{false};
        RunAside(
            [&] {
                end = CopyHistoryFile(ASrc, ADst, error, [&](qint64 ACopied, qint64 ATotal) {
                    total = ATotal;
                    copied = ACopied;
                    return !cancel;
                });
            },
            [&] {
                QEventLoop wait;
                QTimer::singleShot(kCopyTurnMs, &wait, &QEventLoop::quit);
                wait.exec();
                const qint64 all = total, done = copied;
                if (all < 0) {
                    if (!progress.Tick()) cancel = true;
                    return;
                }
                progress.SetMaximum(all);
                if (!progress.Step(done, QStringLiteral("Копирование истории проекта… %1 из %2 МБ")
                                             .arg(done >> 20)
                                             .arg(all >> 20)))
                    cancel = true;
            },
            0);
    }
    if (end == THistoryCopyEnd::Copied) return true;
    if (end == THistoryCopyEnd::Cancelled) {
        LogInfo(QStringLiteral("Копирование истории в ") + ADst + QStringLiteral(" отменено: проект не сохранён, данные "
                                                                                  "остаются в ") + ASrc);
        return false;
    }
    LogWarning(QStringLiteral("Не удалось скопировать историю в ") + ADst + QStringLiteral(": ") + error +
               QStringLiteral(". Проект не сохранён, данные остаются в ") + ASrc);
    ShowMessage(this, QStringLiteral("Movrix"),
                QStringLiteral("Не удалось скопировать историю в ") + ADst + QStringLiteral(":\n") + error +
                    QStringLiteral("\nПроект не сохранён, данные остаются в ") + ASrc,
                QMessageBox::Warning);
    return false;
}

bool TfMain::RefuseHistoryFile(const QString &AFile)
{
    // Reading it or writing over it would drop the store's locks on it.
    if (!HistoryDB->IsOwnFile(AFile)) return false;
    ShowMessage(this, QStringLiteral("Movrix"),
                QStringLiteral("Это файл открытой базы истории, его нельзя открыть или перезаписать как проект:\n") +
                    AFile,
                QMessageBox::Warning);
    return true;
}

void TfMain::SwitchProjectDB(const QString &AProjectFile)
{
    const QString target = AProjectFile.isEmpty() ? WorkingDBPath() : ProjectDBPath(AProjectFile);
    if (HistoryDB->Opened() && SameFilePath(HistoryDB->DbFileName(), target)) return;
    // Rows still waiting belong to the database being left; what it still refuses is named
    // and given up.
    WriteBacklogInSlices(this, Acq.HistoryWriter, HistoryDB);
    if (Acquisition) {
        // After the slices' own tries the lock is not waited for a whole busy timeout again;
        // what the last try takes goes in slices too.
        const int before = HistoryDB->SetBusyTimeout(THistoryWriter::WriteWaitMs);
        Acquisition->FlushHistory(QStringLiteral("при смене базы данных"), &TfMain::StoreTurn);
        HistoryDB->SetBusyTimeout(before);
    }
    LetCheckpointFinish(this, HistoryDB);
    const auto prepared = PrepareHistoryFile(this, target);
    try {
        // Refused while a read is under way: the store then stays on its file.
        HistoryDB->Close();
        HistoryDB->Open(target);
        LogInfo(QStringLiteral("База данных проекта: ") + HistoryDB->DbFileName());
        LogOpenNotice();
    } catch (const std::exception &e) {
        LogWarning(QStringLiteral("Не удалось открыть базу данных проекта: ") + StoreErrorText(e));
    }
}

void TfMain::ClearSeries()
{
    View.Series.clear();
    Acq.SeriesIndex.Clear();
    View.DataLoaded = false;
}

void TfMain::ClearSignatures()
{
    AppState().OverviewSignature.clear();
    AppState().StatisticsSignature.clear();
    AppState().AnalysisSignature.clear();
}

void TfMain::ResetProjectViews(bool AKeepInterval)
{
    if (!AKeepInterval) {
        View.CurrentTag.clear();
        if (IntervalCtrl) IntervalCtrl->SwitchOff();
        IntervalFromDB = false;
    }
    OverviewDirty = StatisticsDirty = AnalysisDirty = true;
    // Each view on its own: one that fails leaves the others to be emptied.
    Guarded(QString(), [this] {
        if (OverviewCtrl) OverviewCtrl->ShowEmpty();
    });
    Guarded(QString(), [this] {
        if (StatisticsCtrl) StatisticsCtrl->UpdateView();
    });
    Guarded(QString(), [this] {
        if (AnalysisCtrl) AnalysisCtrl->ShowEmpty();
    });
    Guarded(QString(), [this] {
        if (ErrorsCtrl) ErrorsCtrl->Reset();
    });
    Guarded(QString(), [this] {
        if (TuningTab) TuningTab->ResetResults();
    });
    Guarded(QString(), [this] {
        FillSeriesValueGrid();
        FillSeriesPeriodGrid();
    });
}

void TfMain::ApplyProjectSettings()
{
    Acq.OPCParams = CurrentProject->OPCParams;
    View.AppConfig = CurrentProject->Config;
}

void TfMain::StoreProjectSettings()
{
    CurrentProject->OPCParams = Acq.OPCParams;
    CurrentProject->Config = View.AppConfig;
}

void TfMain::LoadObjectSeries(const QString &AObject, const TDBSnapshotArray &ASnapshots, int ACount,
                              TDateTime AKeepFrom)
{
    if (ACount <= 0) return;
    ACount = std::min(ACount, int(ASnapshots.size()));
    const TDateTime lastLoaded = ASnapshots[ACount - 1].Time;
    const QString lastLoadedText = TVrelDatabase::DateTimeToDb(lastLoaded);
    // A history that fills the limit gets room for the polls up to the trim, so that the first
    // poll after the load does not grow every series at once; a shorter one only its rows (the
    // polls grow it as they come), however large the limit.
    const int limit = View.AppConfig.MaxPointsPerTag;
    const qint64 room = ACount >= limit ? SeriesTrimThreshold(limit) + 1 : 0;
    // Filling a large series' memory is long work of its own: it is built aside, with a turn of
    // the load's progress between two chunks, while polls may still append to the series.
    TProgress *const progress = TProgress::Current();
    constexpr int kChunk = 1 << 16;
    for (int role = 0; role < 3; ++role) {
        static const char *const kRoles[] = {".PV", ".SV", ".MV"};
        QVector<TDateTime> times;
        QVector<double> values;
        times.reserve(std::max<qint64>(ACount, std::min<qint64>(room, INT_MAX)));
        values.reserve(times.capacity());
        for (int from = 0; from < ACount; from += kChunk) {
            const int to = ACount - from > kChunk ? from + kChunk : ACount;
            times.resize(to);
            values.resize(to);
            for (int i = from; i < to; ++i) {
                const TDBSnapshot &r = ASnapshots[i];
                times[i] = r.Time;
                values[i] = role == 0 ? r.PV : role == 1 ? r.SV : r.MV;
            }
            if (progress) progress->Tick();
        }
        const int idx = FindOrAddSeries(AObject + QLatin1String(kRoles[role]));
        TLoadedSeries &s = View.Series[idx];
        // Polls that ran during the read and the turns above are newer than what the read saw:
        // they stay after the loaded rows instead of being overwritten.
        // Newer as the store tells time (to the millisecond): a poll the read did see is not
        // kept twice.
        if (AKeepFrom > 0)
            for (int i = 0; i < s.Count; ++i)
                if (s.Times[i] >= AKeepFrom && s.Times[i] > lastLoaded
                    && TVrelDatabase::DateTimeToDb(s.Times[i]) > lastLoadedText) {
                    times.append(s.Times[i]);
                    values.append(s.Values[i]);
                }
        const int total = int(times.size());
        if (times.size() < room) {
            times.resize(qsizetype(std::min<qint64>(room, INT_MAX)));
            values.resize(times.size());
        }
        s.Times.swap(times);
        s.Values.swap(values);
        s.Count = total;
    }
}

int TfMain::FindOrAddSeries(const QString &AName)
{
    return ::FindOrAddSeries(View.Series, Acq.SeriesIndex, AName);
}

int TfMain::LoadObjects(const std::function<int(const QString &, TDBSnapshotArray &)> &ALoad)
{
    int objects = 0, total = 0, index = 0;
    for (const auto &inst : CurrentProject->Installations) total += int(inst->TagConfigs.size());
    const TDateTime loadStart = NowDateTime();
    TDBSnapshotArray rows;
    // Large histories take seconds: the reads give the event loop a turn between rows. No
    // Cancel: a history loaded in part would look like the whole of it.
    TProgress progress(this, QStringLiteral("Загрузка истории"), false, total);
    const auto unhook = HistoryDB->HookReads([&progress] { return progress.Tick(); });
    for (const auto &inst : CurrentProject->Installations) {
        for (const auto &tag : inst->TagConfigs) {
            const QString name = tag->Variable->name();
            progress.Step(index, QStringLiteral("Тег %1 из %2: %3").arg(index + 1).arg(total).arg(name));
            ++index;
            const int n = ALoad(name, rows);
            if (n <= 0) continue;
            LoadObjectSeries(name, rows, n, Acq.Running ? loadStart : 0);
            ++objects;
            if (View.SelectedVars.isEmpty()) View.SelectedVars << name + QStringLiteral(".PV") << name + QStringLiteral(".SV");
        }
    }
    if (objects > 0) View.DataLoaded = true;
    return objects;
}

void TfMain::LoadHistoryFromDB()
{
    if (!HistoryDB->Opened() || !CurrentProject) return;
    IntervalFromDB = false;
    const int limit = std::max(View.AppConfig.MaxPointsPerTag, 1);
    const int objects = LoadObjects([limit](const QString &AName, TDBSnapshotArray &ARows) {
        return HistoryDB->LoadLast(AName, limit, ARows);
    });
    if (objects > 0) {
        TreeRefreshValues();
        RefreshViews();
        MarkAllTabsDirty();
        LogInfo(QStringLiteral("История проекта загружена из БД."));
    } else {
        LogInfo(QStringLiteral("В базе этого проекта пока нет сохранённых данных."));
    }
}

void TfMain::LoadIntervalFromDB(TDateTime AStart, TDateTime AEnd)
{
    if (!HistoryDB->Opened() || !CurrentProject) return;
    const int objects = LoadObjects([AStart, AEnd](const QString &AName, TDBSnapshotArray &ARows) {
        return HistoryDB->LoadRange(AName, AStart, AEnd, ARows);
    });
    if (objects > 0) {
        View.DataLoaded = true;
        TreeRefreshValues();
        RefreshViews();
        MarkAllTabsDirty();
        LogInfo(QStringLiteral("За интервал %1 — %2 из БД загружено данных по %3 тег(ам).")
                    .arg(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn"), AStart),
                         FormatDateTime(QStringLiteral("dd.mm.yy hh:nn"), AEnd), QString::number(objects)));
    } else {
        LogWarning(QStringLiteral("За выбранный интервал в БД нет данных ни по одному тегу проекта."));
    }
}

void TfMain::SyncWithDB()
{
    if (!HistoryDB->Opened()) return;
    BeginBusy();
    const auto end = qScopeGuard([this] { EndBusy(); });
    ClearSeries();
    ClearSignatures();
    if (View.ActiveInterval.Active) LoadIntervalFromDB(View.ActiveInterval.StartTime, View.ActiveInterval.EndTime);
    else LoadHistoryFromDB();
    if (!View.DataLoaded) {
        for (TTagRowControls *r : {&PVRow, &SVRow, &MVRow, &ErrorRow})
            if (r->Chart) {
                r->Chart->clearGraphs();
                r->Chart->replot();
            }
        RefreshViews();
        LogInfo(QStringLiteral("После синхронизации с БД активных данных не осталось."));
    }
}

void TfMain::NewProject()
{
    if (AskQuestion(this, QStringLiteral("Movrix"),
                    QStringLiteral("Создать новый проект? Несохранённые данные будут потеряны."))
        != QMessageBox::Yes)
        return;
    // Acquisition stops before anything is switched, so no sample of the old project lands in
    // the next database.
    StopAcquisition();
    CurrentProject->Clear();
    ProjectFileName.clear();
    View.SelectedVars.clear();
    ClearSeries();
    ClearSignatures();
    ResetProjectViews(false);
    ApplyProjectSettings();
    // At once: the log lets timers in, and no tree node may point at a freed object then.
    RebuildProjectViews();
    SwitchProjectDB(QString());
    setWindowTitle(QStringLiteral("Movrix"));
    LogInfo(QStringLiteral("Новый проект"));
}

void TfMain::OpenProject()
{
    // Nothing tells an unsaved project apart from a saved one: with any installation the
    // question comes before the file dialog, as at New.
    if (!CurrentProject->Installations.empty()
        && AskQuestion(this, QStringLiteral("Movrix"),
                       QStringLiteral("Открыть другой проект? Несохранённые данные будут потеряны."))
               != QMessageBox::Yes)
        return;
    const QString file = AskOpenFileName(this, QStringLiteral("Открыть проект"), QString(), kProjectFilter);
    if (file.isEmpty()) return;
    if (RefuseHistoryFile(file)) return;
    // The read goes into a project of its own; a file that cannot be read leaves everything
    // as it was, acquisition included.
    TProjectData fresh;
    fresh.OPCParams = CurrentProject->OPCParams;
    fresh.Config = CurrentProject->Config;
    try {
        fresh.LoadFromFile(file);
    } catch (const std::exception &e) {
        ShowMessage(this, QStringLiteral("Movrix"), QStringLiteral("Ошибка открытия: ") + QString::fromUtf8(e.what()),
                    QMessageBox::Critical);
        return;
    }
    try {
        StopAcquisition();
        *CurrentProject = std::move(fresh);
        ProjectFileName = file;
        View.SelectedVars.clear();
        ClearSignatures();
        ClearSeries();
        ResetProjectViews(false);
        ApplyProjectSettings();
        // Right after the swap: the tree's nodes pointed into the project just freed.
        RebuildProjectViews();
        SwitchProjectDB(ProjectFileName);
        LoadHistoryFromDB();
        setWindowTitle(QStringLiteral("Movrix — ") + QFileInfo(file).fileName());
        LogInfo(QStringLiteral("Проект открыт: ") + file);
        LogInfo(QStringLiteral("Настройки OPC загружены: ") + Acq.OPCParams.Server + QStringLiteral(" @ ") + Acq.OPCParams.Host +
                QStringLiteral(". Для подключения используйте Настройки → Подключение OPC."));
    } catch (const std::exception &e) {
        RebuildProjectViews();
        ShowMessage(this, QStringLiteral("Movrix"), QStringLiteral("Ошибка открытия: ") + QString::fromUtf8(e.what()),
                    QMessageBox::Critical);
    }
}

TfMain::TSaveEnd TfMain::SaveProjectEnd()
{
    StoreProjectSettings();
    if (ProjectFileName.isEmpty()) return SaveProjectAsEnd();
    CurrentProject->SaveToFile(ProjectFileName);
    HistoryDB->RequestCheckpoint();
    LogInfo(QStringLiteral("Проект сохранён: ") + ProjectFileName);
    WarnIfPasswordOnlyInMemory(*this);
    return TSaveEnd::Saved;
}

TfMain::TSaveEnd TfMain::SaveProjectAsEnd()
{
    StoreProjectSettings();
    QString file = AskSaveFileName(this, QStringLiteral("Сохранить проект как"), ProjectFileName, kProjectFilter);
    if (file.isEmpty()) return TSaveEnd::Cancelled;
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".mrx");
    if (RefuseHistoryFile(file)) return TSaveEnd::Refused;
    // Written first, so that a file that cannot be written stops the command before anything
    // is moved; what was there before comes back when the database cannot follow.
    QByteArray before;
    QFile was(file);
    const bool hadFile = was.exists() && was.open(QIODevice::ReadOnly);
    if (hadFile) before = was.readAll();
    was.close();
    auto takeBack = [&] {
        if (!hadFile) {
            QFile::remove(file);
            return;
        }
        QSaveFile back(file);
        QString error;
        if (back.open(QIODevice::WriteOnly) && back.write(before) == before.size()) CommitToDisk(back, error);
    };
    try {
        CurrentProject->SaveToFile(file);
    } catch (const EProjectFileError &) {
        // A sync that failed after the rename leaves the new file in place: not a save.
        takeBack();
        throw;
    }

    const QString oldDb = HistoryDB->DbFileName();
    const QString newDb = ProjectDBPath(file);
    const bool wasOpen = HistoryDB->Opened();
    // The store goes back to the file it had, when the new name does not take place.
    auto reopenOld = [&] {
        if (!wasOpen || HistoryDB->Opened()) return;
        try {
            HistoryDB->Open(oldDb);
        } catch (const std::exception &) {
        }
    };
    bool switched = false, renamed = false, copied = false, existing = false;
    if (oldDb.isEmpty() || !SameFilePath(oldDb, newDb)) {
        QString moveError;
        bool folded = false;
        LetCheckpointFinish(this, HistoryDB);
        try {
            folded = HistoryDB->Close();
        } catch (const EDatabaseError &e) {
            moveError = e.Message;   // a read is under way: the store stays where it is
        }
        existing = QFileInfo::exists(newDb);
        const bool moving = moveError.isEmpty() && !oldDb.isEmpty() && QFileInfo::exists(oldDb) && !existing;
        if (moving) {
            // A reader in another program keeps the newest rows in the log, and that log and
            // its index are its own too: the file stays where it is, with its journal.
            if (TVrelDatabase::InUseElsewhere(oldDb))
                moveError = QStringLiteral("база данных открыта другой программой");
            else if (!folded)
                moveError = QStringLiteral("журнал базы данных не перенесён в основной файл");
        }
        if (moving && moveError.isEmpty()) {
            // Stale journal files of the target name would be taken for the moved file's own.
            RemoveJournal(newDb);
            renamed = RenameHistoryFile(oldDb, newDb);
            // Another file system: a copy, long work that may be cancelled or meet a full disk.
            if (!renamed && !(copied = CopyHistory(oldDb, newDb))) {
                takeBack();
                reopenOld();
                if (Acquisition) Acquisition->FlushHistory(QString());
                return TSaveEnd::Refused;
            }
            RemoveJournal(oldDb);
        }
        if (!moveError.isEmpty()) {
            // The samples stay where they are, and so do the store and the project's name: a
            // project file under the new name would open without its history (for a new
            // project the working database is deleted at the next start).
            takeBack();
            reopenOld();
            LogWarning(QStringLiteral("Не удалось перенести базу данных в ") + newDb + QStringLiteral(": ") + moveError +
                       QStringLiteral(". Данные остаются в ") + oldDb + QStringLiteral(". Проект не сохранён как ") + file);
            ShowMessage(this, QStringLiteral("Movrix"),
                        QStringLiteral("Не удалось перенести базу данных в ") + newDb + QStringLiteral(":\n") + moveError +
                            QStringLiteral("\nПроект не сохранён."),
                        QMessageBox::Warning);
            if (Acquisition) Acquisition->FlushHistory(QString());
            return TSaveEnd::Refused;
        } else {
            QString openError;
            try {
                HistoryDB->Open(newDb);
                switched = true;
            } catch (const std::exception &e) {
                openError = StoreErrorText(e);
            }
            if (!switched) {
                // A folder or a damaged file of that name: the project stays what it was, on
                // the file its samples are in (moved back first).
                if (renamed) RenameHistoryFile(newDb, oldDb);
                if (copied) {
                    QFile::remove(newDb);
                    RemoveJournal(newDb);
                }
                takeBack();
                reopenOld();
                QString text = QStringLiteral("Не удалось открыть базу данных проекта: ") + openError;
                if (HistoryDB->Opened()) text += QStringLiteral(". Данные остаются в ") + HistoryDB->DbFileName();
                LogWarning(text + QStringLiteral(". Проект не сохранён как ") + file);
                ShowMessage(this, QStringLiteral("Movrix"),
                            QStringLiteral("Не удалось открыть базу данных проекта ") + newDb + QStringLiteral(":\n") +
                                openError + QStringLiteral("\nПроект не сохранён."),
                            QMessageBox::Warning);
                if (Acquisition) Acquisition->FlushHistory(QString());
                return TSaveEnd::Refused;
            }
        }
    }
    ProjectFileName = file;
    if (switched) {
        LogInfo(QStringLiteral("База данных проекта: ") + HistoryDB->DbFileName());
        LogOpenNotice();
        // A database of that name was there already: what is shown comes from it now, not
        // from the one left behind.
        if (existing) {
            ResetProjectViews(true);
            SyncWithDB();
        }
    }
    // Rows still waiting go with the project, into the file it now has, in slices.
    if (Acquisition && (oldDb.isEmpty() || !SameFilePath(oldDb, newDb))) Acquisition->FlushHistory(QString());
    HistoryDB->RequestCheckpoint();
    setWindowTitle(QStringLiteral("Movrix — ") + QFileInfo(ProjectFileName).fileName());
    LogInfo(QStringLiteral("Проект сохранён как: ") + ProjectFileName);
    WarnIfPasswordOnlyInMemory(*this);
    return TSaveEnd::Saved;
}

void TfMain::ShowFromDBView(const QString &ATagName, TDateTime AFrom, TDateTime ATo)
{
    const int dot = ATagName.indexOf(QLatin1Char('.'));
    const QString object = dot >= 0 ? ATagName.left(dot) : ATagName;
    if (AFrom > ATo) ATo = AFrom;
    Pages->setCurrentWidget(OverviewSheet);
    View.CurrentTag = object;
    View.SeparateCharts = true;
    {
        const QSignalBlocker block(DisplayModeCombo);
        DisplayModeCombo->setCurrentIndex(0);
    }
    constexpr double kTwoMinutes = 2.0 / 1440;
    View.ActiveInterval.StartTime = AFrom - kTwoMinutes;
    View.ActiveInterval.EndTime = ATo + kTwoMinutes;
    View.ActiveInterval.Name = QStringLiteral("Из просмотра БД");
    View.ActiveInterval.Active = true;
    View.ActiveInterval.FollowsNewest = false;
    StartEdit->setText(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), View.ActiveInterval.StartTime));
    EndEdit->setText(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), View.ActiveInterval.EndTime));
    NameEdit->setText(View.ActiveInterval.Name);
    IntervalFromDB = true;
    {
        const QSignalBlocker block(IntervalCheck);
        IntervalCheck->setChecked(true);
    }
    UpdateIntervalCaption();
    if (HistoryDB->Opened() && !CurrentProject->Installations.empty()) {
        LoadIntervalFromDB(View.ActiveInterval.StartTime, View.ActiveInterval.EndTime);
    } else if (View.DataLoaded) {
        RefreshViews();
        MarkAllTabsDirty();
    }
    LogInfo(QStringLiteral("Показано из БД: ") + object + QStringLiteral(" — ") +
            FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), AFrom) + QStringLiteral(" … ") +
            FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), ATo));
}
