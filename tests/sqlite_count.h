#pragma once
// What a test reads of a history file with sqlite3 itself, not through the store.
#include <QString>
#include <QStringList>
#include <sqlite3.h>

// The count a query answers, read with sqlite3 itself (not the store); -1 when it fails.
inline qint64 SqliteCount(const QString &APath, const char *ASql, const QStringList &AArgs = {})
{
    sqlite3 *db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, ASql, -1, &st, nullptr) == SQLITE_OK) {
            for (int i = 0; i < AArgs.size(); ++i) {
                const QByteArray a = AArgs[i].toUtf8();
                sqlite3_bind_text(st, i + 1, a.constData(), int(a.size()), SQLITE_TRANSIENT);
            }
            if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}
