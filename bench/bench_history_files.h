#pragma once
// History files for the store benchmarks, written as acquisition writes them: every poll
// one pid_data row per loop, the loops interleaved. Large files are built once into a
// private cache directory in the temporary directory and reused while their layout matches.
// Also the raw SQLite connection the benchmarks compare the store with, opened like the store's.
#include "model/uDateUtils.h"
#include "model/uTagVariable.h"
#include "store/uDatabase.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench_history {

// What an engineer would switch on for a loop like the files': hard and engineering ranges
// on all three series, a stuck PV, too fast PV and MV, a lasting deviation and data gaps.
inline void ConfigureChecks(TTagVariable &AVar)
{
    for (int r = 0; r < TagRoleCount; ++r) {
        const auto role = static_cast<TTagRole>(r);
        TVarCheck c = AVar.GetCheck(role);
        c.usevalid = c.uselimit = true;
        c.validl = 0;
        c.validh = 100;
        c.limitmin = role == roleMV ? -20 : 40;
        c.limitmax = 60;
        c.timelimit = 1;
        c.usefreze = role == rolePV;
        c.mindev = 1e-4;
        c.timermindev = 10;
        c.useaccel = role != roleSV;
        c.maxdev = role == rolePV ? 60 : 100;
        AVar.SetCheck(role, c);
    }
    AVar.errdevpercent = false;
    AVar.SetErrDev(4);
    AVar.SetErrTime(1);
    AVar.timed = 1;
}

inline const TDateTime Base = EncodeDateTime(2024, 1, 1);

// Every day the acquisition stalls for 30 s once, so a week holds six data gaps; each poll
// is a few milliseconds off the whole second, as reads are.
inline long long PollMs(long long APoll)
{
    return APoll * 1000 + 30000 * (APoll / 86400) + (APoll * 37) % 50;
}
inline TDateTime PollTime(long long APoll) { return Base + PollMs(APoll) / double(MSecsPerDay); }

// The store's time text, written the cheap way (the days of 2024 only).
inline int PollTimeText(long long APoll, char *ABuf)
{
    const long long ms = PollMs(APoll), s = ms / 1000;
    static const int days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long long day = s / 86400;
    int month = 0;
    while (month < 11 && day >= days[month]) day -= days[month++];
    return std::snprintf(ABuf, 32, "2024-%02d-%02lld %02lld:%02lld:%02lld.%03lld", month + 1, day + 1,
                         s / 3600 % 24, s / 60 % 60, s % 60, ms % 1000);
}

inline QString TagName(int AIndex) { return QStringLiteral("T%1").arg(AIndex, 2, 10, QLatin1Char('0')); }

// The raw reference connection: the store's open flags, safety settings and pragmas.
inline sqlite3 *RawOpenLikeStore(const QString &APath)
{
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(APath.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK)
        throw std::runtime_error("open " + APath.toStdString());
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return db;
}

inline sqlite3_stmt *RawPrepare(sqlite3 *ADb, const char *ASql)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v3(ADb, ASql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(ADb));
    return s;
}

inline void RawExec(sqlite3 *ADb, const char *ASql)
{
    char *err = nullptr;
    if (sqlite3_exec(ADb, ASql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string m = err ? err : "exec";
        sqlite3_free(err);
        throw std::runtime_error(m);
    }
}

// A directory of this user's only, so nobody else can plant a file or a link there.
inline QString CacheDir()
{
    const QByteArray dir = (QDir::tempPath() + QStringLiteral("/movrix-bench-%1").arg(getuid())).toLocal8Bit();
    if (mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + dir.toStdString());
    struct stat st {};
    if (lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        throw std::runtime_error(dir.toStdString() + " is not a private directory of this user");
    return QString::fromLocal8Bit(dir);
}

// One control loop per tag: a PI loop around a first-order plant with measurement noise,
// the setpoint stepping every two hours, once a day a transmitter spike above the hard
// range for two minutes, once a week a stuck transmitter for half an hour.
struct TLoopModel {
    int Tag = 0;
    double Y = 40, Integral = 0, Stuck = 0;
    unsigned Seed = 1;
    void Next(long long APoll, double &APV, double &ASV, double &AMV)
    {
        const long long step = (APoll + 97 * Tag) / 7200;
        const double sv = step % 2 ? 55.0 + Tag % 3 : 45.0 - Tag % 3;
        Seed = Seed * 1103515245u + 12345u;
        const double noise = ((Seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
        const double e = sv - Y;
        Integral += e;
        const double u = 1.2 * e + 0.04 * Integral;
        Y += (2 * u - Y) / 45;
        double pv = Y + 0.08 * noise;
        const long long daySec = APoll % 86400, day = APoll / 86400;
        if (daySec >= 30000 + 600 * Tag && daySec < 30120 + 600 * Tag) pv = 130 + noise;
        if (day == Tag % 7 && daySec >= 40000 && daySec < 41800) {
            if (daySec == 40000) Stuck = pv;
            pv = Stuck;
        }
        APV = pv;
        ASV = sv;
        AMV = u / 3;
    }
};

// The layout text kept in the file: a file is reused only when it matches.
inline std::string Layout(int ATags, long long APolls, bool ATagOrder)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s v1, tags %d, polls %lld", ATagOrder ? "tag order" : "acquisition order",
                  ATags, APolls);
    return buf;
}

inline bool IsCachedFile(const QString &APath, const std::string &ALayout)
{
    sqlite3 *db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM bench_meta WHERE key = 'layout';", -1, &s, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            ok = ALayout == reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return ok;
}

// ATags loops polled APolls times (one row per loop per poll) in the cache directory under
// AName; built when missing or of another layout, else reused. With ATagOrder the same rows
// are written one tag after another instead (the layout earlier benchmarks used).
inline QString AcquisitionFile(const QString &AName, int ATags, long long APolls, bool ATagOrder = false)
{
    const QString path = CacheDir() + QLatin1Char('/') + AName + QStringLiteral(".db");
    const std::string layout = Layout(ATags, APolls, ATagOrder);
    if (IsCachedFile(path, layout)) {
        std::fprintf(stderr, "reusing the cached history file %s (%s)\n", qPrintable(path), layout.c_str());
        return path;
    }
    std::fprintf(stderr, "building the history file %s (%s), once...\n", qPrintable(path), layout.c_str());
    const auto started = std::chrono::steady_clock::now();
    const QString part = path + QStringLiteral(".part");
    for (const QString &p : {path, part})
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(p + QLatin1String(suffix));
    {
        TVrelDatabase store;   // lays out the schema as the program does
        store.Open(part, true);
        store.Close();
    }
    sqlite3 *db = RawOpenLikeStore(part);
    RawExec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1000000;");
    sqlite3_stmt *ins = RawPrepare(db, "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) VALUES (?1, ?2, ?3, ?4, ?5);");
    sqlite3_stmt *tag = RawPrepare(db, "INSERT INTO tags (tag_name, created_at) VALUES (?1, ?2);");
    std::vector<QByteArray> names;
    std::vector<TLoopModel> loops(ATags);
    char ts[32];
    PollTimeText(0, ts);
    RawExec(db, "BEGIN;");
    for (int t = 0; t < ATags; ++t) {
        names.push_back(TagName(t).toUtf8());
        loops[t].Tag = t;
        loops[t].Seed = 12345u + 7919u * t;
        sqlite3_bind_text(tag, 1, names[t].constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(tag, 2, ts, -1, SQLITE_STATIC);
        if (sqlite3_step(tag) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(tag);
    }
    long long written = 0;
    auto row = [&](int t, long long p, int len) {
        double pv, sv, mv;
        loops[t].Next(p, pv, sv, mv);
        sqlite3_bind_text(ins, 1, names[t].constData(), static_cast<int>(names[t].size()), SQLITE_STATIC);
        sqlite3_bind_text(ins, 2, ts, len, SQLITE_STATIC);
        sqlite3_bind_double(ins, 3, pv);
        sqlite3_bind_double(ins, 4, sv);
        sqlite3_bind_double(ins, 5, mv);
        if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(ins);
        if (++written % 1000000 == 0) RawExec(db, "COMMIT; BEGIN;");
    };
    if (ATagOrder) {
        for (int t = 0; t < ATags; ++t)
            for (long long p = 0; p < APolls; ++p) row(t, p, PollTimeText(p, ts));
    } else {
        for (long long p = 0; p < APolls; ++p) {
            const int len = PollTimeText(p, ts);
            for (int t = 0; t < ATags; ++t) row(t, p, len);
        }
    }
    RawExec(db, "CREATE TABLE bench_meta (key TEXT PRIMARY KEY, value TEXT);");
    sqlite3_stmt *meta = RawPrepare(db, "INSERT INTO bench_meta VALUES ('layout', ?1);");
    sqlite3_bind_text(meta, 1, layout.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(meta) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    RawExec(db, "COMMIT;");
    for (sqlite3_stmt *s : {ins, tag, meta}) sqlite3_finalize(s);
    RawExec(db, "PRAGMA journal_mode=WAL;");
    sqlite3_close(db);
    if (std::rename(part.toLocal8Bit().constData(), path.toLocal8Bit().constData()) != 0)
        throw std::runtime_error("rename " + part.toStdString());
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "built in %.0f s, %.2f GB\n", secs, QFileInfo(path).size() / 1e9);
    return path;
}

}  // namespace bench_history
