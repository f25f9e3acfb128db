#pragma once
// Writes a file and takes it to the disk on a thread of its own: the bytes handed over are
// written there in order, each few megabytes written out and waited for there, and at the end
// the whole file is synced there, so that the thread producing them never waits for the disk
// (neither the kernel's pause of a fast writer nor a sync; a save's own sync then finds
// nothing left). The thread works on a duplicate of the descriptor, at its file position, so
// the owner may close or drop the file at any time; nothing else may write to it meanwhile.
#include <QByteArray>
#include <QString>
#include <memory>

class TFileSyncer {
public:
    explicit TFileSyncer(int AFd);
    // Leaves the thread to end by itself after the write under way; nothing is waited for.
    ~TFileSyncer();
    TFileSyncer(const TFileSyncer &) = delete;
    TFileSyncer &operator=(const TFileSyncer &) = delete;

    // Appends ABytes to what the thread writes.
    void Write(QByteArray ABytes);
    // Waits at most AMs for no more than ABytes handed over to be still on their way to the
    // disk (or a failure); true when so.
    bool WaitBehind(qint64 ABytes, int AMs);
    // Asks for the sync of the whole file after the last bytes.
    void Finish();
    // Waits at most AMs for the sync asked by Finish; true once it is over.
    bool WaitFinished(int AMs);
    // The first failure of a write or of the last sync, empty while none.
    QString Error() const;

    // How much is written before it is handed to the disk to be written out and waited for.
    static constexpr qint64 PieceBytes = 8 << 20;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};
