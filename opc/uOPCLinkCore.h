#pragma once
// What the owner of a link and its threads share: the job queue, the calls posted back to the
// owner's thread, and the registry of link threads the end of the process waits for.
#include "opc/uOPCUALink.h"
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using TLinkClock = std::chrono::steady_clock;
qint64 LinkNowMs();

struct TLinkWorker;
using TLinkJob = std::function<void(TLinkWorker &)>;

struct TOPCUALinkCore {
    std::mutex M;
    std::condition_variable CV;
    std::deque<TLinkJob> Jobs;
    bool Quit = false;
    bool Ended = false;
    QObject *Receiver = nullptr;   // guarded by M; null once the owner is gone
    // Sessions the link left behind while their server could not be reached (a disconnect or
    // another connect during an outage): the closer's thread closes each once the server
    // answers, unless a connect to the same endpoint takes it up again first. Guarded by M.
    struct TLeftSession {
        UA_Client *Client;
        TOPCUALink::TLogin Login;
        qint64 DueMs;     // the next attempt
        qint64 UntilMs;   // given up after this
    };
    std::vector<TLeftSession> Left;
    bool Closing = false;                // the closer is in an attempt, on the endpoint of ClosingLogin
    TOPCUALink::TLogin ClosingLogin;
    bool CloserStarted = false;
    bool CloserEnded = false;
    std::atomic<quint64> Generation{0};

    // Runs AOnGui on the receiver's thread, unless the receiver is gone by then.
    void Post(std::function<void()> AOnGui);
    void Push(TLinkJob AJob);
};

// The receiver of the calls a link's threads post to the thread that made the link.
std::unique_ptr<QObject> NewLinkReceiver();

// A link thread that has not been joined yet.
struct TLinkThread {
    std::thread Thread;
    std::shared_ptr<TOPCUALinkCore> Core;
    bool TOPCUALinkCore::*EndedFlag = &TOPCUALinkCore::Ended;   // set by the thread as its last act
};
void RegisterLinkThread(std::unique_ptr<TLinkThread> AThread);
// Joins the threads that have ended (they only return from then on) and waits up to AWaitMs for
// the others; true when none is left.
bool JoinLinkThreads(int AWaitMs);
