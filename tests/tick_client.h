#pragma once
// A client connected at once: every poll hands over PV, SV and MV of each loop named (P unless
// told otherwise), a second apart, and notes how long the poll before it waited to be stored
// (from its poll to the next one's, which finds it stored: the writer takes a poll at once or
// in the turn after), in the thread's held time.
#include "model/uDateUtils.h"
#include "opc/uOPCTypesCommon.h"
#include "tests/thread_time.h"
#include <QStringList>
#include <algorithm>
#include <functional>

class TTickClient : public TOPCClientBase {
public:
    bool Connect(const TOPCConnectionParams &) override
    {
        SetState(osConnected);
        return true;
    }
    void Disconnect() override { SetState(osDisconnected); }
    void Poll() override
    {
        if (State != osConnected || !OnData) return;
        const long long at = ThreadHeldUs();
        if (Polls > 0) LongestGapUs = std::max(LongestGapUs, at - LastUs);
        LastUs = at;
        const TDateTime t = Start + Polls / 86400.0;
        ++Polls;
        TOPCTagArray a;
        for (const QString &loop : Loops)
            for (const char *role : {".PV", ".SV", ".MV"}) {
                TOPCTagValue v;
                v.ItemID = loop + QLatin1String(role);
                v.Value = Value(Polls);
                v.Quality = 192;
                v.Timestamp = t;
                a.append(v);
            }
        OnData(a);
    }
    void AddTag(const QString &AItemID) override { AddTagToList(AItemID); }
    void RemoveTag(const QString &AItemID) override { RemoveTagFromList(AItemID); }
    bool Browse(QStringList &AList) override
    {
        AList.clear();
        return false;
    }
    bool SetTags(const QStringList &AList, QString &AError) override
    {
        Tags = AList;
        AError.clear();
        return true;
    }
    int Polls = 0;
    long long LastUs = 0, LongestGapUs = 0;
    TDateTime Start = EncodeDateTime(2026, 12, 2, 8);
    QStringList Loops = {"P"};
    // Every value of the APoll-th poll (from 1).
    std::function<double(int APoll)> Value = [](int APoll) { return double(APoll); };
};
