// History store against raw SQLite doing the same work: the acquisition insert pattern,
// and reads from files written as acquisition writes them (one row per loop per poll, 50
// loops interleaved): 20000 polls (10^6 rows) and a week of polls at 1 s (30.24 * 10^6 rows).
#include "bench_history_files.h"
#include "store/uDatabase.h"
#include "model/uDateUtils.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

using namespace bench_history;

constexpr int Loops = 10;                  // loops polled together in the insert benchmarks
constexpr int BigTags = 50;

QTemporaryDir &Dir()
{
    static QTemporaryDir dir;
    return dir;
}

// Time text the cheap way, for the raw reference: the poll time advances 1 ms per poll.
int RawTimeText(long long AMs, char *ABuf)
{
    const long long s = AMs / 1000;
    return std::snprintf(ABuf, 32, "2024-01-%02lld %02lld:%02lld:%02lld.%03lld", 1 + s / 86400,
                         s / 3600 % 24, s / 60 % 60, s % 60, AMs % 1000);
}

const TDateTime InsertBase = EncodeDateTime(2024, 1, 1);

QString NewFile(const char *AName)
{
    static int n = 0;
    const QString path = Dir().filePath(QStringLiteral("%1_%2.db").arg(AName).arg(++n));
    TVrelDatabase db;       // lays out the schema
    db.Open(path);
    db.Close();
    return path;
}

const QString TagNames[Loops] = {"FIC101", "FIC102", "TIC201", "TIC202", "PIC301",
                                 "PIC302", "LIC401", "LIC402", "FIC'501", "Насос 6"};

void BM_Insert_Store(benchmark::State &state)
{
    TVrelDatabase db;
    db.Open(NewFile("store"));
    long long poll = 0;
    for (auto _ : state) {
        const TDateTime t = InsertBase + poll * (1.0 / MSecsPerDay);
        for (int i = 0; i < Loops; ++i) db.InsertSnapshot(TagNames[i], t, 50.0 + i, 50.5, 33.25);
        ++poll;
    }
    state.SetItemsProcessed(state.iterations() * Loops);
}
BENCHMARK(BM_Insert_Store)->Unit(benchmark::kMicrosecond);

void RawInsert(benchmark::State &state, bool AWithTags)
{
    sqlite3 *db = RawOpenLikeStore(NewFile(AWithTags ? "rawtags" : "raw"));
    sqlite3_stmt *ins = RawPrepare(db, "INSERT OR IGNORE INTO pid_data (tag_name, ts, pv, sv, mv) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5);");
    sqlite3_stmt *tag = RawPrepare(db, "INSERT OR IGNORE INTO tags (tag_name, description, created_at) "
                                       "VALUES (?1, '', ?2);");
    QByteArray names[Loops];
    for (int i = 0; i < Loops; ++i) names[i] = TagNames[i].toUtf8();
    long long poll = 0;
    char ts[32];
    for (auto _ : state) {
        const int len = RawTimeText(poll, ts);
        for (int i = 0; i < Loops; ++i) {
            if (AWithTags) {
                sqlite3_bind_text(tag, 1, names[i].constData(), static_cast<int>(names[i].size()), SQLITE_STATIC);
                sqlite3_bind_text(tag, 2, ts, len, SQLITE_STATIC);
                if (sqlite3_step(tag) != SQLITE_DONE) state.SkipWithError("step");
                sqlite3_reset(tag);
            }
            sqlite3_bind_text(ins, 1, names[i].constData(), static_cast<int>(names[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(ins, 2, ts, len, SQLITE_STATIC);
            sqlite3_bind_double(ins, 3, 50.0 + i);
            sqlite3_bind_double(ins, 4, 50.5);
            sqlite3_bind_double(ins, 5, 33.25);
            if (sqlite3_step(ins) != SQLITE_DONE) state.SkipWithError("step");
            sqlite3_reset(ins);
        }
        ++poll;
    }
    state.SetItemsProcessed(state.iterations() * Loops);
    sqlite3_finalize(ins);
    sqlite3_finalize(tag);
    sqlite3_close(db);
}
void BM_Insert_Raw(benchmark::State &state) { RawInsert(state, false); }
void BM_Insert_RawWithTagRow(benchmark::State &state) { RawInsert(state, true); }
BENCHMARK(BM_Insert_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Insert_RawWithTagRow)->Unit(benchmark::kMicrosecond);

// ---- reads from files in acquisition order ----

// 0: 20000 polls (10^6 rows, 20000 a tag); 1: a week of polls at 1 s (604800 rows a tag).
constexpr long long FilePolls[2] = {20000, 604800};

const QString &ReadFile(int AFile)
{
    static QString paths[2];
    if (paths[AFile].isEmpty())
        paths[AFile] = AcquisitionFile(QStringLiteral("acq_50x%1").arg(FilePolls[AFile]), BigTags, FilePolls[AFile]);
    return paths[AFile];
}

TVrelDatabase &Store(int AFile)
{
    static TVrelDatabase db[2];
    if (!db[AFile].Opened()) db[AFile].Open(ReadFile(AFile), true);
    return db[AFile];
}

sqlite3 *Raw(int AFile)
{
    static sqlite3 *db[2] = {};
    if (!db[AFile]) db[AFile] = RawOpenLikeStore(ReadFile(AFile));
    return db[AFile];
}

void CheckRows(benchmark::State &state, long long AGot, long long AWant)
{
    if (AGot != AWant) state.SkipWithError("wrong row count");
}

void Label(benchmark::State &state, int AFile) { state.SetLabel(AFile ? "week, 30.24M rows" : "1M rows"); }

void BM_LoadLast20000_Store(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    TVrelDatabase &db = Store(f);
    TDBSnapshotArray rows;
    for (auto _ : state) CheckRows(state, db.LoadLast("T00", 20000, rows), 20000);
    state.SetItemsProcessed(state.iterations() * 20000);
    Label(state, f);
}

// The same columns into the same array, with the same time reading.
int RawRead(sqlite3_stmt *AStmt, TDBSnapshotArray &ARows)
{
    ARows.clear();
    while (sqlite3_step(AStmt) == SQLITE_ROW) {
        TDBSnapshot r;
        const auto *ts = reinterpret_cast<const char *>(sqlite3_column_text(AStmt, 0));
        if (!TryStrToDateTimeFixed(QByteArrayView(ts, sqlite3_column_bytes(AStmt, 0)), r.Time)) r.Time = 0;
        r.PV = sqlite3_column_double(AStmt, 1);
        r.SV = sqlite3_column_double(AStmt, 2);
        r.MV = sqlite3_column_double(AStmt, 3);
        ARows.append(r);
    }
    sqlite3_reset(AStmt);
    return static_cast<int>(ARows.size());
}

void BM_LoadLast20000_Raw(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    sqlite3_stmt *s = RawPrepare(Raw(f), "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 "
                                         "ORDER BY ts DESC LIMIT ?2;");
    TDBSnapshotArray rows;
    for (auto _ : state) {
        sqlite3_bind_text(s, 1, "T00", -1, SQLITE_STATIC);
        sqlite3_bind_int(s, 2, 20000);
        rows.reserve(20000);
        CheckRows(state, RawRead(s, rows), 20000);
        std::reverse(rows.begin(), rows.end());
    }
    state.SetItemsProcessed(state.iterations() * 20000);
    Label(state, f);
    sqlite3_finalize(s);
}

// Arguments: file, first poll, number of polls (rows of the tag).
void BM_LoadRange_Store(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    const long long first = state.range(1), rows = state.range(2);
    TVrelDatabase &db = Store(f);
    TDBSnapshotArray got;
    for (auto _ : state) CheckRows(state, db.LoadRange("T00", PollTime(first), PollTime(first + rows - 1), got), rows);
    state.SetItemsProcessed(state.iterations() * rows);
    Label(state, f);
}

void BM_LoadRange_Raw(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    const long long first = state.range(1), rows = state.range(2);
    sqlite3_stmt *s = RawPrepare(Raw(f), "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 "
                                         "AND ts >= ?2 AND ts <= ?3 ORDER BY ts ASC;");
    const QByteArray from = TVrelDatabase::DateTimeToDb(PollTime(first)).toUtf8();
    const QByteArray to = TVrelDatabase::DateTimeToDb(PollTime(first + rows - 1)).toUtf8();
    TDBSnapshotArray got;
    for (auto _ : state) {
        sqlite3_bind_text(s, 1, "T00", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, from.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, to.constData(), -1, SQLITE_STATIC);
        got.reserve(1024);
        CheckRows(state, RawRead(s, got), rows);
    }
    state.SetItemsProcessed(state.iterations() * rows);
    Label(state, f);
    sqlite3_finalize(s);
}

void BM_GetTagInfos_Store(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    TVrelDatabase &db = Store(f);
    TDBTagInfoArray infos;
    for (auto _ : state) CheckRows(state, db.GetTagInfos(infos), BigTags);
    Label(state, f);
}

// Second argument 0: the store's per-tag subqueries; 1: one grouped left join.
void BM_GetTagInfos_Raw(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    sqlite3_stmt *s = RawPrepare(Raw(f),
        state.range(1) ? "SELECT t.tag_name, t.description, MIN(p.ts), MAX(p.ts), COUNT(p.id) FROM tags t "
                         "LEFT JOIN pid_data p ON p.tag_name = t.tag_name GROUP BY t.tag_name "
                         "ORDER BY t.tag_name;"
                       : "SELECT t.tag_name, t.description, "
                         "(SELECT MIN(ts) FROM pid_data p WHERE p.tag_name = t.tag_name), "
                         "(SELECT MAX(ts) FROM pid_data p WHERE p.tag_name = t.tag_name), "
                         "(SELECT COUNT(*) FROM pid_data p WHERE p.tag_name = t.tag_name) "
                         "FROM tags t ORDER BY t.tag_name;");
    TDBTagInfoArray infos;
    for (auto _ : state) {
        infos.clear();
        while (sqlite3_step(s) == SQLITE_ROW) {
            TDBTagInfo i;
            i.TagName = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
            i.Description = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 1)));
            const auto *fts = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
            const auto *lts = reinterpret_cast<const char *>(sqlite3_column_text(s, 3));
            if (fts) TryStrToDateTimeFixed(QByteArrayView(fts), i.FirstTime);
            if (lts) TryStrToDateTimeFixed(QByteArrayView(lts), i.LastTime);
            i.RecordCount = sqlite3_column_int(s, 4);
            infos.append(i);
        }
        sqlite3_reset(s);
        CheckRows(state, static_cast<int>(infos.size()), BigTags);
    }
    Label(state, f);
    sqlite3_finalize(s);
}

void BM_CountAll_Store(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    TVrelDatabase &db = Store(f);
    for (auto _ : state) CheckRows(state, db.CountAll(), BigTags * FilePolls[f]);
    Label(state, f);
}

void BM_CountAll_Raw(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    sqlite3_stmt *s = RawPrepare(Raw(f), "SELECT COUNT(*) FROM pid_data;");
    for (auto _ : state) {
        sqlite3_step(s);
        CheckRows(state, sqlite3_column_int64(s, 0), BigTags * FilePolls[f]);
        sqlite3_reset(s);
    }
    Label(state, f);
    sqlite3_finalize(s);
}

BENCHMARK(BM_LoadLast20000_Store)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLast20000_Raw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRange_Store)->Args({0, 5000, 10000})->Args({1, 5000, 100000})->Args({1, 0, 604800})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRange_Raw)->Args({0, 5000, 10000})->Args({1, 5000, 100000})->Args({1, 0, 604800})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTagInfos_Store)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTagInfos_Raw)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAll_Store)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAll_Raw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
