// The database viewer on big tags: opening the grid of a tag with 10^6 stored rows beside a
// bare sqlite3 select of the same rows, and the CSV export of 10^5 and 10^6 rows beside a
// bare select and write of the same bytes, by turns in one run. Peak memory is read from
// the kernel's resident high-water mark.
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "store/uDatabaseViewDialog.h"
#include "bench_history_files.h"
#include "bench_memory.h"
#include "bench_turns.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench_turns::Turns;

QTemporaryDir *g_dir = nullptr;

QString TagFor(int ARows) { return QStringLiteral("T%1").arg(ARows); }

void Plant(const QString &APath, int ARows)
{
    sqlite3 *db = nullptr;
    sqlite3_open(APath.toUtf8().constData(), &db);
    const QString sql = QStringLiteral(
        "BEGIN; INSERT OR IGNORE INTO tags (tag_name, created_at) VALUES ('%1', '2024-03-05 00:00:00.000');"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
        "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) SELECT '%1', "
        "strftime('%Y-%m-%d %H:%M:%f', '2024-03-05 00:00:00', '+' || (i / 4.0) || ' seconds'), "
        "50 + (i % 1000) / 100.0, 55.25, 40 + (i % 37) / 8.0 FROM n; COMMIT;")
                            .arg(TagFor(ARows))
                            .arg(ARows - 1);
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "plant: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
}

void BM_ViewerOpenGrid_Store(benchmark::State &AState)
{
    const QString tag = TagFor(1000000);
    for (auto _ : AState) {
        TDatabaseViewForm form(nullptr);
        for (QTreeWidgetItemIterator it(form.Tree); *it; ++it)
            if (auto *info = TDatabaseViewForm::NodeInfo(*it); info && info->Kind == nkTag && info->TagName == tag) {
                form.Tree->setCurrentItem(*it);
                break;
            }
        benchmark::DoNotOptimize(form.RowTimes.size());
        if (form.RowTimes.size() != 1000) AState.SkipWithError("grid not filled");
    }
}

void BM_ViewerOpenGrid_Raw(benchmark::State &AState)
{
    sqlite3 *db = nullptr;
    sqlite3_open(HistoryDB->DbFileName().toUtf8().constData(), &db);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 ORDER BY ts DESC LIMIT 1000;", -1,
                       &s, nullptr);
    const QByteArray tag = TagFor(1000000).toUtf8();
    for (auto _ : AState) {
        sqlite3_bind_text(s, 1, tag.constData(), tag.size(), SQLITE_STATIC);
        double sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_double(s, 1);
        sqlite3_reset(s);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// ---- CSV export against a bare select and write of the same bytes ----

// The bare writer's time text: the stored "yyyy-mm-dd hh:nn:ss.zzz" rearranged as it is.
char *BareTime(const unsigned char *ATs, char *AOut)
{
    const char *ts = reinterpret_cast<const char *>(ATs);
    std::memcpy(AOut, ts + 8, 2);
    AOut[2] = '.';
    std::memcpy(AOut + 3, ts + 5, 2);
    AOut[5] = '.';
    std::memcpy(AOut + 6, ts, 4);
    std::memcpy(AOut + 10, ts + 10, 13);
    return AOut + 23;
}

// The bare writer's number: 15 significant digits, the exponent as "E15" / "E-5".
char *BareNumber(double AValue, char *AOut)
{
    if (AValue == 0) {
        *AOut = '0';
        return AOut + 1;
    }
    char *end = std::to_chars(AOut, AOut + 32, AValue, std::chars_format::general, 15).ptr;
    char *e = static_cast<char *>(std::memchr(AOut, 'e', size_t(end - AOut)));
    if (!e) return end;
    const char *x = e + 1;
    *e++ = 'E';
    if (*x == '-') *e++ = *x++;
    else if (*x == '+') ++x;
    while (x + 1 < end && *x == '0') ++x;
    while (x < end) *e++ = *x++;
    return e;
}

// Every row of the tag, oldest first (the store's statement), straight from the columns into
// a 1 MB buffer written with fwrite; returns the rows written.
long BareExport(sqlite3_stmt *AStmt, const QByteArray &ATag, const std::string &AFile, std::vector<char> &ABuf)
{
    FILE *out = std::fopen(AFile.c_str(), "wb");
    if (!out) return -1;
    std::fputs("\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F;PV;SV;MV\n", out);
    sqlite3_bind_text(AStmt, 1, ATag.constData(), int(ATag.size()), SQLITE_STATIC);
    ABuf.resize(1 << 20);
    char *p = ABuf.data();
    char *const flushAt = ABuf.data() + ABuf.size() - 256;
    long n = 0;
    while (sqlite3_step(AStmt) == SQLITE_ROW) {
        p = BareTime(sqlite3_column_text(AStmt, 0), p);
        for (int c = 1; c <= 3; ++c) {
            *p++ = ';';
            p = BareNumber(sqlite3_column_double(AStmt, c), p);
        }
        *p++ = '\n';
        if (p >= flushAt) {
            std::fwrite(ABuf.data(), 1, size_t(p - ABuf.data()), out);
            p = ABuf.data();
        }
        ++n;
    }
    std::fwrite(ABuf.data(), 1, size_t(p - ABuf.data()), out);
    sqlite3_reset(AStmt);
    std::fclose(out);
    return n;
}

QByteArray FileBytes(const QString &APath)
{
    QFile f(APath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Arguments: 0 and 1 the planted tags of 10^5 and 10^6 rows (four a second, few digits);
// 2 the 10^6 rows of T00 in the 6 x 10^6-row acquisition file of bench_database (full-length
// values, the rows of six loops interleaved). Product and bare writer run by turns; the
// files of the last turn are checked byte for byte. Peak memory: the growth of the
// resident high-water mark over the resident size before each run, the most of any run.
void BM_ExportCsvPaired(benchmark::State &AState)
{
    const int which = static_cast<int>(AState.range(0));
    static TVrelDatabase acq;
    TVrelDatabase *db = HistoryDB;
    QString tag = TagFor(which == 0 ? 100000 : 1000000);
    long rows = which == 0 ? 100000 : 1000000;
    if (which == 2) {
        if (!acq.Opened()) acq.Open(bench_history::AcquisitionFile(QStringLiteral("acq_6x1000000"), 6, 1000000), true);
        db = &acq;
        tag = QStringLiteral("T00");
    }
    const QString storeFile = g_dir->filePath(QStringLiteral("store.csv"));
    const std::string bareFile = g_dir->filePath(QStringLiteral("bare.csv")).toStdString();
    sqlite3 *raw = bench_history::RawOpenLikeStore(db->DbFileName());
    sqlite3_stmt *s = bench_history::RawPrepare(raw, "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 ORDER BY ts ASC;");
    const QByteArray tagUtf8 = tag.toUtf8();
    std::vector<char> buf;
    long storePeak = 0, barePeak = 0;
    QFile::remove(storeFile);
    QFile::remove(QString::fromStdString(bareFile));
    auto peakOf = [](long &APeak, const std::function<void()> &ARun) {
        const long before = StatusKb("VmRSS:");
        ResetPeak();
        ARun();
        APeak = std::max(APeak, StatusKb("VmHWM:") - before);
    };
    Turns(AState,
          {{"export",
            [&] {
                peakOf(storePeak, [&] {
                    qint64 n = 0;
                    QString error;
                    if (!ExportTagToCsv(*db, tag, QString(), storeFile, n, error) || n != rows)
                        AState.SkipWithError("export failed");
                });
            }},
           {"bare",
            [&] {
                peakOf(barePeak, [&] {
                    if (BareExport(s, tagUtf8, bareFile, buf) != rows) AState.SkipWithError("bare export short");
                });
            }}},
          "ms");
    sqlite3_finalize(s);
    sqlite3_close(raw);
    // Both files of the last turn, byte for byte.
    const QByteArray exported = FileBytes(storeFile);
    if (exported.isEmpty() || exported != FileBytes(QString::fromStdString(bareFile)))
        AState.SkipWithError("the files differ");
    AState.counters["MB"] = double(exported.size()) / 1e6;
    AState.counters["rows"] = double(rows);
    AState.counters["export_peak_rss_growth_kB"] = double(storePeak);
    AState.counters["bare_peak_rss_growth_kB"] = double(barePeak);
    AState.SetLabel(which == 2 ? "T00 of 6 x 1M rows" : "planted tag");
}

BENCHMARK(BM_ViewerOpenGrid_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerOpenGrid_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsvPaired)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    const QString path = dir.filePath(QStringLiteral("bench.vreldata.db"));
    HistoryDB->Open(path);
    HistoryDB->Close();
    Plant(path, 100000);
    Plant(path, 1000000);
    HistoryDB->Open(path);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    HistoryDB->Close();
    return 0;
}
