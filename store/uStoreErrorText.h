#pragma once
// The store's errors as the user reads them: SQLite's usual reasons in Russian, SQLite's own
// text after it in brackets; any other text as it is.
#include <QString>
#include <exception>

// ACode: an SQLite result code (extended or primary); AText: SQLite's message for it.
QString StoreReasonText(int ACode, const QString &AText);
// The text of an error of the store (or of anything else) for the log and a message box.
QString StoreErrorText(const std::exception &AError);
