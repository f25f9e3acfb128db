#pragma once
// A file is saved only once it is on the disk: every sync's answer is looked at, since Qt's
// QSaveFile::commit() drops that of its own sync and would put an unsynced file in place.
#include <QString>
#include <functional>

class QSaveFile;

// fdatasync(AFd), tried again on EINTR: 0, or the errno of the failure.
int SyncFileData(int AFd);
// fsync of the folder holding AFile, so that a rename or a new name in it lasts: 0 or errno.
int SyncFolderOf(const QString &AFile);
// The system's text for an errno.
QString SyncErrorText(int AErrno);

// Puts AFile (open, written) in place on the disk: its data synced, renamed over its name, its
// folder synced. False with AError when any of them fails. A failed data sync cancels the
// file, the old one (if any) stays; a failed folder sync leaves the new file in place, for
// the caller to take away where it must (APlaced, when given, says whether it is in place).
bool CommitToDisk(QSaveFile &AFile, QString &AError, bool *APlaced = nullptr);

// Runs AWork on a thread of its own and returns once it is done; meanwhile ATurn runs on this
// thread every AWaitMs at most (0: at once again), so that its waits for the disk hold no
// window. ATurn may block for a turn of the event loop itself. What AWork throws is thrown
// here once it has ended.
void RunAside(const std::function<void()> &AWork, const std::function<void()> &ATurn, int AWaitMs);
