#pragma once
// Process-wide signal dispositions the program sets before anything else runs.
#include <functional>

class QObject;

// A write past the file-size limit (ulimit -f) then fails with EFBIG, which the writer
// reports like a full disk, instead of the signal ending the program.
void IgnoreFileSizeSignal();

// SIGTERM, SIGINT and SIGHUP (a shutdown, kill, Ctrl+C, a closed terminal) no longer end the
// process where it stands: the handler only writes a byte into a pipe, so that the end can
// run in the event loop like any close. Signals caught before OnTerminationSignal wait in
// the pipe.
void CatchTerminationSignals();
// AOnSignal runs in the event loop of AContext's thread for each signal caught (until
// AContext is gone).
void OnTerminationSignal(QObject *AContext, std::function<void()> AOnSignal);
