#pragma once
// The copy of a history file where a rename cannot move it (another file system): long work
// in chunks, each handed to a callback that may give the event loop its turn or stop the copy.
#include <QString>
#include <functional>

enum class THistoryCopyEnd { Copied, Cancelled, Failed };

// Renames ASrc to ADst on its file system only, never over a file (or link) of that name: false
// at once where that cannot be (another file system), without copying anything.
bool RenameHistoryFile(const QString &ASrc, const QString &ADst);

// Copies ASrc to ADst byte for byte (ASrc read without locking others out). Nothing to do
// (Copied) when ASrc does not exist or ADst names it. ADst appears only whole: written aside
// and put in place at the end, so that a cancel or a failure (a full disk) leaves no file of
// that name, nor one aside; it is Copied only once on the disk, every sync (the pieces', the
// file's, its folder's) answered without an error. AOnChunk(copied, total) runs after every
// chunk, on the thread copying; false cancels. AError says why on Failed.
THistoryCopyEnd CopyHistoryFile(const QString &ASrc, const QString &ADst, QString &AError,
                                const std::function<bool(qint64 ACopied, qint64 ATotal)> &AOnChunk = {});

// Bytes read and written at a time; the kernel is handed the written file to put on its disk
// every HistoryCopySyncBytes, so that the end does not wait for all of it in one stretch.
constexpr qint64 HistoryCopyChunk = 1 << 20;
constexpr qint64 HistoryCopySyncBytes = 4 << 20;
