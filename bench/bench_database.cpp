// History store against raw SQLite doing the same work: the acquisition insert pattern,
// and reads from a file of one million rows.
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

constexpr int Loops = 10;                  // loops polled together
constexpr int BigTags = 50;
constexpr int BigRows = 1000000;
constexpr int MainTagRows = 118000;        // "T00"; the other 49 tags hold 18000 each
constexpr int OtherTagRows = (BigRows - MainTagRows) / (BigTags - 1);
constexpr int RangeFirst = 5000;           // LoadRange covers rows RangeFirst .. +100000
constexpr int RangeRows = 100000;
const TDateTime Base = EncodeDateTime(2024, 1, 1);
constexpr double Second = 1.0 / 86400;

QTemporaryDir &Dir()
{
    static QTemporaryDir dir;
    return dir;
}

sqlite3 *RawOpen(const QString &APath)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("open");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    return db;
}

sqlite3_stmt *RawPrepare(sqlite3 *ADb, const char *ASql)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v3(ADb, ASql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(ADb));
    return s;
}

// Time text the cheap way, for the raw reference: the poll time advances 1 ms per poll.
int RawTimeText(long long AMs, char *ABuf)
{
    const long long s = AMs / 1000;
    return std::snprintf(ABuf, 32, "2024-01-%02lld %02lld:%02lld:%02lld.%03lld", 1 + s / 86400,
                         s / 3600 % 24, s / 60 % 60, s % 60, AMs % 1000);
}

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
        const TDateTime t = Base + poll * (1.0 / MSecsPerDay);
        for (int i = 0; i < Loops; ++i) db.InsertSnapshot(TagNames[i], t, 50.0 + i, 50.5, 33.25);
        ++poll;
    }
    state.SetItemsProcessed(state.iterations() * Loops);
}
BENCHMARK(BM_Insert_Store)->Unit(benchmark::kMicrosecond);

void RawInsert(benchmark::State &state, bool AWithTags)
{
    sqlite3 *db = RawOpen(NewFile(AWithTags ? "rawtags" : "raw"));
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

// ---- the million-row file, written once ----

QString TagOf(int AIndex) { return QStringLiteral("T%1").arg(AIndex, 2, 10, QLatin1Char('0')); }

const QString &BigFile()
{
    static const QString path = [] {
        const QString p = NewFile("big");
        sqlite3 *db = RawOpen(p);
        sqlite3_stmt *ins = RawPrepare(db, "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5);");
        sqlite3_stmt *tag = RawPrepare(db, "INSERT INTO tags (tag_name, created_at) VALUES (?1, '');");
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        char ts[32];
        for (int t = 0; t < BigTags; ++t) {
            const QByteArray name = TagOf(t).toUtf8();
            sqlite3_bind_text(tag, 1, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_step(tag);
            sqlite3_reset(tag);
            const int rows = t == 0 ? MainTagRows : OtherTagRows;
            for (int i = 0; i < rows; ++i) {
                const int len = RawTimeText(i * 1000LL, ts);
                sqlite3_bind_text(ins, 1, name.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(ins, 2, ts, len, SQLITE_TRANSIENT);
                sqlite3_bind_double(ins, 3, i * 0.001);
                sqlite3_bind_double(ins, 4, 50 + t);
                sqlite3_bind_double(ins, 5, (i % 1000) * 0.1);
                if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
                sqlite3_reset(ins);
            }
        }
        sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
        sqlite3_finalize(ins);
        sqlite3_finalize(tag);
        sqlite3_close(db);
        return p;
    }();
    return path;
}

TVrelDatabase &BigStore()
{
    static TVrelDatabase db;
    if (!db.Opened()) db.Open(BigFile());
    return db;
}

sqlite3 *BigRaw()
{
    static sqlite3 *db = RawOpen(BigFile());
    return db;
}

void CheckRows(benchmark::State &state, int AGot, int AWant)
{
    if (AGot != AWant) state.SkipWithError("wrong row count");
}

void BM_LoadLast20000_Store(benchmark::State &state)
{
    TVrelDatabase &db = BigStore();
    TDBSnapshotArray rows;
    for (auto _ : state) CheckRows(state, db.LoadLast("T00", 20000, rows), 20000);
    state.SetItemsProcessed(state.iterations() * 20000);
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
    sqlite3_stmt *s = RawPrepare(BigRaw(), "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 "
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
    sqlite3_finalize(s);
}

const TDateTime RangeFrom = Base + RangeFirst * Second;
const TDateTime RangeTo = Base + (RangeFirst + RangeRows - 1) * Second;

void BM_LoadRange100000_Store(benchmark::State &state)
{
    TVrelDatabase &db = BigStore();
    TDBSnapshotArray rows;
    for (auto _ : state) CheckRows(state, db.LoadRange("T00", RangeFrom, RangeTo, rows), RangeRows);
    state.SetItemsProcessed(state.iterations() * RangeRows);
}

void BM_LoadRange100000_Raw(benchmark::State &state)
{
    sqlite3_stmt *s = RawPrepare(BigRaw(), "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 "
                                           "AND ts >= ?2 AND ts <= ?3 ORDER BY ts ASC;");
    const QByteArray from = TVrelDatabase::DateTimeToDb(RangeFrom).toUtf8();
    const QByteArray to = TVrelDatabase::DateTimeToDb(RangeTo).toUtf8();
    TDBSnapshotArray rows;
    for (auto _ : state) {
        sqlite3_bind_text(s, 1, "T00", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, from.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 3, to.constData(), -1, SQLITE_STATIC);
        rows.reserve(1024);
        CheckRows(state, RawRead(s, rows), RangeRows);
    }
    state.SetItemsProcessed(state.iterations() * RangeRows);
    sqlite3_finalize(s);
}

void BM_GetTagInfos_Store(benchmark::State &state)
{
    TVrelDatabase &db = BigStore();
    TDBTagInfoArray infos;
    for (auto _ : state) CheckRows(state, db.GetTagInfos(infos), BigTags);
}

void BM_GetTagInfos_Raw(benchmark::State &state)
{
    sqlite3_stmt *s = RawPrepare(BigRaw(),
        state.range(0) ? "SELECT t.tag_name, t.description, MIN(p.ts), MAX(p.ts), COUNT(p.id) FROM tags t "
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
            const auto *f = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
            const auto *l = reinterpret_cast<const char *>(sqlite3_column_text(s, 3));
            if (f) TryStrToDateTimeFixed(QByteArrayView(f), i.FirstTime);
            if (l) TryStrToDateTimeFixed(QByteArrayView(l), i.LastTime);
            i.RecordCount = sqlite3_column_int(s, 4);
            infos.append(i);
        }
        sqlite3_reset(s);
        CheckRows(state, static_cast<int>(infos.size()), BigTags);
    }
    sqlite3_finalize(s);
}

void BM_CountAll_Store(benchmark::State &state)
{
    TVrelDatabase &db = BigStore();
    for (auto _ : state) CheckRows(state, static_cast<int>(db.CountAll()), BigRows);
}

void BM_CountAll_Raw(benchmark::State &state)
{
    sqlite3_stmt *s = RawPrepare(BigRaw(), "SELECT COUNT(*) FROM pid_data;");
    for (auto _ : state) {
        sqlite3_step(s);
        CheckRows(state, sqlite3_column_int(s, 0), BigRows);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}

BENCHMARK(BM_LoadLast20000_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLast20000_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRange100000_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRange100000_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTagInfos_Store)->Unit(benchmark::kMillisecond);
// 0: the store's per-tag subqueries; 1: one grouped left join.
BENCHMARK(BM_GetTagInfos_Raw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAll_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAll_Raw)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
