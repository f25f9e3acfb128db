// The link's thread: its loop over the jobs, what it does while idle, and the browse.
#include "opc/uOPCLinkWorker.h"
#include "opc/uOPCLinkStatus.h"
#include <algorithm>

void TLinkWorker::DoBrowse(const std::shared_ptr<std::atomic<bool>> &ACancel,
                           const std::function<void(quint64, const QStringList &, UA_StatusCode)> &ADone)
{
    // The answer carries the generation the browse started under.
    const quint64 gen = Gen;
    QStringList list;
    // Without a usable client the walk is skipped, and ADone gets an empty list with this status.
    UA_StatusCode failure = Lost ? LostStatus : UA_STATUSCODE_BADCONNECTIONCLOSED;
    bool brokeNow = false;
    try {
        if (Client != nullptr && !Lost) {
            list = BrowseWalkFrom(Client, NumericNodeId(0, 85), 0, ACancel.get(), &failure);
            LastRequestMs = LinkNowMs();
            // A failed walk ends the link. The lost event is posted after the browse answer, not
            // before it.
            if (failure != UA_STATUSCODE_GOOD) {
                Broken(failure);
                brokeNow = true;
            }
        }
    } catch (...) {
        // An exception gives an empty list with BadInternalError, and ADone is still posted.
        list.clear();
        failure = BadInternalError;
    }
    Core->Post([ADone, gen, list, failure] { ADone(gen, list, failure); });
    if (brokeNow) PostLinkLost(failure);
}

void TLinkWorker::PostLinkLost(UA_StatusCode AStatus) { PostLinkEvent(&TOPCUALink::OnLinkLost, AStatus); }

// The member pointer lets one function raise any of the link's (gen, status) events on the
// receiver's thread. An event left unset there is skipped.
void TLinkWorker::PostLinkEvent(std::function<void(quint64, UA_StatusCode)> TOPCUALink::*AEvent, UA_StatusCode AStatus)
{
    const quint64 gen = Gen;
    TOPCUALink *link = Link;
    Core->Post([link, gen, AEvent, AStatus] {
        if (link->*AEvent) (link->*AEvent)(gen, AStatus);
    });
}

void TLinkWorker::Idle()
{
    const qint64 now = LinkNowMs();
    // A live link only housekeeps. Only a lost link with AutoReconnect and a nonzero Gen tries a
    // restore, and then only once NextAttemptMs is reached.
    if (Client != nullptr && !Lost && now >= NextHousekeepingMs) {
        Housekeep(now);
        return;
    }
    if (Lost && AutoReconnect && Gen != 0 && now >= NextAttemptMs) TryRestore(now);
}

TLinkClock::time_point TLinkWorker::NextWake() const
{
    const qint64 now = LinkNowMs();
    qint64 at = -1;
    if (Client != nullptr && !Lost) at = NextHousekeepingMs;
    else if (Lost && AutoReconnect && Gen != 0) at = NextAttemptMs;
    // With nothing scheduled the wait is capped at an hour. A posted job or Quit wakes the thread
    // earlier through the condition variable.
    if (at < 0) return TLinkClock::now() + std::chrono::hours(1);
    // A due time already past gives a zero wait; for example, at 900 with now at 1000.
    return TLinkClock::now() + std::chrono::milliseconds(std::max<qint64>(0, at - now));
}

void TLinkWorker::Run()
{
    for (;;) {
        TLinkJob job;
        {
            std::unique_lock<std::mutex> lock(Core->M);
            // A wake with no job and no Quit leaves job empty, so Idle runs.
            Core->CV.wait_until(lock, NextWake(), [this] { return Core->Quit || !Core->Jobs.empty(); });
            if (Core->Quit) break;
            if (!Core->Jobs.empty()) {
                job = std::move(Core->Jobs.front());
                Core->Jobs.pop_front();
            }
        }
        // Nothing may end the thread but the owner's request; each job answers even when it
        // throws.
        try {
            if (job) job(*this);
            else Idle();
        } catch (...) {
        }
    }
    // The session close of a link that still has one.
    try {
        // AEnding closes a session left on the client outright instead of handing it to the
        // closer.
        Release(true);
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(Core->M);
    // Ended is set under the mutex and announced to every waiter on CV.
    Core->Ended = true;
    Core->CV.notify_all();
}
