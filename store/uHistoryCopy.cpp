#include "store/uHistoryCopy.h"
#include "model/uDiskSync.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace {
// The file system tells names apart by case: two names are one file only when their
// absolute paths are equal.
bool SamePath(const QString &A, const QString &B)
{
    return QDir::cleanPath(QFileInfo(A).absoluteFilePath()) == QDir::cleanPath(QFileInfo(B).absoluteFilePath());
}
}  // namespace

bool RenameHistoryFile(const QString &ASrc, const QString &ADst)
{
    // QFile::rename would copy the file itself, in one go, where the rename fails.
    return ::renameat2(AT_FDCWD, QFile::encodeName(ASrc).constData(), AT_FDCWD, QFile::encodeName(ADst).constData(),
                       RENAME_NOREPLACE) == 0;
}

THistoryCopyEnd CopyHistoryFile(const QString &ASrc, const QString &ADst, QString &AError,
                                const std::function<bool(qint64, qint64)> &AOnChunk)
{
    AError.clear();
    if (!QFileInfo::exists(ASrc) || SamePath(ASrc, ADst)) return THistoryCopyEnd::Copied;
    QFile in(ASrc);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        AError = in.errorString();
        return THistoryCopyEnd::Failed;
    }
    const qint64 total = in.size();
    QSaveFile out(ADst);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        AError = out.errorString();
        return THistoryCopyEnd::Failed;
    }
    auto failed = [&](const QString &AWhy) {
        AError = AWhy;
        out.cancelWriting();
        return THistoryCopyEnd::Failed;
    };
    QByteArray chunk(HistoryCopyChunk, Qt::Uninitialized);
    // [synced, started) is on its way to the disk, [started, copied) only in memory. A range
    // sync that fails takes the error with it (a later fdatasync would not see it again).
    qint64 copied = 0, started = 0, synced = 0;
    for (;;) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) return failed(in.errorString());
        if (n == 0) break;
        if (out.write(chunk.constData(), n) != n) return failed(out.errorString());
        copied += n;
        if (copied - started >= HistoryCopySyncBytes) {
            const int fd = out.handle();
            // The piece handed over before has had its chunks' time; this one only starts.
            if (started > synced
                && ::sync_file_range(fd, synced, started - synced,
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                       != 0)
                return failed(SyncErrorText(errno));
            if (::sync_file_range(fd, started, copied - started, SYNC_FILE_RANGE_WRITE) != 0)
                return failed(SyncErrorText(errno));
            synced = started;
            started = copied;
        }
        if (AOnChunk && !AOnChunk(copied, total)) {
            out.cancelWriting();
            return THistoryCopyEnd::Cancelled;
        }
    }
    bool placed = false;
    if (!CommitToDisk(out, AError, &placed)) {
        // In place but its name perhaps not on the disk: not a copy to move the project onto.
        if (placed) QFile::remove(ADst);
        return THistoryCopyEnd::Failed;
    }
    return THistoryCopyEnd::Copied;
}
