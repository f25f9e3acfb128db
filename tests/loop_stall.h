#pragma once
// The longest stretch without an event-loop turn while it lives: a 10 ms timer in the process
// notes the time between its ticks (the period itself included). LongestMs is wall time, which
// a loaded machine or a slow disk stretches; LongestOwnMs is the thread's own time in a
// stretch (thread_time.h), which only the work done in it makes long: tests assert on that.
#include "tests/thread_time.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

struct TLoopStall {
    QTimer Timer;
    QElapsedTimer Clock;
    qint64 Last = 0, Longest = 0;
    long long LastOwnUs = 0, LongestOwnUs = 0;
    int Ticks = 0;
    TLoopStall()
    {
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setInterval(10);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            const qint64 now = Clock.elapsed();
            Longest = std::max(Longest, now - Last);
            Last = now;
            const long long own = ThreadOwnUs();
            LongestOwnUs = std::max(LongestOwnUs, own - LastOwnUs);
            LastOwnUs = own;
            ++Ticks;
        });
        Clock.start();
        LastOwnUs = ThreadOwnUs();
        Timer.start();
    }
    // Also counts the stretch since the last tick.
    qint64 LongestMs() const { return std::max(Longest, Clock.elapsed() - Last); }
    qint64 LongestOwnMs() const { return std::max(LongestOwnUs, ThreadOwnUs() - LastOwnUs) / 1000; }
    void Restart()
    {
        Last = Clock.elapsed();
        Longest = 0;
        LastOwnUs = ThreadOwnUs();
        LongestOwnUs = 0;
    }
};

// Runs the event loop for AMs; answers its longest stall (wall time).
inline qint64 SpinAndMeasureStall(int AMs)
{
    TLoopStall stall;
    QEventLoop loop;
    QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
    loop.exec();
    return stall.LongestMs();
}
