#include "opc/uOPCTypesCommon.h"
#include "model/uUserInput.h"
#include "model/uTextUtils.h"
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

TOPCClientBase::TOPCClientBase() = default;
TOPCClientBase::~TOPCClientBase() = default;

void TOPCClientBase::ClearTags() { Tags.clear(); }
int TOPCClientBase::TagCount() const { return static_cast<int>(Tags.size()); }
void TOPCClientBase::SetAutoReconnect(bool AOn) { AutoReconnect = AOn; }

void TOPCClientBase::SetState(TOPCState AState)
{
    if (AState == State) return;
    State = AState;
    if (OnStateChange) OnStateChange(this);
}

void TOPCClientBase::Log(const QString &AMsg, const QString &ALevel)
{
    if (OnLog) OnLog(AMsg, ALevel);
}

void TOPCClientBase::AddTagToList(const QString &AItemID)
{
    if (IndexOfLatin(Tags, AItemID) < 0) Tags.append(AItemID);
}

void TOPCClientBase::RemoveTagFromList(const QString &AItemID)
{
    const int i = IndexOfLatin(Tags, AItemID);
    if (i >= 0) Tags.removeAt(i);
}

namespace {
TOPCWaitHook WaitHook;
}

void SetOPCWaitHook(TOPCWaitHook AHook) { WaitHook = std::move(AHook); }

bool OPCWaitFor(const QString &ATitle, const std::function<bool()> &ADone)
{
    if (ADone()) return true;
    if (WaitHook) return WaitHook(ATitle, ADone);
    // Without the window's hook (no progress dialog) every input event that arrives during the
    // wait is dropped.
    TUserInputGuard drop;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (ADone()) loop.quit();
    });
    check.start();
    loop.exec();
    // What came since the last turn is dropped too, not left for after the wait.
    drop.DropQueued();
    // The loop also ends when the application quits (and at once once it has): then no
    // answer came.
    return ADone();
}
