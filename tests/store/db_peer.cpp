// Another process on a history file, for the tests: it uses the SQLite C API alone.
//   db_peer hold <file> <ms>            takes the write lock, says "locked", holds it, lets go
//   db_peer read <file> <ms>            opens a read transaction, says how many pid_data rows
//                                       it sees, keeps that snapshot for <ms>, lets go
//   db_peer touch <file> <times> <ms>   opens, counts pid_data and closes, <times> times
//   db_peer count <file>                the number of pid_data rows this process sees
#include <sqlite3.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {
void Sleep(long AMs) { std::this_thread::sleep_for(std::chrono::milliseconds(AMs)); }

long long Count(sqlite3 *ADb)
{
    sqlite3_stmt *s = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(ADb, "SELECT COUNT(*) FROM pid_data;", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
}

sqlite3 *OpenFile(const char *AName)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(AName, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "open: %s\n", db ? sqlite3_errmsg(db) : "?");
        std::exit(2);
    }
    sqlite3_busy_timeout(db, 2000);
    return db;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) return 1;
    const char *mode = argv[1], *file = argv[2];
    if (!std::strcmp(mode, "hold") && argc == 4) {
        sqlite3 *db = OpenFile(file);
        if (sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "lock: %s\n", sqlite3_errmsg(db));
            return 3;
        }
        std::printf("locked\n");
        std::fflush(stdout);
        Sleep(std::atol(argv[3]));
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return 0;
    }
    if (!std::strcmp(mode, "read") && argc == 4) {
        sqlite3 *db = OpenFile(file);
        if (sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) return 3;
        std::printf("%lld\n", Count(db));   // the first read fixes the snapshot
        std::fflush(stdout);
        Sleep(std::atol(argv[3]));
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return 0;
    }
    if (!std::strcmp(mode, "touch") && argc == 5) {
        const int times = std::atoi(argv[3]);
        for (int i = 0; i < times; ++i) {
            sqlite3 *db = OpenFile(file);
            std::printf("%lld\n", Count(db));
            std::fflush(stdout);
            sqlite3_close(db);
            Sleep(std::atol(argv[4]));
        }
        return 0;
    }
    if (!std::strcmp(mode, "count")) {
        sqlite3 *db = OpenFile(file);
        std::printf("%lld\n", Count(db));
        sqlite3_close(db);
        return 0;
    }
    return 1;
}
