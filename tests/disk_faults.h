#pragma once
// Faults of the disk outside SQLite. The test programs that link tests/disk_faults.cpp have
// their own fdatasync, fsync and sync_file_range, which the program's code calls in place of
// the C library's: while a test asks, those of files below a folder (the folder's own sync
// included) fail with an errno, or take as long as a stick writing a given rate would.
// TSmallDisk is a file system that fills: a tmpfs of a few megabytes, mounted for the test.
#include <QString>

namespace DiskFaults {
// Which syncs a fault meets.
enum TSync : unsigned {
    FileData = 1,    // fdatasync, and fsync of a file
    Range = 2,       // sync_file_range
    Folder = 4,      // fsync (or fdatasync) of a folder
    Every = 7,
};
// The syncs AWhich of files below AFolder fail with AErrno; with ABytesPerSecond, every sync
// there is slow as well (see Slow).
void Fail(const QString &AFolder, int AErrno, unsigned AWhich = Every, double ABytesPerSecond = 0);
// Every sync below AFolder takes as long as writing out what it covers at ABytesPerSecond:
// a range sync its range, a file's sync what no range sync took before, a folder's 20 ms.
void Slow(const QString &AFolder, double ABytesPerSecond);
// No fault any more.
void Mend();
// Syncs of each kind seen below the folder since the fault was set (failed or not).
int Seen(TSync AKind);

// A fault for a scope.
struct TFault {
    ~TFault() { Mend(); }
};
}  // namespace DiskFaults

// A tmpfs of ASize ("4m") mounted at APath for the test's lifetime (root only; Why says why
// not otherwise).
struct TSmallDisk {
    QString Path, Why;
    bool Mounted = false;
    TSmallDisk(const QString &APath, const char *ASize);
    ~TSmallDisk();
    // Fills it up to its last byte with the file "filler".
    void Fill() const;
    TSmallDisk(const TSmallDisk &) = delete;
    TSmallDisk &operator=(const TSmallDisk &) = delete;
};
