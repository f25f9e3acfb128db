// The database viewer on big tags: opening the grid of a tag with 10^6 stored rows and the
// CSV export of 10^5 and 10^6 rows, each beside a bare sqlite3 select (and write) of the
// same rows. The export's peak memory is read from the kernel's resident high-water mark.
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "store/uDatabaseViewDialog.h"
#include "bench_memory.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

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

void BM_ExportCsv_Store(benchmark::State &AState)
{
    const int rows = static_cast<int>(AState.range(0));
    const QString file = g_dir->filePath(QStringLiteral("store.csv"));
    long peak = 0;
    for (auto _ : AState) {
        qint64 n = 0;
        QString error;
        const long before = StatusKb("VmRSS:");
        ResetPeak();
        if (!ExportTagToCsv(*HistoryDB, TagFor(rows), QString(), file, n, error) || n != rows)
            AState.SkipWithError("export failed");
        peak = std::max(peak, StatusKb("VmHWM:") - before);
    }
    AState.counters["rows"] = rows;
    AState.counters["peak_rss_growth_kB"] = static_cast<double>(peak);
}

void BM_ExportCsv_Raw(benchmark::State &AState)
{
    const int rows = static_cast<int>(AState.range(0));
    const std::string file = g_dir->filePath(QStringLiteral("raw.csv")).toStdString();
    sqlite3 *db = nullptr;
    sqlite3_open(HistoryDB->DbFileName().toUtf8().constData(), &db);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 ORDER BY ts ASC;", -1, &s, nullptr);
    const QByteArray tag = TagFor(rows).toUtf8();
    long peak = 0;
    for (auto _ : AState) {
        const long before = StatusKb("VmRSS:");
        ResetPeak();
        FILE *out = std::fopen(file.c_str(), "wb");
        std::fputs("\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F;PV;SV;MV\n", out);
        sqlite3_bind_text(s, 1, tag.constData(), tag.size(), SQLITE_STATIC);
        long n = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // The stored time text as it is, values in %.15g: no conversion of the time.
            std::fprintf(out, "%s;%.15g;%.15g;%.15g\n", sqlite3_column_text(s, 0), sqlite3_column_double(s, 1),
                         sqlite3_column_double(s, 2), sqlite3_column_double(s, 3));
            ++n;
        }
        sqlite3_reset(s);
        std::fclose(out);
        peak = std::max(peak, StatusKb("VmHWM:") - before);
        if (n != rows) AState.SkipWithError("raw export short");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    AState.counters["rows"] = rows;
    AState.counters["peak_rss_growth_kB"] = static_cast<double>(peak);
}

BENCHMARK(BM_ViewerOpenGrid_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerOpenGrid_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv_Store)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportCsv_Raw)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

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
