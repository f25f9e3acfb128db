/*
 * Runs a detached thread that writes the queued byte arrays to a duplicate descriptor in order,
 * syncs each stretch of at least PieceBytes as it goes, and fsyncs the whole file once Finish is
 * asked for. The callers and the thread share TState under one mutex. Write and Finish set its
 * fields and signal Wake. The thread signals Done after each array and after the final sync, which
 * is what WaitBehind and WaitFinished wait on. The first error sticks in Errno and empties the
 * queue, so later bytes are dropped.
 */
#include "store/uFileSyncer.h"
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

struct TFileSyncer::TState {
    int Fd = -1;
    std::mutex Lock;
    std::condition_variable Wake, Done;
    std::deque<QByteArray> Queue;
    qint64 Queued = 0, Written = 0, Synced = 0;
    int Errno = 0;
    bool Finish = false, Finished = false, Quit = false;

    void Fail(int AErrno)
    {
        // Only the first failure is kept; a zero errno still counts as a failure, as EIO.
        if (!Errno) Errno = AErrno ? AErrno : EIO;
        Queue.clear();
        Queued = 0;
    }
    // Outside the lock.
    int WriteAll(const QByteArray &ABytes) const
    {
        const char *p = ABytes.constData();
        qint64 left = ABytes.size();
        while (left > 0) {
            const ssize_t n = ::write(Fd, p, size_t(left));
            if (n < 0 && errno == EINTR) continue;
            // A write that returns zero bytes would loop forever, so it is reported as EIO.
            if (n <= 0) return n < 0 ? errno : EIO;
            p += n;
            left -= n;
        }
        return 0;
    }
    void Run()
    {
        std::unique_lock<std::mutex> l(Lock);
        for (;;) {
            // Finished keeps the final sync from repeating. The queue is checked first, so that
            // sync only runs once every queued array is written.
            Wake.wait(l, [&] { return Quit || !Queue.empty() || (Finish && !Finished); });
            if (Quit) break;
            if (!Queue.empty()) {
                const QByteArray bytes = std::move(Queue.front());
                Queue.pop_front();
                // The lock is released during the write, so Write may append more arrays
                // meanwhile.
                l.unlock();
                const int err = Fd < 0 ? EBADF : WriteAll(bytes);
                l.lock();
                Queued -= bytes.size();
                if (err) Fail(err);
                else Written += bytes.size();
                // With PieceBytes at 8 MiB and arrays of 3 MiB, the third array brings Written to
                // 9 MiB. Then [0, 9 MiB) is synced and Synced becomes 9 MiB.
                if (Written - Synced >= PieceBytes) {
                    const qint64 from = Synced, to = Written;
                    l.unlock();
                    // Waited for here, not by the writer. A failure is told here alone: the
                    // last sync would no longer see it.
                    const int syncErr = ::sync_file_range(Fd, from, to - from,
                                                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                                              | SYNC_FILE_RANGE_WAIT_AFTER) == 0
                                            ? 0
                                            : errno;
                    l.lock();
                    if (syncErr) Fail(syncErr);
                    // Advanced even on failure, so the count of unsynced bytes that WaitBehind
                    // checks still falls.
                    Synced = to;
                }
                Done.notify_all();
                continue;
            }
            l.unlock();
            // After an earlier failure the fsync is skipped, since Errno already holds the error.
            const int err = Fd < 0 || Errno || ::fsync(Fd) == 0 ? 0 : errno;
            l.lock();
            if (err) Fail(err);
            Synced = Written;
            Finished = true;
            Done.notify_all();
        }
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
};

TFileSyncer::TFileSyncer(int AFd) : FState(std::make_shared<TState>())
{
    FState->Fd = AFd >= 0 ? ::fcntl(AFd, F_DUPFD_CLOEXEC, 0) : -1;
    // The thread holds its own shared_ptr, so the state outlives this object until Run returns and
    // closes the descriptor.
    std::thread([state = FState] { state->Run(); }).detach();
}

TFileSyncer::~TFileSyncer()
{
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        FState->Quit = true;
    }
    FState->Wake.notify_all();
}

void TFileSyncer::Write(QByteArray ABytes)
{
    if (ABytes.isEmpty()) return;
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        // After a failure new bytes are dropped, just as Fail dropped the ones already queued.
        if (FState->Errno) return;
        FState->Queued += ABytes.size();
        FState->Queue.push_back(std::move(ABytes));
    }
    FState->Wake.notify_all();
}

bool TFileSyncer::WaitBehind(qint64 ABytes, int AMs)
{
    TState &s = *FState;
    std::unique_lock<std::mutex> l(s.Lock);
    // Counts the bytes queued plus those written but not yet synced; a failure also ends the wait.
    return s.Done.wait_for(l, std::chrono::milliseconds(AMs),
                           [&] { return s.Errno || s.Queued + s.Written - s.Synced <= ABytes; });
}

void TFileSyncer::Finish()
{
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        FState->Finish = true;
    }
    FState->Wake.notify_all();
}

bool TFileSyncer::WaitFinished(int AMs)
{
    TState &s = *FState;
    std::unique_lock<std::mutex> l(s.Lock);
    return s.Done.wait_for(l, std::chrono::milliseconds(AMs), [&] { return s.Finished; });
}

QString TFileSyncer::Error() const
{
    std::lock_guard<std::mutex> l(FState->Lock);
    return FState->Errno ? QString::fromLocal8Bit(std::strerror(FState->Errno)) : QString();
}
