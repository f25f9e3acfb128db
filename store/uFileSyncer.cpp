#include "store/uFileSyncer.h"
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct TFileSyncer::TState {
    int Fd = -1;
    std::mutex Lock;
    std::condition_variable Wake, Done;
    qint64 Written = 0, Synced = 0;
    bool Finish = false, Finished = false, Quit = false;

    void Run()
    {
        std::unique_lock<std::mutex> l(Lock);
        for (;;) {
            Wake.wait(l, [&] { return Quit || Written > Synced || (Finish && !Finished); });
            if (Quit) break;
            const qint64 from = Synced, to = Written;
            const bool finish = Finish && from == to;
            l.unlock();
            // A failure is not said here: the save's own sync meets it again.
            if (Fd < 0) {
            } else if (finish) {
                ::fsync(Fd);
            } else {
                ::sync_file_range(Fd, from, to - from,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            }
            l.lock();
            if (finish) Finished = true;
            else Synced = to;
            Done.notify_all();
        }
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
};

TFileSyncer::TFileSyncer(int AFd) : FState(std::make_shared<TState>())
{
    FState->Fd = AFd >= 0 ? ::fcntl(AFd, F_DUPFD_CLOEXEC, 0) : -1;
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

void TFileSyncer::Written(qint64 AEnd)
{
    {
        std::lock_guard<std::mutex> l(FState->Lock);
        if (AEnd <= FState->Written) return;
        FState->Written = AEnd;
    }
    FState->Wake.notify_all();
}

bool TFileSyncer::WaitBehind(qint64 ABytes, int AMs)
{
    TState &s = *FState;
    std::unique_lock<std::mutex> l(s.Lock);
    return s.Done.wait_for(l, std::chrono::milliseconds(AMs), [&] { return s.Written - s.Synced <= ABytes; });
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
