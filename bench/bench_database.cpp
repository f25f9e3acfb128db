// History store against raw SQLite doing the same work: the acquisition insert pattern,
// and reads from files written as acquisition writes them (one row per loop per poll, 50
// loops interleaved): 20000 polls (10^6 rows) and a week of polls at 1 s (30.24 * 10^6 rows);
// 6 loops polled 10^6 times (10^6 rows a tag, the loads of a project opened at plant size);
// and, to compare with earlier figures, the 10^6 rows written one tag after another.
#include "bench_history_files.h"
#include "bench_turns.h"
#include "store/uDatabase.h"
#include "model/uDateUtils.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench_history;
using namespace bench_turns;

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

// One poll of the store: a row for each loop, each registering its tag first.
class TStoreInsert {
public:
    TStoreInsert() { Db.Open(NewFile("store")); }
    void Poll()
    {
        const TDateTime t = InsertBase + Count * (1.0 / MSecsPerDay);
        for (int i = 0; i < Loops; ++i) Db.InsertSnapshot(TagNames[i], t, 50.0 + i, 50.5, 33.25);
        ++Count;
    }

private:
    TVrelDatabase Db;
    long long Count = 0;
};

// The same poll with raw statements prepared once, with or without the tag row.
class TRawInsert {
public:
    explicit TRawInsert(bool AWithTags) : WithTags(AWithTags)
    {
        Db = RawOpenLikeStore(NewFile(AWithTags ? "rawtags" : "raw"));
        Ins = RawPrepare(Db, "INSERT OR IGNORE INTO pid_data (tag_name, ts, pv, sv, mv) VALUES (?1, ?2, ?3, ?4, ?5);");
        Tag = RawPrepare(Db, "INSERT OR IGNORE INTO tags (tag_name, description, created_at) VALUES (?1, '', ?2);");
        for (int i = 0; i < Loops; ++i) Names[i] = TagNames[i].toUtf8();
    }
    ~TRawInsert()
    {
        sqlite3_finalize(Ins);
        sqlite3_finalize(Tag);
        sqlite3_close(Db);
    }
    void Poll()
    {
        char ts[32];
        const int len = RawTimeText(Count, ts);
        for (int i = 0; i < Loops; ++i) {
            if (WithTags) {
                sqlite3_bind_text(Tag, 1, Names[i].constData(), static_cast<int>(Names[i].size()), SQLITE_STATIC);
                sqlite3_bind_text(Tag, 2, ts, len, SQLITE_STATIC);
                if (sqlite3_step(Tag) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
                sqlite3_reset(Tag);
            }
            sqlite3_bind_text(Ins, 1, Names[i].constData(), static_cast<int>(Names[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(Ins, 2, ts, len, SQLITE_STATIC);
            sqlite3_bind_double(Ins, 3, 50.0 + i);
            sqlite3_bind_double(Ins, 4, 50.5);
            sqlite3_bind_double(Ins, 5, 33.25);
            if (sqlite3_step(Ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
            sqlite3_reset(Ins);
        }
        ++Count;
    }

private:
    bool WithTags;
    sqlite3 *Db = nullptr;
    sqlite3_stmt *Ins = nullptr, *Tag = nullptr;
    QByteArray Names[Loops];
    long long Count = 0;
};

// Time per poll of 10 rows: the store, raw, raw with the tag row.
void BM_Insert(benchmark::State &state)
{
    TStoreInsert store;
    TRawInsert raw(false), rawTags(true);
    Turns(state, {{"store", [&] { store.Poll(); }}, {"raw", [&] { raw.Poll(); }}, {"rawtag", [&] { rawTags.Poll(); }}},
          "us");
}
BENCHMARK(BM_Insert)->Unit(benchmark::kMicrosecond);

// ---- reads from files in acquisition order ----

// 0: 20000 polls (10^6 rows, 20000 a tag); 1: a week of polls at 1 s (604800 rows a tag);
// 2: the rows of 0 written one tag after another, for comparison with earlier figures;
// 3: 6 loops polled 10^6 times (10^6 rows a tag), a project opened at plant size.
constexpr int FileCount = 4;
constexpr long long FilePolls[FileCount] = {20000, 604800, 20000, 1000000};
constexpr int FileTags[FileCount] = {BigTags, BigTags, BigTags, 6};

const QString &ReadFile(int AFile)
{
    static QString paths[FileCount];
    if (paths[AFile].isEmpty())
        paths[AFile] = AcquisitionFile(
            QStringLiteral("%1_%2x%3").arg(AFile == 2 ? "tag" : "acq").arg(FileTags[AFile]).arg(FilePolls[AFile]),
            FileTags[AFile], FilePolls[AFile], AFile == 2);
    return paths[AFile];
}

TVrelDatabase &Store(int AFile)
{
    static TVrelDatabase db[FileCount];
    if (!db[AFile].Opened()) db[AFile].Open(ReadFile(AFile), true);
    return db[AFile];
}

sqlite3 *Raw(int AFile)
{
    static sqlite3 *db[FileCount] = {};
    if (!db[AFile]) db[AFile] = RawOpenLikeStore(ReadFile(AFile));
    return db[AFile];
}

void CheckRows(benchmark::State &state, long long AGot, long long AWant)
{
    if (AGot != AWant) state.SkipWithError("wrong row count");
}

void Label(benchmark::State &state, int AFile)
{
    state.SetLabel(AFile == 1   ? "week, 30.24M rows"
                   : AFile == 2 ? "1M rows, tag order"
                   : AFile == 3 ? "6 tags x 1M rows"
                                : "1M rows");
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

struct TStmt {
    sqlite3_stmt *S;
    TStmt(sqlite3 *ADb, const char *ASql) : S(RawPrepare(ADb, ASql)) {}
    ~TStmt() { sqlite3_finalize(S); }
};

// Arguments: file, number of rows (the newest of T00). The raw reference sizes its array
// once for the rows it is asked for.
void BM_LoadLast(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    TVrelDatabase &db = Store(f);
    TStmt q(Raw(f), "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 ORDER BY ts DESC LIMIT ?2;");
    TDBSnapshotArray a, b;
    Turns(state,
          {{"store",
            [&] {
                a = TDBSnapshotArray();   // a fresh array, as a load into a new series gets
                CheckRows(state, db.LoadLast("T00", rows, a), rows);
            }},
           {"raw",
            [&] {
                sqlite3_bind_text(q.S, 1, "T00", -1, SQLITE_STATIC);
                sqlite3_bind_int(q.S, 2, rows);
                b = TDBSnapshotArray();
                b.reserve(rows);
                CheckRows(state, RawRead(q.S, b), rows);
                std::reverse(b.begin(), b.end());
            }}},
          "ms");
    Label(state, f);
}

// Arguments: file, first poll, number of polls (rows of the tag).
void BM_LoadRange(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    const long long first = state.range(1), rows = state.range(2);
    TVrelDatabase &db = Store(f);
    TStmt q(Raw(f), "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 AND ts >= ?2 AND ts <= ?3 "
                    "ORDER BY ts ASC;");
    const TDateTime from = PollTime(first), to = PollTime(first + rows - 1);
    const QByteArray fromText = TVrelDatabase::DateTimeToDb(from).toUtf8();
    const QByteArray toText = TVrelDatabase::DateTimeToDb(to).toUtf8();
    TDBSnapshotArray a, b;
    Turns(state,
          {{"store",
            [&] {
                a = TDBSnapshotArray();
                CheckRows(state, db.LoadRange("T00", from, to, a), rows);
            }},
           {"raw",
            [&] {
                sqlite3_bind_text(q.S, 1, "T00", -1, SQLITE_STATIC);
                sqlite3_bind_text(q.S, 2, fromText.constData(), -1, SQLITE_STATIC);
                sqlite3_bind_text(q.S, 3, toText.constData(), -1, SQLITE_STATIC);
                b = TDBSnapshotArray();
                b.reserve(1024);
                CheckRows(state, RawRead(q.S, b), rows);
                b.squeeze();
            }}},
          "ms");
    Label(state, f);
}

int RawTagInfos(sqlite3_stmt *S, TDBTagInfoArray &AInfos)
{
    AInfos.clear();
    while (sqlite3_step(S) == SQLITE_ROW) {
        TDBTagInfo i;
        i.TagName = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(S, 0)));
        i.Description = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(S, 1)));
        const auto *fts = reinterpret_cast<const char *>(sqlite3_column_text(S, 2));
        const auto *lts = reinterpret_cast<const char *>(sqlite3_column_text(S, 3));
        if (fts) TryStrToDateTimeFixed(QByteArrayView(fts), i.FirstTime);
        if (lts) TryStrToDateTimeFixed(QByteArrayView(lts), i.LastTime);
        i.RecordCount = sqlite3_column_int(S, 4);
        AInfos.append(i);
    }
    sqlite3_reset(S);
    return static_cast<int>(AInfos.size());
}

// The references: raw with the store's per-tag subqueries, and (10^6 file only) one grouped
// left join giving the same result.
void BM_GetTagInfos(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    TVrelDatabase &db = Store(f);
    TStmt sub(Raw(f), "SELECT t.tag_name, t.description, "
                      "(SELECT MIN(ts) FROM pid_data p WHERE p.tag_name = t.tag_name), "
                      "(SELECT MAX(ts) FROM pid_data p WHERE p.tag_name = t.tag_name), "
                      "(SELECT COUNT(*) FROM pid_data p WHERE p.tag_name = t.tag_name) "
                      "FROM tags t ORDER BY t.tag_name;");
    TStmt join(Raw(f), "SELECT t.tag_name, t.description, MIN(p.ts), MAX(p.ts), COUNT(p.id) FROM tags t "
                       "LEFT JOIN pid_data p ON p.tag_name = t.tag_name GROUP BY t.tag_name ORDER BY t.tag_name;");
    TDBTagInfoArray a, b;
    std::vector<TVariant> variants = {{"store", [&] { CheckRows(state, db.GetTagInfos(a), BigTags); }},
                                      {"raw", [&] { CheckRows(state, RawTagInfos(sub.S, b), BigTags); }}};
    if (f == 0) variants.push_back({"rawjoin", [&] { CheckRows(state, RawTagInfos(join.S, b), BigTags); }});
    Turns(state, variants, "ms");
    Label(state, f);
}

void BM_CountAll(benchmark::State &state)
{
    const int f = static_cast<int>(state.range(0));
    TVrelDatabase &db = Store(f);
    TStmt q(Raw(f), "SELECT COUNT(*) FROM pid_data;");
    Turns(state,
          {{"store", [&] { CheckRows(state, db.CountAll(), FileTags[f] * FilePolls[f]); }},
           {"raw",
            [&] {
                sqlite3_step(q.S);
                CheckRows(state, sqlite3_column_int64(q.S, 0), FileTags[f] * FilePolls[f]);
                sqlite3_reset(q.S);
            }}},
          "ms");
    Label(state, f);
}

// Cleanup: deleting one tag of 10^5 rows out of 10^6 (10 tags polled together), and the
// rows of every tag older than the middle of the file. The store's deletions go in batches
// with a turn between two (range(1) 0: its batch of DeleteBatchRows rows); the reference is
// the same deletion in one statement, as it ran before (range(1) 1: one batch of all rows).
// Counters: the longest stretch without a turn and the number of turns.
void BM_Delete(benchmark::State &state)
{
    constexpr int kTags = 10, kPolls = 100000;
    const bool allTags = state.range(0) != 0;
    const int oldBatch = TVrelDatabase::DeleteBatchRows;
    TVrelDatabase::DeleteBatchRows = state.range(1) ? INT_MAX : oldBatch;
    double longest = 0;
    long long turns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = NewFile("delete");
        {
            sqlite3 *raw = RawOpenLikeStore(path);
            RawExec(raw, QStringLiteral(
                "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) SELECT 'T' || (i % %2), "
                "strftime('%Y-%m-%d %H:%M:%f', '2024-01-01 00:00:00', '+' || (i / %2) || ' seconds'), i, 0, 0 FROM n; "
                "INSERT INTO tags (tag_name, created_at) SELECT DISTINCT tag_name, '' FROM pid_data; COMMIT;")
                .arg(kTags * kPolls - 1).arg(kTags).toUtf8().constData());
            sqlite3_close(raw);
        }
        TVrelDatabase db;
        db.Open(path);
        using TClock = std::chrono::steady_clock;
        auto last = TClock::now();
        const auto stretch = [&] {
            const auto now = TClock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        };
        db.SetReadHook([&] {
            stretch();
            ++turns;
            return true;
        });
        state.ResumeTiming();
        last = TClock::now();
        const qint64 removed =
            allTags ? db.DeleteAllOlderThan(EncodeDateTime(2024, 1, 1) + kPolls / 2 / 86400.0) : db.DeleteTag("T3");
        stretch();
        state.PauseTiming();
        CheckRows(state, removed, allTags ? kTags * kPolls / 2 : kPolls);
        db.Close();
        QFile::remove(path);
        state.ResumeTiming();
    }
    TVrelDatabase::DeleteBatchRows = oldBatch;
    state.counters["longest_stretch_ms"] = longest;
    state.counters["turns"] = double(turns) / double(state.iterations());
    state.SetLabel(std::string(allTags ? "all tags older than" : "one tag") + (state.range(1) ? ", one statement" : ", batches"));
}

BENCHMARK(BM_LoadLast)->Args({0, 20000})->Args({1, 20000})->Args({2, 20000})->Args({3, 10000})->Args({3, 100000})
    ->Args({3, 1000000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRange)->Args({0, 5000, 10000})->Args({1, 5000, 100000})->Args({1, 0, 604800})
    ->Args({2, 5000, 10000})->Args({3, 5000, 10000})->Args({3, 5000, 100000})->Args({3, 0, 1000000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetTagInfos)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountAll)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
