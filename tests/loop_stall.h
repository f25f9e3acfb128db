#pragma once
// The longest stretch without an event-loop turn while it lives: a 10 ms timer in the process
// notes the time between its ticks (the period itself included).
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

struct TLoopStall {
    QTimer Timer;
    QElapsedTimer Clock;
    qint64 Last = 0, Longest = 0;
    TLoopStall()
    {
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setInterval(10);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            const qint64 now = Clock.elapsed();
            Longest = std::max(Longest, now - Last);
            Last = now;
        });
        Clock.start();
        Timer.start();
    }
    // Also counts the stretch since the last tick.
    qint64 LongestMs() const { return std::max(Longest, Clock.elapsed() - Last); }
    void Restart()
    {
        Last = Clock.elapsed();
        Longest = 0;
    }
};

// Runs the event loop for AMs; answers its longest stall.
inline qint64 SpinAndMeasureStall(int AMs)
{
    TLoopStall stall;
    QEventLoop loop;
    QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
    loop.exec();
    return stall.LongestMs();
}
