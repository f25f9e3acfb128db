/*
 * Saves a written QSaveFile to the disk in a fixed order: flush Qt's buffer, fdatasync the data,
 * commit the rename, then fsync the folder. Each step's failure is reported as text. RunAside runs
 * blocking work on a thread of its own while the calling thread keeps calling a turn callback, and
 * passes back any exception.
 */
#include "model/uDiskSync.h"
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

int SyncFileData(int AFd)
{
    for (;;) {
        if (::fdatasync(AFd) == 0) return 0;
        // If errno is 0, EIO is returned, so a failure is never read as success.
        if (errno != EINTR) return errno ? errno : EIO;
    }
}

int SyncFolderOf(const QString &AFile)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(AFile).absolutePath());
    // O_DIRECTORY makes the open fail when the path is not a folder.
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno ? errno : EIO;
    int err = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        err = errno ? errno : EIO;
        break;
    }
    ::close(fd);
    return err;
}

QString SyncErrorText(int AErrno) { return QString::fromLocal8Bit(std::strerror(AErrno)); }

bool CommitToDisk(QSaveFile &AFile, QString &AError, bool *APlaced)
{
    if (APlaced) *APlaced = false;
    // What Qt still buffers goes to the file before the file goes to the disk.
    if (!AFile.flush()) {
        AError = AFile.errorString();
        // Cancelling drops the temporary file, so any old file stays untouched.
        AFile.cancelWriting();
        return false;
    }
    if (const int err = SyncFileData(AFile.handle())) {
        AError = SyncErrorText(err);
        AFile.cancelWriting();
        return false;
    }
    // After a failed commit there is nothing left to cancel; AError carries QSaveFile's reason.
    if (!AFile.commit()) {
        AError = AFile.errorString();
        return false;
    }
    // The file is marked as placed before the folder sync, because it is in place even if that
    // sync fails.
    if (APlaced) *APlaced = true;
    if (const int err = SyncFolderOf(AFile.fileName())) {
        AError = SyncErrorText(err);
        return false;
    }
    return true;
}

void RunAside(const std::function<void()> &AWork, const std::function<void()> &ATurn, int AWaitMs)
{
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::exception_ptr failure;
    // The worker captures locals by reference; they stay alive because join below runs before the
    // return.
    std::thread worker([&] {
        try {
            AWork();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> l(lock);
        done = true;
        wake.notify_all();
    });
    for (;;) {
        {
            std::unique_lock<std::mutex> l(lock);
            // The predicate makes the wait end early once done is set. A timeout returns false, so
            // ATurn runs; with AWaitMs 0, ATurn runs back to back.
            if (wake.wait_for(l, std::chrono::milliseconds(AWaitMs), [&] { return done; })) break;
        }
        ATurn();
    }
    worker.join();
    // The exception is stored on the worker and rethrown here, after join, on the caller's thread.
    if (failure) std::rethrow_exception(failure);
}
