// The owner's side of the link: its calls become jobs for the link's thread.
#include "opc/uOPCUALink.h"
#include "opc/uOPCLinkConnect.h"
#include "opc/uOPCLinkCore.h"
#include "opc/uOPCLinkWorker.h"
#include <algorithm>

TOPCUALink::TOPCUALink() : Receiver(NewLinkReceiver()), Core(std::make_shared<TOPCUALinkCore>())
{
    Core->Receiver = Receiver.get();
    auto worker = std::make_shared<TLinkWorker>();
    worker->Core = Core;
    worker->Link = this;
    auto entry = std::make_unique<TLinkThread>();
    entry->Core = Core;
    entry->Thread = std::thread([worker] { worker->Run(); });
    RegisterLinkThread(std::move(entry));
}

TOPCUALink::~TOPCUALink()
{
    std::deque<TLinkJob> dropped;
    {
        std::unique_lock<std::mutex> lock(Core->M);
        Core->Receiver = nullptr;
        dropped.swap(Core->Jobs);
        Core->Quit = true;
        Core->CV.notify_all();
        // The session close is the thread's last call; a server that does not answer it must
        // not hold the window longer than a moment.
        Core->CV.wait_for(lock, std::chrono::milliseconds(200), [this] { return Core->Ended; });
    }
    dropped.clear();    // a connect that never ran deletes its library client here
    Receiver.reset();   // answers already queued die with it
    JoinLinkThreads(0);   // this thread and any other that has ended meanwhile
}

quint64 TOPCUALink::Generation() const { return Core->Generation; }

quint64 TOPCUALink::Abandon()
{
    const quint64 gen = ++Core->Generation;
    Core->Push([](TLinkWorker &w) {
        w.Release();
        w.Lost = false;
        w.Gen = 0;
    });
    return gen;
}

void TOPCUALink::Disconnect() { Abandon(); }

quint64 TOPCUALink::Connect(const TLogin &ALogin, UA_Client *AClient,
                            std::function<void(quint64, UA_StatusCode)> ADone)
{
    const quint64 gen = ++Core->Generation;
    auto hold = std::make_shared<TClientHold>(AClient);
    Core->Push([gen, hold, ALogin, ADone](TLinkWorker &w) { w.DoConnect(gen, *hold, ALogin, ADone); });
    return gen;
}

void TOPCUALink::SetNodes(const QVector<TNode> &ANodes)
{
    Core->Push([ANodes](TLinkWorker &w) {
        // The same nodes again (a restored link's client sets them anew): what the search found
        // still holds.
        const bool same = std::equal(ANodes.cbegin(), ANodes.cend(), w.Nodes.cbegin(), w.Nodes.cend(),
                                     [](const auto &a, const auto &b) { return a.ItemID == b.ItemID; });
        if (same) return;
        w.ClearIds();
        w.Found.Forget();
        w.Nodes = ANodes;
    });
}

void TOPCUALink::Read(std::function<void(quint64, const TOPCUAReadResult &)> ADone)
{
    Core->Push([ADone](TLinkWorker &w) { w.DoRead(ADone); });
}

void TOPCUALink::Browse(std::shared_ptr<std::atomic<bool>> ACancel,
                        std::function<void(quint64, const QStringList &, UA_StatusCode)> ADone)
{
    Core->Push([ACancel, ADone](TLinkWorker &w) { w.DoBrowse(ACancel, ADone); });
}

void TOPCUALink::SetAutoReconnect(bool AOn)
{
    Core->Push([AOn](TLinkWorker &w) {
        w.AutoReconnect = AOn;
        if (AOn) w.NextAttemptMs = w.AttemptDue();
    });
}
