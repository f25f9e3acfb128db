// What the owner of a link and its threads share: posting calls back, the job queue, the registry of link threads.
#include "opc/uOPCLinkCore.h"
#include "model/uThreadHandOver.h"
#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

qint64 LinkNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TLinkClock::now().time_since_epoch()).count();
}

namespace {

// A call from the link's thread, carried by an event: the event is the call's only owner and
// goes on the receiver's thread, after the call or with the receiver.
class TLinkCall : public QEvent {
public:
    explicit TLinkCall(std::function<void()> ACall) : QEvent(Kind()), Call(std::move(ACall)) {}
    // Also where Qt drops a call the receiver never got.
    ~TLinkCall() override { EventTakenOver(); }
    static QEvent::Type Kind()
    {
        static const QEvent::Type kind = QEvent::Type(QEvent::registerEventType());
        return kind;
    }
    std::function<void()> Call;
};

class TLinkReceiver : public QObject {
public:
    bool event(QEvent *AEvent) override
    {
        EventTakenOver();
        if (AEvent->type() != TLinkCall::Kind()) return QObject::event(AEvent);
        // Nothing may escape an event handler; the answers catch their own.
        try {
            static_cast<TLinkCall *>(AEvent)->Call();
        } catch (...) {
        }
        return true;
    }
};

// Every link thread that has not been joined yet. Never destroyed: a thread may still be in it
// while the process ends.
struct TLinkRegistry {
    std::mutex M;
    std::vector<std::unique_ptr<TLinkThread>> Threads;
};

void WaitForLinksAtExit();

TLinkRegistry &Registry()
{
    static TLinkRegistry *r = [] {
        std::atexit(WaitForLinksAtExit);
        return new TLinkRegistry;
    }();
    return *r;
}

// A process that ends without FinishOPCUALinks (a test program) still waits for its link threads
// before the static destruction of what was made before the first link, as far as the bound allows.
void WaitForLinksAtExit() { JoinLinkThreads(OPCUALinkExitWaitMs); }

} // namespace

void TOPCUALinkCore::Post(std::function<void()> AOnGui)
{
    std::lock_guard<std::mutex> lock(M);
    if (!Receiver) return;
    auto *call = new TLinkCall(std::move(AOnGui));
    EventHandedOver();
    QCoreApplication::postEvent(Receiver, call);
}

void TOPCUALinkCore::Push(TLinkJob AJob)
{
    {
        std::lock_guard<std::mutex> lock(M);
        Jobs.push_back(std::move(AJob));
    }
    CV.notify_all();   // the closer waits on it too
}

std::unique_ptr<QObject> NewLinkReceiver() { return std::make_unique<TLinkReceiver>(); }

void RegisterLinkThread(std::unique_ptr<TLinkThread> AThread)
{
    TLinkRegistry &registry = Registry();
    std::lock_guard<std::mutex> lock(registry.M);
    registry.Threads.push_back(std::move(AThread));
}

bool JoinLinkThreads(int AWaitMs)
{
    TLinkRegistry &registry = Registry();
    std::vector<std::unique_ptr<TLinkThread>> threads;
    {
        std::lock_guard<std::mutex> lock(registry.M);
        threads.swap(registry.Threads);
    }
    const auto deadline = TLinkClock::now() + std::chrono::milliseconds(std::max(0, AWaitMs));
    std::vector<std::unique_ptr<TLinkThread>> running;
    for (auto &t : threads) {
        bool ended;
        {
            std::unique_lock<std::mutex> lock(t->Core->M);
            ended = t->Core->CV.wait_until(lock, deadline, [&t] { return t->Core.get()->*t->EndedFlag; });
        }
        if (ended) t->Thread.join();
        else running.push_back(std::move(t));
    }
    const bool none = running.empty();
    std::lock_guard<std::mutex> lock(registry.M);
    for (auto &t : running) registry.Threads.push_back(std::move(t));
    return none;
}

int FinishOPCUALinks(int AExitCode)
{
    if (JoinLinkThreads(OPCUALinkExitWaitMs)) return AExitCode;
    // A thread is still inside the library: static destruction must not run under it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(AExitCode);
}
