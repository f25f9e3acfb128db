#pragma once
// The longest stretch without an event-loop turn while it lives: a 10 ms timer in the process
// notes the time between its ticks (the period itself included). LongestMs is wall time, which
// a loaded machine stretches; LongestHeldMs is the time the thread was held in a stretch
// (thread_time.h: wall time less the run-queue wait), which work, sleeps, lock waits and syncs
// on the thread make long and load does not: tests assert on that.
#include "tests/thread_time.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

struct TLoopStall {
    QTimer Timer;
    QElapsedTimer Clock;
    qint64 Last = 0, Longest = 0;
    long long LastHeldUs = 0, LongestHeldUs = 0;
    int Ticks = 0;
    TLoopStall()
    {
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setInterval(10);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            const qint64 now = Clock.elapsed();
            Longest = std::max(Longest, now - Last);
            Last = now;
            const long long own = ThreadHeldUs();
            LongestHeldUs = std::max(LongestHeldUs, own - LastHeldUs);
            LastHeldUs = own;
            ++Ticks;
        });
        Clock.start();
        LastHeldUs = ThreadHeldUs();
        Timer.start();
    }
    // Also counts the stretch since the last tick.
    qint64 LongestMs() const { return std::max(Longest, Clock.elapsed() - Last); }
    qint64 LongestHeldMs() const { return std::max(LongestHeldUs, ThreadHeldUs() - LastHeldUs) / 1000; }
    void Restart()
    {
        Last = Clock.elapsed();
        Longest = 0;
        LastHeldUs = ThreadHeldUs();
        LongestHeldUs = 0;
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
