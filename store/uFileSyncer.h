#pragma once
// Takes a file being written to the disk on a thread of its own: each piece handed over is
// written out and waited for there, and at the end the whole file is synced there, so that
// the thread writing it never waits for the disk (a save's own sync then finds nothing left).
// The thread works on a duplicate of the descriptor, so the writer may close or drop the file
// at any time; only bytes it has already written are handed over.
#include <QtGlobal>
#include <memory>

class TFileSyncer {
public:
    explicit TFileSyncer(int AFd);
    // Leaves the thread to end by itself after the piece under way; nothing is waited for.
    ~TFileSyncer();
    TFileSyncer(const TFileSyncer &) = delete;
    TFileSyncer &operator=(const TFileSyncer &) = delete;

    // The file's bytes up to AEnd are written (in the kernel's hands).
    void Written(qint64 AEnd);
    // Waits at most AMs for no more than ABytes handed over to be still on their way to the
    // disk; true when so.
    bool WaitBehind(qint64 ABytes, int AMs);
    // Asks for the sync of the whole file after the last piece.
    void Finish();
    // Waits at most AMs for the sync asked by Finish; true once it is over.
    bool WaitFinished(int AMs);

private:
    struct TState;
    std::shared_ptr<TState> FState;
};
