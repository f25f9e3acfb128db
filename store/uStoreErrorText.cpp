/*
 * Turns store errors into the text a user reads: a known SQLite result code gets a Russian reason
 * with SQLite's message after it in brackets, and any other error keeps its own text.
 */
#include "store/uStoreErrorText.h"
#include "store/uDatabase.h"
#include <sqlite3.h>

QString StoreReasonText(int ACode, const QString &AText)
{
    const char *reason = nullptr;
    // The mask keeps the primary code of an extended one, so SQLITE_IOERR_WRITE still gets the
    // reason for SQLITE_IOERR.
    switch (ACode & 0xff) {
    case SQLITE_BUSY: reason = "база данных занята другой программой"; break;
    case SQLITE_LOCKED: reason = "база данных заблокирована"; break;
    case SQLITE_FULL: reason = "диск заполнен"; break;
    case SQLITE_CANTOPEN: reason = "файл базы данных не удаётся открыть"; break;
    case SQLITE_NOTADB: reason = "файл не является базой данных"; break;
    case SQLITE_READONLY: reason = "база данных доступна только для чтения"; break;
    case SQLITE_IOERR: reason = "ошибка ввода-вывода"; break;
    // An unlisted code gives AText back unchanged, even when it is empty.
    default: return AText;
    }
    const QString ru = QString::fromUtf8(reason);
    return AText.isEmpty() ? ru : ru + QStringLiteral(" (") + AText + QLatin1Char(')');
}

QString StoreErrorText(const std::exception &AError)
{
    if (const auto *e = dynamic_cast<const EDatabaseError *>(&AError)) {
        // The open's own messages carry their reason already said in Russian.
        if (e->Code != 0 && !e->Translated) return StoreReasonText(e->Code, e->Message);
        return e->Message;
    }
    // what() is read as UTF-8.
    return QString::fromUtf8(AError.what());
}
