/*
 * Writes many history rows straight into a store's SQLite file through a second connection, inside
 * one immediate transaction, so a long test gets hours of data in one commit. FillHistory opens
 * the file read-write, makes sure the tag row exists, then inserts one pid_data row per second
 * from AStart, and commits only if every step succeeded, otherwise it rolls back.
 */
#pragma once
// Fills a history file fast for the tests of long work: one transaction of its own
// connection beside the store's, rows one second apart.
#include "store/uDatabase.h"
#include <QString>
#include <functional>
#include <sqlite3.h>

// Values for one row; with no AValue every row takes these defaults.
struct TFillRow {
    double PV = 50, SV = 50, MV = 30;
};

// ARows rows of ATag from AStart, one a second; AValue gives row i's values. False on failure.
inline bool FillHistory(const QString &APath, const QString &ATag, TDateTime AStart, int ARows,
                        const std::function<TFillRow(int)> &AValue)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    // Waits up to 10 s for the store's own connection to release its lock instead of failing at
    // once as busy.
    sqlite3_busy_timeout(db, 10000);
    // IMMEDIATE takes the write lock at the start, so a conflict shows here and not halfway
    // through the rows.
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    const QByteArray tag = ATag.toUtf8();
    sqlite3_stmt *t = nullptr, *r = nullptr;
    // OR IGNORE leaves a tag that already exists with its first created_at.
    ok = ok && sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO tags (tag_name, created_at) VALUES (?1, ?2)", -1, &t,
                                  nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) VALUES (?1, ?2, ?3, ?4, ?5)",
                                  -1, &r, nullptr) == SQLITE_OK;
    if (ok) {
        const QByteArray created = TVrelDatabase::DateTimeToDb(AStart).toUtf8();
        sqlite3_bind_text(t, 1, tag.constData(), int(tag.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(t, 2, created.constData(), int(created.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(t) == SQLITE_DONE;
    }
    for (int i = 0; ok && i < ARows; ++i) {
        const TFillRow v = AValue ? AValue(i) : TFillRow();
        // Times are days as doubles: i/86400 adds i seconds, so row 3600 lies one hour (1/24 day)
        // after AStart.
        const QByteArray ts = TVrelDatabase::DateTimeToDb(AStart + i / 86400.0).toUtf8();
        sqlite3_reset(r);
        sqlite3_bind_text(r, 1, tag.constData(), int(tag.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(r, 2, ts.constData(), int(ts.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(r, 3, v.PV);
        sqlite3_bind_double(r, 4, v.SV);
        sqlite3_bind_double(r, 5, v.MV);
        ok = sqlite3_step(r) == SQLITE_DONE;
    }
    sqlite3_finalize(t);
    sqlite3_finalize(r);
    // The result is true only when every row and the commit succeeded; any earlier failure rolls
    // everything back.
    ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    sqlite3_close(db);
    return ok;
}
